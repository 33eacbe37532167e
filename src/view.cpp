// fitview, viewkey and turn: the view model between passes. Every field is stored in single precision;
// the trigonometry, the hypotenuses and the zoom factor are evaluated in double from float operands.
#include <cmath>

#include "platform/platform.h"
#include "view.h"

namespace {
// The float overload of hypot may round otherwise than the double one, which the view is defined by.
float hypotd(float a, float b) { return static_cast<float>(std::hypot(static_cast<double>(a), static_cast<double>(b))); }
}  // namespace

void fitview(ViewState &vs, const Extents &box) {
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
    case arrowleft: pan(vs.xc, 10.0); break;
    case arrowright: pan(vs.xc, -10.0); break;
    case arrowdown: pan(vs.yc, 10.0); break;
    case arrowup: pan(vs.yc, -10.0); break;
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
    default: break;
    }
}

void viewkey(ViewState &vs, int &keypress) {
    keypress = getch();
    if (keypress == 0) {
        keypress = getch();
        // The arrows pan here and once more below, as their codes are also the letters K, M, P and H.
        switch (keypress) {
        case arrowleft: pan(vs.xc, 10.0); break;
        case arrowright: pan(vs.xc, -10.0); break;
        case arrowdown: pan(vs.yc, 10.0); break;
        case arrowup: pan(vs.yc, -10.0); break;
        default: break;
        }
    }
    applykey(vs, keypress);
}
