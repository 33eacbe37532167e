// The control model: what a block does to the modal state, and the moves it makes: straight moves,
// arcs by centre or radius, canned cycles with their levels and repeats, reference returns, work
// coordinate systems and the transforms between the program's points and the drawing's.
#include "control.h"

#include "chords.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

constexpr double twopi = 6.283185307179586;
constexpr double degree = 0.017453292519943295;

// The axes of a plane: the two in-plane axes (a, b) and the normal one, right-handed so that the
// arcs' sense is seen from the normal's positive side.
void planeaxes(int plane, int &a, int &b, int &n) {
    if (plane == 18) a = 2, b = 0, n = 1;
    else if (plane == 19) a = 1, b = 2, n = 0;
    else a = 0, b = 1, n = 2;
}

// The G codes that do not change the path, or whose change the drawing makes elsewhere (M codes, the
// block's words): exact stop, look-ahead and feed modes, stroke checks, spindle modes, normal direction
// control. Keyed code * 10 + the digit after its point.
bool harmless(int key) {
    switch (key) {
    case 80: case 90: case 51: case 91: case 110: case 220: case 230: case 250: case 260: case 401: case 411:
    case 421: case 610: case 620: case 630: case 640: case 930: case 940: case 950: case 960: case 970:
        return true;
    default:
        return false;
    }
}

void mul(const double a[3][3], const double b[3][3], double out[3][3]) {
    double t[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) out[i][j] = t[i][j];
}

}  // namespace

namespace {

// The decimal a value was written as, from the float it was read into: the fewest places after the
// point that read back to the same float. Increments are summed in it, as a control sums whole
// units: 10^6 increments of .001 end at 1000, where the float's own value, a little over .001,
// ended at 1000.0000475.
double written(float f) {
    static constexpr double tens[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const double d = f;
    if (!(std::fabs(d) < 1e9)) return d;
    for (int k = 0; k < 10; k++) {
        const double r = std::nearbyint(d * tens[k]) / tens[k];
        if (static_cast<float>(r) == f) return r;
    }
    return d;
}

}  // namespace

double Machine::convert(const Block &b, char c, bool increment) {
    double v = increment ? written(b.v(c)) : b.v(c);
    if (setup().wholeinput && !b.haspoint(c)) [[unlikely]]
        v = std::nearbyint(v * 1000.0);
    return unitscale == 1 ? v : v * unitscale;
}

double Machine::origin(int k) const {
    return setup().work[wcs][k] + setup().work[0][k] + local[k] + shift[k] - frame[k];
}

double Machine::tipz() const {
    return lengthmode == 43 ? 0 : lengthmode == 44 ? -2 * lengthh : -toollength;
}

void Machine::reorigin() {
    shifted = false;
    for (int k = 0; k < 3; k++) {
        org[k] = origin(k) + (k == 2 ? tipz() : 0);
        shifted = shifted || org[k] != 0;
    }
}

void Machine::transform(const double *p, double *out) const {
    double t[3] = {p[0], p[1], p[2]};
    if (transformed)
        for (int k = 0; k < 3; k++) t[k] = lin[k][0] * p[0] + lin[k][1] * p[1] + lin[k][2] * p[2] + off[k];
    // Adding a zero would make a -0 a +0, and the readout print it so.
    for (int k = 0; k < 3; k++) out[k] = org[k] == 0 ? t[k] : t[k] + org[k];
}

void Machine::unplace(const double *d, double *out) const {
    double t[3];
    for (int k = 0; k < 3; k++) t[k] = org[k] == 0 ? d[k] : d[k] - org[k];
    if (!transformed) {
        for (int k = 0; k < 3; k++) out[k] = t[k];
        return;
    }
    // The inverse of lin by its adjugate: lin is a product of mirrors, scalings and a rotation.
    const double(&m)[3][3] = lin;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0 || !std::isfinite(det)) {
        for (int k = 0; k < 3; k++) out[k] = prog[k];
        return;
    }
    double inv[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inv[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    for (int k = 0; k < 3; k++) t[k] -= off[k];
    for (int k = 0; k < 3; k++) out[k] = inv[k][0] * t[0] + inv[k][1] * t[1] + inv[k][2] * t[2];
}

void Machine::retransform() {
    transformed = rotating || scaling || mirrored[0] || mirrored[1] || mirrored[2];
    double l[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, o[3] = {0, 0, 0};
    // Mirror, then scaling, each about its own point: p' = s p + (1 - s) c.
    for (int k = 0; k < 3; k++) {
        double s = 1, c = 0;
        if (mirrored[k]) s = -1, c = mirrorat[k];
        l[k][k] = s, o[k] = (1 - s) * c;
        if (scaling) {
            l[k][k] *= scale[k];
            o[k] = scale[k] * o[k] + (1 - scale[k]) * scaleat[k];
        }
    }
    if (rotating) {
        int a, b, n;
        planeaxes(rotateplane, a, b, n);
        const double c = std::cos(angle * degree), s = std::sin(angle * degree);
        double r[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        r[a][a] = c, r[a][b] = -s, r[b][a] = s, r[b][b] = c, r[n][n] = 1;
        mul(r, l, l);
        // p''' = rc + R (p'' - rc)
        double ro[3];
        for (int k = 0; k < 3; k++) ro[k] = r[k][0] * o[0] + r[k][1] * o[1] + r[k][2] * o[2];
        double rc[3];
        for (int k = 0; k < 3; k++) rc[k] = r[k][0] * rotateat[0] + r[k][1] * rotateat[1] + r[k][2] * rotateat[2];
        for (int k = 0; k < 3; k++) o[k] = ro[k] + rotateat[k] - rc[k];
    }
    for (int i = 0; i < 3; i++) {
        off[i] = o[i];
        for (int j = 0; j < 3; j++) lin[i][j] = l[i][j];
    }
}

void Machine::setframe() {
    if (framed) return;
    framed = true;
    for (int k = 0; k < 3; k++) frame[k] = setup().work[wcs][k] + setup().work[0][k];
    reorigin();
}

void MachineNotes::skip(int code, int sub, std::uint64_t line) {
    for (int k = 0; k < nskipped; k++)
        if (skipped[k].code == code && skipped[k].sub == sub) {
            skipped[k].t.add(line);
            return;
        }
    if (nskipped == maxskipped) {
        otherskipped.add(line);
        return;
    }
    skipped[nskipped].code = code, skipped[nskipped].sub = sub;
    skipped[nskipped++].t.add(line);
}

void MachineNotes::join(const MachineNotes &o, std::uint64_t base) {
    macros.join(o.macros, base), badarcs.join(o.badarcs, base), bigrepeats.join(o.bigrepeats, base);
    mixedpoints.join(o.mixedpoints, base), nooffset.join(o.nooffset, base), noradius.join(o.noradius, base);
    outofplane.join(o.outofplane, base), overrun.join(o.overrun, base);
    // A code met again joins its count; a new one takes the next place, as it would have in one reading.
    for (int j = 0; j < o.nskipped; j++) {
        const Skipped &s = o.skipped[j];
        int k = 0;
        while (k < nskipped && !(skipped[k].code == s.code && skipped[k].sub == s.sub)) k++;
        if (k < nskipped) {
            skipped[k].t.join(s.t, base);
        } else if (nskipped < maxskipped) {
            skipped[nskipped].code = s.code, skipped[nskipped].sub = s.sub, skipped[nskipped].t = Tally{};
            skipped[nskipped++].t.join(s.t, base);
        } else {
            otherskipped.join(s.t, base);
        }
    }
    otherskipped.join(o.otherskipped, base);
}

void Machine::clearnotes() {
    notes = MachineNotes{};
    cutter.interference = cutter.reversed = cutter.arcends = Tally{};
}

void Machine::joinnotes(const Machine &o, std::uint64_t base) {
    notes.join(o.notes, base);
    cutter.interference.join(o.cutter.interference, base);
    cutter.reversed.join(o.cutter.reversed, base);
    cutter.arcends.join(o.cutter.arcends, base);
}

namespace {

template <class T, std::size_t N>
bool same(const T (&a)[N], const T (&b)[N]) {
    for (std::size_t k = 0; k < N; k++)
        if (!(a[k] == b[k])) return false;
    return true;
}
template <class T, std::size_t N, std::size_t M>
bool same(const T (&a)[N][M], const T (&b)[N][M]) {
    for (std::size_t k = 0; k < N; k++)
        if (!same(a[k], b[k])) return false;
    return true;
}

bool samesetup(const ControlSetup &a, const ControlSetup &b) {
    return same(a.work, b.work) && same(a.length, b.length) && same(a.radius, b.radius) && same(a.radiusset, b.radiusset) &&
           same(a.tip, b.tip) &&
           same(a.reference, b.reference) && a.known == b.known && a.wholeinput == b.wholeinput;
}

}  // namespace

bool Machine::sameflow(const Machine &o) const {
    // A compensation holding blocks back is not compared: its state is its own.
    if (cutter.active() || cutter.pending() || o.cutter.active() || o.cutter.pending()) return false;
    // The lathe's cycles hold contours and passes of their own: its programs are read on this thread.
    if (setup().lathe || o.setup().lathe) return false;
    return same(pos, o.pos) && same(fpos, o.fpos) && same(prog, o.prog) && known == o.known && lost == o.lost &&
           motion == o.motion && plane == o.plane && absolute == o.absolute && cycle == o.cycle &&
           initialreturn == o.initialreturn && cycr == o.cycr && cycz == o.cycz && cycq == o.cycq && initial == o.initial &&
           hasr == o.hasr && hasz == o.hasz && feed == o.feed && feedpoint == o.feedpoint && tool == o.tool &&
           (shared == o.shared || samesetup(*shared, *o.shared)) && wcs == o.wcs && same(local, o.local) && same(shift, o.shift) && same(frame, o.frame) &&
           framed == o.framed && same(org, o.org) && shifted == o.shifted && transformed == o.transformed && same(lin, o.lin) &&
           same(off, o.off) && same(mirrored, o.mirrored) && same(mirrorat, o.mirrorat) && scaling == o.scaling &&
           same(scale, o.scale) && same(scaleat, o.scaleat) && rotating == o.rotating && angle == o.angle &&
           same(rotateat, o.rotateat) && rotateplane == o.rotateplane && polar == o.polar && polarr == o.polarr &&
           polara == o.polara && same(polarc, o.polarc) && lengthmode == o.lengthmode && lengthh == o.lengthh &&
           toollength == o.toollength && comp == o.comp && compd == o.compd && uncompensated == o.uncompensated &&
           detour == o.detour && units == o.units && unitscale == o.unitscale && withpoint == o.withpoint &&
           overran == o.overran;
}

namespace {

// The compensation's moves, handed on in single precision.
struct CompOut {
    PathSink &sink;
    void line(Move kind, const double *from, const double *to, std::uint64_t) {
        const float f[3] = {static_cast<float>(from[0]), static_cast<float>(from[1]), static_cast<float>(from[2])};
        const float t[3] = {static_cast<float>(to[0]), static_cast<float>(to[1]), static_cast<float>(to[2])};
        sink.line(kind, f, t);
    }
    void arc(const Arc &a, std::uint64_t) { sink.arc(a); }
};

}  // namespace

void Machine::flushcomp(PathSink &sink) {
    if (!cutter.active() && !cutter.pending()) return;
    CompOut o{sink};
    cutter.flush(o);
    // The moves that follow start from the programmed point, not from the offset one the tool is at:
    // the pen lifts between them, and again when compensated moves go on from the offset point.
    sink.jump(fpos);
    detour = cutter.active();
}

void Machine::drawn(PathSink &sink, Move kind, const float *from, const double *dfrom, const Arc *arc) {
    if ((comp == 40 && !cutter.active() && !cutter.pending()) || uncompensated) [[likely]] {
        if (arc) sink.arc(*arc);
        else sink.line(kind, from, fpos);
        return;
    }
    int a, b, n;
    planeaxes(plane, a, b, n);
    double r = 0;
    if (comp != 40) {
        if (compd >= 0 && compd < ControlSetup::tools && setup().radiusset[compd]) r = setup().radius[compd][0] + setup().radius[compd][1];
        else notes.noradius.add(lineno);
    }
    CompMove m;
    m.kind = kind;
    m.isarc = arc != nullptr;
    for (int k = 0; k < 3; k++) m.from[k] = dfrom[k], m.to[k] = pos[k];
    if (arc) m.arc = *arc;
    m.line = lineno;
    m.side = comp == 41 ? CompSide::left : comp == 42 ? CompSide::right : CompSide::off;
    m.r = r;
    if (setup().lathe && plane == 18 && r != 0) tipvector(setup().tip[compd], r, m.tip);
    CompOut o{sink};
    cutter.plane(a, b, n, o);
    if (detour) {
        double t[3];
        cutter.toolat(t);
        const float at[3] = {static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2])};
        sink.jump(at);
        detour = false;
    }
    // The programmed contour is drawn beside the tool's path, the cancel move's too.
    const bool contour = r != 0 || cutter.active();
    cutter.push(m, o);
    if (contour) {
        if (arc) sink.contourarc(*arc);
        else sink.contourline(from, fpos);
    }
}

void Machine::arrive(PathSink &sink, Move kind, const double *to, const double *at, unsigned setknown, bool draw, Arc *arc) {
    ++moves;
    const float from[3] = {fpos[0], fpos[1], fpos[2]};
    const double dfrom[3] = {pos[0], pos[1], pos[2]};
    for (int k = 0; k < 3; k++) prog[k] = to[k], pos[k] = at[k], fpos[k] = static_cast<float>(at[k]);
    known |= setknown;
    lost &= ~setknown;
    if (arc)
        for (int k = 0; k < 3; k++) arc->from[k] = from[k], arc->to[k] = fpos[k];
    if (draw) {
        drawn(sink, kind, from, dfrom, arc);
    } else {
        flushcomp(sink);
        sink.jump(fpos);
    }
}

void Machine::go(PathSink &sink, Move kind, const double *to, unsigned touched, unsigned setknown, bool drawnmove) {
    double at[3];
    place(to, at);
    arrive(sink, kind, to, at, setknown, drawnmove && (known & touched) == touched && lost == 0, nullptr);
}

const std::shared_ptr<ControlSetup> &Machine::defaultsetup() {
    // Never changed through: its count stays over one, so ownsetup() copies it first.
    static const std::shared_ptr<ControlSetup> none = std::make_shared<ControlSetup>();
    return none;
}

ControlSetup &Machine::ownsetup() {
    // Copies of a machine share its offsets until one of them changes them.
    if (shared.use_count() > 1) shared = std::make_shared<ControlSetup>(*shared);
    return *shared;
}

void Machine::rebase() {
    reorigin();
    // Before the first move the tool stands nowhere yet: the first work system in force is the frame.
    if (framed) unplace(pos, prog);
}

void Machine::setjump(unsigned axes) {
    known &= ~axes;
    lost |= axes;
}

void Machine::arcmove(const Block &b, PathSink &sink, const double *to, unsigned given, unsigned setknown) {
    int a, bb, n;
    planeaxes(plane, a, bb, n);
    const unsigned touched = (1u << a) | (1u << bb) | (given & (1u << n));
    bool cw = motion == 2;
    Arc arc;
    arc.a = a, arc.b = bb, arc.n = n;
    const double sa = prog[a], sb = prog[bb], ea = to[a], eb = to[bb];
    bool ok = false;
    double d0 = 0, d1 = 0;  // the distances of start and end from the centre
    if (b.given('R')) {
        const double r = length(b, 'R'), da = ea - sa, db = eb - sb, d = std::sqrt(da * da + db * db);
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
        const double ca = sa + (b.given("IJK"[a]) ? length(b, "IJK"[a]) : 0.0);
        const double cb = sb + (b.given("IJK"[bb]) ? length(b, "IJK"[bb]) : 0.0);
        const double r0 = std::sqrt((sa - ca) * (sa - ca) + (sb - cb) * (sb - cb));
        const double r1 = std::sqrt((ea - ca) * (ea - ca) + (eb - cb) * (eb - cb));
        const double tol = 1e-3 + 1e-4 * (r0 > r1 ? r0 : r1);
        if (r0 > 0 && r1 > 0 && std::isfinite(r0) && std::isfinite(r1) && std::fabs(r0 - r1) <= tol) {
            arc.ca = ca, arc.cb = cb, arc.r0 = d0 = r0, arc.r1 = d1 = r1;
            ok = true;
        }
    }
    const bool full = to[a] == prog[a] && to[bb] == prog[bb];
    if (ok && transformed) {
        // The arc as the transforms leave it: its centre and ends carried over, its sense turned by a
        // mirror. A rotation out of the arc's plane leaves no arc in it: its chord is drawn.
        if (lin[a][n] != 0 || lin[bb][n] != 0 || lin[n][a] != 0 || lin[n][bb] != 0) {
            notes.outofplane.add(lineno);
            go(sink, Move::chord, to, touched, setknown);
            return;
        }
        const double det = lin[a][a] * lin[bb][bb] - lin[a][bb] * lin[bb][a];
        if (det < 0) cw = !cw;
        auto mapa = [&](double x, double y) { return lin[a][a] * x + lin[a][bb] * y + off[a]; };
        auto mapb = [&](double x, double y) { return lin[bb][a] * x + lin[bb][bb] * y + off[bb]; };
        const double ca = mapa(arc.ca, arc.cb), cb = mapb(arc.ca, arc.cb);
        const double tsa = mapa(sa, sb), tsb = mapb(sa, sb), tea = mapa(ea, eb), teb = mapb(ea, eb);
        arc.ca = ca, arc.cb = cb;
        d0 = arc.r0 = std::sqrt((tsa - ca) * (tsa - ca) + (tsb - cb) * (tsb - cb));
        d1 = arc.r1 = std::sqrt((tea - ca) * (tea - ca) + (teb - cb) * (teb - cb));
        ok = d0 > 0 && d1 > 0;
    }
    double from[3], end[3];
    place(prog, from);
    place(to, end);
    if (ok) {
        // The centre in the drawing's coordinates: the ends moved by the origin, the centre with them.
        if (org[a] != 0) arc.ca += org[a];
        if (org[bb] != 0) arc.cb += org[bb];
        // The sweep from the directions of start and end: one arctangent of their cross and dot products,
        // which their lengths do not change.
        const double sx = from[a] - arc.ca, sy = from[bb] - arc.cb, ex = end[a] - arc.ca, ey = end[bb] - arc.cb;
        arc.ux = sx / d0, arc.uy = sy / d0;
        double s = fastatan2(sx * ey - sy * ex, sx * ex + sy * ey);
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
        notes.badarcs.add(lineno);
        go(sink, Move::chord, to, touched, setknown);
        return;
    }
    arrive(sink, Move::feed, to, end, setknown, (known & touched) == touched && lost == 0, &arc);
}

void Machine::cyclemove(const Block &b, PathSink &sink, const double *to, unsigned given, unsigned setknown) {
    int a, bb, n;
    planeaxes(plane, a, bb, n);
    if (b.given('R')) cycr = length(b, 'R'), hasr = true;
    if (given & (1u << n)) cycz = length(b, "XYZ"[n]), hasz = true;
    if (b.given('Q')) cycq = std::fabs(length(b, 'Q'));
    long repeats = b.given('K') ? b.count['K' - 'A'] : b.given('L') ? b.count['L' - 'A'] : 1;
    if (repeats > 9999) {
        notes.bigrepeats.add(lineno);
        repeats = 9999;
    }
    if (repeats <= 0) return;  // the cycle's data is kept, nothing is drilled
    if (absolute) repeats = 1;  // every repeat drills the same hole again
    const unsigned inplane = given & ((1u << a) | (1u << bb));
    const unsigned nbit = 1u << n;
    // The control makes a cycle's moves uncompensated.
    flushcomp(sink);
    uncompensated = true;
    for (long k = 0; k < repeats; k++) {
        double p[3] = {prog[0], prog[1], prog[2]};
        if (inplane & (1u << a)) p[a] = absolute ? to[a] : prog[a] + length(b, "XYZ"[a], true);
        if (inplane & (1u << bb)) p[bb] = absolute ? to[bb] : prog[bb] + length(b, "XYZ"[bb], true);
        if (inplane) go(sink, Move::rapid, p, inplane, setknown & inplane);
        if (!hasz) continue;  // no hole bottom known: the control stops with an alarm
        // The levels in single precision, as they always were: they are given, not summed up.
        const float init = static_cast<float>(initial);
        const float rl = hasr ? (absolute ? static_cast<float>(cycr) : init + static_cast<float>(cycr)) : init;
        const float zl = absolute ? static_cast<float>(cycz) : rl + static_cast<float>(cycz);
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
        if (rl != prog[n]) go(sink, Move::rapid, p, nbit, levelknown);
        const bool pecking = (cycle == 73 || cycle == 83) && cycq > 0;
        const double depth = std::fabs(static_cast<double>(zl) - rl);
        if (pecking && depth / cycq < 1000) {
            const float dir = zl < rl ? -1.0f : 1.0f;
            const float q = static_cast<float>(cycq);
            for (double d = q; d < depth; d += q) {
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
    uncompensated = false;
}

void Machine::offsetdata(const Block &b) {
    ControlSetup &own = ownsetup();
    const long l = b.given('L') ? b.count['L' - 'A'] : -1;
    const long p = b.given('P') ? b.count['P' - 'A'] : -1;
    double *into = nullptr;
    int count = 0;
    if (l == 2 || l == 20) {
        const long at = l == 2 ? p : 6 + p;
        if ((l == 2 && (p < 0 || p > 6)) || (l == 20 && (p < 1 || p > 48))) {
            notes.nooffset.add(lineno);
            return;
        }
        into = own.work[at], count = 3;
    } else if (l == 1 || l == 10 || l == 11 || l == 12 || l == 13) {
        if (p < 0 || p >= ControlSetup::tools) {
            notes.nooffset.add(lineno);
            return;
        }
        if (!b.given('R')) return;
        const double r = length(b, 'R');
        const int wear = l == 11 || l == 13;
        auto set = [&](double &v) { v = absolute ? r : v + r; };
        if (l == 1 || l == 10 || l == 11) set(own.length[p][wear]);
        if (l == 1 || l == 12 || l == 13) set(own.radius[p][wear]), own.radiusset[p] = true;
        return;
    } else {
        notes.skip(10, 0, lineno);
        return;
    }
    for (int k = 0; k < count; k++)
        if (b.given("XYZ"[k])) {
            const double v = length(b, "XYZ"[k]);
            into[k] = absolute ? v : into[k] + v;
        }
    // The tool stays where it is; its place in the program's coordinates moves with the offset.
    rebase();
}

namespace {

// What a block asks beyond its motion and modes, a bit each.
enum : unsigned {
    dwellbit = 1, refpointbit = 2, nomovebit = 4, setposbit = 8, machinecoordsbit = 16, offsetsbit = 32, local52bit = 64,
    cancel92bit = 128, rotatebit = 256, scale51bit = 512, mirrorbit = 1024, lengthbit = 2048,
};

}  // namespace

void Machine::run(const Block &b, PathSink &sink) {
    // Once overran, the moves stay at the bound: the one test stands for both.
    if (moves >= movelimit) [[unlikely]] {
        if (!overran) notes.overrun.add(lineno), overran = true;
        return;
    }
    if (setup().lathe && !millstep) [[unlikely]] {
        runlathe(*this, b, sink);
        return;
    }
    if (b.macro) notes.macros.add(lineno);
    if (b.given('F')) feed = b.v('F'), feedpoint = b.haspoint('F');
    if (b.given('T')) tool = b.count['T' - 'A'];
    // What the block asks beyond its motion and modes, rare: a bit each.
    unsigned act = 0;
    int refnumber = 0;
    const int wascycle = cycle;
    for (int k = 0; k < b.ng; k++) {
        const int g = b.g[k], sub = b.gsub[k];
        switch (g * 10 + sub) {
        case 0: case 10: case 20: case 30: motion = g, cycle = 80; break;
        case 270: motion = 0, cycle = 80; break;  // a check of the reference point: a rapid move to it
        case 310: case 330: motion = 1, cycle = 80; break;  // a skip move, a thread cut: straight feeds
        case 40: act |= dwellbit; break;
        case 100: act |= offsetsbit; break;
        case 150: polar = false; break;
        case 160: polar = true, polarr = 0, polara = 0, polarc[0] = polarc[1] = 0; break;
        case 170: case 180: case 190: plane = g; break;
        case 200: case 210:
            if (units == 0) units = g;
            unitscale = units == g ? 1.0 : g == 20 ? 25.4 : 1 / 25.4;
            break;
        case 900: absolute = true; break;
        case 910: absolute = false; break;
        case 980: initialreturn = true; break;
        case 990: initialreturn = false; break;
        case 800: cycle = 80; break;
        case 730: case 740: case 760: case 810: case 820: case 830: case 840: case 850: case 860: case 870: case 880: case 890:
            cycle = g;
            break;
        case 280: act |= refpointbit, refnumber = 0; break;
        case 300: act |= refpointbit, refnumber = 1; break;
        case 920: act |= setposbit; break;
        case 921: act |= cancel92bit; break;
        case 530: act |= machinecoordsbit; break;
        case 520: act |= local52bit; break;
        case 540: case 550: case 560: case 570: case 580: case 590: wcs = 1 + g - 54; rebase(); break;
        case 541: {
            const long p = b.given('P') ? b.count['P' - 'A'] : 1;
            if (p >= 1 && p <= 48) wcs = 6 + static_cast<int>(p), rebase();
            else notes.nooffset.add(lineno);
            break;
        }
        case 680: act |= rotatebit; break;
        case 690: rotating = false, retransform(), rebase(); break;
        case 510: act |= scale51bit; break;
        case 500: scaling = false, retransform(), rebase(); break;
        case 511: act |= mirrorbit; break;
        case 501:
            for (int a = 0; a < 3; a++)
                if (b.given("XYZ"[a]) || !(b.has & (7u << ('X' - 'A')))) mirrored[a] = false;
            retransform();
            rebase();
            act |= nomovebit;
            break;
        case 400: comp = 40; break;
        case 410: case 420: comp = g; break;
        case 430: case 440: lengthmode = g, act |= lengthbit; break;
        case 490: lengthmode = 49, act |= lengthbit; break;
        case 650: case 660: case 661: case 670: notes.skip(g, sub, lineno), act |= nomovebit; break;
        default:
            if (!harmless(g * 10 + sub)) notes.skip(g, sub, lineno);
            break;
        }
    }
    if (b.given('D')) compd = b.count['D' - 'A'];
    if (b.nm && (b.hasm(30) || b.hasm(2))) [[unlikely]]
        flushcomp(sink);
    // X, Y and Z are the last three letters: their bits are the axes'.
    unsigned given = (b.has >> ('X' - 'A')) & 7;
    if (given) {
        if (!framed) setframe();
        const unsigned points = (b.pointed >> ('X' - 'A')) & given;
        withpoint |= points;
        // An axis given without a point that has had one with: zero is zero either way.
        if (const unsigned bare = given & ~points & withpoint; bare && !setup().wholeinput) [[unlikely]]
            for (int k = 0; k < 3; k++)
                if ((bare >> k & 1) && b.v("XYZ"[k]) != 0) notes.mixedpoints.add(lineno);
    }
    if (act & offsetsbit) {
        offsetdata(b);
        return;
    }
    if (cycle != 80 && wascycle == 80) initial = prog[plane == 17 ? 2 : plane == 18 ? 1 : 0];
    if (act & (local52bit | scale51bit | mirrorbit | rotatebit)) [[unlikely]] {
        const bool local52 = act & local52bit, scale51 = act & scale51bit, mirror = act & mirrorbit, rotate = act & rotatebit;
        // Settings, not moves: the axis words name a point.
        double at[3] = {prog[0], prog[1], prog[2]};
        for (int k = 0; k < 3; k++)
            if (given >> k & 1) at[k] = length(b, "XYZ"[k]);
        if (local52) {
            for (int k = 0; k < 3; k++)
                if (given >> k & 1) local[k] = at[k];
        }
        if (mirror) {
            for (int k = 0; k < 3; k++)
                if (given >> k & 1) mirrored[k] = true, mirrorat[k] = at[k];
        }
        if (scale51) {
            scaling = true;
            for (int k = 0; k < 3; k++) scaleat[k] = at[k], scale[k] = 1;
            if (b.given('P')) {
                for (double &s : scale) s = b.v('P');
            } else {
                for (int k = 0; k < 3; k++)
                    if (b.given("IJK"[k])) scale[k] = b.v("IJK"[k]);
            }
        }
        if (rotate) {
            int a, bb, n;
            planeaxes(plane, a, bb, n);
            const double r = b.given('R') ? b.v('R') : 0;
            angle = !absolute && rotating ? angle + r : r;
            rotating = true, rotateplane = plane;
            for (int k = 0; k < 3; k++) rotateat[k] = at[k];
        }
        retransform();
        rebase();
        return;
    }
    double to[3] = {prog[0], prog[1], prog[2]};
    for (int k = 0; k < 3; k++) {
        if (!(given >> k & 1)) continue;
        to[k] = absolute ? length(b, "XYZ"[k]) : prog[k] + length(b, "XYZ"[k], true);
    }
    if (polar && !(act & (setposbit | machinecoordsbit))) {
        // Polar input: the plane's first axis a radius, its second an angle, about the program's origin,
        // or in G91 about the point where the tool stands.
        int a, bb, n;
        planeaxes(plane, a, bb, n);
        if (given & ((1u << a) | (1u << bb))) {
            const double r = given >> a & 1 ? length(b, "XYZ"[a]) : polarr;
            const double ang = given >> bb & 1 ? (absolute ? b.v("XYZ"[bb]) : polara + b.v("XYZ"[bb])) : polara;
            // A radius given in G91 measures from where the tool stands, one in G90 from the origin.
            if (given >> a & 1) polarc[0] = absolute ? 0 : prog[a], polarc[1] = absolute ? 0 : prog[bb];
            polarr = r, polara = ang;
            to[a] = polarc[0] + r * std::cos(ang * degree);
            to[bb] = polarc[1] + r * std::sin(ang * degree);
            given |= (1u << a) | (1u << bb);
        }
    }
    const unsigned setknown = absolute ? given : 0;
    if (act && special(b, sink, act, given, setknown, to, refnumber)) [[unlikely]]
        return;
    if (cycle != 80) {
        if (given || b.given('R')) cyclemove(b, sink, to, given, setknown);
        return;
    }
    if (comp == 40 && !given && cutter.active() && b.hasg(40)) {
        // A cancel without a move: the tool runs from its offset back to the programmed point.
        const double here[3] = {pos[0], pos[1], pos[2]};
        drawn(sink, Move::feed, fpos, here, nullptr);
        return;
    }
    if (motion <= 1) {
        if (given) go(sink, motion == 0 ? Move::rapid : Move::feed, to, given, setknown);
        return;
    }
    if (given || b.given('I') || b.given('J') || b.given('K') || b.given('R')) arcmove(b, sink, to, given, setknown);
}

bool Machine::special(const Block &b, PathSink &sink, unsigned act, unsigned given, unsigned setknown, const double *to, int refnumber) {
    const bool dwell = act & dwellbit, nomove = act & nomovebit, setpos = act & setposbit;
    const bool machinecoords = act & machinecoordsbit, refpoint = act & refpointbit;
    if (act & lengthbit) {
        const long h = b.given('H') ? b.count['H' - 'A'] : -1;
        if (lengthmode != 49 && h >= 0 && h < ControlSetup::tools) lengthh = setup().length[h][0] + setup().length[h][1];
        else if (lengthmode != 49 && h >= ControlSetup::tools) notes.nooffset.add(lineno);
        if (lengthmode != 49) toollength = lengthh;
        reorigin();
        double d[3];
        place(prog, d);
        if (framed && !given && !dwell && !nomove && !setpos && !machinecoords && !refpoint && d[2] != pos[2]) {
            // The control moves the axis by the change of offset.
            go(sink, Move::rapid, prog, 4, 0);
            return true;
        }
    }
    if (dwell || nomove) return true;
    if (act & cancel92bit) {
        for (double &s : shift) s = 0;
        rebase();
        return true;
    }
    if (setpos || machinecoords || refpoint) flushcomp(sink);
    if (setpos) {
        // The position is named, not moved to. Where the tool's place is known the program's
        // coordinates shift under it; where it is not, the named place is where it is from here on.
        double named[3] = {prog[0], prog[1], prog[2]};
        for (int k = 0; k < 3; k++)
            if (given & (1u << k)) named[k] = length(b, "XYZ"[k]);
        double d[3];
        place(named, d);
        for (int k = 0; k < 3; k++) {
            if (!(given & (1u << k))) continue;
            if ((known >> k & 1) && !(lost >> k & 1)) shift[k] += pos[k] - d[k];
            else pos[k] = d[k];
        }
        known |= given;
        lost &= ~given;
        rebase();
        for (int k = 0; k < 3; k++) fpos[k] = static_cast<float>(pos[k]);
        sink.jump(fpos);
        return true;
    }
    if (machinecoords || refpoint) {
        if (refpoint) {
            // To the intermediate point first.
            uncompensated = true;
            go(sink, Move::rapid, to, given, setknown);
            uncompensated = false;
        }
        // Then to a point in machine coordinates: known in the drawing's coordinates only when the
        // offsets are.
        double d[3] = {pos[0], pos[1], pos[2]};
        for (int k = 0; k < 3; k++) {
            if (!(given & (1u << k))) continue;
            const double m = refpoint ? setup().reference[refnumber][k] : length(b, "XYZ"[k]);
            d[k] = m - frame[k] - (k == 2 ? toollength : 0);
        }
        if (setup().known) {
            const bool draw = (known & given) == given && lost == 0;
            const float from[3] = {fpos[0], fpos[1], fpos[2]};
            for (int k = 0; k < 3; k++) pos[k] = d[k], fpos[k] = static_cast<float>(d[k]);
            unplace(pos, prog);
            known |= given;
            lost &= ~given;
            if (draw && given) sink.line(Move::rapid, from, fpos);
            else sink.jump(fpos);
        } else {
            // Unknown: the tool is drawn on from nowhere, at the intermediate point after a reference
            // return, at the machine coordinates as if there were no offsets after G53.
            if (machinecoords)
                for (int k = 0; k < 3; k++) pos[k] = d[k], fpos[k] = static_cast<float>(d[k]);
            unplace(pos, prog);
            setjump(given);
            sink.jump(fpos);
        }
        return true;
    }
    return false;
}

std::string Machine::notices() const {
    std::string s = noticeline(notes.macros, "macro blocks not evaluated") +
                    noticeline(notes.badarcs, "arcs whose radius does not fit drawn as straight chords") +
                    noticeline(notes.bigrepeats, "repeat counts over 9999 cut to 9999") +
                    noticeline(notes.mixedpoints, "values without a decimal point on axes that have values with one",
                               " (read as thousandths; --whole-units reads them as whole units)") +
                    noticeline(notes.nooffset, "offset numbers out of range not applied") +
                    noticeline(notes.noradius, "blocks compensated with a D whose radius is not known drawn as programmed") +
                    noticeline(notes.outofplane, "arcs that a rotation turns out of their plane drawn as chords") +
                    noticeline(notes.overrun, ("drawings stopped after " + std::to_string(movelimit) + " moves").c_str(),
                               ": the program runs far longer than a part takes") +
                    noticeline(cutter.interference, "compensated moves that would gouge (the control's interference alarm)") +
                    noticeline(cutter.reversed, "compensated arcs smaller than the cutter drawn straight") +
                    noticeline(cutter.arcends, "compensation started or cancelled on an arc, drawn as programmed");
    for (int k = 0; k < notes.nskipped; k++) {
        const MachineNotes::Skipped &sk = notes.skipped[k];
        char what[64];
        if (sk.sub) std::snprintf(what, sizeof what, "blocks with G%02d.%d not followed", sk.code, sk.sub);
        else std::snprintf(what, sizeof what, "blocks with G%02d not followed", sk.code);
        s += noticeline(sk.t, what);
    }
    s += noticeline(notes.otherskipped, "blocks with other G codes not followed");
    if (setup().lathe) s += lathenotices(*this);
    return s;
}
