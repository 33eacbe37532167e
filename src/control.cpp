// The control model: what a block does to the modal state, and the moves it makes: straight moves,
// arcs by centre or radius, canned cycles with their levels and repeats, reference returns.
#include "control.h"

#include "chords.h"

#include <array>
#include <cmath>

namespace {

constexpr double twopi = 6.283185307179586;

// The axes of a plane: the two in-plane axes (a, b) and the normal one, right-handed so that the
// arcs' sense is seen from the normal's positive side.
void planeaxes(int plane, int &a, int &b, int &n) {
    if (plane == 18) a = 2, b = 0, n = 1;
    else if (plane == 19) a = 1, b = 2, n = 0;
    else a = 0, b = 1, n = 2;
}

}  // namespace

void Machine::go(PathSink &sink, Move kind, const float *to, unsigned touched, unsigned setknown, bool drawn) {
    const bool draw = drawn && (known & touched) == touched;
    const float from[3] = {pos[0], pos[1], pos[2]};
    pos[0] = to[0], pos[1] = to[1], pos[2] = to[2];
    known |= setknown;
    if (draw) sink.line(kind, from, pos);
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
        double s = fastatan2(sx * ey - sy * ex, sx * ex + sy * ey);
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
        go(sink, Move::chord, to, touched, setknown);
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
        if (inplane) go(sink, Move::rapid, p, inplane, setknown & inplane);
        if (!hasz) continue;  // no hole bottom known: the control stops with an alarm
        const float init = initial;
        const float rl = hasr ? (absolute ? cycr : init + cycr) : init;
        const float zl = absolute ? cycz : rl + cycz;
        const unsigned levelknown = absolute ? nbit : 0;
        p[n] = rl;
        if (cycle == 87) {
            // Back boring: down to the R level below the part, cut upward, out the same way.
            go(sink, Move::rapid, p, nbit, levelknown);
            p[n] = zl;
            go(sink, Move::feed, p, nbit, levelknown);
            p[n] = init;
            go(sink, Move::rapid, p, nbit, 0);
            continue;
        }
        if (rl != pos[n]) go(sink, Move::rapid, p, nbit, levelknown);
        const bool pecking = (cycle == 73 || cycle == 83) && cycq > 0;
        const double depth = std::fabs(static_cast<double>(zl) - rl);
        if (pecking && depth / cycq < 1000) {
            const float dir = zl < rl ? -1.0f : 1.0f;
            for (double d = cycq; d < depth; d += cycq) {
                p[n] = static_cast<float>(rl + dir * d);
                go(sink, Move::feed, p, nbit, levelknown);
            }
        }
        p[n] = zl;
        go(sink, Move::feed, p, nbit, levelknown);
        // Tapping, reaming and some boring cycles feed back out to the R level. A rapid retract runs
        // back over the cut it just made, which stays drawn as the cut: the pen lifts to the R level.
        const bool feedout = cycle == 74 || cycle == 84 || cycle == 85 || cycle == 89;
        p[n] = rl;
        if (feedout) go(sink, Move::feed, p, nbit, 0);
        else go(sink, Move::rapid, p, 0, 0, false);
        if (initialreturn && init != rl) {
            p[n] = init;
            go(sink, Move::rapid, p, nbit, 0);
        }
    }
}

void Machine::run(const Block &b, PathSink &sink) {
    if (b.macro) macros.add(lineno);
    if (b.given('F')) feed = b.v('F'), feedpoint = b.haspoint('F');
    if (b.given('T')) tool = b.count['T' - 'A'];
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
        go(sink, Move::rapid, to, given, setknown);
        known &= ~given;
        sink.jump(pos);
        return;
    }
    if (cycle != 80) {
        if (given || b.given('R')) cyclemove(b, sink, to, given, setknown);
        return;
    }
    if (motion <= 1) {
        if (given) go(sink, motion == 0 ? Move::rapid : Move::feed, to, given, setknown);
        return;
    }
    if (given || b.given('I') || b.given('J') || b.given('K') || b.given('R')) arcmove(b, sink, to, given, setknown);
}

std::string Machine::notices() const {
    return noticeline(macros, "macro blocks not evaluated") +
           noticeline(badarcs, "arcs whose radius does not fit drawn as straight chords") +
           noticeline(bigrepeats, "repeat counts over 9999 cut to 9999");
}
