// One scan for both drawings. On one thread a drawing's reading walks the whole file; on several, the
// file is cut into stretches just after line feeds, worker threads do what each stretch allows on its
// own, and this thread takes their results in file order, showing the progress as it goes. What a
// stretch allows on its own differs: a classic stretch finds its entry state from a short walk
// backwards through the stretches before it, and is scanned whole. The control's state at the start of
// a stretch of the machine drawing depends on every block before it, so a worker reads the stretch into
// blocks and runs a control over them from a guess at that state (the true state at the start of the
// latest stretch taken in); this thread runs the true control over the stretch's first blocks and, where
// its state there is the guess's to the last bit, takes the worker's reading of the rest, else runs the
// rest itself. Either way the result is the one reading's, and the state at the start of each chunk of
// the pass is kept.
#include "scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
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
    // Workers, and a core left for this thread, which takes their stretches in order: with a worker a
    // core, this thread waited its turn and held every worker up.
    static int readers(int n) { return std::max(1, n - 1); }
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
    bool merge(const Run &, std::size_t k, std::uint64_t start, const Slot &slot, bool &error) {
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

// Each block with words of what r holds, in order, to f(block, the lines read up to it since the block
// before), until f returns false (then false); `trailing` gets the lines after the last block.
template <class F>
bool eachblock(LineReader &r, Block &b, std::uint64_t &trailing, F &&f) {
    std::uint64_t lines = 0;
    trailing = 0;
    while (rdline(r)) {
        lines++;
        readpadded(r.line.data(), r.line.size(), b);
        if (b.empty) continue;
        if (!f(static_cast<const Block &>(b), lines)) return false;
        lines = 0;
    }
    trailing = lines;
    return true;
}

// The machine drawing's reading for the fit. A program that calls, returns or jumps runs in another
// order than its file's: its stretches read on several threads are dropped at the first such block,
// and the program is read again on one thread, from its start, keeping no chunk states.
struct MachineScan {
    Machine m;
    MachineExtents sink{m};
    Programs programs;
    ContourLend lent{programs};  // a lathe cycle's contour elsewhere, for the blocks run in file order
    Block b;
    int group = 1;
    MachineChunks kept;
    bool inorder = true;  // false: a block on several threads called, returned or jumped
    bool ended = false;   // the blocks merged so far hold the main program's end (M30, M02)
    Machine start;        // the control as the program starts
    std::size_t taken = 0;  // stretches whose worker's reading was taken
    explicit MachineScan(const Run &run) : m(run.control), programs(run.f), start(run.control) {}
    // What a worker leaves of a stretch: the first `check` blocks with words, packed (for each, the
    // lines read up to it and its words), which this thread runs itself; the worker's own reading of
    // the rest from the guess; the lines after the last block. On cache lines of its own, as its worker
    // fills it beside the other workers' stretches.
    struct alignas(64) Slot {
        std::vector<char> bytes;
        std::uint64_t from = 0, to = 0;  // the stretch, for a reading of its rest again
        std::uint64_t trailing = 0;
        bool ctrlz = false, error = false;
        // The worker's control, run from the guess: its state after the first `check` blocks, and at
        // the end with the counts for the notices and the extents of the blocks after those. Not probed:
        // the stretch has no block after those, or one that calls, returns, jumps or ends the program.
        bool probed = false, more = false;
        std::size_t check = 0;
        Machine at, end;
        Range cut[3], all[3];
    };
    // The guess at a stretch's entry state: the true state at the start of the latest stretch taken in.
    std::mutex guessing;
    Machine guess;

    static std::uint64_t stretchbytes(const Run &run) {
        return run.chunkbytes / static_cast<unsigned>(std::max(1, run.machinegroup));
    }
    // Workers, and a core left for this thread, which takes their stretches in order: with a worker a
    // core, this thread waited its turn and held every worker up. A worker holds only a stretch's first
    // blocks packed, so the workers cost little memory each; a lathe program's are held whole (below),
    // about twice their text, and as this thread runs every block of those, three workers keep up
    // with it (1 GB on 15 threads: 15.1 to 15.7 MB, 16.2 MB with six, in the same time).
    int readers(int n) const { return std::max(1, packall ? std::min(n - 1, 3) : n - 1); }
    // A lathe control's state holds what a guess can't meet (its cycles' contours): its workers only
    // read, and pack every block for this thread to run.
    bool packall = false;
    // The blocks this thread runs of each stretch before it looks at the guess's state: enough for most
    // programs to have given every axis again, a small part of a stretch.
    std::size_t checkat = 256;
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
        m = start;
        ended = false;
        taken = 0;
        sink.~MachineExtents();
        new (&sink) MachineExtents(m);
        kept = MachineChunks{};
    }
    void prepare(const Run &run, const std::vector<std::uint64_t> &, int) {
        group = std::max(1, run.machinegroup);
        checkat = run.machinecheck;
        packall = run.control.lathe;
        guess = m;
    }
    static bool flowbreak(const Block &b) { return b.nm && (b.hasm(98) || b.hasm(97) || b.hasm(99) || b.hasm(30) || b.hasm(2)); }
    // The worker reads its stretch once: it packs the first `check` blocks and runs its control from the
    // guess over every block, until one that calls, returns, jumps or ends the program, which the
    // program's thread runs.
    void work(const Run &run, const std::vector<std::uint64_t> &starts, std::size_t k, Slot &slot) {
        slot.bytes.clear();
        slot.from = starts[k], slot.to = chunkend(starts, k);
        slot.trailing = 0;
        slot.ctrlz = slot.error = false;
        slot.probed = slot.more = false;
        slot.check = packall ? SIZE_MAX : checkat;
        LineReader r;
        if (!r.ff.openrange(run.f, slot.from, slot.to)) {
            slot.error = true;
            return;
        }
        Machine &c = slot.end;
        {
            std::lock_guard<std::mutex> hold(guessing);
            c = guess;
        }
        c.lineno = 0;
        MachineExtents ext{c};
        bool probing = !packall;
        Block rb;
        std::size_t blocks = 0;
        eachblock(r, rb, slot.trailing, [&](const Block &blk, std::uint64_t lines) {
            if (blocks < slot.check) {
                packblock(blk, lines, slot.bytes);
            } else if (blocks == slot.check) {
                // From here on the reading is the true one's if the states agree: count afresh.
                slot.more = true;
                slot.at = c;
                c.clearnotes();
                for (int j = 0; j < 3; j++) ext.cut[j] = ext.all[j] = Range{};
            }
            blocks++;
            if (probing && flowbreak(blk)) probing = false;
            c.lineno += lines;
            if (probing) c.run(blk, ext);
            return true;
        });
        slot.ctrlz = r.ff.atctrlz();
        slot.error = r.ff.error();
        // Taken only with blocks after the check.
        slot.probed = probing && slot.more && !slot.error;
        for (int j = 0; j < 3; j++) slot.cut[j] = ext.cut[j], slot.all[j] = ext.all[j];
    }
    // One block of the true reading, in file order: false where the program leaves file order.
    bool step(const Block &blk) {
        if (ended) return true;  // only counted: run where called
        if (blk.nm && (blk.hasm(98) || blk.hasm(97) || blk.hasm(99))) {
            inorder = false;
            return false;
        }
        m.run(blk, sink);
        // The end of the main program: what follows is run only when called.
        if (blk.nm && (blk.hasm(30) || blk.hasm(2))) ended = true;
        return true;
    }
    bool merge(const Run &run, std::size_t k, std::uint64_t start, const Slot &slot, bool &error) {
        if (slot.error) {
            error = true;
            return false;
        }
        // Every group-th stretch starts a chunk of the pass, which keeps the state the machine is in
        // there; after the end of the program the chunk it ends in reads on to the end of the text.
        if (k % static_cast<unsigned>(group) == 0 && !ended) kept.starts.push_back(start), kept.at.push_back(m);
        {
            std::lock_guard<std::mutex> hold(guessing);
            guess = m;
        }
        const std::uint64_t base = m.lineno;
        // The packed blocks hold no text, and the extents ask for none: the blocks are run as they are.
        for (const char *p = slot.bytes.data(), *e = p + slot.bytes.size(); p < e;) {
            std::uint64_t lines;
            p = unpackblock(p, b, lines);
            m.lineno += lines;
            if (!step(b)) return false;
        }
        if (slot.more) {
            // The worker counted its moves from the guess's: those after the check are this reading's
            // too, unless they reach the bound, where this reading stops on a block of its own.
            const std::uint64_t moved = slot.end.moves - slot.at.moves;
            const bool within = slot.at.overran || (!slot.end.overran && m.moves < m.movelimit && moved < m.movelimit - m.moves);
            if (slot.probed && !ended && m.sameflow(slot.at) && within) {
                // The worker's reading from here on is this one's: its end, its counts, its extents.
                Machine done = slot.end;
                done.moves = m.moves + moved;
                done.clearnotes();
                done.joinnotes(m, 0);
                done.joinnotes(slot.end, base);
                done.lineno = base + slot.end.lineno;
                m = done;
                for (int j = 0; j < 3; j++) sink.cut[j].join(slot.cut[j]), sink.all[j].join(slot.all[j]);
                taken++;
            } else if (!rest(run, slot, error)) {
                return false;
            }
        }
        m.lineno += slot.trailing;
        // A Ctrl-Z ends the text in this stretch: the stretches after it are no part of it.
        return !slot.ctrlz;
    }
    // The blocks of the stretch after its packed ones, read again from the text and run on this thread.
    bool rest(const Run &run, const Slot &slot, bool &error) {
        LineReader r;
        if (!r.ff.openrange(run.f, slot.from, slot.to)) {
            error = true;
            return false;
        }
        std::size_t blocks = 0;
        std::uint64_t trailing;  // the slot's own
        const bool inflow = eachblock(r, b, trailing, [&](const Block &blk, std::uint64_t lines) {
            // The packed blocks have been run, their lines counted.
            if (blocks++ < slot.check) return true;
            m.lineno += lines;
            return step(blk);
        });
        if (!inflow) return false;
        if (r.ff.error()) {
            error = true;
            return false;
        }
        return true;
    }
    void finish(Run &run) {
        run.lines = m.lineno;
        // An axis the program never gives is 0 here, where the machine drawing keeps it.
        axisextent(sink.cut[0], sink.all[0], run.box.xvmin, run.box.xvmax, 0.0f);
        axisextent(sink.cut[1], sink.all[1], run.box.yvmin, run.box.yvmax, 0.0f);
        axisextent(sink.cut[2], sink.all[2], run.box.zvmin, run.box.zvmax, 0.0f);
        run.notices = m.notices() + programs.notices();
        run.kept = kept.starts.size() > 1 && !programs.flowed ? std::move(kept) : MachineChunks{};
        run.machinetaken = taken;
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
        const int readers = scan.readers(n);
        std::vector<typename S::Slot> slots(static_cast<std::size_t>(inorderthreads(count, readers)) + 1);
        bool error = false;
        inorder(
            count, readers, [&](std::size_t k, int slot) { scan.work(run, starts, k, slots[static_cast<std::size_t>(slot)]); },
            [&](std::size_t k, int slot) {
                const bool more = scan.merge(run, k, starts[k], slots[static_cast<std::size_t>(slot)], error);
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
        // The bound of a drawing's moves grows with the file: a part program's own blocks make a few
        // moves each, a drilling cycle's holes and pecks some dozens.
        TextFile f;
        if (f.open(run.f)) run.control.movebound = run.movebase + f.size();
        MachineScan scan(run);
        scanwith(run, scan);
    } else {
        ClassicScan scan;
        scan.state = classicstart(run);
        scanwith(run, scan);
    }
}
