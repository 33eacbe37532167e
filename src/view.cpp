// fitview, viewkey and turn: the view model between passes. Every field is stored in single precision;
// the trigonometry, the hypotenuses and the zoom factor are evaluated in double from float operands.
#include <algorithm>
#include <cmath>

#include "moves.h"
#include "platform/platform.h"
#include "view.h"

namespace {
// The float overload of hypot may round otherwise than the double one, which the view is defined by.
float hypotd(float a, float b) { return static_cast<float>(std::hypot(static_cast<double>(a), static_cast<double>(b))); }
}  // namespace

void fitview(ViewState &vs, const Extents &box) {
    vs.box = box;
    const float xvmin = box.xvmin, xvmax = box.xvmax, yvmin = box.yvmin, yvmax = box.yvmax, zvmin = box.zvmin,
                zvmax = box.zvmax;
    vs.maxh = getmaxx();
    vs.maxv = getmaxy();
    vs.resh = static_cast<float>(vs.maxh / 2);
    vs.resv = static_cast<float>(vs.maxv / 2);
    vs.reshyp = hypotd(vs.resh, vs.resv);
    vs.rescos = vs.resh / vs.reshyp;
    vs.ressin = vs.resv / vs.reshyp;

    // X runs from the top-left toward the bottom-right corner, Y from the bottom-left toward the top-right.
    vs.xaxisi = vs.resh;
    vs.xaxisj = static_cast<float>(-1.0 * vs.resv);
    vs.yaxisi = vs.resh;
    vs.yaxisj = vs.resv;
    vs.xaxishyp = hypotd(vs.xaxisi, vs.xaxisj);
    vs.yaxishyp = hypotd(vs.yaxisi, vs.yaxisj);
    vs.xaxisdh = vs.xaxisi / vs.xaxishyp;
    vs.xaxisdv = vs.xaxisj / vs.xaxishyp;
    vs.yaxisdh = vs.yaxisi / vs.yaxishyp;
    vs.yaxisdv = vs.yaxisj / vs.yaxishyp;
    vs.xaxisdh0 = vs.xaxisdh, vs.xaxisdv0 = vs.xaxisdv, vs.yaxisdh0 = vs.yaxisdh, vs.yaxisdv0 = vs.yaxisdv;
    vs.xaxisi0 = vs.xaxisi, vs.xaxisj0 = vs.xaxisj, vs.yaxisi0 = vs.yaxisi, vs.yaxisj0 = vs.yaxisj;

    // Summed in double so that extents near the float limit cannot overflow; halving is exact either way.
    vs.xc = static_cast<float>((static_cast<double>(xvmin) + xvmax) / 2.0);
    vs.yc = static_cast<float>((static_cast<double>(yvmin) + yvmax) / 2.0);
    vs.zc = static_cast<float>((static_cast<double>(zvmin) + zvmax) / 2.0);
    vs.xc0 = vs.xc, vs.yc0 = vs.yc, vs.zc0 = vs.zc;

    // The farthest corners of the extents box from the centre, horizontally and vertically.
    vs.dhm = (xvmax - vs.xc) * vs.rescos + (yvmax - vs.yc) * vs.rescos;
    vs.dvm = (xvmax - vs.xc) * vs.ressin - (yvmin - vs.yc) * vs.ressin - (zvmin - vs.zc);
    vs.scfx = vs.dhm == 0 ? vs.resh : vs.resh / vs.dhm;
    vs.scfy = vs.dvm == 0 ? vs.resv : vs.resv / vs.dvm;
    vs.scf = vs.scfx < vs.scfy ? vs.scfx : vs.scfy;
    vs.scf = static_cast<float>(vs.scf * 0.9);  // a 10 % margin
    vs.scf0 = vs.scf;
    vs.scfzz = vs.scf;
}

namespace {

// The lathe view fitted to Z from z0 to z1 across and X from x0 to x1 up: the middle to the centre.
void fitlatheto(ViewState &vs, double x0, double x1, double z0, double z1) {
    if (!(x1 >= x0 && z1 >= z0 && std::isfinite(x1 - x0) && std::isfinite(z1 - z0))) return;
    const double across = (z1 - z0) / 2, up = (x1 - x0) / 2;
    double m = INFINITY;
    if (across > 0) m = vs.resh / across;
    if (up > 0) m = std::min(m, vs.resv / up);
    if (!std::isfinite(m)) m = 1;
    const float s = static_cast<float>(m * 0.9);
    if (s > 0 && std::isfinite(s)) vs.scf = s, vs.scfzz = s;
    vs.xc = static_cast<float>((x0 + x1) / 2);
    vs.zc = static_cast<float>((z0 + z1) / 2);
    vs.yc = 0;
}

}  // namespace

void fitlathe(ViewState &vs, const Extents &box, bool mirror) {
    // The spindle axis is part of the picture: the profile is seen against it.
    double x0 = std::min(0.0, static_cast<double>(box.xvmin)), x1 = std::max(0.0, static_cast<double>(box.xvmax));
    if (mirror) x1 = std::max(-x0, x1), x0 = -x1;
    fitlatheto(vs, x0, x1, box.zvmin, box.zvmax);
    vs.lathemirror = mirror;
    vs.lathe = vs.lathefit = true;
    vs.planview = 1;
    vs.lathescf0 = vs.scf, vs.lathexc0 = vs.xc, vs.lathezc0 = vs.zc;
}

void drawspindle(const ViewState &vs) {
    if (!vs.lathe) return;
    const double v = vs.resv + static_cast<double>(vs.xc) * vs.scf;
    if (!(v >= 0 && v <= vs.maxv)) return;
    const std::int64_t row = static_cast<std::int64_t>(v);
    setcolor(darkgray);
    for (std::int64_t h = 0; h <= vs.maxh; h += 8) {
        moveto(h, row);
        lineto(std::min<std::int64_t>(h + 3, vs.maxh), row);
    }
}

namespace {

// The arrow keys' second codes, which are also the letters K, M, P and H.
constexpr int arrowleft = 75, arrowright = 77, arrowdown = 80, arrowup = 72;

// The angle of an axis vector, found from its components; a vector of length 0 keeps the last angle.
// The quotient is single precision like every field, the arctangent double: the float overload of atan
// rounds differently and moves whole pixels after a turn.
void angleof(ViewState &vs, float i, float j) {
    auto arctan = [&] { return std::atan(static_cast<double>(j / i)); };
    if (i > 0 && j >= 0) vs.alpha = static_cast<float>(arctan());
    if (i < 0 && j >= 0) vs.alpha = static_cast<float>(arctan() + vs.pi);
    if (i < 0 && j < 0) vs.alpha = static_cast<float>(arctan() + vs.pi);
    if (i > 0 && j < 0) vs.alpha = static_cast<float>(arctan());  // negative, no full turn added
    if (i == 0 && j > 0) vs.alpha = static_cast<float>(vs.pi / 2.0);
    if (i == 0 && j < 0) vs.alpha = static_cast<float>(vs.pi * 1.5);
}

void turnaxis(ViewState &vs, float &i, float &j, float h, float &unith, float &unitv, double s) {
    angleof(vs, i, j);
    // Rebuilt from the fixed length, so that no number of turns shrinks or grows the axis.
    i = static_cast<float>(h * std::cos(vs.alpha + s));
    j = static_cast<float>(h * std::sin(vs.alpha + s));
    unith = i / h;
    unitv = j / h;
}

void preset(ViewState &vs, float xdh, float xdv, float ydh, float ydv, float scfzz) {
    vs.lathe = false;
    vs.xaxisdh = xdh, vs.xaxisdv = xdv, vs.yaxisdh = ydh, vs.yaxisdv = ydv;
    vs.scf = vs.scf0;
    vs.scfzz = scfzz;
    vs.xc = vs.xc0, vs.yc = vs.yc0, vs.zc = vs.zc0;
    vs.planview = 1;
}

void pan(float &c, double step) { c = static_cast<float>(c + step); }

}  // namespace

void turn(ViewState &vs, double s) {
    turnaxis(vs, vs.yaxisi, vs.yaxisj, vs.yaxishyp, vs.yaxisdh, vs.yaxisdv, s);
    turnaxis(vs, vs.xaxisi, vs.xaxisj, vs.xaxishyp, vs.xaxisdh, vs.xaxisdv, s);
}

void applykey(ViewState &vs, int key) {
    switch (key) {
    case arrowleft: pan(vs.lathe ? vs.zc : vs.xc, 10.0); break;
    case arrowright: pan(vs.lathe ? vs.zc : vs.xc, -10.0); break;
    case arrowdown: pan(vs.lathe ? vs.xc : vs.yc, 10.0); break;
    case arrowup: pan(vs.lathe ? vs.xc : vs.yc, -10.0); break;
    case 'x': pan(vs.xc, 10.0); break;
    case 'X': pan(vs.xc, -10.0); break;
    case 'y': pan(vs.yc, 10.0); break;
    case 'Y': pan(vs.yc, -10.0); break;
    case 'z': pan(vs.zc, 10.0); break;
    case 'Z': pan(vs.zc, -10.0); break;
    case '+':
        vs.scf = static_cast<float>(vs.scf * 1.3);
        vs.scfzz = static_cast<float>(vs.scfzz * 1.3);
        break;
    case '-':
        vs.scf = static_cast<float>(vs.scf / 1.3);
        vs.scfzz = static_cast<float>(vs.scfzz / 1.3);
        break;
    case 'i':
    case 'I':
        vs.xaxisdh = vs.xaxisdh0, vs.xaxisdv = vs.xaxisdv0, vs.yaxisdh = vs.yaxisdh0, vs.yaxisdv = vs.yaxisdv0;
        vs.scf = vs.scf0, vs.scfzz = vs.scf0;
        vs.xc = vs.xc0, vs.yc = vs.yc0, vs.zc = vs.zc0;
        vs.xaxisi = vs.xaxisi0, vs.xaxisj = vs.xaxisj0, vs.yaxisi = vs.yaxisi0, vs.yaxisj = vs.yaxisj0;
        vs.planview = 0;
        vs.lathe = false;
        break;
    case lathekey:
    case 'L':
        if (!vs.lathefit) break;
        vs.lathe = true, vs.planview = 1;
        vs.scf = vs.scfzz = vs.lathescf0, vs.xc = vs.lathexc0, vs.zc = vs.lathezc0;
        break;
    case 't':
    case 'T': preset(vs, 1, 0, 0, 1, 0); break;
    case 'f':
    case 'F': preset(vs, 1, 0, 0, 0, vs.scf0); break;
    case 's':
    case 'S': preset(vs, 0, 0, 1, 0, vs.scf0); break;
    case '7':
        if (vs.planview == 0) turn(vs, vs.thetastp);
        break;
    case '9':
        if (vs.planview == 0) turn(vs, -static_cast<double>(vs.thetastp));
        break;
    case pointerkey: applypointer(vs, pointeraction()); break;
    default: break;
    }
}

void viewkey(ViewState &vs, int &keypress) { viewcode(vs, getch(), -1, keypress); }

void viewcode(ViewState &vs, int first, int second, int &keypress) {
    keypress = first;
    if (keypress == 0) {
        keypress = second >= 0 ? second : getch();
        // The arrows pan here and once more below, as their codes are also the letters K, M, P and H.
        switch (keypress) {
        case arrowleft: pan(vs.lathe ? vs.zc : vs.xc, 10.0); break;
        case arrowright: pan(vs.lathe ? vs.zc : vs.xc, -10.0); break;
        case arrowdown: pan(vs.lathe ? vs.xc : vs.yc, 10.0); break;
        case arrowup: pan(vs.lathe ? vs.xc : vs.yc, -10.0); break;
        default: break;
        }
    }
    applykey(vs, keypress);
}

namespace {

// Every screen position S goes to k * S + (th, tv): the scales grow by k and the picture moves by
// what is left over once the scales have grown about the screen centre.
void mapscreen(ViewState &vs, double k, double th, double tv) {
    if (!(k > 0 && std::isfinite(k) && std::isfinite(th) && std::isfinite(tv))) return;
    if (k != 1) {
        vs.scf = static_cast<float>(vs.scf * k);
        vs.scfzz = static_cast<float>(vs.scfzz * k);
    }
    movepicture(vs, (k - 1) * vs.resh + th, (k - 1) * vs.resv + tv);
}

}  // namespace

void movepicture(ViewState &vs, double dh, double dv) {
    const double s = vs.scf, sz = vs.scfzz;
    if (!(s > 0 && std::isfinite(s) && std::isfinite(sz) && std::isfinite(dh) && std::isfinite(dv))) return;
    if (dh == 0 && dv == 0) return;
    if (vs.lathe) {
        pan(vs.zc, -dh / s);
        pan(vs.xc, dv / s);
        return;
    }
    const double xh = vs.xaxisdh, xv = vs.xaxisdv, yh = vs.yaxisdh, yv = vs.yaxisdv;
    // A change (ex, ey, ez) of the centre point moves every point by -s * (xh ex + yh ey) across and by
    // s * (xv ex + yv ey) + sz ez down the screen.
    double ex = 0, ey = 0, ez = 0;
    const double det = xh * yv - yh * xv;
    if (std::fabs(det) >= 0.05) {
        // X and Y span the screen (the isometric view, turned or not, and the top view): Z stays.
        const double a = -dh / s, b = dv / s;
        ex = (a * yv - yh * b) / det;
        ey = (xh * b - xv * a) / det;
    } else {
        // A side-on view: the smallest change of the three that gives the move.
        const double r1[3] = {-s * xh, -s * yh, 0}, r2[3] = {s * xv, s * yv, sz};
        const double g11 = r1[0] * r1[0] + r1[1] * r1[1];
        const double g12 = r1[0] * r2[0] + r1[1] * r2[1];
        const double g22 = r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2];
        const double g = g11 * g22 - g12 * g12;
        if (!(g > 0) || !std::isfinite(g)) return;
        const double w1 = (g22 * dh - g12 * dv) / g, w2 = (g11 * dv - g12 * dh) / g;
        ex = w1 * r1[0] + w2 * r2[0];
        ey = w1 * r1[1] + w2 * r2[1];
        ez = w2 * r2[2];
    }
    pan(vs.xc, ex);
    pan(vs.yc, ey);
    pan(vs.zc, ez);
}

void zoomabout(ViewState &vs, double k, double h, double v) { mapscreen(vs, k, h * (1 - k), v * (1 - k)); }

void fitshown(ViewState &vs, float x0, float x1, float y0, float y1, float z0, float z1) {
    const double ex = (static_cast<double>(x1) - x0) / 2, ey = (static_cast<double>(y1) - y0) / 2,
                 ez = (static_cast<double>(z1) - z0) / 2;
    if (!(ex >= 0 && ey >= 0 && ez >= 0 && std::isfinite(ex + ey + ez))) return;  // no box
    if (vs.lathe) {
        double a = std::min(0.0, static_cast<double>(x0)), b = std::max(0.0, static_cast<double>(x1));
        if (vs.lathemirror) b = std::max(-a, b), a = -b;
        fitlatheto(vs, a, b, z0, z1);
        return;
    }
    // Z's pixels per unit against X's and Y's: none in the top view, the same in every other (the zooms
    // scale both alike). A view zoomed out to no scale at all is told by its directions.
    const bool top = vs.scf != 0 ? vs.scfzz == 0 : vs.planview && vs.xaxisdh == 1 && vs.yaxisdv == 1;
    const double zr = top ? 0 : 1;
    // The box's reach from its middle across and down the screen, at one pixel per unit.
    const double across = std::fabs(vs.xaxisdh) * ex + std::fabs(vs.yaxisdh) * ey;
    const double down = std::fabs(vs.xaxisdv) * ex + std::fabs(vs.yaxisdv) * ey + std::fabs(zr) * ez;
    double m = INFINITY;
    if (across > 0) m = vs.resh / across;
    if (down > 0) m = std::min(m, vs.resv / down);
    if (std::isfinite(m)) {
        const float s = static_cast<float>(m * 0.9), sz = static_cast<float>(m * 0.9 * zr);
        if (s > 0 && std::isfinite(s)) vs.scf = s, vs.scfzz = sz;
    }
    vs.xc = static_cast<float>((static_cast<double>(x0) + x1) / 2.0);
    vs.yc = static_cast<float>((static_cast<double>(y0) + y1) / 2.0);
    vs.zc = static_cast<float>((static_cast<double>(z0) + z1) / 2.0);
}

void applypointer(ViewState &vs, const PointerAction &a) {
    if (a.fit) fitshown(vs, vs.box.xvmin, vs.box.xvmax, vs.box.yvmin, vs.box.yvmax, vs.box.zvmin, vs.box.zvmax);
    mapscreen(vs, a.scale, a.dh, a.dv);
}
