// The lathe dialect: what a block does on a Fanuc lathe control of G code system A, on the control
// model's state and moves. Positions are kept as the mill keeps them, X a radius: a diameter is halved
// as it is read, so arcs, the view and the fit take the part as it is cut.
#include "lathe.h"

#include <cmath>
#include <cstdio>

#include "control.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr unsigned xbit = 1, zbit = 4, xz = xbit | zbit;

double sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// A step of an evaluated contour: a straight move or an arc from `from` to `to`, program coordinates.
struct Step {
    int motion = 1;
    double from[3] = {}, to[3] = {};
    double cz = 0, cx = 0, r = 0;  // an arc's centre and radius
    bool ok = true;                // the arc's radius fits
    std::size_t index = 0;         // its block in the contour
};

// The Block a kept contour block stands for, for the control's arc reading.
void toblock(const ContourBlock &c, Block &b) {
    b = Block();
    b.empty = false;
    for (int k = 0; k < 7; k++)
        if (c.has >> k & 1) {
            const int l = ContourBlock::letters[k] - 'A';
            b.has |= 1u << l;
            b.value[l] = c.v[k];
            if (c.pointed >> k & 1) b.pointed |= 1u << l;
        }
}

ContourBlock fromblock(const Block &b, int motion, std::uint64_t line) {
    ContourBlock c;
    c.motion = motion, c.line = line;
    for (int k = 0; k < 7; k++) {
        const char l = ContourBlock::letters[k];
        if (!b.given(l)) continue;
        c.has |= 1u << k;
        c.v[k] = b.v(l);
        if (b.haspoint(l)) c.pointed |= 1u << k;
    }
    return c;
}

// The angle of p about the centre, in the Z-X plane (Z first, as the arcs' plane has it).
double angle(double z, double x, double cz, double cx) { return std::atan2(x - cx, z - cz); }

// Whether the point at angle t lies on the arc from angle t0 sweeping s (negative: clockwise), and how far
// along, as a fraction.
bool onarc(double t0, double s, double t, double &u) {
    double d = t - t0;
    if (s < 0) {
        while (d > 1e-12) d -= 2 * pi;
        while (d < -2 * pi) d += 2 * pi;
    } else {
        while (d < -1e-12) d += 2 * pi;
        while (d > 2 * pi) d -= 2 * pi;
    }
    if (s == 0) return false;
    u = d / s;
    return u >= -1e-9 && u <= 1 + 1e-9;
}

double sweep(const Step &st) {
    const double t0 = angle(st.from[2], st.from[0], st.cz, st.cx), t1 = angle(st.to[2], st.to[0], st.cz, st.cx);
    double s = t1 - t0;
    if (st.motion == 2) {
        if (s >= 0) s -= 2 * pi;
    } else if (s <= 0) {
        s += 2 * pi;
    }
    return s;
}

}  // namespace

// The lathe's block handling, with the control model's own moves and settings at hand.
struct LatheRun {
    Machine &m;
    LatheState &L;
    PathSink &sink;

    // The end of block b's move from `from`: X (diameter) or U, Z or W.
    void target(const Block &b, const double *from, double *to, unsigned &given, unsigned &setknown) {
        to[0] = from[0], to[1] = from[1], to[2] = from[2];
        given = 0, setknown = 0;
        if (b.given('X')) to[0] = m.length(b, 'X') / 2, given |= xbit, setknown |= xbit;
        else if (b.given('U')) to[0] = from[0] + m.length(b, 'U', true) / 2, given |= xbit;
        if (b.given('Z')) to[2] = m.length(b, 'Z'), given |= zbit, setknown |= zbit;
        else if (b.given('W')) to[2] = from[2] + m.length(b, 'W', true), given |= zbit;
    }

    // A cycle's rapid move; none where the tool already stands.
    void rapid(const double *p) {
        if (p[0] != m.prog[0] || p[1] != m.prog[1] || p[2] != m.prog[2]) m.go(sink, Move::rapid, p, xz, 0);
    }
    void feed(const double *p) { m.go(sink, Move::feed, p, xz, 0); }
    void rapid(double x, double z) {
        const double p[3] = {x, m.prog[1], z};
        rapid(p);
    }
    void feed(double x, double z) {
        const double p[3] = {x, m.prog[1], z};
        feed(p);
    }

    // The codes both controls read alike, run by the mill's reading on a block of their own; the axis
    // words, if any, carried over as radius values, incremental when given as U and W.
    void common(const Block &b, const int *codes, const std::uint8_t *subs, int n, bool axes) {
        Block c;
        c.empty = false;
        for (int k = 0; k < n; k++) c.g[k] = codes[k], c.gsub[k] = subs[k];
        c.ng = n;
        bool incremental = false;
        if (axes) {
            auto put = [&](char to, float v, bool point) {
                c.has |= 1u << (to - 'A');
                c.value[to - 'A'] = v;
                if (point) c.pointed |= 1u << (to - 'A');
            };
            incremental = !b.given('X') && !b.given('Z') && (b.given('U') || b.given('W'));
            if (b.given('X') || (incremental && b.given('U'))) {
                const char l = b.given('X') ? 'X' : 'U';
                put('X', b.v(l) / 2, b.haspoint(l));
            }
            if (b.given('Z') || (incremental && b.given('W'))) {
                const char l = b.given('Z') ? 'Z' : 'W';
                put('Z', b.v(l), b.haspoint(l));
            }
            for (char l : {'P', 'L', 'R'})
                if (b.given(l)) c.has |= 1u << (l - 'A'), c.value[l - 'A'] = b.v(l), c.count[l - 'A'] = b.count[l - 'A'];
        }
        const bool wasabsolute = m.absolute;
        m.absolute = !incremental;
        m.millstep = true;
        m.run(c, sink);
        m.millstep = false;
        m.absolute = wasabsolute;
    }

    // The tool nose radius of a lathe's G10 P R: P1 to P99 the wear, P10001 to P10099 the geometry.
    void setnose(const Block &b) {
        const long p = b.given('P') ? b.count['P' - 'A'] : -1;
        const bool geometry = p >= 10000;
        const long n = geometry ? p - 10000 : p;
        if (n < 0 || n >= ControlSetup::tools) {
            m.notes.nooffset.add(m.lineno);
            return;
        }
        // R sets the radius, C adds to it; Q is the imaginary tip direction, 0 to 9.
        long tip = -1;
        if (b.given('Q')) {
            tip = whole(b, 'Q');
            if (tip < 0 || tip > 9) {
                m.notes.nooffset.add(m.lineno);
                return;
            }
        }
        if (!b.given('R') && !b.given('C') && tip < 0) return;
        ControlSetup &own = m.ownsetup();
        double &radius = own.radius[n][geometry ? 0 : 1];
        if (b.given('R')) radius = m.length(b, 'R'), own.radiusset[n] = true;
        else if (b.given('C')) radius += m.length(b, 'C', true), own.radiusset[n] = true;
        if (tip >= 0) own.tip[n] = static_cast<unsigned char>(tip);
    }

    // The arc of a contour step: its centre from I K or R, as the control finds it.
    void arcof(const Block &b, Step &st) {
        const double sa = st.from[2], sb = st.from[0], ea = st.to[2], eb = st.to[0];
        if (b.given('R')) {
            const double r = m.length(b, 'R'), da = ea - sa, db = eb - sb, d = std::sqrt(da * da + db * db);
            const double half = d / 2, ar = std::fabs(r);
            if (!(d > 0 && ar > 0 && half <= ar + 1e-3 + 1e-6 * ar)) {
                st.ok = false;
                return;
            }
            const double h = half < ar ? std::sqrt(ar * ar - half * half) : 0;
            const double side = (st.motion == 2 ? -1.0 : 1.0) * (r > 0 ? 1.0 : -1.0);
            st.cz = sa + da / 2 - side * h * db / d;
            st.cx = sb + db / 2 + side * h * da / d;
            st.r = half > ar ? half : ar;
        } else {
            st.cz = sa + (b.given('K') ? m.length(b, 'K') : 0.0);
            st.cx = sb + (b.given('I') ? m.length(b, 'I') : 0.0);
            st.r = std::hypot(sa - st.cz, sb - st.cx);
            st.ok = st.r > 0;
        }
    }

    // The contour's steps from the start point `a`, each block's motion modal from `motion`.
    std::vector<Step> evaluate(const Contour &c, const double *a, int motion) {
        std::vector<Step> steps;
        double at[3] = {a[0], a[1], a[2]};
        Block b;
        for (std::size_t k = 0; k < c.blocks.size(); k++) {
            const ContourBlock &cb = c.blocks[k];
            if (cb.motion >= 0) motion = cb.motion;
            toblock(cb, b);
            Step st;
            st.motion = motion, st.index = k;
            unsigned given, setknown;
            target(b, at, st.to, given, setknown);
            if (!given && motion <= 1) continue;
            for (int i = 0; i < 3; i++) st.from[i] = at[i];
            if (motion >= 2) arcof(b, st);
            steps.push_back(st);
            for (int i = 0; i < 3; i++) at[i] = st.to[i];
        }
        return steps;
    }

    // Cuts along the contour's steps moved by `off`, as the control runs its blocks.
    void along(const Contour &c, const std::vector<Step> &steps, const double *off, bool first = true) {
        Block b;
        for (std::size_t k = first ? 0 : 1; k < steps.size(); k++) {
            const Step &st = steps[k];
            const double to[3] = {st.to[0] + off[0], st.to[1], st.to[2] + off[2]};
            // The finishing pass compensates the tool nose as its blocks say; the roughing does not.
            if (const int comp = c.blocks[st.index].comp; comp >= 0 && !m.uncompensated) m.comp = comp;
            if (st.motion <= 1) {
                m.go(sink, st.motion == 0 ? Move::rapid : Move::feed, to, xz, 0);
            } else {
                toblock(c.blocks[st.index], b);
                const int was = m.motion;
                m.motion = st.motion;
                m.arcmove(b, sink, to, xz, 0);
                m.motion = was;
            }
        }
    }

    // Where the line level (on axis la) first meets the contour moved by off, on the other axis;
    // false when it does not.
    bool meets(const std::vector<Step> &steps, const double *off, int la, double level, double &hit) {
        const int ca = 2 - la;
        for (std::size_t k = 1; k < steps.size(); k++) {
            const Step &st = steps[k];
            const double p0 = st.from[la] + off[la], p1 = st.to[la] + off[la];
            if (st.motion <= 1 || !st.ok) {
                if ((level - p0) * (level - p1) > 0 || p0 == p1) continue;
                const double u = (level - p0) / (p1 - p0);
                hit = st.from[ca] + off[ca] + u * (st.to[ca] - st.from[ca]);
                return true;
            }
            // A circle of the arc: the level at distance h from its centre along la.
            const double c[3] = {st.cx + off[0], 0, st.cz + off[2]};
            const double h = level - c[la];
            if (std::fabs(h) > st.r) continue;
            const double w = std::sqrt(st.r * st.r - h * h);
            const double s = sweep(st);
            const double t0 = angle(st.from[2] + off[2], st.from[0] + off[0], c[2], c[0]);
            double best = 2, besthit = 0;
            for (double side : {-1.0, 1.0}) {
                double p[3];
                p[la] = level, p[ca] = c[ca] + side * w;
                double u;
                if (onarc(t0, s, angle(p[2], p[0], c[2], c[0]), u) && u < best) best = u, besthit = p[ca];
            }
            if (best <= 1 + 1e-9) {
                hit = besthit;
                return true;
            }
        }
        return false;
    }

    // A point where the line level (on axis la) crosses the contour moved by off: its step, how far
    // along it (0 to 1), and its place on the other axis.
    struct Crossing {
        std::size_t k;
        double u, at;
    };
    // Every crossing of the level with the contour's steps after the first (the approach to A'), in
    // the contour's order.
    std::vector<Crossing> crossings(const std::vector<Step> &steps, const double *off, int la, double level) {
        const int ca = 2 - la;
        std::vector<Crossing> out;
        for (std::size_t k = 1; k < steps.size(); k++) {
            const Step &st = steps[k];
            const double p0 = st.from[la] + off[la], p1 = st.to[la] + off[la];
            if (st.motion <= 1 || !st.ok) {
                // A step that ends on the level crosses there; one that starts on it crossed in the last.
                if (p0 == p1 || (level - p0) * (level - p1) > 0 || level == p0) continue;
                const double u = (level - p0) / (p1 - p0);
                out.push_back({k, u, st.from[ca] + off[ca] + u * (st.to[ca] - st.from[ca])});
                continue;
            }
            const double c[3] = {st.cx + off[0], 0, st.cz + off[2]};
            const double h = level - c[la];
            if (std::fabs(h) > st.r) continue;
            const double w = std::sqrt(st.r * st.r - h * h);
            const double sw = sweep(st);
            const double t0 = angle(st.from[2] + off[2], st.from[0] + off[0], c[2], c[0]);
            Crossing two[2];
            int n = 0;
            for (double side : {-1.0, 1.0}) {
                double p[3];
                p[la] = level, p[ca] = c[ca] + side * w;
                double u;
                if (onarc(t0, sw, angle(p[2], p[0], c[2], c[0]), u) && u > 1e-9) two[n++] = {k, u > 1 ? 1.0 : u, p[ca]};
                if (w == 0) break;
            }
            if (n == 2 && two[1].u < two[0].u) std::swap(two[0], two[1]);
            for (int i = 0; i < n; i++) out.push_back(two[i]);
        }
        return out;
    }

    // The point at fraction u of step st moved by off.
    void pointof(const Step &st, double u, const double *off, double *p) const {
        if (st.motion <= 1 || !st.ok) {
            for (int i : {0, 2}) p[i] = st.from[i] + off[i] + u * (st.to[i] - st.from[i]);
        } else {
            const double t = angle(st.from[2], st.from[0], st.cz, st.cx) + u * sweep(st);
            p[0] = st.cx + off[0] + st.r * std::sin(t), p[2] = st.cz + off[2] + st.r * std::cos(t);
        }
        p[1] = m.prog[1];
    }

    // Cuts along the contour moved by off from where the tool stands (on step `k` at fraction u0) to
    // fraction u1 of step k1: whole steps as the control cuts them, the parts of arcs as arcs.
    void follow(const std::vector<Step> &steps, const double *off, std::size_t k, double u0, std::size_t k1, double u1) {
        for (; k <= k1 && k < steps.size(); k++, u0 = 0) {
            const Step &st = steps[k];
            const double u = k == k1 ? u1 : 1;
            if (u <= u0) continue;
            double to[3];
            pointof(st, u, off, to);
            if (u == 1) to[0] = st.to[0] + off[0], to[2] = st.to[2] + off[2];
            if (st.motion <= 1 || !st.ok) {
                feed(to);
                continue;
            }
            // The arc from here: its centre from where the tool stands, as I and K.
            Block b;
            b.empty = false;
            const double scale = m.unitscale != 0 ? m.unitscale : 1;
            const float i = static_cast<float>((st.cx + off[0] - m.prog[0]) / scale), kk = static_cast<float>((st.cz + off[2] - m.prog[2]) / scale);
            b.has = 1u << ('I' - 'A') | 1u << ('K' - 'A');
            b.pointed = b.has;
            b.value['I' - 'A'] = i, b.value['K' - 'A'] = kk;
            const int was = m.motion;
            m.motion = st.motion;
            m.arcmove(b, sink, to, xz, 0);
            m.motion = was;
        }
    }

    const Contour *findcontour(long p, long q) const {
        for (int k = 0; k < LatheState::kept; k++) {
            const int i = (L.nextkept - 1 - k + 2 * LatheState::kept) % LatheState::kept;
            const Contour *c = L.contours[i].get();
            if (c && c->p == p && c->q == q && !c->blocks.empty()) return c;
        }
        return nullptr;
    }

    void begincycle() {
        m.flushcomp(sink);
        m.uncompensated = true;
    }
    void endcycle() { m.uncompensated = false; }

    // G71 (la = X) and G72 (la = Z): layers on axis la, each cut along the other axis to the contour
    // moved by the finishing allowances, a 45-degree retract, then the allowance contour itself.
    void stockremoval(int code, const Contour &c) {
        const int la = code == 71 ? 0 : 2, ca = 2 - la;
        const double a[3] = {L.at[0], L.at[1], L.at[2]};
        const std::vector<Step> steps = evaluate(c, a, m.motion);
        if (steps.empty()) return;
        const double off[3] = {L.allowx, 0, L.allowz};
        const double last[3] = {steps.back().to[0] + off[0], 0, steps.back().to[2] + off[2]};
        const double first = steps.front().to[la] + off[la];  // A' moved: where the layers end
        const double sl = sign(a[la] - first);                  // the layers step from A toward A'
        const double sc = sign(last[ca] - a[ca]);               // the cuts run from A toward B
        // The contour's first block naming both axes makes it type II: it may turn back on the layers'
        // axis (pockets). A type I contour that turns back is roughed as type I, with a notice.
        const ContourBlock &head = c.blocks.front();  // N P's own block
        const unsigned xu = 1u << 0 | 1u << 2, zw = 1u << 1 | 1u << 3;  // X or U, Z or W (ContourBlock::letters)
        const bool type2 = (head.has & xu) && (head.has & zw);
        if (!type2)
            for (std::size_t k = 1; k < steps.size(); k++)
                if ((steps[k].to[la] - steps[k].from[la]) * sl < -1e-9) {
                    L.notype1.add(m.lineno);
                    break;
                }
        if (type2) {
            pockets(c, steps, la, off, a, first, last, sl, sc);
            return;
        }
        begincycle();
        const Move in = steps.front().motion == 0 ? Move::rapid : Move::feed;
        const double d = std::fabs(L.depth), e = std::fabs(L.retract);
        if (sl != 0 && d > 0 && !(std::fabs(a[la] - first) / d < 100000)) L.toomany.add(m.lineno);
        else if (sl != 0 && d > 0) {
            for (long k = 1;; k++) {
                const double level = a[la] - sl * d * static_cast<double>(k);
                if (sl * (level - first) <= 1e-9) break;
                double hit;
                if (!meets(steps, off, la, level, hit)) hit = last[ca];
                double p[3] = {0, m.prog[1], 0};
                p[la] = level, p[ca] = a[ca];
                m.go(sink, in, p, xz, 0);
                p[ca] = hit;
                feed(p);
                p[la] = level + sl * e, p[ca] = hit - sc * e;
                rapid(p);
                p[ca] = a[ca];
                rapid(p);
            }
        }
        // The allowance contour, from the layers' side.
        along(c, steps, off);
        rapid(a);
        endcycle();
    }

    // Type II roughing: at each layer, every stretch where the contour lies past the layer (the stock
    // side, a pocket among them) is cut along the layer from where the contour comes to it to where it
    // leaves it; at that end the tool follows the contour back up to the layer before and retracts
    // there at 45 degrees. The first stretch starts at the start point's Z (X for G72) as in type I;
    // a pocket is entered from above: out to the start's level, along, down to the layer before at
    // rapid and fed in to the layer. Last the allowance contour, as in type I.
    void pockets(const Contour &c, const std::vector<Step> &steps, int la, const double *off, const double *a,
                 double first, const double *last, double sl, double sc) {
        const int ca = 2 - la;
        // The deepest the contour goes on the layers' axis: A' or a pocket's bottom.
        double deepest = first;
        for (std::size_t k = 1; k < steps.size(); k++) {
            const Step &st = steps[k];
            const double e = st.to[la] + off[la];
            if (sl * (e - deepest) < 0) deepest = e;
            if (st.motion >= 2 && st.ok) {
                const double t0 = angle(st.from[2], st.from[0], st.cz, st.cx);
                for (double dir : {-1.0, 1.0}) {
                    // The circle's extreme on la toward A'.
                    const double t = la == 0 ? dir * pi / 2 : (dir < 0 ? pi : 0.0);
                    double u;
                    const double x = (la == 0 ? st.cx : st.cz) + off[la] + st.r * (la == 0 ? dir : (dir < 0 ? -1.0 : 1.0));
                    if (onarc(t0, sweep(st), t, u) && sl * (x - deepest) < 0) deepest = x;
                }
            }
        }
        begincycle();
        const Move in = steps.front().motion == 0 ? Move::rapid : Move::feed;
        const double d = std::fabs(L.depth), e = std::fabs(L.retract);
        if (sl != 0 && d > 0 && !(std::fabs(a[la] - deepest) / d < 100000)) {
            L.toomany.add(m.lineno);
        } else if (sl != 0 && d > 0) {
            for (long k = 1;; k++) {
                const double level = a[la] - sl * d * static_cast<double>(k);
                if (sl * (level - deepest) <= 1e-9) break;
                const double before = level + sl * d;  // the layer before, or the start's level
                const std::vector<Crossing> here = crossings(steps, off, la, level), above = crossings(steps, off, la, before);
                // Crossings alternate, leaving the layer's stock side (a stretch's end) and coming back
                // to it (the next stretch's start). Where A' lies past the layer the first stretch
                // starts at the start point's Z; in a pocket deeper than A' every stretch is a pocket's.
                auto later = [](const Crossing &x, const Crossing &y) { return x.k > y.k || (x.k == y.k && x.u > y.u); };
                // A pocket's stretch from `from`, entered from above.
                auto enter = [&](double from) {
                    double q[3] = {m.prog[0], m.prog[1], m.prog[2]};
                    q[la] = a[la];
                    rapid(q);
                    q[ca] = from;
                    rapid(q);
                    q[la] = before;
                    rapid(q);
                    q[la] = level;
                    feed(q);
                };
                const bool fromstart = sl * (first - level) < 0;
                if (!fromstart && here.empty()) continue;
                double p[3] = {0, m.prog[1], 0};
                std::size_t i0 = 0;
                if (fromstart) {
                    p[la] = level, p[ca] = a[ca];
                    m.go(sink, in, p, xz, 0);
                } else {
                    enter(here[0].at);
                    i0 = 1;
                }
                bool pocket = !fromstart;  // a pocket's stretch has been cut
                std::size_t next = 0;  // the first crossing of `above` not yet passed
                for (std::size_t i = i0;; i += 2) {
                    p[0] = m.prog[0], p[2] = m.prog[2];
                    if (i >= here.size()) {  // the contour stays past the layer to its end
                        p[ca] = last[ca];
                        feed(p);
                        p[la] += sl * e, p[ca] -= sc * e;
                        rapid(p);
                        break;
                    }
                    const Crossing &x = here[i];
                    p[ca] = x.at;
                    feed(p);
                    // Up the contour to the layer before, or over a rise that comes back to this layer
                    // first, into the next stretch.
                    while (next < above.size() && !later(above[next], x)) next++;
                    const bool back = i + 1 < here.size() && (next >= above.size() || later(above[next], here[i + 1]));
                    if (back) {
                        follow(steps, off, x.k, x.u, here[i + 1].k, here[i + 1].u);
                        pocket = true;
                        continue;
                    }
                    if (next < above.size()) follow(steps, off, x.k, x.u, above[next].k, above[next].u);
                    else follow(steps, off, x.k, x.u, steps.size() - 1, 1);
                    double end[3] = {m.prog[0], m.prog[1], m.prog[2]};
                    end[la] += sl * e, end[ca] -= sc * e;
                    rapid(end);
                    if (i + 1 >= here.size()) break;
                    pocket = true;
                    enter(here[i + 1].at);
                }
                double out[3] = {m.prog[0], m.prog[1], m.prog[2]};
                if (pocket) {
                    out[la] = a[la];
                    rapid(out);
                }
                out[ca] = a[ca];
                rapid(out);
            }
        }
        along(c, steps, off);
        rapid(a);
        endcycle();
    }

    // G73: the contour repeated at offsets from the reliefs down to the finishing allowances.
    void repeating(const Contour &c) {
        const double a[3] = {L.at[0], L.at[1], L.at[2]};
        const std::vector<Step> steps = evaluate(c, a, m.motion);
        if (steps.empty()) return;
        begincycle();
        const long n = L.divisions < 1 ? 1 : L.divisions > 9999 ? 9999 : L.divisions;
        for (long k = 0; k < n; k++) {
            const double f = n > 1 ? static_cast<double>(n - 1 - k) / static_cast<double>(n - 1) : 0.0;
            const double off[3] = {L.reliefx * f + L.allowx, 0, L.reliefz * f + L.allowz};
            along(c, steps, off);
            rapid(a);
        }
        endcycle();
    }

    // G70: the contour as programmed, then back to the start point.
    void finishing(const Contour &c) {
        const double a[3] = {m.prog[0], m.prog[1], m.prog[2]};
        const std::vector<Step> steps = evaluate(c, a, m.motion);
        const double off[3] = {0, 0, 0};
        along(c, steps, off);
        rapid(a);
    }

    // G74 (pecks along Z, pa = 2) and G75 (along X, pa = 0): pecks of `peck` with a retract of
    // L.peckretract to the end on pa, at positions `shift` apart on the other axis, then back to the start.
    void pecking(int pa, const double *to, double peck, double shift) {
        const int sa = 2 - pa;
        const double a[3] = {m.prog[0], m.prog[1], m.prog[2]};
        const double dp = sign(to[pa] - a[pa]), ds = sign(to[sa] - a[sa]);
        peck = std::fabs(peck), shift = std::fabs(shift);
        const double e = std::fabs(L.peckretract);
        const double span = std::fabs(to[sa] - a[sa]), depth = std::fabs(to[pa] - a[pa]);
        const double pecks = peck > 0 ? depth / peck + 1 : 1, shifts = shift > 0 ? span / shift + 1 : 1;
        if (!(pecks * shifts <= 1e6)) {
            L.toomany.add(m.lineno);
            return;
        }
        begincycle();
        double p[3] = {a[0], a[1], a[2]};
        for (double s = 0;; s += shift) {
            const bool lastshift = shift <= 0 || s >= span - 1e-9;
            p[sa] = lastshift ? to[sa] : a[sa] + ds * s;
            p[pa] = a[pa];
            if (p[sa] != m.prog[sa]) rapid(p);
            for (double d = peck;; d += peck) {
                const bool bottom = peck <= 0 || d >= depth - 1e-9;
                p[pa] = bottom ? to[pa] : a[pa] + dp * d;
                feed(p);
                if (bottom) break;
                if (e > 0) {
                    p[pa] -= dp * e;
                    rapid(p);
                }
            }
            p[pa] = a[pa];
            rapid(p);
            if (lastshift) break;
        }
        rapid(a);
        endcycle();
    }

    // G76, the two-block form: passes at depths growing with the square root of their number, fed in
    // along the flank, the last at the thread's height, each cut from the start Z to the end.
    // The one-block form (K the height, D the first depth, A the angle, P the infeed: 1 one flank and 2
    // both flanks by turns, each pass removing as much as the first; 3 and 4 the same with every pass
    // as deep as the first) takes its finishing passes, least depth and allowance as the control's
    // settings leave them: here as the last two-block form's first block left them.
    void threading(const double *to, double height, double first, double taper, long angle = -1, long infeed = 1) {
        const double a[3] = {m.prog[0], m.prog[1], m.prog[2]};
        const double dir = sign(a[0] - to[0]);  // toward the thread's root
        const double sc = sign(to[2] - a[2]);
        height = std::fabs(height), first = std::fabs(first);
        if (dir == 0 || height <= 0) return;
        if (first <= 0 || first > height) first = height;
        const double crest = to[0] + dir * height;
        if (angle < 0 || angle > 120) angle = L.threadangle;
        const double flank = std::tan(static_cast<double>(angle) * pi / 360.0);
        const bool even = infeed == 3 || infeed == 4, zigzag = infeed == 2 || infeed == 4;
        std::vector<double> depths;
        const double rough = height - std::fabs(L.threadallow);
        for (long n = 1; n < 10000; n++) {
            double dd = even ? first * static_cast<double>(n) : first * std::sqrt(static_cast<double>(n));
            if (!depths.empty() && dd - depths.back() < std::fabs(L.threadmin)) dd = depths.back() + std::fabs(L.threadmin);
            if (dd >= rough - 1e-9) break;
            depths.push_back(dd);
        }
        if (rough > 0 && L.threadallow != 0) depths.push_back(rough);
        const long finish = L.threadfinish < 1 ? 1 : L.threadfinish > 99 ? 99 : L.threadfinish;
        for (long k = 0; k < finish; k++) depths.push_back(height);
        begincycle();
        for (std::size_t k = 0; k < depths.size(); k++) {
            const double dd = depths[k];
            // Fed in along the flank toward the start; by turns along the other flank in a zigzag.
            const double along = zigzag && k % 2 == 1 ? -1.0 : 1.0;
            const double zs = a[2] - along * sc * (dd - first) * flank;
            const double x = crest - dir * dd;
            if (zs != m.prog[2]) rapid(a[0], zs);
            rapid(x + taper, zs);
            feed(x, to[2]);
            rapid(a[0], to[2]);
            rapid(a);
        }
        endcycle();
    }

    // G90, G92 and G94: one pass from the start point and back to it, the taper R on the first move.
    void simplecycle(const double *to) {
        const double a[3] = {m.prog[0], m.prog[1], m.prog[2]};
        begincycle();
        if (L.cycle == 94) {
            rapid(a[0], to[2] + L.cycler);
            feed(to[0], to[2]);
            feed(to[0], a[2]);
        } else {
            rapid(to[0] + L.cycler, a[2]);
            feed(to[0], to[2]);
            if (L.cycle == 90) feed(a[0], to[2]);
            else rapid(a[0], to[2]);
        }
        rapid(a);
        endcycle();
    }

    // Keeps the contour just read for a later G70, in place of one of the same P and Q: the kept
    // contours are shared by every copy of the machine, never changed. Returns it.
    const Contour &keep() {
        auto c = std::make_shared<const Contour>(std::move(L.contour));
        L.contour = Contour{};
        int at = L.nextkept;
        for (int k = 0; k < LatheState::kept; k++)
            if (L.contours[k] && L.contours[k]->p == c->p && L.contours[k]->q == c->q) at = k;
        if (at == L.nextkept) L.nextkept = (L.nextkept + 1) % LatheState::kept;
        L.contours[at] = std::move(c);
        return *L.contours[at];
    }

    // Block b of contour c, read at `line`; false when c already holds the most it may.
    bool addblock(Contour &c, const Block &b, std::uint64_t line) {
        if (b.macro) m.notes.macros.add(line);
        int motion = -1, comp = -1;
        for (int k = 0; k < b.ng; k++) {
            if (b.gsub[k] == 0 && b.g[k] >= 0 && b.g[k] <= 3) motion = b.g[k];
            if (b.gsub[k] == 0 && b.g[k] >= 40 && b.g[k] <= 42) comp = b.g[k];
        }
        if (c.blocks.size() >= LatheState::maxblocks) {
            L.longcontour.add(line);
            c.blocks.clear();
            return false;
        }
        c.blocks.push_back(fromblock(b, motion, line));
        c.blocks.back().comp = comp;
        return true;
    }

    // The contour N c.p to N c.q found in the program's text, where its blocks do not follow the
    // cycle: before it, or after the program's end. False when it is not there (or too long).
    bool fetch(Contour &c) {
        c.blocks.clear();
        std::uint64_t line = m.lineno;
        ContourSource *source = contoursource();
        if (!source || !source->open(c.p, line)) {
            (source ? L.unfound : L.nocontour).add(m.lineno);
            return false;
        }
        Block b;
        std::string_view text;
        while (source->next(text, line)) {
            readpadded(text.data(), text.size(), b);
            if (b.empty) continue;
            if (!addblock(c, b, line)) return false;
            if (b.seq == c.q) return true;
        }
        c.blocks.clear();
        L.unfound.add(m.lineno);
        return false;
    }

    void runcycle(int code, const Contour &c) {
        if (code == 73) repeating(c);
        else if (code == 70) finishing(c);
        else stockremoval(code, c);
    }

    // A block while a stock removal cycle reads its contour; false when it is not one of the contour's.
    bool reading(const Block &b) {
        if (!L.reading) {
            if (b.seq != L.contour.p) {
                // Not after the cycle: the control finds N P elsewhere in the program; the cycle runs
                // before this block, which runs as it is.
                const int code = L.waiting;
                L.waiting = 0;
                if (fetch(L.contour)) runcycle(code, keep());
                return false;
            }
            L.reading = true;
        }
        if (!addblock(L.contour, b, m.lineno)) {
            L.waiting = 0, L.reading = false;
            return true;
        }
        if (b.seq == L.contour.q) {
            const int code = L.waiting;
            L.waiting = 0, L.reading = false;
            runcycle(code, keep());
        }
        return true;
    }

    // A whole number as the value rule reads it (Q of a sequence number, R of G73's divisions), saturated.
    long whole(const Block &b, char c) const {
        const double v = wholevalue(b.v(c), b.haspoint(c));
        return v >= 1e9 ? 1000000000L : v <= -1e9 ? -1000000000L : v == v ? static_cast<long>(v) : 0;
    }
    // A value of least input increments (P and Q of G74 to G76): the value rule's thousandths.
    double increments(const Block &b, char c) const { return static_cast<double>(b.v(c)) * m.unitscale; }

    void multiple(int code, const Block &b) {
        const bool axes = b.given('X') || b.given('Z') || b.given('U') || b.given('W');
        const bool pq = b.given('P') && b.given('Q');
        switch (code) {
        case 70: {
            if (!pq) return;
            const long p = b.count['P' - 'A'], q = whole(b, 'Q');
            if (const Contour *c = findcontour(p, q)) {
                finishing(*c);
                return;
            }
            // A contour no roughing cycle read: from the program's text.
            L.contour.p = p, L.contour.q = q;
            if (fetch(L.contour)) finishing(keep());
            return;
        }
        case 71: case 72: case 73:
            if (!pq) {
                // The first block: the depth or reliefs and the retract or divisions.
                if (code == 73) {
                    if (b.given('U')) L.reliefx = m.length(b, 'U');  // a radius, as the depth of G71
                    if (b.given('W')) L.reliefz = m.length(b, 'W');
                    if (b.given('R')) L.divisions = whole(b, 'R');
                } else {
                    const char d = code == 71 ? 'U' : 'W';
                    if (b.given(d)) L.depth = m.length(b, d);
                    if (b.given('R')) L.retract = m.length(b, 'R');
                }
                return;
            }
            // The second block (or the one-block form, with D the depth and I K the reliefs).
            L.allowx = b.given('U') ? m.length(b, 'U') / 2 : 0;
            L.allowz = b.given('W') ? m.length(b, 'W') : 0;
            if (b.given('D')) {
                if (code == 73) L.divisions = b.count['D' - 'A'];
                else L.depth = static_cast<double>(b.v('D')) * m.unitscale;
            }
            if (code == 73 && b.given('I')) L.reliefx = m.length(b, 'I');
            if (code == 73 && b.given('K')) L.reliefz = m.length(b, 'K');
            L.at[0] = m.prog[0], L.at[1] = m.prog[1], L.at[2] = m.prog[2];
            L.contour.p = b.count['P' - 'A'], L.contour.q = whole(b, 'Q');
            L.contour.blocks.clear();
            // A contour read before: the cycle runs on it at once.
            if (const Contour *c = findcontour(L.contour.p, L.contour.q)) {
                if (code == 73) repeating(*c);
                else stockremoval(code, *c);
                return;
            }
            L.waiting = code, L.reading = false;
            return;
        case 74: case 75: {
            if (!axes) {
                if (b.given('R')) L.peckretract = m.length(b, 'R');
                return;
            }
            double to[3];
            unsigned given, setknown;
            target(b, m.prog, to, given, setknown);
            const double pvalue = b.given('P') ? increments(b, 'P') : 0, qvalue = b.given('Q') ? increments(b, 'Q') : 0;
            // G74: Q pecks along Z, P shifts in X; G75: P pecks along X, Q shifts in Z.
            if (code == 74) pecking(2, to, qvalue, pvalue);
            else pecking(0, to, pvalue, qvalue);
            m.known |= setknown;
            return;
        }
        case 76: {
            if (!axes) {
                if (b.given('P')) {
                    const long p = b.count['P' - 'A'];
                    L.threadfinish = p / 10000, L.threadangle = p % 100;
                }
                if (b.given('Q')) L.threadmin = increments(b, 'Q');
                if (b.given('R')) L.threadallow = m.length(b, 'R');
                if (b.given('P') || b.given('Q') || b.given('R')) return;
            }
            if (b.given('K') && axes) {
                double to[3];
                unsigned given, setknown;
                target(b, m.prog, to, given, setknown);
                const long infeed = b.given('P') ? b.count['P' - 'A'] : 1;
                if (infeed < 1 || infeed > 4) {
                    L.oneblock76.add(m.lineno);
                    return;
                }
                threading(to, m.length(b, 'K'), b.given('D') ? m.length(b, 'D') : 0, b.given('I') ? m.length(b, 'I') : 0,
                          b.given('A') ? whole(b, 'A') : -1, infeed);
                return;
            }
            if (!b.given('P') || b.given('K') || b.given('D')) {
                L.oneblock76.add(m.lineno);
                return;
            }
            double to[3];
            unsigned given, setknown;
            target(b, m.prog, to, given, setknown);
            threading(to, increments(b, 'P'), b.given('Q') ? increments(b, 'Q') : 0, b.given('R') ? m.length(b, 'R') : 0);
            return;
        }
        default: return;
        }
    }

    void run(const Block &b) {
        if (!L.started) L.started = true, m.plane = 18;
        if (L.waiting && reading(b)) return;
        if (b.macro) m.notes.macros.add(m.lineno);
        if (b.given('F')) m.feed = b.v('F'), m.feedpoint = b.haspoint('F');
        if (b.given('T')) {
            m.tool = b.count['T' - 'A'];
            // T0101: tool 1 with offset 1; a T of two digits names both.
            m.compd = m.tool >= 100 ? m.tool % 100 : m.tool;
        }
        int codes[Block::maxg];
        std::uint8_t subs[Block::maxg];
        int ncommon = 0, multi = 0;
        bool dwell = false, setpos = false, axescodes = false, toolnose = false;
        for (int k = 0; k < b.ng; k++) {
            const int g = b.g[k], sub = b.gsub[k];
            switch (g * 10 + sub) {
            case 0: case 10: case 20: case 30: m.motion = g, L.cycle = 0; break;
            case 310: case 320: case 330: case 340: m.motion = 1, L.cycle = 0; break;  // skip and thread cuts
            case 40: dwell = true; break;
            case 500: setpos = b.given('X') || b.given('Z') || b.given('U') || b.given('W'); break;
            case 700: case 710: case 720: case 730: case 740: case 750: case 760: multi = g; break;
            case 900: case 920: case 940: L.cycle = g; break;
            case 960: case 970: case 980: case 990: case 220: case 230: break;
            case 100:
                if (b.given('L')) codes[ncommon] = g, subs[ncommon++] = 0, axescodes = true;
                else toolnose = true;
                break;
            case 400: case 410: case 420: m.comp = g; break;
            case 170: case 180: case 190: case 200: case 210:
            case 540: case 550: case 560: case 570: case 580: case 590: case 541: case 650: case 660: case 661: case 670:
                codes[ncommon] = g, subs[ncommon++] = static_cast<std::uint8_t>(sub);
                break;
            case 270: case 280: case 300: case 530:
                codes[ncommon] = g, subs[ncommon++] = static_cast<std::uint8_t>(sub), axescodes = true;
                break;
            default: m.notes.skip(g, sub, m.lineno); break;
            }
        }
        if (b.nm && (b.hasm(30) || b.hasm(2))) m.flushcomp(sink);
        if (toolnose) {
            setnose(b);
            return;
        }
        if (ncommon) {
            common(b, codes, subs, ncommon, axescodes);
            if (axescodes) return;
        }
        if (setpos) {
            const int g = 92;
            const std::uint8_t s = 0;
            common(b, &g, &s, 1, true);
            return;
        }
        if (dwell) return;
        if (multi) {
            m.setframe();
            multiple(multi, b);
            return;
        }
        double to[3];
        unsigned given, setknown;
        target(b, m.prog, to, given, setknown);
        if (given) m.setframe();
        if (L.cycle) {
            if (!given) return;
            // In the blocks after the cycle's own, an end not given is the last one, the taper too.
            const bool fresh = b.hasg(L.cycle);
            if (!fresh) {
                if (!(given & xbit)) to[0] = L.cyclex;
                if (!(given & zbit)) to[2] = L.cyclez;
            }
            L.cyclex = to[0], L.cyclez = to[2];
            if (b.given('R')) L.cycler = m.length(b, 'R');
            else if (fresh) L.cycler = 0;
            simplecycle(to);
            m.known |= setknown;
            return;
        }
        if (m.comp == 40 && !given && m.cutter.active() && b.hasg(40)) {
            const double here[3] = {m.pos[0], m.pos[1], m.pos[2]};
            m.drawn(sink, Move::feed, m.fpos, here, nullptr);
            return;
        }
        if (m.motion <= 1) {
            if (given) m.go(sink, m.motion == 0 ? Move::rapid : Move::feed, to, given, setknown);
            return;
        }
        if (given || b.given('I') || b.given('K') || b.given('R')) m.arcmove(b, sink, to, given, setknown);
    }
};

ContourSource *&contoursource() {
    thread_local ContourSource *source = nullptr;
    return source;
}

void tipvector(int tip, double r, double *v) {
    // Per direction, the tip's side of the nose centre in X and in Z: 1 to 4 the corners of the square
    // about the nose (up right, up left, down left, down right), 5 to 8 the middles of its sides
    // (right, up, left, down).
    static constexpr signed char side[10][2] = {{0, 0},  {1, 1},  {1, -1}, {-1, -1}, {-1, 1},
                                                {0, 1},  {1, 0},  {0, -1}, {-1, 0},  {0, 0}};
    const double a = std::fabs(r);
    const int t = tip >= 0 && tip <= 9 ? tip : 0;
    v[0] = side[t][0] * a, v[1] = 0, v[2] = side[t][1] * a;
}

void runlathe(Machine &m, const Block &b, PathSink &sink) {
    LatheRun r{m, m.lathe, sink};
    r.run(b);
}

std::string lathenotices(const Machine &m) {
    const LatheState &L = m.lathe;
    return noticeline(L.nocontour, "turning cycles whose contour blocks (P to Q) do not follow them, not drawn") +
           noticeline(L.unfound, "turning cycles whose contour blocks (P to Q) are nowhere in the program, not drawn") +
           noticeline(L.longcontour, "turning cycle contours over 256 blocks, not drawn") +
           noticeline(L.notype1, "stock removal contours that turn back (type II), roughed as type I") +
           noticeline(L.oneblock76, "G76 threading cycles of neither form (P Q R, or K D A P) not drawn") +
           noticeline(L.toomany, "turning cycles of over a million moves (a depth of cut far too small) not drawn");
}
