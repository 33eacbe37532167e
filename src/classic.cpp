// The classic dialect off the hot path: the scan's notices and extents, and the chunk summaries that a
// reading on several threads finds each chunk's entry state from.
#include "classic.h"

#include <algorithm>
#include <atomic>

#include "parallel.h"

void scanotherg(ClassicCount &c, std::uint64_t line, char c0, char c1) {
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return;
    const int g = (c0 - '0') * 10 + (c1 - '0');
    if (g == 91) c.incremental.add(line);
    else if (g == 73 || g == 74 || g == 76 || (g >= 81 && g <= 89)) c.cycles.add(line);
}

void ClassicCount::join(const ClassicCount &b) {
    for (int k = 0; k < 3; k++) cut[k].join(b.cut[k]), all[k].join(b.all[k]);
    arcs.join(b.arcs, lines), incremental.join(b.incremental, lines), cycles.join(b.cycles, lines);
    lines += b.lines;
}

void scanwords(ClassicState &s, ClassicCount &c, std::string_view line) {
    classicscanning::count(s, c, walkwords(line, s.pos[0], s.pos[1], s.pos[2], classicscanning::ScanG{s, c}, s.nopoint));
}

Extents classicextents(const ClassicCount &c) {
    Extents e;
    axisextent(c.cut[0], c.all[0], e.xvmin, e.xvmax, -999.0f);
    axisextent(c.cut[1], c.all[1], e.yvmin, e.yvmax, -999.0f);
    axisextent(c.cut[2], c.all[2], e.zvmin, e.zvmax, -999.0f);
    return e;
}

std::string classicnotices(const ClassicCount &c) {
    const char *use = "; use --machine to draw them";
    return noticeline(c.arcs, "arcs drawn as chords", use) + noticeline(c.incremental, "G91 blocks drawn as absolute", use) +
           noticeline(c.cycles, "canned cycle blocks drawn as single moves", use);
}

namespace {

// What one line's G words do, in the order they stand.
struct SummaryG {
    int rcode = -1, arc = -1, kind = -1;
    bool g = false;
    void operator()(char c0, char c1) {
        g = true;
        const ClassicG e = classicg(gmotion(c0, c1));
        if (e.scan >= 0) rcode = e.scan, arc = e.arc;
        if (e.kinded) kind = static_cast<int>(e.kind);
    }
};

}  // namespace

bool summarize(TextFile &raw, std::uint64_t from, std::uint64_t to, ClassicSummary &s, unsigned nopoint) {
    s = ClassicSummary{};
    BackwardReader b(raw, from);
    std::uint64_t end = to;  // just after the line feed of the line to walk next
    while (end > from) {
        std::uint64_t start;
        if (!b.linestart(end - 1, start) || !b.gather(start, end - 1)) return false;
        float x = 0, y = 0, z = 0;
        SummaryG g;
        const unsigned w = walkwords(b.text, x, y, z, g, nopoint);
        if ((w & 1) && !(s.has & 1)) s.x = x, s.has |= 1;
        if ((w & 2) && !(s.has & 2)) s.y = y, s.has |= 2;
        if ((w & 4) && !(s.has & 4)) s.z = z, s.has |= 4;
        s.g = s.g || g.g;
        if (s.kind < 0) s.kind = g.kind;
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
        if (s.has == 7 && s.freshknown && s.kind >= 0) break;
        end = start;
    }
    return true;
}

ClassicState compose(const ClassicState &in, const ClassicSummary &s) {
    ClassicState out = in;
    if (s.has & 1) out.pos[0] = s.x;
    if (s.has & 2) out.pos[1] = s.y;
    if (s.has & 4) out.pos[2] = s.z;
    if (s.rcode >= 0) out.rcode = s.rcode, out.arcmode = s.arc == 1;
    if (s.kind >= 0) out.kind = static_cast<Move>(s.kind);
    out.ptline = in.ptline || s.g;
    // Lines before the chunk's first mode set run in the incoming mode; in cutting mode the last of them
    // leaves no fresh axis (and cutting mode leaves none behind it either).
    if (s.freshknown) out.fresh = s.fresh;
    else if (in.rcode == 1) out.fresh = s.rapid;
    else out.fresh = in.fresh | s.before | s.rapid;
    return out;
}

void classicentries(const std::string &name, const std::vector<std::uint64_t> &starts, int n, const ClassicState &first,
                    std::vector<ClassicState> &in, std::vector<char> &failed) {
    const std::size_t count = starts.size();
    std::vector<ClassicSummary> sums(count);
    failed.assign(count, 0);
    std::atomic<std::size_t> next{0};
    // The last chunk's summary is no one's entry state.
    runonthreads(std::min<int>(n, static_cast<int>(count > 1 ? count - 1 : 1)), [&] {
        TextFile mine;
        const bool opened = mine.open(name);
        for (std::size_t k; (k = next++) + 1 < count;)
            failed[k] = !opened || !summarize(mine, starts[k], chunkend(starts, k), sums[k], first.nopoint);
    });
    in.assign(count, first);
    for (std::size_t k = 1; k < count; k++) in[k] = compose(in[k - 1], sums[k - 1]), in[k].lineno = 0;
}
