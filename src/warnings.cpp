// The warnings' rules, the swept volume's grid, and the reading of a file for them.
#include "warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "classic.h"
#include "parallel.h"
#include "programs.h"
#include "reader.h"
#include "sinks.h"

namespace {

bool finite3(const double *p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

SweptGrid::SweptGrid(const Extents &box) {
    const float l[3] = {box.xvmin, box.yvmin, box.zvmin}, h[3] = {box.xvmax, box.yvmax, box.zvmax};
    for (int k = 0; k < 3; k++)
        if (!(l[k] <= h[k]) || !std::isfinite(l[k]) || !std::isfinite(h[k])) return;
    for (int k = 0; k < 3; k++) {
        lo[k] = l[k], hi[k] = h[k];
        const double span = hi[k] - lo[k];
        if (span > 0) {
            n[k] = sweptcells;
            size[k] = span / sweptcells;
        } else {
            // Flat, as a part cut at one depth is in Z: one cell a hair thick, so that a point on the
            // plane found part of the way along a move that crosses it still lies in it.
            const double e = 1e-6 * std::max(1.0, std::fabs(lo[k]));
            lo[k] -= e, hi[k] += e;
            n[k] = 1;
            size[k] = hi[k] - lo[k];
        }
    }
    const std::size_t cells = static_cast<std::size_t>(n[0]) * static_cast<std::size_t>(n[1]) * static_cast<std::size_t>(n[2]);
    bits.assign((cells + 63) / 64, 0);
}

long SweptGrid::cellof(const double *p) const {
    if (!on()) return -1;
    long c = 0;
    for (int k = 2; k >= 0; k--) {
        if (!(p[k] >= lo[k] && p[k] <= hi[k])) return -1;
        const long i = std::min(static_cast<long>((p[k] - lo[k]) / size[k]), static_cast<long>(n[k] - 1));
        c = c * n[k] + i;
    }
    return c;
}

template <class F>
bool SweptGrid::walk(const double *a, const double *b, F &&f) const {
    if (!on() || !finite3(a) || !finite3(b)) return false;
    // The part of the move inside the box, as fractions t0 to t1 of the way.
    double t0 = 0, t1 = 1, d[3];
    const bool inside = a[0] >= lo[0] && a[0] <= hi[0] && a[1] >= lo[1] && a[1] <= hi[1] && a[2] >= lo[2] && a[2] <= hi[2] &&
                        b[0] >= lo[0] && b[0] <= hi[0] && b[1] >= lo[1] && b[1] <= hi[1] && b[2] >= lo[2] && b[2] <= hi[2];
    for (int k = 0; k < 3; k++) {
        d[k] = b[k] - a[k];
        if (inside) continue;  // most moves: no need to cut
        if (d[k] == 0) {
            if (a[k] < lo[k] || a[k] > hi[k]) return false;
            continue;
        }
        double u0 = (lo[k] - a[k]) / d[k], u1 = (hi[k] - a[k]) / d[k];
        if (u0 > u1) std::swap(u0, u1);
        t0 = std::max(t0, u0), t1 = std::min(t1, u1);
    }
    if (!(t0 <= t1)) return false;
    // In cells from the box's corner: q = s + e t. Enough points that the next one lies at most a cell
    // further along every axis; inside the box a move crosses at most a row of cells along each axis,
    // and the bound only guards against rounding.
    double s[3], e[3], steps = 0;
    for (int k = 0; k < 3; k++) {
        s[k] = (a[k] - lo[k]) / size[k], e[k] = d[k] / size[k];
        steps = std::max(steps, std::fabs(e[k]) * (t1 - t0));
    }
    const int count = static_cast<int>(std::min(std::ceil(steps), 4.0 * sweptcells));
    const double dt = count ? (t1 - t0) / count : 0;
    const double top[3] = {n[0] - 1.0, n[1] - 1.0, n[2] - 1.0};
    long last = -1;
    for (int i = 0; i <= count; i++) {
        const double t = i == count ? t1 : t0 + dt * i;
        // Inside the box but for rounding: the nearest cell.
        const long cx = static_cast<long>(std::clamp(s[0] + e[0] * t, 0.0, top[0]));
        const long cy = static_cast<long>(std::clamp(s[1] + e[1] * t, 0.0, top[1]));
        const long cz = static_cast<long>(std::clamp(s[2] + e[2] * t, 0.0, top[2]));
        const long c = (cz * n[1] + cy) * n[0] + cx;
        if (c != last && f(c)) return true;
        last = c;
    }
    return false;
}

void SweptGrid::mark(const double *a, const double *b, bool skipstart) {
    const long start = skipstart ? cellof(a) : -1;
    walk(a, b, [&](long c) {
        if (c != start) bits[static_cast<std::size_t>(c) >> 6] |= std::uint64_t{1} << (c & 63);
        return false;
    });
}

void SweptGrid::join(const SweptGrid &o) {
    if (o.bits.size() != bits.size()) return;
    for (std::size_t k = 0; k < bits.size(); k++) bits[k] |= o.bits[k];
}

bool SweptGrid::crosses(const double *a, const double *b) const {
    const long start = cellof(a);
    return walk(a, b, [&](long c) { return c != start && isset(c); });
}

WarnJudge::WarnJudge(const Run &run) : safez(run.safez), haslimits(false), own(run.box), grid(own) {
    for (int k = 0; k < 3; k++) {
        limits[k] = run.limits[k];
        haslimits = haslimits || limits[k].set();
    }
}

WarnJudge::WarnJudge(const Run &run, WarnChunk &out)
    : safez(run.safez), haslimits(false), own(Extents{}), grid(out.grid), chunk(&out), entered(false) {
    for (int k = 0; k < 3; k++) {
        limits[k] = run.limits[k];
        haslimits = haslimits || limits[k].set();
    }
}

void WarnJudge::markcut(const double *a, const double *b) {
    // Not known whether a rapid came before: marked as after one, and the cell kept for the judge who
    // knows.
    if (!entered && chunk) chunk->firstcell = grid.cellof(a);
    grid.mark(a, b, !cutting);
}

bool WarnJudge::outside(const float *p, unsigned known) const {
    for (int k = 0; k < 3; k++)
        if (((known >> k) & 1) && limits[k].set() && (p[k] < limits[k].min || p[k] > limits[k].max)) return true;
    return false;
}

void WarnJudge::line(Move kind, const float *from, const float *to, unsigned fromknown, unsigned toknown) {
    // A line of the classic drawing without a coordinate moves nothing.
    if (from[0] == to[0] && from[1] == to[1] && from[2] == to[2]) return;
    if (haslimits && (outside(from, fromknown) || outside(to, toknown))) beyond = true;
    const bool whole = fromknown == 7 && toknown == 7;
    const double a[3] = {from[0], from[1], from[2]}, b[3] = {to[0], to[1], to[2]};
    if (kind != Move::rapid) {
        // The cell a cut starts in after a rapid move is where the rapid left the tool, not yet cut.
        if (whole) markcut(a, b);
        setcutting(whole);
        return;
    }
    setcutting(false);
    // Straight up or down, the tool leaves or goes back the way a drill or a plunge goes: only a rapid
    // that moves across the part is judged against the volume cut.
    const bool across = from[0] != to[0] || from[1] != to[1];
    if (toknown & 4)
        if (to[2] < safez || (across && (fromknown & 4) && from[2] < safez)) below = true;
    if (whole && across && !swept) {
        if (grid.crosses(a, b)) {
            swept = true;
        } else if (chunk) {
            // What the chunks before cut is for the judge who takes this one after them.
            chunk->rapids.insert(chunk->rapids.end(), {a[0], a[1], a[2], b[0], b[1], b[2]});
            pending++;
        }
    }
}

void WarnJudge::cutchord(const double *a, const double *b) {
    markcut(a, b);
    setcutting(true);
}

void WarnJudge::arc(const Arc &a, unsigned known) {
    if (haslimits) {
        // The arc's true extremes, as the fit finds them.
        static const Machine none{};
        MachineExtents e(none);
        e.arc(a);
        for (int k = 0; k < 3; k++)
            if (((known >> k) & 1) && limits[k].set() && (e.cut[k].min < limits[k].min || e.cut[k].max > limits[k].max))
                beyond = true;
    }
    if (known != 7 || !grid.on()) {
        setcutting(known == 7);
        return;
    }
    // Chords of at most 1/64 turn, fewer on an arc a few cells long: far finer than a cell either way.
    const double turn = 6.283185307179586, len = std::fabs(a.sweep) * std::max(a.r0, a.r1);
    double chords = std::ceil(std::fabs(a.sweep) / turn * 64);
    chords = std::min(chords, std::ceil(len / std::min(grid.cell(a.a), grid.cell(a.b))));
    const int count = static_cast<int>(std::clamp(std::isfinite(chords) ? chords : 1.0, 1.0, 64.0));
    const double step = a.sweep / count, cs = std::cos(step), sn = std::sin(step);
    double ux = a.ux, uy = a.uy, p[3] = {a.from[0], a.from[1], a.from[2]};
    for (int k = 1; k <= count; k++) {
        double q[3];
        if (k == count) {
            q[0] = a.to[0], q[1] = a.to[1], q[2] = a.to[2];
        } else {
            const double x = ux * cs - uy * sn;
            uy = ux * sn + uy * cs, ux = x;
            const double u = static_cast<double>(k) / count, r = a.r0 + u * (a.r1 - a.r0);
            q[a.a] = a.ca + r * ux, q[a.b] = a.cb + r * uy;
            q[a.n] = a.from[a.n] + u * (static_cast<double>(a.to[a.n]) - a.from[a.n]);
        }
        cutchord(p, q);
        p[0] = q[0], p[1] = q[1], p[2] = q[2];
    }
}

void WarnJudge::block(std::uint64_t line) {
    if (chunk) {
        if (below || swept || beyond || pending) {
            const std::uint8_t found = (below ? WarnChunk::belowbit : 0) | (swept ? WarnChunk::sweptbit : 0) |
                                       (beyond ? WarnChunk::beyondbit : 0);
            chunk->entries.push_back({line, found, pending});
        }
        below = swept = beyond = false, pending = 0;
        if (entered) chunk->cuttingend = cutting;
        return;
    }
    count(line, below, swept, beyond);
    below = swept = beyond = false;
}

void WarnJudge::count(std::uint64_t line, bool b, bool s, bool o) {
    if (!(b || s || o)) return;
    if (b) w.below.add(line);
    if (s) w.swept.add(line);
    if (o) w.beyond.add(line);
    if (w.lines.size() < warnlinemax) w.lines.push_back(line);
    else w.more = true;
}

void WarnJudge::take(WarnChunk &c) {
    // The chunk's first cut starts in a cell already cut when the tool came to it cutting.
    if (cutting && c.firstcell >= 0) grid.set(c.firstcell);
    const double *r = c.rapids.data();
    for (const WarnChunk::Entry &e : c.entries) {
        bool s = e.found & WarnChunk::sweptbit;
        for (std::uint32_t k = 0; k < e.pending; k++, r += 6)
            if (!s && grid.crosses(r, r + 3)) s = true;
        count(e.line, e.found & WarnChunk::belowbit, s, e.found & WarnChunk::beyondbit);
    }
    grid.join(c.grid);
    if (c.cuttingend >= 0) cutting = c.cuttingend != 0;
}

Warnings WarnJudge::finish() {
    char what[80];
    std::snprintf(what, sizeof what, "rapid moves below Z%g", static_cast<double>(safez) + 0.0);
    w.notices = noticeline(w.below, what) + noticeline(w.swept, "rapid moves through the volume already cut") +
                noticeline(w.beyond, "moves beyond the travel limits");
    return std::move(w);
}

namespace {

// The warnings of the chunks of the file that start at `starts`, each read by read(k, reader, judge)
// on some thread into a judge of its own, taken into `judge` in file order. False when a chunk could
// not be read: the file is then read again on one thread.
template <class Read>
bool inchunks(const Run &run, int n, const std::vector<std::uint64_t> &starts, WarnJudge &judge, Read &&read) {
    const std::size_t count = starts.size();
    struct Slot {
        WarnChunk c;
        bool ctrlz = false;
        explicit Slot(const Extents &box) : c(box) {}
    };
    std::vector<std::unique_ptr<Slot>> slots;
    for (int k = 0; k <= inorderthreads(count, n); k++) slots.push_back(std::make_unique<Slot>(run.box));
    bool failed = false;
    inorder(
        count, n,
        [&](std::size_t k, int slot) {
            Slot &s = *slots[static_cast<std::size_t>(slot)];
            WarnChunk &c = s.c;
            c.entries.clear(), c.rapids.clear(), c.grid.clear();
            c.firstcell = -1, c.cuttingend = -1, c.error = false;
            LineReader r;
            if (!r.ff.openrange(run.f, starts[k], chunkend(starts, k))) {
                c.error = true;
                return;
            }
            WarnJudge mine(run, c);
            read(k, r, mine);
            c.error = r.ff.error();
            s.ctrlz = r.ff.atctrlz();
        },
        [&](std::size_t, int slot) {
            Slot &s = *slots[static_cast<std::size_t>(slot)];
            if (s.c.error) {
                failed = true;
                return false;
            }
            judge.take(s.c);
            // A Ctrl-Z ends the text in this chunk: the chunks after it are no part of it.
            return !s.ctrlz;
        });
    return !failed;
}

// The warnings on several threads, from the chunk states the passes draw from: the machine drawing's
// as its scan kept them for this very file, the classic drawing's from the chunks' summaries with the
// lines before each as its scan counted them. False where there are none.
bool parallelwarnings(const Run &run, WarnJudge &judge) {
    TextFile raw;
    if (!raw.open(run.f)) return false;
    const std::uint64_t size = raw.size();
    const std::int64_t modified = raw.modified();
    const int n = run.threadsfor(size);
    if (n <= 1) return false;
    if (run.drawing == Drawing::machine) {
        raw.close();
        const MachineChunks &kept = run.kept;
        if (kept.starts.size() < 2 || !keptfor(kept, run.f, size, modified)) return false;
        return inchunks(run, n, kept.starts, judge, [&](std::size_t k, LineReader &r, WarnJudge &mine) {
            Machine m = kept.at[k];
            MachineWarnings sink(mine, m);
            Programs programs(run.f);
            programs.draw(r, m, sink, [](std::string_view) { return true; });
        });
    }
    std::vector<std::uint64_t> starts;
    const bool cut = cutfile(raw, size, std::max<std::uint64_t>(run.chunkbytes, 1), starts);
    raw.close();
    const ChunkLines &cl = run.classiclines;
    if (!cut || starts.size() < 2 || !keptfor(cl, run.f, size, modified) || cl.starts != starts ||
        cl.base.size() != starts.size())
        return false;
    std::vector<ClassicState> in;
    std::vector<char> failed;
    classicentries(run.f, starts, n, classicstart(run), in, failed);
    for (std::size_t k = 0; k + 1 < failed.size(); k++)
        if (failed[k]) return false;
    return inchunks(run, n, starts, judge, [&](std::size_t k, LineReader &r, WarnJudge &mine) {
        ClassicState s = in[k];
        std::uint64_t lineno = cl.base[k];
        ClassicWarnings sink{mine};
        classicdraw(r, s, sink, lineno, [](std::string_view) { return true; });
    });
}

}  // namespace

Warnings findwarnings(const Run &run) {
    {
        WarnJudge judge(run);
        if (parallelwarnings(run, judge)) return judge.finish();
    }
    WarnJudge judge(run);
    LineReader r;
    if (!r.open(run.f)) return judge.finish();
    if (run.drawing == Drawing::machine) {
        Machine m(run.control);
        MachineWarnings sink(judge, m);
        Programs programs(run.f);
        programs.draw(r, m, sink, [](std::string_view) { return true; });
        if (programs.flowed) {
            // A called program's lines come again and out of order: the lines kept are a set.
            Warnings w = judge.finish();
            std::sort(w.lines.begin(), w.lines.end());
            w.lines.erase(std::unique(w.lines.begin(), w.lines.end()), w.lines.end());
            return w;
        }
    } else {
        ClassicState s = classicstart(run);
        ClassicWarnings sink{judge};
        classicdraw(r, s, sink, s.lineno, [](std::string_view) { return true; });
    }
    return judge.finish();
}
