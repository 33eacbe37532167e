// The machine drawing: the block reader, the modal state, arcs, canned cycles, its scan and its pass.
#include "machine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "ffxyz.h"
#include "parallel.h"
#include "torvi.h"

bool machinemode = false;

namespace {

constexpr double twopi = 6.283185307179586;

// The letters of repeat counts, read both as a value and as a whole number.
constexpr std::uint32_t countletters = 1u << ('K' - 'A') | 1u << ('L' - 'A');

bool isdigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool isletter(char c) { return upper(c) >= 'A' && upper(c) <= 'Z'; }

// The axes of a plane: the two in-plane axes (a, b) and the normal one, right-handed so that the
// arcs' sense is seen from the normal's positive side.
void planeaxes(int plane, int &a, int &b, int &n) {
    if (plane == 18) a = 2, b = 0, n = 1;
    else if (plane == 19) a = 1, b = 2, n = 0;
    else a = 0, b = 1, n = 2;
}

// atan(k / 32) for k = 0 to 32: angleof starts from the one nearest its argument.
const auto atan32 = [] {
    std::array<double, 33> t{};
    for (int k = 0; k <= 32; k++) t[static_cast<std::size_t>(k)] = std::atan(k / 32.0);
    return t;
}();

}  // namespace

double angleof(double y, double x) {
    constexpr double pi = 3.141592653589793;
    const double ax = std::fabs(x), ay = std::fabs(y);
    const bool steep = ay > ax;
    // atan t for t in [0, 1] from the nearest c = k / 32: atan t = atan c + atan r, r = (t - c) / (1 + t c),
    // |r| <= 1/64, whose odd series up to r^7 leaves out less than 1e-17. t - c is exact (t lies within a
    // factor of two of c, or c is 0). NaN stays NaN; both lengths 0 give t = 0.
    const double num = steep ? ax : ay, den = steep ? ay : ax;
    const double t = num == 0 ? 0 : num / den;
    const int k = t >= 0 && t <= 1 ? static_cast<int>(t * 32 + 0.5) : 0;
    const double c = k * (1.0 / 32), r = (t - c) / (1 + t * c), r2 = r * r;
    double a = atan32[static_cast<std::size_t>(k)] + r * (1 + r2 * (-1.0 / 3 + r2 * (1.0 / 5 + r2 * (-1.0 / 7))));
    if (steep) a = pi / 2 - a;
    if (std::signbit(x)) a = pi - a;
    return std::copysign(a, y);
}

void readpadded(const char *s, std::size_t n, Block &b) {
    // Only what says which words there are is cleared: a value is read only under its bit in `has`.
    b.has = 0, b.ng = 0, b.macro = false, b.empty = true;
    std::size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) i++;
    if (i < n && s[i] == '%') return;
    if (i < n && s[i] == '/') i++;  // block delete, drawn as if the switch were off
    while (i < n) {
        // Blanks first: most words are followed by one.
        if (s[i] == ' ') {
            i++;
            continue;
        }
        const char c = upper(s[i]);
        if (c >= 'A' && c <= 'Z') {
            i++;  // s[n] is the line feed, so s[i] may always be read
            const char d = s[i];
            // A letter followed by a letter is a word of the macro language (IF, WHILE, GOTO, END, DO, EQ...).
            if (i < n && isletter(d)) {
                while (i < n && isletter(s[i])) i++;
                b.macro = true, b.empty = false;
                continue;
            }
            if (d == '#' || d == '[') {
                b.macro = true, b.empty = false;  // a value from an expression: the word says nothing plain
                continue;
            }
            b.empty = false;
            if (c == 'G' || c == 'O' || c == 'N') {
                // A code or a number: its digits. A decimal part (G73.1) names a variant the drawing
                // does not tell apart; it is passed over with the characters between words.
                // The line feed at s[n] ends the digits at the latest; a code is its first six.
                const std::uint64_t w = valuetext::load8(s + i);
                const unsigned digits = digitrun8(w);
                if (c == 'G' && digits && b.ng < Block::maxg)
                    b.g[b.ng++] = static_cast<int>(valuetext::digitsvalue(w, digits < 6 ? digits : 6));
                i += digits;
                if (digits == 8)
                    while (isdigit(s[i])) i++;
                continue;
            }
            // Any letter ends the value, its own included: a sign stands for the word's letter, which
            // the classic reader lets run on into the text.
            float v;
            const std::size_t e = readvalue(s, i, '+', v);
            const int l = c - 'A';
            b.has |= 1u << l;
            b.value[l] = v;
            if ((countletters >> l) & 1) {
                // A repeat count: the whole number the text begins with, saturated.
                std::size_t k = i;
                while (k < e && s[k] == ' ') k++;
                const bool neg = k < e && s[k] == '-';
                if (k < e && (s[k] == '-' || s[k] == '+')) k++;
                long whole = 0;
                for (; k < e && isdigit(s[k]); k++) whole = whole < 1000000000L ? whole * 10 + (s[k] - '0') : whole;
                b.count[l] = neg ? -whole : whole;
            }
            i = e;
            continue;
        }
        if (c == '(') {
            while (i < n && s[i] != ')') i++;
            i++;
            continue;
        }
        if (c == ';') break;
        if (c == '#' || c == '[' || c == ']' || c == '=') b.macro = true, b.empty = false;
        i++;
    }
}

void readblock(std::string_view line, Block &b) {
    // A line from anywhere is read in a copy followed by its line feed and padding, as rdline hands
    // lines out.
    static std::vector<char> copy;
    const std::size_t n = line.size();
    if (copy.size() < n + linepad) copy.resize(n + linepad);
    if (n) std::memcpy(copy.data(), line.data(), n);
    std::memset(copy.data() + n, 0, linepad);
    copy[n] = '\n';
    readpadded(copy.data(), n, b);
}

void Arc::at(double u, double p[3]) const {
    const double t = u * sweep, r = r0 + u * (r1 - r0), c = std::cos(t), s = std::sin(t);
    p[a] = ca + r * (ux * c - uy * s);
    p[b] = cb + r * (ux * s + uy * c);
    p[n] = from[n] + u * (static_cast<double>(to[n]) - from[n]);
}

void Machine::go(PathSink &sink, int colour, const float *to, unsigned touched, unsigned setknown, bool drawn) {
    const bool draw = drawn && (known & touched) == touched;
    const float from[3] = {pos[0], pos[1], pos[2]};
    pos[0] = to[0], pos[1] = to[1], pos[2] = to[2];
    known |= setknown;
    if (draw) sink.line(colour, from, pos);
    else sink.jump(pos);
}

void Machine::arcmove(const Block &b, PathSink &sink, const float *to, unsigned given, unsigned setknown) {
    int a, bb, n;
    planeaxes(plane, a, bb, n);
    const unsigned touched = (1u << a) | (1u << bb) | (given & (1u << n));
    const bool cw = motion == 2;
    Arc arc;
    arc.a = a, arc.b = bb, arc.n = n;
    for (int k = 0; k < 3; k++) arc.from[k] = pos[k], arc.to[k] = to[k];
    const double sa = pos[a], sb = pos[bb], ea = to[a], eb = to[bb];
    bool ok = false;
    double d0 = 0, d1 = 0;  // the distances of start and end from the centre
    if (b.given('R')) {
        const double r = b.v('R'), da = ea - sa, db = eb - sb, d = std::sqrt(da * da + db * db);
        const double half = d / 2, ar = std::fabs(r);
        const double tol = 1e-3 + 1e-6 * ar;
        if (d > 0 && ar > 0 && std::isfinite(d) && std::isfinite(r) && half <= ar + tol) {
            const double h = half < ar ? std::sqrt(ar * ar - half * half) : 0;
            // The centre lies left of the chord for a counter-clockwise arc under 180 degrees.
            const double side = (cw ? -1.0 : 1.0) * (r > 0 ? 1.0 : -1.0);
            arc.ca = sa + da / 2 - side * h * db / d;
            arc.cb = sb + db / 2 + side * h * da / d;
            arc.r0 = arc.r1 = half > ar ? half : ar;
            d0 = std::sqrt((sa - arc.ca) * (sa - arc.ca) + (sb - arc.cb) * (sb - arc.cb));
            d1 = std::sqrt((ea - arc.ca) * (ea - arc.ca) + (eb - arc.cb) * (eb - arc.cb));
            ok = true;
        }
    } else {
        const double ca = sa + (b.given("IJK"[a]) ? b.v("IJK"[a]) : 0.0);
        const double cb = sb + (b.given("IJK"[bb]) ? b.v("IJK"[bb]) : 0.0);
        const double r0 = std::sqrt((sa - ca) * (sa - ca) + (sb - cb) * (sb - cb));
        const double r1 = std::sqrt((ea - ca) * (ea - ca) + (eb - cb) * (eb - cb));
        const double tol = 1e-3 + 1e-4 * (r0 > r1 ? r0 : r1);
        if (r0 > 0 && r1 > 0 && std::isfinite(r0) && std::isfinite(r1) && std::fabs(r0 - r1) <= tol) {
            arc.ca = ca, arc.cb = cb, arc.r0 = d0 = r0, arc.r1 = d1 = r1;
            ok = true;
        }
    }
    if (ok) {
        // The sweep from the directions of start and end: one arctangent of their cross and dot products,
        // which their lengths do not change.
        const double sx = sa - arc.ca, sy = sb - arc.cb, ex = ea - arc.ca, ey = eb - arc.cb;
        arc.ux = sx / d0, arc.uy = sy / d0;
        double s = angleof(sx * ey - sy * ex, sx * ex + sy * ey);
        const bool full = to[a] == pos[a] && to[bb] == pos[bb];
        if (cw) {
            if (s >= 0) s -= twopi;
            if (full) s = -twopi;
        } else {
            if (s <= 0) s += twopi;
            if (full) s = twopi;
        }
        arc.sweep = s;
        ok = d0 > 0 && std::isfinite(arc.ux) && std::isfinite(arc.uy) && std::isfinite(s);
    }
    if (!ok) {
        // The control stops with an alarm here; the straight chord shows where the block meant to go.
        badarcs.add(lineno);
        go(sink, lightcyan, to, touched, setknown);
        return;
    }
    const bool draw = (known & touched) == touched;
    pos[0] = to[0], pos[1] = to[1], pos[2] = to[2];
    known |= setknown;
    if (draw) sink.arc(arc);
    else sink.jump(pos);
}

void Machine::cyclemove(const Block &b, PathSink &sink, const float *to, unsigned given, unsigned setknown) {
    int a, bb, n;
    planeaxes(plane, a, bb, n);
    if (b.given('R')) cycr = b.v('R'), hasr = true;
    if (given & (1u << n)) cycz = b.value["XYZ"[n] - 'A'], hasz = true;
    if (b.given('Q')) cycq = std::fabs(b.v('Q'));
    long repeats = b.given('K') ? b.count['K' - 'A'] : b.given('L') ? b.count['L' - 'A'] : 1;
    if (repeats > 9999) {
        bigrepeats.add(lineno);
        repeats = 9999;
    }
    if (repeats <= 0) return;  // the cycle's data is kept, nothing is drilled
    if (absolute) repeats = 1;  // every repeat drills the same hole again
    const unsigned inplane = given & ((1u << a) | (1u << bb));
    const unsigned nbit = 1u << n;
    for (long k = 0; k < repeats; k++) {
        float p[3] = {pos[0], pos[1], pos[2]};
        if (inplane & (1u << a)) p[a] = absolute ? to[a] : pos[a] + b.value["XYZ"[a] - 'A'];
        if (inplane & (1u << bb)) p[bb] = absolute ? to[bb] : pos[bb] + b.value["XYZ"[bb] - 'A'];
        if (inplane) go(sink, yellow, p, inplane, setknown & inplane);
        if (!hasz) continue;  // no hole bottom known: the control stops with an alarm
        const float init = initial;
        const float rl = hasr ? (absolute ? cycr : init + cycr) : init;
        const float zl = absolute ? cycz : rl + cycz;
        const unsigned levelknown = absolute ? nbit : 0;
        p[n] = rl;
        if (cycle == 87) {
            // Back boring: down to the R level below the part, cut upward, out the same way.
            go(sink, yellow, p, nbit, levelknown);
            p[n] = zl;
            go(sink, lightgreen, p, nbit, levelknown);
            p[n] = init;
            go(sink, yellow, p, nbit, 0);
            continue;
        }
        if (rl != pos[n]) go(sink, yellow, p, nbit, levelknown);
        const bool pecking = (cycle == 73 || cycle == 83) && cycq > 0;
        const double depth = std::fabs(static_cast<double>(zl) - rl);
        if (pecking && depth / cycq < 1000) {
            const float dir = zl < rl ? -1.0f : 1.0f;
            for (double d = cycq; d < depth; d += cycq) {
                p[n] = static_cast<float>(rl + dir * d);
                go(sink, lightgreen, p, nbit, levelknown);
            }
        }
        p[n] = zl;
        go(sink, lightgreen, p, nbit, levelknown);
        // Tapping, reaming and some boring cycles feed back out to the R level. A rapid retract runs
        // back over the cut it just made, which stays drawn as the cut: the pen lifts to the R level.
        const bool feedout = cycle == 74 || cycle == 84 || cycle == 85 || cycle == 89;
        p[n] = rl;
        if (feedout) go(sink, lightgreen, p, nbit, 0);
        else go(sink, yellow, p, 0, 0, false);
        if (initialreturn && init != rl) {
            p[n] = init;
            go(sink, yellow, p, nbit, 0);
        }
    }
}

void Machine::run(const Block &b, PathSink &sink) {
    if (b.macro) macros.add(lineno);
    bool dwell = false, refpoint = false, nomove = false, setpos = false, machinecoords = false;
    const int wascycle = cycle;
    for (int k = 0; k < b.ng; k++) {
        const int g = b.g[k];
        switch (g) {
        case 0: case 1: case 2: case 3: motion = g, cycle = 80; break;
        case 4: dwell = true; break;
        case 17: case 18: case 19: plane = g; break;
        case 90: absolute = true; break;
        case 91: absolute = false; break;
        case 98: initialreturn = true; break;
        case 99: initialreturn = false; break;
        case 80: cycle = 80; break;
        case 73: case 74: case 76: case 81: case 82: case 83: case 84: case 85: case 86: case 87: case 88: case 89:
            cycle = g;
            break;
        case 28: case 30: refpoint = true; break;
        case 92: setpos = true; break;
        case 53: machinecoords = true; break;
        case 10: case 52: case 65: case 66: nomove = true; break;
        default: break;
        }
    }
    if (cycle != 80 && wascycle == 80) initial = pos[plane == 17 ? 2 : plane == 18 ? 1 : 0];
    unsigned given = 0;
    float to[3] = {pos[0], pos[1], pos[2]};
    for (int k = 0; k < 3; k++) {
        if (!b.given("XYZ"[k])) continue;
        given |= 1u << k;
        const float v = b.value["XYZ"[k] - 'A'];
        to[k] = absolute ? v : pos[k] + v;
    }
    const unsigned setknown = absolute ? given : 0;
    if (dwell || nomove) return;
    if (setpos) {
        // The position is named, not moved to: it is known from here on.
        for (int k = 0; k < 3; k++)
            if (given & (1u << k)) pos[k] = b.value["XYZ"[k] - 'A'];
        known |= given;
        sink.jump(pos);
        return;
    }
    if (machinecoords) {
        // A move in machine coordinates ends where the program's coordinates do not say.
        known &= ~given;
        for (int k = 0; k < 3; k++)
            if (given & (1u << k)) pos[k] = b.value["XYZ"[k] - 'A'];
        sink.jump(pos);
        return;
    }
    if (refpoint) {
        // To the intermediate point; the reference point beyond it is not known.
        go(sink, yellow, to, given, setknown);
        known &= ~given;
        sink.jump(pos);
        return;
    }
    if (cycle != 80) {
        if (given || b.given('R')) cyclemove(b, sink, to, given, setknown);
        return;
    }
    if (motion <= 1) {
        if (given) go(sink, motion == 0 ? yellow : lightgreen, to, given, setknown);
        return;
    }
    if (given || b.given('I') || b.given('J') || b.given('K') || b.given('R')) arcmove(b, sink, to, given, setknown);
}

double planestretch(const ViewState &vs, int a, int b) {
    // The screen images of a unit step along each axis: horizontal and downward pixels.
    const double s = vs.scf;
    const double col[3][2] = {{s * vs.xaxisdh, -s * vs.xaxisdv}, {s * vs.yaxisdh, -s * vs.yaxisdv}, {0, -static_cast<double>(vs.scfzz)}};
    const double p = col[a][0], q = col[b][0], r = col[a][1], t = col[b][1];
    // The larger singular value of [p q; r t].
    const double sum = p * p + q * q + r * r + t * t, det = p * t - q * r;
    const double disc = sum * sum - 4 * det * det;
    return std::sqrt((sum + std::sqrt(disc > 0 ? disc : 0)) / 2);
}

namespace {

// The chord steps of arcs whose radius on the screen is r = 2 q, for q in [2^e (1 + t / 32), 2^e (1 +
// (t + 1) / 32)), e from stepexp0 to stepexp1, found from q's bits: the step 1 / sqrt of the bucket's
// top, no more than the largest step allowed in it, with its cosine and sine. A step a little under the
// largest costs a few more chords (at most 1.6 %), and spares every arc a sine, a cosine and a division.
constexpr int stepexp0 = -3, stepexp1 = 14;
struct Step {
    double cs, sn, step, perstep;  // perstep: 1 / step, the steps a radian
};
const auto steps = [] {
    std::array<Step, (stepexp1 - stepexp0 + 1) * 32> t{};
    for (int e = stepexp0; e <= stepexp1; e++)
        for (int k = 0; k < 32; k++) {
            Step &s = t[static_cast<std::size_t>((e - stepexp0) * 32 + k)];
            s.perstep = std::sqrt(std::ldexp(1 + (k + 1) / 32.0, e));
            s.step = 1 / s.perstep;
            s.cs = std::cos(s.step), s.sn = std::sin(s.step);
        }
    return t;
}();

}  // namespace

Chords chordsfor(const Arc &a, double stretch) {
    // A chord's sagitta on the screen is at most the plane's stretch times its sagitta in the part.
    const double r = (a.r0 > a.r1 ? a.r0 : a.r1) * stretch, q = 0.5 * r;
    const double sweep = std::fabs(a.sweep);
    Chords c;
    if (!(r > 0.25) || !std::isfinite(sweep)) {
        if (r > 0.25) c.n = maxchords;
        return c;
    }
    // The largest step whose sagitta r (1 - cos(step / 2)) is a quarter pixel is 2 acos(1 - 0.25 / r);
    // 2 sqrt(0.5 / r) = 1 / sqrt(q) is a little smaller, as acos(1 - x) >= sqrt(2 x), and needs no
    // arccosine.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(q);
    const int e = static_cast<int>(bits >> 52 & 0x7ff) - 1023;
    if (e <= stepexp1) {
        const Step &s = steps[static_cast<std::size_t>((e - stepexp0) * 32) + (bits >> 47 & 31)];
        const double n = std::ceil(sweep * s.perstep);
        if (n < maxchords) {
            c.n = n < 1 ? 1 : static_cast<int>(n);
            c.cs = s.cs, c.sn = a.sweep < 0 ? -s.sn : s.sn, c.du = s.step / sweep;
            return c;
        }
    }
    // Radii beyond the table and arcs of maxchords: steps of the sweep's equal parts.
    const double n = std::ceil(sweep * std::sqrt(q));
    c.n = n < maxchords ? (n < 1 ? 1 : static_cast<int>(n)) : maxchords;
    const double step = a.sweep / c.n;
    c.cs = std::cos(step), c.sn = std::sin(step), c.du = 1.0 / c.n;
    return c;
}

Chords chordsof(const Arc &a, const ViewState &vs) { return chordsfor(a, planestretch(vs, a.a, a.b)); }

namespace {

// The scan's sink: positions of cutting moves, arc extremes included, and the known positions of the others.
struct ScanSink : PathSink {
    const Machine &m;
    Range cut[3], all[3];
    explicit ScanSink(const Machine &mm) : m(mm) {}
    void addall(const float *p) {
        for (int k = 0; k < 3; k++)
            if (m.known & (1u << k)) all[k].add(p[k]);
    }
    // A cutting move's positions go to the cutting ranges alone: the ranges of all positions stand in
    // only for an axis without cutting ones, which then had no cutting move (none with a number there).
    void line(int colour, const float *from, const float *to) override {
        Range *r = colour != yellow ? cut : all;
        for (int k = 0; k < 3; k++) r[k].add(from[k]), r[k].add(to[k]);
    }
    void arc(const Arc &a) override {
        auto add = [&](const double *p) {
            for (int k = 0; k < 3; k++) cut[k].add(static_cast<float>(p[k]));
        };
        const double f[3] = {a.from[0], a.from[1], a.from[2]}, t[3] = {a.to[0], a.to[1], a.to[2]};
        add(f), add(t);
        // The extremes of the circle lie at the quarter turns that the sweep passes, where the direction
        // from the centre is along an axis: no sine or cosine is needed for them.
        const double t0 = angleof(a.uy, a.ux), q = twopi / 4;
        const double lo = a.sweep < 0 ? t0 + a.sweep : t0, hi = a.sweep < 0 ? t0 : t0 + a.sweep;
        static constexpr double cosq[] = {1, 0, -1, 0};
        for (double k = std::ceil(lo / q); k * q <= hi && k <= std::ceil(lo / q) + 4; k++) {
            const double u = (k * q - t0) / a.sweep, r = a.r0 + u * (a.r1 - a.r0);
            const int turn = static_cast<int>(k - 4 * std::floor(k / 4));  // k mod 4, also below 0
            double p[3];
            p[a.a] = a.ca + r * cosq[turn];
            p[a.b] = a.cb + r * cosq[(turn + 3) % 4];
            p[a.n] = a.from[a.n] + u * (static_cast<double>(a.to[a.n]) - a.from[a.n]);
            add(p);
        }
    }
    void jump(const float *to) override { addall(to); }
};

// The pass's sink: lines in the colours of the moves, never from a position not known, drawn with a
// Pen: on the screen, or in a layer of a pass on several threads.
template <class Pen>
struct PassSink : PathSink {
    ViewState &vs;
    Pen out;
    int colour = -1;
    bool pen = false;  // the graphics position is the current point's pixel
    std::int64_t lasth = 0, lastv = 0;  // the pixel the last line ended on, in colour lastc
    int lastc = -1;
    bool moved = false;  // the graphics position was set, to (lasth, lastv) as it ends
    double stretch[3];  // planestretch of each plane in the pass's view, by its normal axis
    // The view as a map of the part to the screen in double precision, h = resh + dot(hx, p - centre)
    // and v = resv + dot(vx, p - centre): arcs find the pixels of their chords' inner ends with it, off
    // the single precision projection that the ends of moves take.
    double hx[3], vx[3], centre[3];
    explicit PassSink(ViewState &v, Pen p = Pen{}) : vs(v), out(p) {
        stretch[2] = planestretch(vs, 0, 1), stretch[1] = planestretch(vs, 2, 0), stretch[0] = planestretch(vs, 1, 2);
        const double s = vs.scf;
        hx[0] = s * vs.xaxisdh, hx[1] = s * vs.yaxisdh, hx[2] = 0;
        vx[0] = -s * vs.xaxisdv, vx[1] = -s * vs.yaxisdv, vx[2] = -static_cast<double>(vs.scfzz);
        centre[0] = vs.xc, centre[1] = vs.yc, centre[2] = vs.zc;
    }
    bool pixel(double x, double y, double z, std::int64_t &h, std::int64_t &v) {
        projxyz(vs, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        return topixel(vs.dh, h) && topixel(vs.dv, v);
    }
    // A line in colour c to the pixel (h, v), ok false when the end has none: from the pen, or when the
    // pen is up, from the pixel that from(h, v) gives, if it gives one.
    template <class From>
    void penline(int c, bool ok, std::int64_t h, std::int64_t v, From &&from) {
        if (!pen) {
            std::int64_t fh, fv;
            if (!from(fh, fv)) return;
            out.move(fh, fv);
            pen = moved = true;
            lasth = fh, lastv = fv, lastc = -1;
        }
        if (!ok) {
            pen = false;
            return;
        }
        if (c != colour) out.colour(colour = c);
        // A chord that ends on the pixel it starts from lights nothing new.
        if (h == lasth && v == lastv && c == lastc) return;
        out.line(h, v);
        lasth = h, lastv = v, lastc = c;
    }
    void line(int c, const float *from, const float *p) override {
        flush();
        std::int64_t h, v;
        const bool ok = pixel(p[0], p[1], p[2], h, v);
        penline(c, ok, h, v, [&](std::int64_t &fh, std::int64_t &fv) { return pixel(from[0], from[1], from[2], fh, fv); });
    }
    // An arc is drawn when the next move comes, or at flush(): its chord count and step, which wait on
    // the sweep's arctangent, are found as it comes, and the next block is read while they are. Drawn
    // at once, every arc held the pass up for the whole of that chain.
    struct Held {
        Arc a;
        Chords c;
        bool on = false;
    } held;
    void arc(const Arc &a) override {
        flush();
        held.a = a, held.c = chordsfor(a, stretch[a.n]), held.on = true;
    }
    // Draws the arc held back, if there is one: before anything reads the pen, the colour or the screen.
    void flush() {
        if (!held.on) return;
        held.on = false;
        const Arc &a = held.a;
        const int n = held.c.n;
        // A chord starts from the pixel the last one ended on, the first from the arc's start.
        bool first = true, pok = false;
        std::int64_t ph = 0, pv = 0;
        auto chord = [&](bool ok, std::int64_t h, std::int64_t v) {
            penline(lightcyan, ok, h, v, [&](std::int64_t &fh, std::int64_t &fv) {
                if (first) return pixel(a.from[0], a.from[1], a.from[2], fh, fv);
                fh = ph, fv = pv;
                return pok;
            });
            first = false, pok = ok, ph = h, pv = v;
        };
        if (n > 1) {
            // The chords' inner ends by turning one unit vector a step at a time: two products a chord
            // instead of a sine and a cosine; over at most maxchords steps the drift stays far below a
            // pixel. On the screen the point at fraction u is the centre's image, plus the radius there
            // times the unit vector's image, plus the normal axis's move so far.
            const double cs = held.c.cs, sn = held.c.sn, du = held.c.du;
            const double ca = a.ca - centre[a.a], cb = a.cb - centre[a.b], cn = a.from[a.n] - centre[a.n];
            const double hc = vs.resh + hx[a.a] * ca + hx[a.b] * cb + hx[a.n] * cn;
            const double vc = vs.resv + vx[a.a] * ca + vx[a.b] * cb + vx[a.n] * cn;
            const double dn = static_cast<double>(a.to[a.n]) - a.from[a.n], hn = hx[a.n] * dn, vn = vx[a.n] * dn;
            const double ha = hx[a.a], hb = hx[a.b], va = vx[a.a], vb = vx[a.b], dr = a.r1 - a.r0;
            double ux = a.ux, uy = a.uy;
            for (int k = 1; k < n; k++) {
                const double x = ux * cs - uy * sn;
                uy = ux * sn + uy * cs, ux = x;
                const double u = k * du, r = a.r0 + u * dr;
                std::int64_t h = 0, v = 0;
                const bool ok = topixel(hc + u * hn + r * (ux * ha + uy * hb), h) && topixel(vc + u * vn + r * (ux * va + uy * vb), v);
                chord(ok, h, v);
            }
        }
        std::int64_t h = 0, v = 0;
        const bool ok = pixel(a.to[0], a.to[1], a.to[2], h, v);
        chord(ok, h, v);
    }
    void jump(const float *) override {
        flush();
        pen = false;
    }
};


// The modal state at the start of each chunk of the file, as the last scan found it, for a pass on
// several threads: the state of the control can't be found from a few lines before a chunk, as an
// incremental move depends on every move before it.
struct MachinePlan {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the file as the scan read it: a pass of another file draws on one thread
    std::vector<std::uint64_t> starts;
    std::vector<Machine> at;
    std::uint64_t to(std::size_t k) const { return chunkend(starts, k); }
} plan;


// The blocks of a stretch of the file as a reader thread hands them to the scan's machine: for each
// block with words, the lines read up to it and its words, the values of the letters given in letter
// order; then the lines after the last such block. On cache lines of its own, as its reader grows it
// block by block beside the other readers' stretches.
struct alignas(64) Packed {
    std::vector<char> bytes;
    std::uint64_t trailing = 0;
    bool ctrlz = false, error = false;
};

template <class T>
T take(const char *&p) {
    T x;
    std::memcpy(&x, p, sizeof x);
    p += sizeof x;
    return x;
}

void pack(const Block &b, std::uint64_t lines, std::vector<char> &out) {
    // Laid out here and appended at once: the vector grows once a block, not once a word.
    char rec[sizeof lines + sizeof b.has + 2 + sizeof b.value + 2 * sizeof(long) + Block::maxg * 4];
    char *p = rec;
    auto put = [&](const auto &x) {
        std::memcpy(p, &x, sizeof x);
        p += sizeof x;
    };
    put(lines);
    put(b.has);
    put(static_cast<std::uint8_t>(b.ng));
    put(static_cast<std::uint8_t>(b.macro));
    for (std::uint32_t rest = b.has; rest; rest &= rest - 1) {
        const int l = std::countr_zero(rest);
        put(b.value[l]);
        if ((countletters >> l) & 1) put(b.count[l]);
    }
    for (int k = 0; k < b.ng; k++) put(static_cast<std::int32_t>(b.g[k]));
    out.insert(out.end(), rec, p);
}

const char *unpack(const char *p, Block &b, std::uint64_t &lines) {
    lines = take<std::uint64_t>(p);
    b.has = take<std::uint32_t>(p);
    b.ng = take<std::uint8_t>(p);
    b.macro = take<std::uint8_t>(p) != 0;
    b.empty = false;
    for (std::uint32_t rest = b.has; rest; rest &= rest - 1) {
        const int l = std::countr_zero(rest);
        b.value[l] = take<float>(p);
        if ((countletters >> l) & 1) b.count[l] = take<long>(p);
    }
    for (int k = 0; k < b.ng; k++) b.g[k] = take<std::int32_t>(p);
    return p;
}

// Reads the blocks of the raw bytes [from, to) of the file into pk.
void readstretch(std::uint64_t from, std::uint64_t to, Packed &pk) {
    pk.bytes.clear();
    pk.trailing = 0;
    LineReader in;
    if (!in.ff.openrange(f, from, to)) {
        pk.error = true;
        return;
    }
    Block b;
    std::uint64_t lines = 0;
    while (rdline(in)) {
        lines++;
        readpadded(in.line.data(), in.line.size(), b);
        if (b.empty) continue;
        pack(b, lines, pk.bytes);
        lines = 0;
    }
    pk.trailing = lines;
    pk.ctrlz = in.ff.atctrlz();
    pk.error = in.ff.error();
}

}  // namespace

int machinegroup = 16;

void machinescan() {
    LineReader in;
    if (!in.open(f)) fail("Can't open file %s\n", f.c_str());
    cprintf("Processing.....\n");
    const std::uint64_t total = in.ff.size();
    const std::int64_t changed = in.ff.modified();
    plan = MachinePlan{};
    plan.starts.assign(1, 0);
    Machine m;
    ScanSink sink(m);
    Block b;
    const int n = threadsfor(total);
    if (n <= 1) {
        while (rdline(in)) {
            m.runline(in.line, b, sink);
            if (m.lineno % 65536 == 0 && total > 0) {
                const std::uint64_t done = in.ff.consumed();
                progress(done < total ? done : total - 1, total);
            }
        }
        if (in.ff.error()) fail("Can't read file %s\n", f.c_str());
    } else {
        // Threads read the blocks of stretches of the file, each starting just after a line feed, and
        // this one runs the machine over them in file order; every machinegroup-th stretch starts a chunk
        // of the pass, which keeps the state the machine is in there.
        in.close();
        const int group = std::max(1, machinegroup);
        std::vector<std::uint64_t> starts;
        TextFile raw;
        if (!raw.open(f) || !cutfile(raw, total, std::max<std::uint64_t>(chunkbytes / static_cast<unsigned>(group), 1), starts))
            fail("Can't read file %s\n", f.c_str());
        raw.close();
        const std::size_t count = starts.size();
        // This thread's machine is the limit, at about the time of two readers' work: more readers only
        // crowd it (measured: 0.9 s on 10^7 lines with 2 or 3, 1.2 to 1.6 s with 4 to 15).
        const int readers = std::min(n, 3);
        std::vector<Packed> slots(static_cast<std::size_t>(inorderthreads(count, readers)) + 1);
        bool failed = false;
        plan.starts.clear();
        inorder(
            count, readers, [&](std::size_t k, int slot) { readstretch(starts[k], chunkend(starts, k), slots[static_cast<std::size_t>(slot)]); },
            [&](std::size_t k, int slot) {
                const Packed &pk = slots[static_cast<std::size_t>(slot)];
                if (pk.error) {
                    failed = true;
                    return false;
                }
                if (k % static_cast<unsigned>(group) == 0) plan.starts.push_back(starts[k]), plan.at.push_back(m);
                for (const char *p = pk.bytes.data(), *e = p + pk.bytes.size(); p < e;) {
                    std::uint64_t lines;
                    p = unpack(p, b, lines);
                    m.lineno += lines;
                    m.run(b, sink);
                }
                m.lineno += pk.trailing;
                if (total > 0 && k + 1 < count) progress(std::min(starts[k + 1], total - 1), total);
                // A Ctrl-Z ends the text in this stretch: the stretches after it are no part of it.
                return !pk.ctrlz;
            });
        if (failed) fail("Can't read file %s\n", f.c_str());
    }
    progress(total, total);
    if (plan.starts.size() > 1) plan.name = f, plan.size = total, plan.modified = changed;
    else plan = MachinePlan{};
    // An axis the program never gives is 0 here, where the machine drawing keeps it.
    axisextent(sink.cut[0], sink.all[0], xvmin, xvmax, 0.0f);
    axisextent(sink.cut[1], sink.all[1], yvmin, yvmax, 0.0f);
    axisextent(sink.cut[2], sink.all[2], zvmin, zvmax, 0.0f);
    notices = noticeline(m.macros, "macro blocks not evaluated") +
              noticeline(m.badarcs, "arcs whose radius does not fit drawn as straight chords") +
              noticeline(m.bigrepeats, "repeat counts over 9999 cut to 9999");
}

namespace {

// The readout of a position the machine drawing reached, as the classic one shows its current point.
void showposition(ReadState &rs, ViewState &vs, const float *pos) {
    rs.xx = pos[0], rs.yy = pos[1], rs.zz = pos[2];
    projxyz(vs, rs.xx, rs.yy, rs.zz);
    showcoord(rs, vs);
}

// The rest of a pass on this thread from m, reading rs.in, with a key test after every line.
void passrest(ReadState &rs, ViewState &vs, int &keypress, Machine &m) {
    PassSink<ScreenPen> sink(vs);
    Block b;
    while (rdline(rs.in)) {
        m.runline(rs.in.line, b, sink);
        if (!kbhit()) continue;
        sink.flush();
        keypress = getch();
        quitonesc(keypress);
        if (keypress != space) return;
        showposition(rs, vs, m.pos);
        sink.colour = -1, sink.pen = false;
    }
    sink.flush();
    if (rs.in.ff.error()) fail("Can't read file %s\n", f.c_str());
}

// A pass on n threads from the states the scan kept, drawn as passrest draws it: chunks are laid over
// the screen in order while keyfreelines allows, and the chunk in which a key may come, and the rest
// of the file, are drawn on this thread.
void passparallel(ReadState &rs, ViewState &vs, int &keypress, int n) {
    const std::size_t count = plan.starts.size();
    struct Result : DrawnChunk {
        float pos[3] = {0, 0, 0};
        int colour = -1;  // the colour last set, if the chunk set one
    };
    std::vector<Result> res(count);
    auto draw = [&](std::size_t k, Screen *layer) {
        Result &r = res[k];
        LineReader in;
        if (!in.ff.openrange(plan.name, plan.starts[k], plan.to(k))) {
            r.error = true;
            return;
        }
        ViewState v = vs;
        Machine m = plan.at[k];
        PassSink<LayerPen> sink(v, LayerPen{layer});
        Block b;
        while (rdline(in)) m.runline(in.line, b, sink), r.lines++;
        sink.flush();
        r.pos[0] = m.pos[0], r.pos[1] = m.pos[1], r.pos[2] = m.pos[2];
        r.ctrlz = in.ff.atctrlz(), r.error = in.ff.error();
        r.moved = sink.moved, r.h = sink.lasth, r.v = sink.lastv, r.colour = sink.colour;
    };
    LayerMerge<Result> merge(count);
    int colour = -1;
    layered(count, n, draw, [&](std::size_t k, Screen *layer) {
        const bool more = merge.lay(k, res[k], layer);
        if (merge.last == &res[k] && res[k].colour >= 0) colour = res[k].colour;
        return more;
    });
    if (!merge.ok) fail("Can't read file %s\n", f.c_str());
    // The colour and the graphics position as the pass on this thread leaves them.
    if (colour >= 0) setcolor(colour);
    merge.place();
    const ChunkKeys &keys = merge.keys;
    const Result *last = merge.last;
    if (keys.key >= 0) {
        keypress = keys.key;
        quitonesc(keypress);
        if (keys.key != space) return;
        showposition(rs, vs, last->pos);
        if (last->ctrlz) return;
    }
    if (keys.serialfrom >= count) return;
    rs.in.close();
    if (!rs.in.ff.openrange(plan.name, plan.starts[keys.serialfrom], plan.to(count - 1))) fail("Can't read file %s\n", f.c_str());
    Machine m = plan.at[keys.serialfrom];
    passrest(rs, vs, keypress, m);
}

}  // namespace

void machinepass(ReadState &rs, ViewState &vs, int &keypress) {
    // On several threads only where the scan kept the chunks' states for this very file, unchanged since,
    // and where the platform can tell that no key comes for a while.
    const int n = threadsfor(rs.in.ff.size());
    const bool same = plan.name == f && plan.size == rs.in.ff.size() && plan.modified == rs.in.ff.modified();
    if (n > 1 && plan.starts.size() > 1 && same && keyfreelines() != 0) {
        passparallel(rs, vs, keypress, n);
        return;
    }
    Machine m;
    passrest(rs, vs, keypress, m);
}
