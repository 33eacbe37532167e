// One scan for both drawings. On one thread a drawing's reading walks the whole file; on several, the
// file is cut into stretches just after line feeds, worker threads do what each stretch allows on its
// own, and this thread takes their results in file order, showing the progress as it goes. What a
// stretch allows on its own differs: a classic stretch finds its entry state from a short walk
// backwards through the stretches before it, and is scanned whole; a stretch of the machine drawing is
// only read into blocks, as the control's state at its start depends on every block before it, and
// the control runs over the blocks here, in order, keeping its state at the start of each chunk of the
// pass.
#include "scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "block.h"
#include "classic.h"
#include "control.h"
#include "parallel.h"
#include "programs.h"
#include "reader.h"
#include "sinks.h"

namespace {

// The classic drawing's reading for the fit.
struct ClassicScan {
    ClassicState state;
    ClassicCount count;
    std::vector<ClassicState> in;  // each stretch's entry state
    std::vector<char> failed;      // the summary of stretch k could not be read: the states after it are unknown
    std::vector<std::uint64_t> starts, base;  // each stretch merged: where it starts, the lines before it
    // What a worker leaves of a stretch.
    struct Slot {
        ClassicCount count;
        bool ctrlz = false, error = false;
    };

    static std::uint64_t stretchbytes(const Run &run) { return run.chunkbytes; }
    static int readers(int n) { return n; }
    bool again() const { return false; }
    void restart() {}
    template <class OnLine>
    void whole(LineReader &r, OnLine &&online) {
        classicscan(r, state, count, [&](const ClassicCount &) {
            online();
            return true;
        });
    }
    // Every stretch's entry state, from the summaries of the stretches before it.
    void prepare(const Run &run, const std::vector<std::uint64_t> &starts, int n) {
        classicentries(run.f, starts, n, state, in, failed);
    }
    void work(const Run &run, const std::vector<std::uint64_t> &starts, std::size_t k, Slot &slot) {
        slot = Slot{};
        LineReader r;
        if (!r.ff.openrange(run.f, starts[k], chunkend(starts, k))) {
            slot.error = true;
            return;
        }
        ClassicState s = in[k];
        classicscan(r, s, slot.count, [](const ClassicCount &) { return true; });
        slot.ctrlz = r.ff.atctrlz();
        slot.error = r.ff.error();
    }
    // False with `error` when the stretch could not be read.
    bool merge(std::size_t k, std::uint64_t start, const Slot &slot, bool &error) {
        starts.push_back(start);
        if ((k > 0 && failed[k - 1]) || slot.error) {
            error = true;
            return false;
        }
        base.push_back(count.lines);
        count.join(slot.count);
        return !slot.ctrlz;
    }
    void finish(Run &run) {
        run.lines = count.lines;
        run.box = classicextents(count);
        run.notices = classicnotices(count);
        run.kept = MachineChunks{};
        run.classiclines = ChunkLines{};
        if (base.size() > 1) run.classiclines.starts = std::move(starts), run.classiclines.base = std::move(base);
    }
};

// The machine drawing's reading for the fit. A program that calls, returns or jumps runs in another
// order than its file's: its stretches read on several threads are dropped at the first such block,
// and the program is read again on one thread, from its start, keeping no chunk states.
struct MachineScan {
    Machine m;
    MachineExtents sink{m};
    Programs programs;
    Block b;
    int group = 1;
    MachineChunks kept;
    bool inorder = true;  // false: a block on several threads called, returned or jumped
    bool ended = false;   // the blocks merged so far hold the main program's end (M30, M02)
    explicit MachineScan(const std::string &file) : programs(file) {}
    // The blocks of a stretch as a reader thread hands them to the machine: for each block with words,
    // the lines read up to it and its words; then the lines after the last such block. On cache lines
    // of its own, as its reader grows it block by block beside the other readers' stretches.
    struct alignas(64) Slot {
        std::vector<char> bytes;
        std::uint64_t trailing = 0;
        bool ctrlz = false, error = false;
    };

    static std::uint64_t stretchbytes(const Run &run) {
        return run.chunkbytes / static_cast<unsigned>(std::max(1, run.machinegroup));
    }
    // This thread's machine is the limit, at about the time of two readers' work: more readers only
    // crowd it (measured: 0.9 s on 10^7 lines with 2 or 3, 1.2 to 1.6 s with 4 to 15).
    static int readers(int n) { return std::min(n, 3); }
    template <class OnLine>
    void whole(LineReader &r, OnLine &&online) {
        programs.draw(r, m, sink, [&](std::string_view) {
            online();
            return true;
        });
    }
    // After a reading on several threads: whether it must be read again on one.
    bool again() const { return !inorder; }
    void restart() {
        m = Machine{};
        ended = false;
        sink.~MachineExtents();
        new (&sink) MachineExtents(m);
        kept = MachineChunks{};
    }
    void prepare(const Run &run, const std::vector<std::uint64_t> &, int) { group = std::max(1, run.machinegroup); }
    void work(const Run &run, const std::vector<std::uint64_t> &starts, std::size_t k, Slot &slot) {
        slot.bytes.clear();
        slot.trailing = 0;
        slot.ctrlz = slot.error = false;
        LineReader r;
        if (!r.ff.openrange(run.f, starts[k], chunkend(starts, k))) {
            slot.error = true;
            return;
        }
        Block rb;
        std::uint64_t lines = 0;
        while (rdline(r)) {
            lines++;
            readpadded(r.line.data(), r.line.size(), rb);
            if (rb.empty) continue;
            packblock(rb, lines, slot.bytes);
            lines = 0;
        }
        slot.trailing = lines;
        slot.ctrlz = r.ff.atctrlz();
        slot.error = r.ff.error();
    }
    bool merge(std::size_t k, std::uint64_t start, const Slot &slot, bool &error) {
        if (slot.error) {
            error = true;
            return false;
        }
        // Every group-th stretch starts a chunk of the pass, which keeps the state the machine is in
        // there; after the end of the program the chunk it ends in reads on to the end of the text.
        if (k % static_cast<unsigned>(group) == 0 && !ended) kept.starts.push_back(start), kept.at.push_back(m);
        // The packed blocks hold no text, and the extents ask for none: the blocks are run as they are.
        for (const char *p = slot.bytes.data(), *e = p + slot.bytes.size(); p < e;) {
            std::uint64_t lines;
            p = unpackblock(p, b, lines);
            m.lineno += lines;
            if (ended) continue;  // only counted: run where called
            if (b.nm && (b.hasm(98) || b.hasm(97) || b.hasm(99))) {
                inorder = false;
                return false;
            }
            m.run(b, sink);
            // The end of the main program: what follows is run only when called.
            if (b.nm && (b.hasm(30) || b.hasm(2))) ended = true;
        }
        m.lineno += slot.trailing;
        // A Ctrl-Z ends the text in this stretch: the stretches after it are no part of it.
        return !slot.ctrlz;
    }
    void finish(Run &run) {
        run.lines = m.lineno;
        // An axis the program never gives is 0 here, where the machine drawing keeps it.
        axisextent(sink.cut[0], sink.all[0], run.box.xvmin, run.box.xvmax, 0.0f);
        axisextent(sink.cut[1], sink.all[1], run.box.yvmin, run.box.yvmax, 0.0f);
        axisextent(sink.cut[2], sink.all[2], run.box.zvmin, run.box.zvmax, 0.0f);
        run.notices = m.notices() + programs.notices();
        run.kept = kept.starts.size() > 1 && !programs.flowed ? std::move(kept) : MachineChunks{};
    }
};

template <class S>
void scanwith(Run &run, S &scan) {
    LineReader in;
    if (!in.open(run.f)) fail("Can't open file %s\n", run.f.c_str());
    cprintf("Processing.....\n");
    const std::uint64_t total = in.ff.size();
    const std::int64_t changed = in.ff.modified();
    const int n = run.threadsfor(total);
    if (n <= 1) {
        std::uint64_t lines = 0;
        scan.whole(in, [&] {
            if (++lines % 65536 == 0 && total > 0) {
                const std::uint64_t done = in.ff.consumed();
                progress(done < total ? done : total - 1, total);
            }
        });
        if (in.ff.error()) fail("Can't read file %s\n", run.f.c_str());
    } else {
        in.close();
        std::vector<std::uint64_t> starts;
        TextFile raw;
        if (!raw.open(run.f) || !cutfile(raw, total, std::max<std::uint64_t>(S::stretchbytes(run), 1), starts))
            fail("Can't read file %s\n", run.f.c_str());
        raw.close();
        // The line shows as the scan starts, also when the first stretches take a while.
        if (total > 0) progress(0, total);
        scan.prepare(run, starts, n);
        const std::size_t count = starts.size();
        const int readers = S::readers(n);
        std::vector<typename S::Slot> slots(static_cast<std::size_t>(inorderthreads(count, readers)) + 1);
        bool error = false;
        inorder(
            count, readers, [&](std::size_t k, int slot) { scan.work(run, starts, k, slots[static_cast<std::size_t>(slot)]); },
            [&](std::size_t k, int slot) {
                const bool more = scan.merge(k, starts[k], slots[static_cast<std::size_t>(slot)], error);
                if (more && total > 0 && k + 1 < count) progress(std::min(starts[k + 1], total - 1), total);
                return more;
            });
        if (error) fail("Can't read file %s\n", run.f.c_str());
        if (scan.again()) {
            scan.restart();
            if (!in.open(run.f)) fail("Can't open file %s\n", run.f.c_str());
            scan.whole(in, [] {});
            if (in.ff.error()) fail("Can't read file %s\n", run.f.c_str());
        }
    }
    progress(total, total);
    scan.finish(run);
    if (!run.kept.starts.empty()) run.kept.name = run.f, run.kept.size = total, run.kept.modified = changed;
    ChunkLines &cl = run.classiclines;
    if (!cl.starts.empty()) cl.name = run.f, cl.size = total, cl.modified = changed;
}

}  // namespace

void scanfile(Run &run) {
    if (run.drawing == Drawing::machine) {
        MachineScan scan(run.f);
        scanwith(run, scan);
    } else {
        ClassicScan scan;
        scanwith(run, scan);
    }
}
