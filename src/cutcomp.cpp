#include "cutcomp.h"

#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;
// Below this an in-plane length is no motion, and two unit directions this close in their cross
// product run on in the same direction (or reverse).
constexpr double tiny = 1e-12, parallel = 1e-9;

double sideof(CompSide s) { return s == CompSide::left ? 1.0 : -1.0; }

// The angle difference d brought into (-pi, pi].
double wrap(double d) {
    while (d > pi) d -= 2 * pi;
    while (d <= -pi) d += 2 * pi;
    return d;
}

struct V2 {
    double x, y;
};
V2 operator+(V2 p, V2 q) { return {p.x + q.x, p.y + q.y}; }
V2 operator-(V2 p, V2 q) { return {p.x - q.x, p.y - q.y}; }
V2 operator*(double k, V2 p) { return {k * p.x, k * p.y}; }
double dot(V2 p, V2 q) { return p.x * q.x + p.y * q.y; }
double cross(V2 p, V2 q) { return p.x * q.y - p.y * q.x; }
double len(V2 p) { return std::sqrt(p.x * p.x + p.y * p.y); }
V2 left(V2 t) { return {-t.y, t.x}; }

// The offset path of a move near the corner point: a line through (p) along the unit (d), or a circle
// about (p) of radius rho.
struct Path {
    bool circle;
    V2 p, d;
    double rho;
};

// The nearer to c of two candidate points.
V2 nearer(V2 c, V2 u, V2 v) { return len(u - c) <= len(v - c) ? u : v; }

bool meet(const Path &p, const Path &q, V2 c, V2 &x) {
    if (!p.circle && !q.circle) {
        const double k = cross(p.d, q.d);
        if (std::fabs(k) < parallel) return false;
        x = p.p + (cross(q.p - p.p, q.d) / k) * p.d;
        return true;
    }
    if (p.circle && q.circle) {
        const V2 dc = q.p - p.p;
        const double d = len(dc);
        if (d < tiny) return false;
        const double along = (p.rho * p.rho - q.rho * q.rho + d * d) / (2 * d);
        double h2 = p.rho * p.rho - along * along;
        if (h2 < 0) {
            if (h2 < -1e-9 * p.rho * p.rho) return false;
            h2 = 0;
        }
        const double h = std::sqrt(h2);
        const V2 u = (1 / d) * dc, m = p.p + along * u;
        x = nearer(c, m + h * left(u), m - h * left(u));
        return true;
    }
    const Path &l = p.circle ? q : p, &o = p.circle ? p : q;
    const V2 w = l.p - o.p;
    const double bt = dot(w, l.d);
    double disc = bt * bt - (dot(w, w) - o.rho * o.rho);
    if (disc < 0) {
        if (disc < -1e-9 * o.rho * o.rho) return false;
        disc = 0;
    }
    const double s = std::sqrt(disc);
    x = nearer(c, l.p + (-bt + s) * l.d, l.p + (-bt - s) * l.d);
    return true;
}

}  // namespace

namespace {

// The unit direction of a move in the plane at its start or end.
V2 tangent(const CompMove &m, bool atend, int a, int b) {
    if (!m.isarc) {
        const V2 d = {m.to[a] - m.from[a], m.to[b] - m.from[b]};
        return (1 / len(d)) * d;
    }
    const double *p = atend ? m.to : m.from;
    V2 u = {p[a] - m.arc.ca, p[b] - m.arc.cb};
    u = (1 / len(u)) * u;
    return m.arc.sweep > 0 ? left(u) : V2{u.y, -u.x};
}

// The offset path of move m on side s at radius r, near the programmed point c on it; false when an
// arc's offset radius is not positive.
bool pathof(const CompMove &m, double s, double r, V2 c, int a, int b, Path &p) {
    if (!m.isarc) {
        const V2 t = tangent(m, false, a, b);
        p = {false, c + (s * r) * left(t), t, 0};
        return true;
    }
    const V2 o = {m.arc.ca, m.arc.cb};
    const double rr = len(c - o), rho = m.arc.sweep > 0 ? rr - s * r : rr + s * r;
    p = {true, o, {0, 0}, rho};
    return rho > 0;
}

}  // namespace

CutterComp::Emit CutterComp::lineof(Move kind, const double *from, const double *to, std::uint64_t line) {
    Emit e{};
    e.isarc = false, e.kind = kind, e.line = line;
    for (int k = 0; k < 3; k++) e.from[k] = from[k], e.to[k] = to[k];
    return e;
}

void CutterComp::totip(Emit &e, bool from, bool to, const double *tip) const {
    if (tip[a] == 0 && tip[b] == 0) return;
    if (e.isarc) from = to = true;
    for (const int k : {a, b}) {
        if (from) e.from[k] += tip[k];
        if (to) e.to[k] += tip[k];
    }
    if (e.isarc) {
        e.arc.ca += tip[a], e.arc.cb += tip[b];
        for (int k = 0; k < 3; k++) e.arc.from[k] = static_cast<float>(e.from[k]), e.arc.to[k] = static_cast<float>(e.to[k]);
    }
}

namespace {
CutterComp::Emit asis(const CompMove &m) {
    CutterComp::Emit e{};
    e.isarc = m.isarc, e.kind = m.kind, e.line = m.line, e.arc = m.arc;
    for (int k = 0; k < 3; k++) e.from[k] = m.from[k], e.to[k] = m.to[k];
    return e;
}
}  // namespace

int CutterComp::emitheld(const double *end, Emit *e) {
    const CompMove &h = hold;
    if (!h.isarc) {
        e[0] = lineof(h.kind, start, end, h.line);
        totip(e[0], !startup, true, h.tip);
        const double along = (end[a] - start[a]) * (h.to[a] - h.from[a]) + (end[b] - start[b]) * (h.to[b] - h.from[b]);
        if (!startup && along < 0) interference.add(h.line);
        return 1;
    }
    const V2 o = {h.arc.ca, h.arc.cb}, f = {h.from[a], h.from[b]}, t = {h.to[a], h.to[b]};
    const V2 s0 = {start[a], start[b]}, e1 = {end[a], end[b]};
    const double s = sideof(h.side), k = h.arc.sweep > 0 ? -s : s;
    const double rho0 = len(f - o) + k * h.r, rho1 = len(t - o) + k * h.r;
    const double r0 = len(s0 - o), r1 = len(e1 - o);
    if (!(rho0 > 0 && rho1 > 0 && r0 > tiny && r1 > tiny)) {
        // The offset arc turns inside out: the control stops; the straight move shows where it went.
        reversed.add(h.line);
        e[0] = lineof(h.kind, start, end, h.line);
        totip(e[0], true, true, h.tip);
        return 1;
    }
    const double ps = std::atan2(f.y - o.y, f.x - o.x), pe = std::atan2(t.y - o.y, t.x - o.x);
    const double cs = std::atan2(s0.y - o.y, s0.x - o.x), ce = std::atan2(e1.y - o.y, e1.x - o.x);
    const double sweep = h.arc.sweep + wrap(ce - pe) - wrap(cs - ps);
    if (!(sweep * h.arc.sweep > 0)) interference.add(h.line);
    // One arc of the offset path from p0 (radius q0) through sw radians to p1 (radius q1).
    auto put = [&](Emit &x, const double *p0, const double *p1, double q0, double q1, double sw) {
        x = Emit{};
        x.isarc = true, x.kind = h.kind, x.line = h.line;
        for (int i = 0; i < 3; i++) x.from[i] = p0[i], x.to[i] = p1[i];
        Arc &c = x.arc;
        c.a = a, c.b = b, c.n = n;
        c.ca = o.x, c.cb = o.y, c.r0 = q0, c.r1 = q1;
        c.ux = (p0[a] - o.x) / q0, c.uy = (p0[b] - o.y) / q0;
        c.sweep = sw;
        for (int i = 0; i < 3; i++) c.from[i] = static_cast<float>(p0[i]), c.to[i] = static_cast<float>(p1[i]);
    };
    if (std::fabs(sweep) <= 2 * pi) {
        put(e[0], start, end, r0, r1, sweep);
        totip(e[0], true, true, h.tip);
        return 1;
    }
    // A full circle whose offset ends lie past each other turns more than once: two arcs of half the
    // sweep each, as an arc is at most one turn.
    const double half = sweep / 2, at = cs + half, rm = (r0 + r1) / 2;
    double mid[3] = {(start[0] + end[0]) / 2, (start[1] + end[1]) / 2, (start[2] + end[2]) / 2};
    mid[a] = o.x + rm * std::cos(at), mid[b] = o.y + rm * std::sin(at);
    put(e[0], start, mid, r0, rm, half);
    put(e[1], mid, end, rm, r1, half);
    totip(e[0], true, true, h.tip);
    totip(e[1], true, true, h.tip);
    return 2;
}

int CutterComp::corner(const CompMove *next, Emit *e, double *after) {
    const CompMove &h = hold;
    const V2 p = {h.to[a], h.to[b]};
    const double s = sideof(h.side), r = h.r;
    const V2 t1 = tangent(h, true, a, b), n1 = left(t1);
    V2 end = p + (s * r) * n1;
    V2 pts[3];
    int np = 0;
    if (next) {
        const V2 t2 = tangent(*next, false, a, b), n2 = left(t2);
        const double s2 = sideof(next->side);
        const V2 perp2 = p + (s * r) * n2;
        const double c = cross(t1, t2), d = dot(t1, t2);
        Path p1, p2;
        V2 x;
        const bool paths = pathof(h, s, r, p, a, b, p1) && pathof(*next, s2, r, p, a, b, p2);
        if (startup) {
            end = perp2;
        } else if (s2 != s) {
            if (paths && meet(p1, p2, p, x)) end = x;
            else pts[np++] = p + (s2 * r) * n2;
        } else if (std::fabs(c) <= parallel && d > 0) {
            if (len(perp2 - end) > parallel) pts[np++] = perp2;
        } else if (std::fabs(c) > parallel && s * c > 0) {
            if (paths && meet(p1, p2, p, x)) {
                end = x;
            } else {
                interference.add(h.line);
                pts[np++] = perp2;
            }
        } else if (std::fabs(c) > parallel && d >= 0 && paths && meet(p1, p2, p, x)) {
            end = x;
        } else {
            pts[np++] = end + r * t1;
            pts[np++] = perp2 - r * t2;
            pts[np++] = perp2;
        }
    }
    double cur[3] = {h.to[0], h.to[1], h.to[2]};
    cur[a] = end.x, cur[b] = end.y;
    int k = emitheld(cur, e);
    for (int i = 0; i < np; i++) {
        if (len(pts[i] - V2{cur[a], cur[b]}) <= tiny) continue;  // a corner move of no length
        double q[3] = {cur[0], cur[1], cur[2]};
        q[a] = pts[i].x, q[b] = pts[i].y;
        e[k] = lineof(h.kind, cur, q, h.line);
        totip(e[k++], true, true, h.tip);
        for (int j = 0; j < 3; j++) cur[j] = q[j];
    }
    for (int i = 0; i < nq; i++) {
        double q[3] = {cur[0], cur[1], cur[2]};
        q[n] = queue[i].to;
        e[k] = lineof(queue[i].kind, cur, q, queue[i].line);
        totip(e[k++], true, true, h.tip);
        for (int j = 0; j < 3; j++) cur[j] = q[j];
    }
    for (int j = 0; j < 3; j++) tool[j] = after[j] = cur[j];
    held = startup = false;
    nq = 0;
    return k;
}

int CutterComp::finish(Emit *e) {
    if (!held) return 0;
    double s[3];
    return corner(nullptr, e, s);
}

int CutterComp::step(const CompMove &in, Emit *e) {
    CompMove m = in;
    if (m.r < 0) {
        m.r = -m.r;
        if (m.side != CompSide::off) m.side = m.side == CompSide::left ? CompSide::right : CompSide::left;
    }
    const bool comp = m.side != CompSide::off && m.r > 0 && std::isfinite(m.r);
    if (m.isarc && comp) {
        // An arc with an end at its centre has no direction there: the control model never makes one,
        // and it is cut as the straight move it then is.
        const double fa = m.from[a] - m.arc.ca, fb = m.from[b] - m.arc.cb, ta = m.to[a] - m.arc.ca, tb = m.to[b] - m.arc.cb;
        if (!(std::sqrt(fa * fa + fb * fb) > tiny && std::sqrt(ta * ta + tb * tb) > tiny)) m.isarc = false;
    }
    const double da = m.to[a] - m.from[a], db = m.to[b] - m.from[b];
    const bool normal = !m.isarc && !(std::sqrt(da * da + db * db) > tiny);
    int k = 0;
    if (!on) {
        if (!comp || normal) {
            e[k++] = asis(m);
            return k;
        }
        if (m.isarc) {
            arcends.add(m.line);
            e[k++] = asis(m);
            return k;
        }
        on = held = startup = true;
        hold = m;
        for (int i = 0; i < 3; i++) start[i] = m.from[i];
        nq = 0;
        return 0;
    }
    if (!comp) {  // cancel: from the vector perpendicular to the last block straight to the programmed end
        k = finish(e);
        on = false;
        if (m.isarc) {
            arcends.add(m.line);
            double at[3];
            toolat(at);
            if (at[0] != m.from[0] || at[1] != m.from[1] || at[2] != m.from[2]) {
                e[k] = lineof(m.kind, tool, m.from, m.line);
                totip(e[k++], true, false, hold.tip);
            }
            e[k++] = asis(m);
        } else {
            e[k] = lineof(m.kind, tool, m.to, m.line);
            totip(e[k++], true, false, hold.tip);
        }
        return k;
    }
    if (normal) {
        if (held && nq < queuecap) {
            queue[nq++] = {m.kind, m.to[n], m.line};
            return 0;
        }
        k = finish(e);
        double q[3] = {tool[0], tool[1], tool[2]};
        q[n] = m.to[n];
        e[k] = lineof(m.kind, tool, q, m.line);
        totip(e[k++], true, true, hold.tip);
        tool[n] = q[n];
        return k;
    }
    double s[3] = {tool[0], tool[1], tool[2]};
    if (held) k = corner(&m, e, s);
    held = true;
    startup = false;
    hold = m;
    for (int i = 0; i < 3; i++) start[i] = s[i];
    return k;
}
