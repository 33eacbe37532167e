// Arc geometry: the sweep's arctangent, the points of an arc, and the chord steps within a quarter
// pixel, from a table by the arc's radius on the screen.
#include "chords.h"

#include <array>
#include <bit>
#include <cmath>

namespace {

// atan(k / 32) for k = 0 to 32: fastatan2 starts from the one nearest its argument.
const auto atan32 = [] {
    std::array<double, 33> t{};
    for (int k = 0; k <= 32; k++) t[static_cast<std::size_t>(k)] = std::atan(k / 32.0);
    return t;
}();

}  // namespace

double fastatan2(double y, double x) {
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

void Arc::at(double u, double p[3]) const {
    const double t = u * sweep, r = r0 + u * (r1 - r0), c = std::cos(t), s = std::sin(t);
    p[a] = ca + r * (ux * c - uy * s);
    p[b] = cb + r * (ux * s + uy * c);
    p[n] = from[n] + u * (static_cast<double>(to[n]) - from[n]);
}


double planestretch(const ViewState &vs, int a, int b) {
    // The screen images of a unit step along each axis: horizontal and downward pixels.
    const double s = vs.scf;
    if (vs.lathe) return s;  // Z across and X up at one scale: no plane is stretched more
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
