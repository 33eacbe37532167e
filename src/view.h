// The view model: how a point of the part program becomes a screen position, the fit of the isometric
// view to the screen and the extents, and the command keys that change the view between passes.
// Every value is stored in single precision.
#pragma once

#include <cstdint>

#include "extents.h"

// Everything that says how a point becomes a screen position. Written by fitview once, by the command
// keys between passes (applykey, viewkey, turn) and, for dh and dv alone, by projxyz for every point.
// Screen values are in pixels, column 0 at the left; "upward" components count toward the top.
struct ViewState {
    int maxh = 0, maxv = 0;     // the largest column and row of the screen (getmaxx, getmaxy)
    float resh = 0, resv = 0;   // the screen centre, maxh / 2 and maxv / 2 in whole pixels
    float reshyp = 0;           // the distance from the centre to a corner, hypot(resh, resv)
    float rescos = 0, ressin = 0;  // resh and resv over reshyp: the direction of the screen diagonal
    // The X and Y axes of the part on the screen: horizontal and upward components, in pixels. The
    // fit sets X toward the bottom-right corner and Y toward the top-right one; 7 and 9 turn both.
    float xaxisi = 0, xaxisj = 0, yaxisi = 0, yaxisj = 0;
    float xaxishyp = 0, yaxishyp = 0;  // their fixed lengths, set by the fit; a turn keeps them
    // The unit directions that projxyz uses for X and Y: horizontal and upward. The plan views (t, f, s)
    // replace them without touching the axis vectors above.
    float xaxisdh = 0, xaxisdv = 0, yaxisdh = 0, yaxisdv = 0;
    // The fitted isometric axes and directions, restored by 'i'.
    float xaxisi0 = 0, xaxisj0 = 0, yaxisi0 = 0, yaxisj0 = 0;
    float xaxisdh0 = 0, xaxisdv0 = 0, yaxisdh0 = 0, yaxisdv0 = 0;
    // The point of the part, in program units, that lands on the screen centre; the pan keys move it.
    // The 0 copies are the fitted centre, the middle of the extents box.
    float xc = 0, yc = 0, zc = 0, xc0 = 0, yc0 = 0, zc0 = 0;
    // Pixels per program unit: scf along X and Y, scfzz along Z (0 in the top view); scf0 is the fit's.
    float scf = 0, scfzz = 0, scf0 = 0;
    // The fit's working values: the box's reach from the centre across and up the screen, in program
    // units, and the scales that would make each fill half the screen.
    float dhm = 0, dvm = 0, scfx = 0, scfy = 0;
    int planview = 0;             // 0 in the isometric view, 1 in the top, front and side views
    float alpha = 0;              // the angle of the axis last turned, radians, as the turn found it
    float pi = 3.14159f;          // the program's own value of pi
    float thetastp = 0.1570795f;  // the turn of one press of 7 or 9, radians (9 degrees)
    float dh = 0, dv = 0;         // the last point projected, screen position before truncation
    Extents box;                  // the extents the fit was made to, for a fit of the view in force
    // The lathe view: the Z-X plane as the lathe's operator sees it, Z across to the right, X (a radius)
    // up, scf pixels a unit; xc and zc land on the screen centre. fitlathe sets it up, 'l' comes back to
    // it, the other view keys leave it.
    bool lathe = false;
    bool lathefit = false;        // fitlathe has fitted it: 'l' restores the fit below
    bool lathemirror = false;     // the profile's mirror image below the axis is drawn too
    float lathesign = 1;          // -1 while the mirror image is drawn: X down
    float lathescf0 = 0, lathexc0 = 0, lathezc0 = 0;
};

// The key of the lathe view.
constexpr int lathekey = 'l';

// Fits the isometric view to the screen (getmaxx, getmaxy) and the extents, with a 10 % margin.
void fitview(ViewState &vs, const Extents &box);
// After fitview: the lathe view, fitted to the box and the spindle axis (X = 0) with a 10 % margin.
// With `mirror`, the profile's mirror image below the axis is drawn too and fitted with it.
void fitlathe(ViewState &vs, const Extents &box, bool mirror = false);
// The spindle axis of the lathe view, a thin dashed line across the screen at X = 0.
void drawspindle(const ViewState &vs);
// Projects (xx, yy, zz) into vs.dh, vs.dv.
inline void projxyz(ViewState &vs, float xx, float yy, float zz) {
    if (vs.lathe) [[unlikely]] {
        vs.dh = vs.resh + (zz - vs.zc) * vs.scf;
        vs.dv = vs.resv - (xx * vs.lathesign - vs.xc) * vs.scf;
        return;
    }
    vs.dh = vs.resh + (xx - vs.xc) * vs.scf * vs.xaxisdh + (yy - vs.yc) * vs.scf * vs.yaxisdh;
    vs.dv = vs.resv - (xx - vs.xc) * vs.scf * vs.xaxisdv - (yy - vs.yc) * vs.scf * vs.yaxisdv -
            (zz - vs.zc) * vs.scfzz;
}
// The pixel of a projected position, truncated toward zero; false when it is not finite or too far out
// to be held exactly.
inline bool topixel(float v, std::int64_t &p) {
    if (!(v < 0x1p62f && v > -0x1p62f)) return false;
    p = static_cast<std::int64_t>(v);
    return true;
}
// The same for a position worked out in double precision.
inline bool topixel(double v, std::int64_t &p) {
    if (!(v < 0x1p62 && v > -0x1p62)) return false;
    p = static_cast<std::int64_t>(v);
    return true;
}

// Applies a command key (the code that viewkey read) to the view, including the turns.
void applykey(ViewState &vs, int key);
// Reads one command key into keypress (two codes for an extended key) and applies it.
void viewkey(ViewState &vs, int &keypress);
// The same for a key whose first code is already read: `first`, and for an extended key (first 0) its
// second code `second`, or -1 to read it.
void viewcode(ViewState &vs, int first, int second, int &keypress);
// Turns both horizontal axes about the vertical one by s radians.
void turn(ViewState &vs, double s);

// Navigation that follows the pointer. Screen positions are in pixels, as dh and dv are.
struct PointerAction;
// Moves the picture by (dh, dv) pixels, right and down: every point of the part lands that much
// farther on the screen. It moves the centre point (xc, yc, zc) in the plane of the screen.
void movepicture(ViewState &vs, double dh, double dv);
// Zooms by k about the screen position (h, v): the point shown there stays where it is.
void zoomabout(ViewState &vs, double k, double h, double v);
// Fits the view in force, its directions kept (plan, isometric or turned), to the screen and the box
// given, with a 10 % margin: the box's middle goes to the screen centre.
void fitshown(ViewState &vs, float x0, float x1, float y0, float y1, float z0, float z1);
// Applies a pointer action: the fit to the extents first, if asked, then the move of the screen.
void applypointer(ViewState &vs, const PointerAction &a);
