// The scan and the pass on several threads. Both go the same three steps: cut the file into chunks
// just after line feeds; find each chunk's incoming state from summaries of the chunks before it, each
// got by walking a chunk backwards from its end a line at a time until every item is known (a few lines
// in most part programs, as every few lines give X, Y, Z and a G word); then let the threads do the
// chunks from their incoming states and put the results together in file order. A Ctrl-Z ends the text
// inside the chunk that holds the first one: what the chunks after it found is dropped.
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

int threads = 0;
std::uint64_t parallelfrom = 4u << 20;
std::uint64_t chunkbytes = 4u << 20;

bool parsethreads(const char *text, int &n) {
    if (!text || !*text) return false;
    long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 1024) return false;
    }
    if (v < 1) return false;
    n = static_cast<int>(v);
    return true;
}

bool threadsfromenv(std::string &error) {
    const char *e = std::getenv("BACKPLOT_THREADS");
    if (!e || !*e) return true;
    if (!parsethreads(e, threads)) {
        error = "BACKPLOT_THREADS wants a whole number from 1 to 1024";
        return false;
    }
    return true;
}

int threadsfor(std::uint64_t size) {
    if (threads == 1 || size < parallelfrom) return 1;
    if (threads > 1) return threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? static_cast<int>(std::min(cores, 1024u)) : 1;
}

namespace {

constexpr std::size_t window = 64 * 1024;

// Threads kept from one step on several threads to the next. A new thread waited for its stack
// mapping behind the page faults of the threads already at work (the last of 15 began 6 ms after the
// first), and its first read blocks faulted in page by page again. The pool is never destroyed: its
// threads wait for work until the program ends, so that nothing they use goes before them. A process
// forked from this one has none of its threads: nothing may fork and then work on several threads.
class Crew;
class Pool {
public:
    static Pool &get() {
        static Pool *pool = new Pool;
        return *pool;
    }
    // Queues up to n runs of c on the pool's threads, starting threads until each run has one that
    // no other run waits for, so that runs that wait on each other all go at once; fewer when the
    // system gives no more. Returns how many were queued.
    int queue(Crew *c, int n) {
        std::lock_guard<std::mutex> lock(m);
        auto free = [&] { return started - running - static_cast<int>(runs.size()); };
        while (free() < n) {
            try {
                std::thread(&Pool::serve, this).detach();
            } catch (...) {
                break;
            }
            started++;
        }
        n = std::max(0, std::min(n, free()));
        for (int k = 0; k < n; k++) runs.push_back(c);
        cv.notify_all();
        return n;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::deque<Crew *> runs;
    int started = 0, running = 0;
    void serve();
};

// n runs of work() at once on threads of the pool, not this one; they are all over when it goes.
class Crew {
public:
    Crew(int n, std::function<void()> w) : work(std::move(w)) {
        std::lock_guard<std::mutex> lock(m);
        left = size = n > 0 ? Pool::get().queue(this, n) : 0;
    }
    ~Crew() { wait(); }
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;
    int runs() const { return size; }
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return left == 0; });
    }

private:
    friend class Pool;
    std::function<void()> work;
    std::mutex m;
    std::condition_variable cv;
    int left = 0, size = 0;
    void ran() {
        // Told under the lock: once it is let go, the waiter may end the crew.
        std::lock_guard<std::mutex> lock(m);
        if (--left == 0) cv.notify_all();
    }
};

void Pool::serve() {
    for (;;) {
        Crew *c;
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return !runs.empty(); });
            c = runs.front();
            runs.pop_front();
            running++;
        }
        c->work();
        {
            std::lock_guard<std::mutex> lock(m);
            running--;
        }
        // After the pool's count: a crew that sees its last run over may queue the next at once.
        c->ran();
    }
}

// Runs work() on n threads, this one among them; fewer when the system gives no more.
template <class F>
void onthreads(int n, F &&work) {
    Crew crew(n - 1, [&] { work(); });
    work();
}

void join(Range &a, const Range &b) {
    // Strictly lower and higher only, as Range::add: of equal values (0 and -0) the first one stays.
    if (b.min < a.min) a.min = b.min;
    if (b.max > a.max) a.max = b.max;
}

// The lines of a stretch of raw bytes, from its end backwards, each as the text reader hands it out:
// carriage returns dropped, cut at linemax.
struct Backwards {
    Backwards(TextFile &file, std::uint64_t from) : raw(file), lo(from) {}
    TextFile &raw;
    std::uint64_t lo;
    std::vector<char> win = std::vector<char>(window);
    std::uint64_t wlo = 0, whi = 0;  // the window holds the raw bytes [wlo, whi)
    std::string text;

    bool load(std::uint64_t from, std::uint64_t to) {
        wlo = from;
        const std::size_t want = static_cast<std::size_t>(to - from);
        const std::size_t got = raw.readat(from, win.data(), want);
        whi = from + got;
        return got == want;
    }
    // Where the line whose line feed stands at e starts.
    bool linestart(std::uint64_t e, std::uint64_t &start) {
        std::uint64_t p = e;
        for (;;) {
            if (p == lo) {
                start = lo;
                return true;
            }
            if (!(wlo < p && p <= whi) && !load(p - lo > window ? p - window : lo, p)) return false;
            const char *b = win.data();
            for (std::uint64_t q = p; q > wlo; q--) {
                if (b[q - 1 - wlo] == '\n') {
                    start = q;
                    return true;
                }
            }
            p = wlo;
        }
    }
    // The text of the line [start, e).
    bool gather(std::uint64_t start, std::uint64_t e) {
        text.clear();
        std::uint64_t p = start;
        while (p < e && text.size() < linemax) {
            if (!(wlo <= p && p < whi) && !load(p, e - p > window ? p + window : e)) return false;
            const std::uint64_t q = std::min(e, whi);
            for (; p < q && text.size() < linemax; p++) {
                const char c = win[static_cast<std::size_t>(p - wlo)];
                if (c != '\r') text.push_back(c);
            }
        }
        return true;
    }
};

// What one line's G words do, in the order they stand.
struct SummaryG {
    int rcode = -1, colour = -1, arc = -1;
    bool g = false;
    void operator()(char c0, char c1) {
        g = true;
        const GMotion m = gmotion(c0, c1);
        switch (m) {
        case grapid:
        case grefpoint: rcode = 0, arc = 0; break;
        case glinear: rcode = 1, arc = 0; break;
        case gcw:
        case gccw: rcode = 1, arc = 1; break;
        case gnone: break;
        }
        colour = colourof(m, colour);
    }
};

// The chunks of a file: where each starts and ends.
struct Plan {
    std::vector<std::uint64_t> starts;
    std::uint64_t size = 0;
    std::size_t count() const { return starts.size(); }
    std::uint64_t from(std::size_t k) const { return starts[k]; }
    std::uint64_t to(std::size_t k) const { return chunkend(starts, k); }
};

// Cuts the file and finds every chunk's incoming state, the first one's `first`. failed[k] tells that
// the summary of chunk k could not be read: the states from chunk k + 1 on are then unknown.
bool plan(const std::string &name, int n, const ChunkState &first, Plan &p, std::vector<ChunkState> &in,
          std::vector<char> &failed) {
    TextFile raw;
    if (!raw.open(name)) return false;
    p.size = raw.size();
    if (!cutfile(raw, p.size, std::max<std::uint64_t>(chunkbytes, 1), p.starts)) return false;
    raw.close();
    const std::size_t count = p.count();
    std::vector<ChunkSummary> sums(count);
    failed.assign(count, 0);
    // The last chunk's summary is no one's incoming state.
    std::atomic<std::size_t> next{0};
    onthreads(std::min<int>(n, static_cast<int>(count > 1 ? count - 1 : 1)), [&] {
        TextFile mine;
        const bool opened = mine.open(name);
        for (std::size_t k; (k = next++) + 1 < count;)
            failed[k] = !opened || !summarize(mine, p.from(k), p.to(k), sums[k]);
    });
    in.assign(count, first);
    for (std::size_t k = 1; k < count; k++) in[k] = compose(in[k - 1], sums[k - 1]);
    return true;
}

}  // namespace

bool cutfile(TextFile &raw, std::uint64_t size, std::uint64_t chunk, std::vector<std::uint64_t> &starts) {
    starts.assign(1, 0);
    std::vector<char> buf(window);
    std::uint64_t from = 0;
    for (;;) {
        std::uint64_t p = from + chunk - 1;
        if (p >= size) return true;
        std::uint64_t cut = 0;
        while (!cut) {
            const std::uint64_t left = size - p;
            const std::size_t got = raw.readat(p, buf.data(), left < window ? static_cast<std::size_t>(left) : window);
            if (raw.error()) return false;
            if (got == 0) return true;  // no line feed after p: the last chunk runs to the end
            if (const void *nl = std::memchr(buf.data(), '\n', got))
                cut = p + static_cast<std::uint64_t>(static_cast<const char *>(nl) - buf.data()) + 1;
            else
                p += got;
        }
        if (cut >= size) return true;
        starts.push_back(cut);
        from = cut;
    }
}

bool summarize(TextFile &raw, std::uint64_t from, std::uint64_t to, ChunkSummary &s) {
    s = ChunkSummary{};
    Backwards b(raw, from);
    std::uint64_t end = to;  // just after the line feed of the line to walk next
    while (end > from) {
        std::uint64_t start;
        if (!b.linestart(end - 1, start) || !b.gather(start, end - 1)) return false;
        float x = 0, y = 0, z = 0;
        SummaryG g;
        const unsigned w = walkwords(b.text, x, y, z, g);
        if ((w & 1) && !(s.has & 1)) s.x = x, s.has |= 1;
        if ((w & 2) && !(s.has & 2)) s.y = y, s.has |= 2;
        if ((w & 4) && !(s.has & 4)) s.z = z, s.has |= 4;
        s.g = s.g || g.g;
        if (s.colour < 0) s.colour = g.colour;
        if (!s.freshknown) {
            // Lines after the last one that ends in cutting mode add their axes to the fresh ones.
            if (g.rcode == 1) {
                s.freshknown = true;
                s.fresh = s.rapid;
            } else if (g.rcode == 0) {
                s.rapid |= s.before | w;
                s.before = 0;
            } else {
                s.before |= w;
            }
        }
        if (s.rcode < 0) s.rcode = g.rcode, s.arc = g.arc;
        if (s.has == 7 && s.freshknown && s.colour >= 0) break;
        end = start;
    }
    return true;
}

ChunkState compose(const ChunkState &in, const ChunkSummary &s) {
    ChunkState out = in;
    if (s.has & 1) out.xx = s.x;
    if (s.has & 2) out.yy = s.y;
    if (s.has & 4) out.zz = s.z;
    if (s.rcode >= 0) out.rcode = s.rcode, out.arcmode = s.arc == 1;
    if (s.colour >= 0) out.colour = s.colour;
    out.ptline = in.ptline || s.g;
    // Lines before the chunk's first mode set run in the incoming mode; in cutting mode the last of them
    // leaves no fresh axis (and cutting mode leaves none behind it either).
    if (s.freshknown) out.fresh = s.fresh;
    else if (in.rcode == 1) out.fresh = s.rapid;
    else out.fresh = in.fresh | s.before | s.rapid;
    return out;
}

bool scanparallel(const std::string &name, ScanState &ss, int n) {
    Plan p;
    std::vector<ChunkState> in;
    std::vector<char> failed;
    ChunkState first;
    first.xx = ss.xx, first.yy = ss.yy, first.zz = ss.zz, first.rcode = ss.rcode, first.fresh = ss.fresh;
    first.arcmode = ss.arcmode;
    if (!plan(name, n, first, p, in, failed)) return false;
    struct Result {
        Range xcut, ycut, zcut, xall, yall, zall;
        Tally arcs, incremental, cycles;  // line numbers counted from the chunk's first line
        std::uint64_t lines = 0;
        bool ctrlz = false, error = false;
    };
    std::vector<Result> res(p.count());
    std::atomic<std::size_t> next{0};
    // The bytes of the chunks scanned so far, for the progress line; only the program's own thread,
    // which takes chunks too, shows it, as the console is not the workers' to touch.
    std::atomic<std::uint64_t> scanned{0};
    const std::thread::id own = std::this_thread::get_id();
    // The line shows as the scan starts, also when the other threads, already waiting for work, take
    // every chunk before this one takes any.
    if (p.size > 0) progress(0, p.size);
    onthreads(std::min<int>(n, static_cast<int>(p.count())), [&] {
        for (std::size_t k; (k = next++) < p.count();) {
            if (std::this_thread::get_id() == own && p.size > 0) {
                const std::uint64_t done = scanned.load();
                progress(done < p.size ? done : p.size - 1, p.size);
            }
            ScanState cs;
            Result &r = res[k];
            if (!cs.in.ff.openrange(name, p.from(k), p.to(k))) {
                r.error = true;
                continue;
            }
            cs.xx = in[k].xx, cs.yy = in[k].yy, cs.zz = in[k].zz, cs.rcode = in[k].rcode, cs.fresh = in[k].fresh;
            cs.arcmode = in[k].arcmode;
            scanrest(cs);
            r.xcut = cs.xcut, r.ycut = cs.ycut, r.zcut = cs.zcut;
            r.xall = cs.xall, r.yall = cs.yall, r.zall = cs.zall;
            r.arcs = cs.arcs, r.incremental = cs.incremental, r.cycles = cs.cycles, r.lines = cs.lines;
            r.ctrlz = cs.in.ff.atctrlz();
            r.error = cs.in.ff.error();
            scanned += std::min(p.to(k), p.size) - p.from(k);
        }
    });
    // A chunk's tallies count lines from its own start; the chunks before it give the offset.
    auto tally = [&](Tally &all, const Tally &t) {
        if (!t.n) return;
        if (!all.n) all.first = ss.lines + t.first;
        all.n += t.n;
        all.last = ss.lines + t.last;
    };
    for (std::size_t k = 0; k < p.count(); k++) {
        const Result &r = res[k];
        if ((k > 0 && failed[k - 1]) || r.error) return false;
        join(ss.xcut, r.xcut), join(ss.ycut, r.ycut), join(ss.zcut, r.zcut);
        join(ss.xall, r.xall), join(ss.yall, r.yall), join(ss.zall, r.zall);
        tally(ss.arcs, r.arcs), tally(ss.incremental, r.incremental), tally(ss.cycles, r.cycles);
        ss.lines += r.lines;
        if (r.ctrlz) break;
    }
    return true;
}

int inorderthreads(std::size_t count, int n) {
    return std::max(1, std::min<int>(n, static_cast<int>(std::min<std::size_t>(count, 1024))));
}

void inorder(std::size_t count, int n, const std::function<void(std::size_t, int)> &work,
             const std::function<bool(std::size_t, int)> &merged) {
    n = inorderthreads(count, n);
    // Slots in flight: one a thread working and one more, so that a thread need not wait for each merge.
    std::vector<int> spare;
    for (int k = n; k >= 0; k--) spare.push_back(k);
    std::vector<char> done(count, 0);
    std::mutex m;
    std::condition_variable cv;
    std::size_t next = 0;
    bool stop = false;
    std::vector<int> of(count, -1);  // the slot chunk k is done in

    auto worker = [&] {
        for (;;) {
            std::size_t k;
            {
                // A slot first, then the chunk: the chunks in flight are then always the next ones to
                // merge, and the merge never waits on a thread that waits for a slot.
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return stop || next >= count || !spare.empty(); });
                if (stop || next >= count) return;
                k = next++;
                of[k] = spare.back();
                spare.pop_back();
            }
            work(k, of[k]);
            {
                std::lock_guard<std::mutex> lock(m);
                done[k] = 1;
            }
            cv.notify_all();
        }
    };
    Crew crew(n, worker);
    // The threads end also when merged() ends the program (quit unwinds).
    bool finished = false;
    auto finish = [&] {
        if (finished) return;
        finished = true;
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        cv.notify_all();
        crew.wait();
    };
    struct Finally {
        decltype(finish) &f;
        ~Finally() { f(); }
    } guard{finish};
    for (std::size_t k = 0; k < count; k++) {
        if (crew.runs() == 0) {
            // No thread could be started: this one works.
            of[k] = spare.back();
            work(k, of[k]);
        } else {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return done[k] != 0; });
        }
        if (!merged(k, of[k])) break;
        {
            std::lock_guard<std::mutex> lock(m);
            spare.push_back(of[k]);
        }
        cv.notify_all();
    }
    finish();
}

void layered(std::size_t count, int n, const std::function<void(std::size_t, Screen *)> &draw,
             const std::function<bool(std::size_t, Screen *)> &merged) {
    struct Layers {
        std::vector<Screen *> of;
        ~Layers() {
            for (Screen *L : of) droplayer(L);
        }
    } layers;
    // A layer a slot; they go when the pass ends, also when merged() ends the program.
    const int slots = inorderthreads(count, n) + 1;
    for (int k = 0; k < slots; k++) layers.of.push_back(newlayer());
    inorder(
        count, n, [&](std::size_t k, int slot) { draw(k, layers.of[static_cast<std::size_t>(slot)]); },
        [&](std::size_t k, int slot) { return merged(k, layers.of[static_cast<std::size_t>(slot)]); });
}

bool drawparallel(const std::string &name, ReadState &rs, ViewState &vs, int &keypress, int n) {
    Plan p;
    std::vector<ChunkState> in;
    std::vector<char> failed;
    ChunkState first;
    first.xx = rs.xx, first.yy = rs.yy, first.zz = rs.zz, first.colour = lightgreen, first.ptline = rs.ptline;
    if (!plan(name, n, first, p, in, failed)) return false;
    const std::size_t count = p.count();
    n = std::min<int>(n, static_cast<int>(count));

    struct Result : DrawnChunk {
        float xx, yy, zz;
        int colour, ptline;
        bool lost = false;
    };
    std::vector<Result> res(count);

    // The graphics position chunk k starts from: the pass starts at the top-left corner, and from the
    // first line drawn on it is the last point drawn to. False when that point can't be held as a pixel.
    auto startat = [&](std::size_t k, ViewState v, std::int64_t &h, std::int64_t &w) {
        h = w = 0;
        if (k == 0 || !in[k].ptline) return true;
        projxyz(v, in[k].xx, in[k].yy, in[k].zz);
        return topixel(v.dh, h) && topixel(v.dv, w);
    };
    // A chunk drawn as drawpass draws, into its own layer, from the chunk's incoming state.
    auto draw = [&](std::size_t k, Screen *layer) {
        Result &r = res[k];
        const ChunkState &s = in[k];
        const LayerPen pen{layer};
        ReadState w;
        if (!w.in.ff.openrange(name, p.from(k), p.to(k))) {
            r.error = true;
            return;
        }
        ViewState v = vs;
        w.xx = s.xx, w.yy = s.yy, w.zz = s.zz, w.ptline = s.ptline;
        pen.colour(s.colour);
        std::int64_t h0, w0;
        w.lost = !startat(k, v, h0, w0);
        pen.move(h0, w0);
        DrawG<LayerPen> g{w, s.colour, pen};
        walkfile(w.in, w.xx, w.yy, w.zz, g, [&](unsigned) {
            r.lines++;
            projxyz(v, w.xx, w.yy, w.zz);
            std::int64_t h, hv;
            if (w.ptline && drawto(w, v, pen, h, hv)) r.moved = true, r.h = h, r.v = hv;
            return true;
        });
        r.xx = w.xx, r.yy = w.yy, r.zz = w.zz, r.colour = g.colour, r.ptline = w.ptline, r.lost = w.lost;
        r.ctrlz = w.in.ff.atctrlz();
        r.error = w.in.ff.error();
    };

    LayerMerge<Result> merge(count);
    layered(count, n, draw, [&](std::size_t k, Screen *layer) {
        if (k > 0 && failed[k - 1]) {
            merge.ok = false;
            return false;
        }
        return merge.lay(k, res[k], layer);
    });
    if (!merge.ok) return false;
    const ChunkKeys &keys = merge.keys;
    const Result *last = merge.last;
    if (last) {
        rs.xx = last->xx, rs.yy = last->yy, rs.zz = last->zz, rs.ptline = last->ptline, rs.lost = last->lost;
        setcolor(last->colour);
        merge.place();
        if (merge.lines > 0) projxyz(vs, rs.xx, rs.yy, rs.zz);
    }
    if (keys.key >= 0) {
        // Stopped after the last line of the chunks laid over the screen: the key acts as drawpass's.
        keypress = keys.key;
        quitonesc(keypress);
        if (keys.key != space) return true;
        showcoord(rs, vs);
        if (last->ctrlz || keys.serialfrom >= count) return true;
        // The readout left colour 10: the chunks drawn from the colour before it are of no use.
        rs.in.close();
        if (!rs.in.ff.openrange(name, p.from(keys.serialfrom), p.to(count - 1))) return false;
        drawrest(rs, vs, keypress);
        return true;
    }
    if (keys.serialfrom < count) {
        const ChunkState &s = in[keys.serialfrom];
        rs.in.close();
        if (!rs.in.ff.openrange(name, p.from(keys.serialfrom), p.to(count - 1))) return false;
        rs.xx = s.xx, rs.yy = s.yy, rs.zz = s.zz, rs.ptline = s.ptline;
        setcolor(s.colour);
        std::int64_t h, w;
        rs.lost = !startat(keys.serialfrom, vs, h, w);
        moveto(h, w);
        drawrest(rs, vs, keypress);
    }
    return true;
}
