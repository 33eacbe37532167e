// One pass driver for both drawings. On one thread a drawing's reading walks the file with a key test
// after every block. On several, the file is cut into chunks whose entry states are known beforehand
// (the classic drawing finds them from summaries of the chunks before; the machine drawing takes the
// ones its scan kept), worker threads draw the chunks into layers of their own, and this thread lays
// them over the screen in file order, testing the keys after each as if after its last line; the chunk
// in which a scripted key may come, and the rest of the file after it or after a readout, are drawn on
// this thread. Either way the screen, the current colour and position and the state left for the next
// pass end as the one-thread pass leaves them.
#include "pass.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "control.h"
#include "moves.h"
#include "parallel.h"
#include "programs.h"
#include "sinks.h"

void showstrip(const ViewState &vs, const char *top, int topcolour, const char *below, int belowcolour) {
    setviewport(0, 0, vs.maxh, 16, 1);
    clearviewport();
    if (top) setcolor(topcolour), outtextxy(0, 0, top);
    if (below) setcolor(belowcolour), outtextxy(0, 9, below);
    setviewport(0, 0, vs.maxh, vs.maxv, 1);
}

void pwords(ClassicState &s, std::string_view line) {
    bool kinded = false;
    walkwords(line, s.pos[0], s.pos[1], s.pos[2], [&](char c0, char c1) { kinded = ClassicDrawG{s}(c0, c1) || kinded; }, s.nopoint);
    if (kinded) setcolor(colourof(s.kind));
}

bool showcoord(ViewState &vs, const float *pos) {
    projxyz(vs, pos[0], pos[1], pos[2]);
    char buffer2[128];
    std::snprintf(buffer2, sizeof buffer2, "X%.3f Y%.3f Z%.3f*", pos[0], pos[1], pos[2]);
    showstrip(vs, buffer2, white);
    // Any key resumes, Esc included; a tool's question is no key (it is asked of a command key's wait).
    while (getch() == whichkey) {
    }
    setcolor(lightgreen);
    std::int64_t h, v;
    const bool ok = topixel(vs.dh, h) && topixel(vs.dv, v);
    if (ok) moveto(h, v);
    return ok;
}

void quitonesc(int key) {
    if (key != esc) return;
    closegraph();
    quit(0);
}

namespace {

// The entry state of each chunk of a pass on several threads.
template <class State>
struct Chunks {
    std::vector<std::uint64_t> starts;  // where each chunk starts, in bytes
    std::vector<State> in;              // the state it starts in
    std::vector<char> failed;           // failed[k]: the states after chunk k could not be found
    std::vector<std::uint64_t> base;    // the lines before chunk k, where known (else empty)
    std::uint64_t to(std::size_t k) const { return chunkend(starts, k); }
};

}  // namespace

// The inspect mode's kept pictures. A pass on several threads draws each chunk into a layer of its own
// from the chunk's entry state alone and lays the layers over the screen in file order; so the layers
// of chunks drawn alike (the same bytes, the same entry states, view and colours) laid over one another
// are the same picture in any pass, and laying that picture at once lays them all. A pass keeps the
// picture of chunk 0 and those of chunks 1 to k - 1 for the chunk k it ends in and the one before; a
// pass that ends in chunk j then lays chunk 0's and the one kept nearest before j, and draws only the
// chunks from there to j. Chunk 0 is kept apart as it alone depends on the classic drawing's state at
// the pass's start, which the first step after a whole pass changes. Layers: chunk 0's, the one the
// pass gathers in, and `most` kept, 1.5 MB at 640 x 480. A change of view takes them all, and a view
// knows the size of the screen it was fitted to.
struct StepCache {
    static constexpr std::size_t most = 3;
    // The picture of a run of chunks, or what a chunk left for the merge: its lines and blocks, the
    // colour it set last (-1: none), the graphics position it set last, if it set one, the state after it.
    template <class State>
    struct Kept {
        std::size_t k = 0;         // the picture is of chunks 1 to k - 1
        Screen *layer = nullptr;
        std::uint64_t lines = 0, runs = 0;
        int colour = -1;
        bool moved = false;
        std::int64_t h = 0, v = 0;
        State end{};
        bool ctrlz = false;  // the reading ended on a Ctrl-Z (chunk 0's)
    };
    template <class State>
    struct Of {
        Chunks<State> chunks;              // the classic drawing's cut, and the summaries for its states:
        std::vector<ClassicSummary> sums;  // the states follow from them and the pass's start
        std::vector<State> from;           // the entry states the pictures were drawn from
        bool haszero = false;              // `zero` holds chunk 0's picture
        Kept<State> zero;
        std::vector<Kept<State>> kept;
        Screen *gather = nullptr;          // chunks 1 on, as a pass lays them, the size of the screen
        void drop() {
            haszero = false;
            for (auto &p : kept) droplayer(p.layer);
            kept.clear();
        }
        ~Of() {
            drop();
            if (zero.layer) droplayer(zero.layer);
            if (gather) droplayer(gather);
        }
    };
    // What the chunks depend on: the drawing, the file as it reads now and its cut, and how values
    // without a decimal point read.
    bool haschunks = false;
    Drawing drawing = Drawing::classic;
    std::string file;
    std::uint64_t size = 0, chunkbytes = 0;
    std::int64_t modified = 0;
    unsigned nopoint = 0;
    // What the pictures depend on besides: the view and the lines drawn as warnings.
    ViewState view;
    std::vector<std::uint64_t> warns;
    Of<ClassicState> classic;
    Of<Machine> machine;

    StepCache() = default;
    StepCache(const StepCache &) = delete;
    StepCache &operator=(const StepCache &) = delete;
    template <class State>
    Of<State> &of();
    void drop() { classic.drop(), machine.drop(); }

    // Before a pass from chunk states `in`: what no longer holds goes. A view or warnings of their own
    // take everything; new states take chunk 0's picture where its state changed and every picture
    // of chunks from the first whose state changed.
    template <class State, class Same>
    void holdfor(const ViewState &vs, const std::vector<std::uint64_t> *w, const std::vector<State> &in, Same &&same) {
        static const std::vector<std::uint64_t> none;
        const std::vector<std::uint64_t> &now = w ? *w : none;
        Of<State> &o = of<State>();
        if (!sameview(view, vs) || warns != now || o.from.size() != in.size()) {
            drop();
            view = vs, warns = now;
        } else {
            if (!in.empty() && !same(o.from[0], in[0])) o.haszero = false;
            std::size_t agree = 1;
            while (agree < in.size() && same(o.from[agree], in[agree])) agree++;
            std::erase_if(o.kept, [&](const Kept<State> &p) {
                if (p.k <= agree) return false;
                droplayer(p.layer);
                return true;
            });
        }
        o.from = in;
    }
    // The picture kept nearest before chunk `stop`.
    template <class State>
    const Kept<State> *before(std::size_t stop) {
        const Kept<State> *best = nullptr;
        for (const auto &p : of<State>().kept)
            if (p.k <= stop && (!best || p.k > best->k)) best = &p;
        return best;
    }
    // The gathered picture as the one of chunks 1 to p.k - 1, in place of the one farthest from chunk
    // `near` when `most` are kept.
    template <class State>
    void keep(const Kept<State> &p, std::size_t near) {
        Of<State> &o = of<State>();
        for (const auto &q : o.kept)
            if (q.k == p.k) return;
        Kept<State> *slot = nullptr;
        if (o.kept.size() < most) {
            o.kept.reserve(most);
            o.kept.push_back({});
            slot = &o.kept.back();
            slot->layer = newlayer();
        } else {
            auto far = [near](std::size_t a) { return a > near ? a - near : near - a; };
            slot = &o.kept[0];
            for (auto &q : o.kept)
                if (far(q.k) > far(slot->k)) slot = &q;
        }
        Screen *layer = slot->layer;
        *slot = p;
        slot->layer = layer;
        layercopy(layer, o.gather);
    }
    // Views equal in all but the last point projected, which a pass sets and never reads.
    static bool sameview(ViewState a, ViewState b) {
        a.dh = a.dv = b.dh = b.dv = 0;
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};
template <>
StepCache::Of<ClassicState> &StepCache::of<ClassicState>() {
    return classic;
}
template <>
StepCache::Of<Machine> &StepCache::of<Machine>() {
    return machine;
}

namespace {

// What a pass looks out for at the ends of blocks in the inspect mode: the block stepped to, after which
// it stops, its moves marked, and the lines that hold a warning move, drawn in the warning colour.
struct Watch {
    std::uint64_t stopat = 0;                         // the block stepped to; 0: none
    const std::vector<std::uint64_t> *warns = nullptr;  // the warning lines, increasing; null: none
    bool any() const { return stopat || (warns && !warns->empty()); }
};

// A Watch as a pass walks its lines: it sets the sink's colour for each block to come and says at the
// end of which line to look again, so that a line costs one compare.
struct Watching {
    std::uint64_t stopat;
    const std::uint64_t *warn = nullptr, *warnend = nullptr, *warnbegin = nullptr;
    std::uint64_t lastat = 0;
    Watching(const Watch &w, std::uint64_t from) : stopat(w.stopat), lastat(from) {
        if (w.warns) {
            warnbegin = w.warns->data();
            warn = std::upper_bound(w.warns->data(), w.warns->data() + w.warns->size(), from);
            warnend = w.warns->data() + w.warns->size();
        }
    }
    // The block after line `at` is to come: its colour on the sink; the line at whose end to look again.
    // A call or a return may go back in the file: the warnings are then looked up again.
    template <class Sink>
    std::uint64_t ahead(std::uint64_t at, Sink &sink) {
        if (at < lastat && warn) warn = std::upper_bound(warnbegin, warnend, at);
        lastat = at;
        while (warn != warnend && *warn <= at) ++warn;
        const std::uint64_t b = at + 1;
        const bool marked = stopat == b, warned = warn != warnend && *warn == b;
        sink.tint(marked ? lightmagenta : warned ? lightred : -1);
        if (marked || warned) return b;
        std::uint64_t next = stopat > b ? stopat - 1 : UINT64_MAX;
        if (warn != warnend && *warn - 1 < next) next = *warn - 1;
        return next;
    }
};

// Walks the rest of r (of file `file`) from state s as drawing D draws it, the line of the last block
// in `read` and the blocks run in `runs`; with watching, as `w` says (stopping after the first run of
// its block, `marked` then its text); online() after each line that goes on returns false to stop
// there. True when the walk stopped at the block stepped to.
template <class D, bool watching, class Sink, class OnLine>
bool walkwatched(const std::string &file, LineReader &r, typename D::State &s, Sink &sink, const Watch &w,
                 std::uint64_t &read, std::uint64_t &runs, std::string &marked, OnLine &&online) {
    Watching ws(w, read);
    std::uint64_t look = watching ? ws.ahead(read, sink) : UINT64_MAX;
    bool stopped = false;
    const std::uint64_t base = read;
    D::draw(file, r, s, sink, [&](std::string_view text, std::uint64_t at, std::uint64_t next) {
        read = base + at;
        ++runs;
        if (watching && (read >= look || next != at)) {
            // What a sink holds back (an arc) is drawn in the colour of the block it belongs to.
            sink.flush();
            if (read == ws.stopat) {
                marked.assign(text);
                sink.tint(-1);
                stopped = true;
                return false;
            }
            look = ws.ahead(base + next, sink);
        }
        return online();
    });
    return stopped;
}

// The classic drawing behind the driver.
struct ClassicDrawing {
    using State = ClassicState;
    static constexpr Drawing drawing = Drawing::classic;
    // Entry states a chunk draws alike from.
    static bool samestate(const State &a, const State &b) {
        return std::equal(a.pos, a.pos + 3, b.pos) && a.kind == b.kind && a.ptline == b.ptline && a.rcode == b.rcode &&
               a.arcmode == b.arcmode && a.fresh == b.fresh && a.lineno == b.lineno && a.nopoint == b.nopoint;
    }
    template <class Pen>
    using Pixels = ClassicPixels<Pen>;
    // onblock(text, line, next): the lines in file order, counted from the walk's start.
    template <class Sink, class OnBlock>
    static bool draw(const std::string &, LineReader &r, State &s, Sink &sink, OnBlock &&onblock) {
        std::uint64_t n = 0;
        return classicdraw(r, s, sink, s.lineno, [&](std::string_view text) {
            ++n;
            return onblock(text, n, n);
        });
    }
    static const float *position(const State &s) { return s.pos; }
    static void readout(State &s) { classicreadout(s); }
    // Cuts the file and finds every chunk's entry state from the summaries of the chunks before it, the
    // first one's `first`. Ends the program on a read error.
    static std::string modal(const State &) { return {}; }
    static bool chunks(const Run &run, const TextFile &, int n, const State &first, Chunks<State> &c, bool counted) {
        std::vector<ClassicSummary> sums;
        cut(run, c, counted);
        summaries(run, c, n, first.nopoint, sums);
        entries(sums, first, c);
        return true;
    }
    // The cut, and the lines before each chunk where `counted`.
    static void cut(const Run &run, Chunks<State> &c, bool counted) {
        TextFile raw;
        if (!raw.open(run.f) || !cutfile(raw, raw.size(), std::max<std::uint64_t>(run.chunkbytes, 1), c.starts))
            fail("Can't read file %s\n", run.f.c_str());
        const ChunkLines &cl = run.classiclines;
        const bool same = keptfor(cl, run.f, raw.size(), raw.modified()) && cl.starts == c.starts;
        raw.close();
        // The lines before each chunk, as the scan counted them, for the file as it read it: without
        // them (a file changed since) the chunks watch for nothing and the pass watches on this thread.
        if (counted && same && cl.base.size() == c.starts.size()) c.base = cl.base;
    }
    // The summaries of the chunks but the last, on up to n threads; failed[k]: chunk k's could not be had.
    static void summaries(const Run &run, Chunks<State> &c, int n, unsigned nopoint, std::vector<ClassicSummary> &sums) {
        const std::size_t count = c.starts.size();
        sums.assign(count, ClassicSummary{});
        c.failed.assign(count, 0);
        std::atomic<std::size_t> next{0};
        runonthreads(std::min<int>(n, static_cast<int>(count > 1 ? count - 1 : 1)), [&] {
            TextFile mine;
            const bool opened = mine.open(run.f);
            for (std::size_t k; (k = next++) + 1 < count;)
                c.failed[k] = !opened || !summarize(mine, c.starts[k], chunkend(c.starts, k), sums[k], nopoint);
        });
    }
    // Every chunk's entry state from the summaries of the chunks before it, the first one's `first`.
    static void entries(const std::vector<ClassicSummary> &sums, const State &first, Chunks<State> &c) {
        c.in.assign(c.starts.size(), first);
        for (std::size_t k = 1; k < c.in.size(); k++) c.in[k] = compose(c.in[k - 1], sums[k - 1]), c.in[k].lineno = 0;
    }
};

// The machine drawing behind the driver.
struct MachineDrawing {
    using State = Machine;
    static constexpr Drawing drawing = Drawing::machine;
    // The scan's states for this very file: the same while the file is.
    static bool samestate(const State &, const State &) { return true; }
    template <class Pen>
    using Pixels = MachinePixels<Pen>;
    // With the programs it calls, found beside `file`.
    template <class Sink, class OnBlock>
    static bool draw(const std::string &file, LineReader &r, State &m, Sink &sink, OnBlock &&onblock) {
        Programs programs(file);
        return programs.draw(r, m, sink, onblock);
    }
    static const float *position(const State &m) { return m.fpos; }
    static void readout(State &) {}
    // The states the scan kept, where it kept them for this very file, unchanged since.
    // Motion, plane, G90/G91, the units, feed and tool.
    static std::string modal(const State &m) {
        char t[80];
        // The units the drawing is in, once the program has said (a later change is converted to them).
        const char *units = m.units == 20 ? " G20" : m.units == 21 ? " G21" : "";
        std::snprintf(t, sizeof t, "G%02d G%d G%d%s F%g T%ld", m.motion, m.plane, m.absolute ? 90 : 91, units,
                      wholevalue(m.feed, m.feedpoint), m.tool);
        return t;
    }
    static bool chunks(const Run &run, const TextFile &ff, int, const State &, Chunks<State> &c, bool) {
        const MachineChunks &k = run.kept;
        if (k.starts.size() < 2 || !keptfor(k, run.f, ff.size(), ff.modified())) return false;
        c.starts = k.starts, c.in = k.at;
        c.failed.assign(c.starts.size(), 0);
        // The states carry their line numbers.
        c.base.resize(c.in.size());
        for (std::size_t j = 0; j < c.in.size(); j++) c.base[j] = c.in[j].lineno;
        return true;
    }
};

// The keys of a pass on several threads: a live keyboard is tested after each chunk laid over the
// screen, as if after that chunk's last line; with a script, the chunk in which a key may come and the
// rest are drawn on the program's thread, with a test a line.
struct ChunkKeys {
    bool live = keyfreelines() < 0;
    std::size_t serialfrom;  // the chunk from which the program's thread draws the rest itself
    int key = -1;            // the key found after the last chunk laid over the screen
    explicit ChunkKeys(std::size_t count) : serialfrom(count) {}
    // Before chunk k, of `lines` lines, is laid over the screen: false when a key may come inside it.
    bool fits(std::size_t k, long lines) {
        if (live || lines <= keyfreelines()) return true;
        serialfrom = k;
        return false;
    }
    // Before chunks of `lines` lines in all, kept from an earlier pass, are put on the screen at once as if
    // laid one by one: false when a key may come inside them, or was found after them.
    bool resumes(std::uint64_t lines) {
        const long n = static_cast<long>(lines);
        if (!live) {
            if (n > keyfreelines()) return false;
            untested(n);
            return true;
        }
        untested(n - 1);
        return !kbhit();
    }
    // After chunk k is laid: false when a key was found after its last line.
    bool after(std::size_t k, long lines) {
        if (!live) {
            untested(lines);
            return true;
        }
        if (lines <= 0) return true;
        untested(lines - 1);
        if (!kbhit()) return true;
        key = getch();
        serialfrom = k + 1;
        return false;
    }
};

template <class D>
struct Driver {
    using State = typename D::State;
    Run &run;
    ViewState &vs;
    int &keypress;
    Driver(Run &r, ViewState &v, int &k) : run(r), vs(v), keypress(k) {}

    // The key rule, for a key taken after a block with the drawing in state s: Esc ends the program;
    // Space shows the readout and the pass goes on (true, `at` telling whether the graphics position is
    // at the current point's pixel); any other key stops the pass (false).
    bool takekey(int key, State &s, bool &at) {
        keypress = key;
        quitonesc(keypress);
        if (keypress != space) return false;
        at = showcoord(vs, D::position(s));
        D::readout(s);
        return true;
    }

    // What the pass looks out for (the inspect mode's); the lines read so far; the text of the block
    // stepped to, once drawn.
    Watch watch;
    std::uint64_t lines = 0, runs = 0;
    std::string markedtext;
    StepCache *cache = nullptr;  // the inspect mode's kept pictures, for the pass that may use them

    // The rest of the open file on this thread from s, drawing through sink, a key test after every block.
    void rest(LineReader &in, State &s, typename D::template Pixels<ScreenPen> &sink) {
        const std::uint64_t from = lines;
        // A pass that watches has a test a line more: the drawing of a whole file goes without.
        if (watch.any()) walk<true>(in, s, sink);
        else walk<false>(in, s, sink);
        sink.flush();
        if (in.ff.error()) fail("Can't read file %s\n", run.f.c_str());
        if (lines != from) projxyz(vs, D::position(s)[0], D::position(s)[1], D::position(s)[2]);
    }
    template <bool watching>
    void walk(LineReader &in, State &s, typename D::template Pixels<ScreenPen> &sink) {
        std::uint64_t read = lines;  // a local: the walk keeps it in a register
        walkwatched<D, watching>(run.f, in, s, sink, watch, read, runs, markedtext, [&] {
            if (!kbhit()) return true;
            sink.flush();
            bool at = false;
            if (!takekey(getch(), s, at)) return false;
            sink.afterreadout(at);
            return true;
        });
        lines = read;
    }

    // The rest of the file from chunk k on, on this thread, as the chunks before it leave the screen.
    template <class Enter>
    void restfrom(ReadState &rs, const Chunks<State> &c, std::size_t k, State &s, Enter &&enter) {
        rs.in.close();
        if (!rs.in.ff.openrange(run.f, c.starts[k], c.to(c.starts.size() - 1))) fail("Can't read file %s\n", run.f.c_str());
        typename D::template Pixels<ScreenPen> sink(vs);
        enter(sink);
        rest(rs.in, s, sink);
    }

    // What a chunk drawn into a layer leaves for the merge: its lines, how its reading ended, the
    // graphics position and the colour it set, if it set them, and its state at its end. On cache lines
    // of its own: the thread drawing the chunk writes it line by line while others write the next
    // chunks'.
    struct alignas(64) Drawn {
        long lines = 0;
        bool ctrlz = false, error = false;
        bool moved = false;
        std::int64_t h = 0, v = 0;
        int colour = -1;
        State end{};
        bool stopped = false;  // it holds the block stepped to, after which it ends
        std::string marked;    // that block's text
    };

    void parallel(ReadState &rs, State &s, const Chunks<State> &c, int n) {
        const std::size_t count = c.starts.size();
        const bool known = c.base.size() == count;
        // The chunk the pass ends in: the one that holds the block stepped to, where the lines before
        // each chunk are known; the chunks after it are not drawn.
        std::size_t stop = count - 1;
        if (known && watch.stopat)
            stop = static_cast<std::size_t>(std::upper_bound(c.base.begin(), c.base.end(), watch.stopat - 1) - c.base.begin()) - 1;
        using Kept = typename StepCache::template Kept<State>;
        StepCache *kept = known ? cache : nullptr;
        typename StepCache::template Of<State> *o = nullptr;
        // The picture of chunks 1 to pre.k - 1, laid at once where pre.k > 1 (a copy: keeping pictures
        // during the pass may reuse its place once it is laid).
        Kept pre;
        bool zero = false;  // chunk 0's picture is laid as kept
        if (kept) {
            kept->holdfor(vs, watch.warns, c.in, D::samestate);
            o = &kept->of<State>();
            zero = o->haszero && stop > 0;
            if (const Kept *p = kept->template before<State>(stop)) pre = *p;
            // Made anew each pass, as the screen may have changed its size since.
            if (o->gather) droplayer(o->gather);
            o->gather = newlayer();
        }
        // The chunks to lay in order: 0, then those after the picture kept, or all.
        std::vector<std::size_t> order{0};
        for (std::size_t k = pre.k > 1 ? pre.k : 1; k <= stop; k++) order.push_back(k);
        std::vector<Drawn> res(count);
        if (zero) {
            Drawn &r = res[0];
            r.lines = static_cast<long>(o->zero.lines), r.ctrlz = o->zero.ctrlz, r.moved = o->zero.moved;
            r.h = o->zero.h, r.v = o->zero.v, r.colour = o->zero.colour, r.end = o->zero.end;
        }
        auto draw = [&](std::size_t k, Screen *layer) {
            if (k == 0 && zero) return;
            Drawn &r = res[k];
            LineReader in;
            if (!in.ff.openrange(run.f, c.starts[k], c.to(k))) {
                r.error = true;
                return;
            }
            ViewState v = vs;
            State st = c.in[k];
            typename D::template Pixels<LayerPen> sink(v, LayerPen{layer});
            sink.enter(st, k == 0);
            // With the lines before it known, a chunk watches for itself.
            std::uint64_t read = known ? c.base[k] : 0, runs = 0;
            auto online = [] { return true; };
            if (known && watch.any()) r.stopped = walkwatched<D, true>(run.f, in, st, sink, watch, read, runs, r.marked, online);
            else walkwatched<D, false>(run.f, in, st, sink, watch, read, runs, r.marked, online);
            r.lines = static_cast<long>(read - (known ? c.base[k] : 0));
            sink.flush();
            r.ctrlz = in.ff.atctrlz(), r.error = in.ff.error();
            r.moved = sink.moved, r.h = sink.lasth, r.v = sink.lastv, r.colour = sink.colour;
            r.end = st;
        };
        // Lays the drawn chunks over the screen in file order, as far as the keys and the reads let it go.
        ChunkKeys keys(count);
        bool ok = true;
        const Drawn *last = nullptr, *placed = nullptr;
        const std::uint64_t first = lines;
        int colour = -1;
        Drawn before;  // what the picture kept leaves, as a chunk would
        Kept gathered;  // what the chunks from 1 on leave, as the gathered picture holds them
        auto merged = [&](std::size_t k, Screen *layer) {
            if (k == pre.k && k > 1) {
                // The chunks the picture kept stands for, laid at once as if one by one.
                const long n = static_cast<long>(pre.lines);
                if (!keys.fits(1, n)) return false;
                layerover(nullptr, pre.layer);
                layercopy(o->gather, pre.layer);
                gathered = pre;
                lines += pre.lines, runs += pre.runs;
                if (pre.colour >= 0) colour = pre.colour;
                before.end = pre.end, before.moved = pre.moved, before.h = pre.h, before.v = pre.v;
                last = &before;
                if (before.moved) placed = &before;
                if (!keys.after(k - 1, n)) return false;
            }
            // The pictures before the chunk the pass ends in and before the one before it: a step on in
            // that chunk, or back to the one before, draws from there.
            if (kept && k >= 2 && k + 1 >= stop) {
                gathered.k = k;
                kept->keep(gathered, stop);
            }
            const Drawn &r = res[k];
            if (!keys.fits(k, r.lines)) return false;
            // Without the lines before each chunk known, the chunk that holds the line stepped to is drawn
            // on this thread, up to that line.
            if (!known && watch.any() && (!watch.stopat || lines + static_cast<std::uint64_t>(r.lines) >= watch.stopat)) {
                keys.serialfrom = k;
                return false;
            }
            if ((k > 0 && c.failed[k - 1]) || r.error) {
                ok = false;
                return false;
            }
            if (k == 0 && zero) {
                layerover(nullptr, o->zero.layer);
            } else {
                if (kept && k == 0 && stop > 0) {
                    // Chunk 0 holds no block stepped to: its picture is kept.
                    if (!o->zero.layer) o->zero.layer = newlayer();
                    layercopy(o->zero.layer, layer);
                    o->haszero = true;
                    o->zero.lines = static_cast<std::uint64_t>(r.lines), o->zero.runs = o->zero.lines, o->zero.ctrlz = r.ctrlz;
                    o->zero.colour = r.colour, o->zero.moved = r.moved, o->zero.h = r.h, o->zero.v = r.v, o->zero.end = r.end;
                }
                if (kept && k >= 1 && k < stop) {
                    layerover(o->gather, layer);
                    gathered.lines += static_cast<std::uint64_t>(r.lines), gathered.runs += static_cast<std::uint64_t>(r.lines);
                    if (r.colour >= 0) gathered.colour = r.colour;
                    if (r.moved) gathered.moved = true, gathered.h = r.h, gathered.v = r.v;
                    gathered.end = r.end;
                }
                overlay(layer);
            }
            // A chunk's lines are in file order: its blocks are its lines.
            last = &r, lines += static_cast<std::uint64_t>(r.lines), runs += static_cast<std::uint64_t>(r.lines);
            if (r.moved) placed = &r;
            if (r.colour >= 0) colour = r.colour;
            if (r.stopped) {
                markedtext = r.marked;
                return false;
            }
            return keys.after(k, r.lines) && !r.ctrlz;
        };
        layered(order.size(), std::min<int>(n, static_cast<int>(order.size())),
                [&](std::size_t i, Screen *layer) { draw(order[i], layer); },
                [&](std::size_t i, Screen *layer) { return merged(order[i], layer); });
        if (!ok) fail("Can't read file %s\n", run.f.c_str());
        // The colour and the graphics position as the pass on this thread leaves them.
        if (colour >= 0) setcolor(colour);
        if (placed) moveto(placed->h, placed->v);
        if (last) s = last->end;
        if (lines > first) projxyz(vs, D::position(s)[0], D::position(s)[1], D::position(s)[2]);
        if (keys.key >= 0) {
            // Stopped after the last line of the chunks laid over the screen: the key acts there.
            bool at = false;
            if (!takekey(keys.key, s, at)) return;
            if (last->ctrlz || keys.serialfrom >= count) return;
            restfrom(rs, c, keys.serialfrom, s, [&](auto &sink) { sink.afterreadout(at); });
            return;
        }
        if (keys.serialfrom < count) {
            const std::size_t k = keys.serialfrom;
            s = c.in[k];
            restfrom(rs, c, k, s, [&](auto &sink) { sink.enter(s, k == 0); });
        }
    }

    // The chunks of the file and their states for a pass from s. With kept pictures, the classic
    // drawing's cut and summaries are taken again while the file is the same, and the pictures go where
    // the chunks are new.
    bool chunksof(const TextFile &ff, int n, const State &s, Chunks<State> &c) {
        StepCache *k = cache;
        if (!k) return D::chunks(run, ff, n, s, c, watch.any());
        auto &o = k->of<State>();
        unsigned nopoint = 0;
        if constexpr (D::drawing == Drawing::classic) nopoint = s.nopoint;
        const bool same = k->haschunks && k->drawing == D::drawing && k->file == run.f && k->size == ff.size() &&
                          k->modified == ff.modified() && k->chunkbytes == run.chunkbytes && k->nopoint == nopoint;
        if constexpr (D::drawing == Drawing::classic) {
            if (same) {
                c.starts = o.chunks.starts, c.base = o.chunks.base, c.failed = o.chunks.failed;
                D::entries(o.sums, s, c);
                return true;
            }
            D::cut(run, c, true);
            D::summaries(run, c, n, nopoint, o.sums);
            D::entries(o.sums, s, c);
        } else if (!D::chunks(run, ff, n, s, c, true)) {
            k->haschunks = false, k->drop();
            return false;
        }
        if (same && o.chunks.starts == c.starts && o.chunks.base == c.base) return true;
        k->drop();
        k->haschunks = true, k->drawing = D::drawing, k->file = run.f, k->size = ff.size(), k->modified = ff.modified();
        k->chunkbytes = run.chunkbytes, k->nopoint = nopoint;
        o.chunks.starts = c.starts, o.chunks.base = c.base, o.chunks.failed = c.failed;
        return true;
    }

    // The pass from state s: on several threads where the platform can tell that no key comes for a
    // while (a key may stop the pass or ask for a readout after any line) and the chunks' entry states
    // can be had.
    void pass(ReadState &rs, State &s) {
        const int n = run.threadsfor(rs.in.ff.size());
        Chunks<State> c;
        if (n > 1 && keyfreelines() != 0 && chunksof(rs.in.ff, n, s, c)) {
            parallel(rs, s, c, n);
            return;
        }
        typename D::template Pixels<ScreenPen> sink(vs);
        rest(rs.in, s, sink);
    }
};

// A pen that draws nothing: it tells whether the lines of a block lit one pixel, each tested on a probe
// layer by the lines' own rule.
struct PickPen {
    static constexpr bool layer = false;
    struct Probe {
        Screen *layer = nullptr;
        std::int64_t h = 0, v = 0;  // the pixel looked for
        std::int64_t x = 0, y = 0;  // the graphics position
        bool hit = false;           // a line since the last block's end lit the pixel
    };
    Probe *p;
    void colour(int) const {}
    void move(std::int64_t h, std::int64_t v) const { p->x = h, p->y = v; }
    void line(std::int64_t h, std::int64_t v) const {
        if (layercovers(p->layer, p->x, p->y, h, v, static_cast<int>(p->h), static_cast<int>(p->v))) p->hit = true;
        p->x = h, p->y = v;
    }
};

// The last line up to line `upto` that lit pixel (h, v), drawing the pass again from state `first`
// through pick pens: the chunks on several threads where c holds them, each telling its last hit, the
// chunk that holds `upto` and a pass without chunks on this thread.
template <class D>
struct Picker {
    using State = typename D::State;
    const Run &run;
    const ViewState &vs;
    std::int64_t h, v;
    struct alignas(64) Found {
        std::uint64_t lines = 0, hit = 0;  // the lines read, the last that lit the pixel (0: none)
        std::string text;
        bool ctrlz = false, error = false;
    };
    // Reads [from, to) from s, at most `most` lines.
    void read(std::uint64_t from, std::uint64_t to, State s, bool first, std::uint64_t most, Screen *probe, Found &r) const {
        LineReader in;
        if (!(to == 0 ? in.open(run.f) : in.ff.openrange(run.f, from, to))) {
            r.error = true;
            return;
        }
        ViewState w = vs;
        PickPen::Probe pr;
        pr.layer = probe, pr.h = h, pr.v = v;
        typename D::template Pixels<PickPen> sink(w, PickPen{&pr});
        sink.enter(s, first);
        if (most == 0) return;
        D::draw(run.f, in, s, sink, [&](std::string_view text, std::uint64_t at, std::uint64_t) {
            sink.flush();
            if (pr.hit) r.hit = at, r.text.assign(text), pr.hit = false;
            return ++r.lines < most;
        });
        r.ctrlz = in.ff.atctrlz(), r.error = in.ff.error();
    }
    bool pick(const State &first, Chunks<State> *c, int n, std::uint64_t upto, std::uint64_t &line, std::string &text) const {
        struct Layers {
            std::vector<Screen *> of;
            ~Layers() {
                for (Screen *L : of) droplayer(L);
            }
        } probes;
        Found found;
        if (!c) {
            probes.of.push_back(newlayer());
            read(0, 0, first, true, upto, probes.of[0], found);
        } else {
            const std::size_t count = c->starts.size();
            std::vector<Found> res(count);
            for (int k = 0; k <= inorderthreads(count, n); k++) probes.of.push_back(newlayer());
            std::uint64_t base = 0;
            inorder(
                count, n,
                [&](std::size_t k, int slot) {
                    read(c->starts[k], c->to(k), c->in[k], k == 0, UINT64_MAX, probes.of[static_cast<std::size_t>(slot)], res[k]);
                },
                [&](std::size_t k, int slot) {
                    Found &r = res[k];
                    if ((k > 0 && c->failed[k - 1]) || r.error) return found.error = true, false;
                    if (base + r.lines >= upto) {
                        // The pass stopped in this chunk: read it again up to where it stopped.
                        Found part;
                        read(c->starts[k], c->to(k), c->in[k], k == 0, upto - base, probes.of[static_cast<std::size_t>(slot)], part);
                        r = std::move(part);
                    }
                    if (r.hit) found.hit = base + r.hit, found.text = std::move(r.text);
                    base += r.lines;
                    return base < upto && !r.ctrlz;
                });
        }
        if (found.error) fail("Can't read file %s\n", run.f.c_str());
        line = found.hit, text = std::move(found.text);
        return line != 0;
    }
};

// What a pass of the inspect mode looks out for.
Watch watchof(const Run &run, const ReadState &rs) {
    Watch w;
    w.stopat = rs.stepto;
    if (run.inspect && !run.warnlines.empty()) w.warns = &run.warnlines;
    return w;
}

// A pass of drawing D from state s, and what it leaves for the inspect mode.
template <class D>
void drawwith(Run &run, ReadState &rs, ViewState &vs, int &keypress, typename D::State &s, StepCache *cache = nullptr) {
    Driver<D> d(run, vs, keypress);
    d.watch = watchof(run, rs);
    d.cache = cache;
    d.pass(rs, s);
    rs.drawn = d.lines, rs.runs = d.runs, rs.marked = std::move(d.markedtext);
    rs.modal = D::modal(s);
    std::copy(D::position(s), D::position(s) + 3, rs.at);
}

// The last line that drew pixel (h, v) in the last pass of drawing D, from its state at the pass's start.
template <class D>
bool pickwith(Run &run, const ReadState &rs, const ViewState &vs, std::int64_t h, std::int64_t v,
              const typename D::State &first, std::uint64_t &line, std::string &text) {
    TextFile ff;
    if (!ff.open(run.f)) fail("Can't open file %s\n", run.f.c_str());
    const int n = run.threadsfor(ff.size());
    Chunks<typename D::State> c;
    const bool chunked = n > 1 && D::chunks(run, ff, n, first, c, false);
    ff.close();
    return Picker<D>{run, vs, h, v}.pick(first, chunked ? &c : nullptr, n, rs.runs, line, text);
}

}  // namespace

void drawfile(Run &run, ReadState &rs, ViewState &vs, int &keypress, const std::string &title) {
    if (!rs.in.open(run.f)) fail("Can't open file %s\n", run.f.c_str());
    setcolor(yellow);
    gotoxy(2, 2);
    outtextxy(10, 10, title.c_str());
    setcolor(lightgreen);
    rs.marked.clear();
    // The inspect mode keeps pictures for its steps.
    if (run.inspect && !rs.steps) rs.steps = std::make_shared<StepCache>();
    StepCache *cache = run.inspect ? rs.steps.get() : nullptr;
    if (run.drawing == Drawing::machine) {
        drawspindle(vs);
        setcolor(lightgreen);
        Machine m(run.control);
        drawwith<MachineDrawing>(run, rs, vs, keypress, m, cache);
        if (vs.lathe && vs.lathemirror && !rs.stepto && rs.drawn >= run.lines) {
            // The mirror image, once the profile is drawn whole: what the pass leaves stays the profile's.
            const std::uint64_t drawn = rs.drawn;
            const std::string marked = rs.marked;
            const auto modal = rs.modal;
            double at[3] = {rs.at[0], rs.at[1], rs.at[2]};
            rs.in.close();
            if (!rs.in.open(run.f)) fail("Can't open file %s\n", run.f.c_str());
            ViewState mirror = vs;
            mirror.lathesign = -1;
            Machine mm(run.control);
            drawwith<MachineDrawing>(run, rs, mirror, keypress, mm);
            rs.drawn = drawn, rs.marked = marked, rs.modal = modal;
            std::copy(at, at + 3, rs.at);
        }
        return;
    }
    // Every pass starts in colour 10 from the top-left corner; the current point and the drawing flag
    // are where the last pass left them.
    ClassicState &s = rs.classic;
    s.kind = Move::feed, s.lineno = 0;
    rs.passfrom = s;
    drawwith<ClassicDrawing>(run, rs, vs, keypress, s, cache);
    // A step draws the picture of the drawing up to a block, whatever was stepped to before: the point
    // the next pass starts from stays where the pass before the steps left it.
    if (rs.stepto) s = rs.passfrom;
}

void readpass(const Run &run, ReadState &rs) {
    if (run.drawing == Drawing::machine) return;  // the machine drawing starts every pass afresh
    if (!rs.in.open(run.f)) return;
    NoSink none;
    classicdraw(rs.in, rs.classic, none, rs.classic.lineno, [](std::string_view) { return true; });
    rs.in.close();
}

bool pickline(Run &run, const ReadState &rs, const ViewState &vs, std::int64_t h, std::int64_t v, std::uint64_t &line,
              std::string &text) {
    if (run.drawing == Drawing::machine) return pickwith<MachineDrawing>(run, rs, vs, h, v, Machine(run.control), line, text);
    return pickwith<ClassicDrawing>(run, rs, vs, h, v, rs.passfrom, line, text);
}
