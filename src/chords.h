// Arc geometry: the sweep's arctangent, the points of an arc, and the chords an arc is drawn with so
// that none strays more than a quarter pixel from it in the view in force.
#pragma once

#include "moves.h"
#include "view.h"

// The angle of (x, y) from the x axis, in [-pi, pi], as atan2 gives it, signed zeros included, to within
// a few units of 1e-15 and in a fraction of its time: every arc needs one in the scan and one in the
// pass, and the library's took a third of the time of the scan's machine. Not for infinite arguments,
// which differences of float coordinates never give.
double fastatan2(double y, double x);

// The chords an arc is drawn with in the view in force: none strays more than a quarter pixel from it.
// The inner ends, k = 1 to n - 1, lie at the turn k * step from the start, (cs, sn) the cosine and sine
// of the step, the fraction k * du of the way along for the radius and the normal axis; the last chord
// ends at the arc's end point and may be shorter than the others.
struct Chords {
    int n = 1;
    double cs = 1, sn = 0, du = 1;
};
Chords chordsof(const Arc &a, const ViewState &vs);
// How far the view stretches a unit length, at most, in the plane of axes a and b: pixels a unit.
double planestretch(const ViewState &vs, int a, int b);
// chordsof for a plane of that stretch.
Chords chordsfor(const Arc &a, double stretch);
// The greatest number of chords of one arc.
constexpr int maxchords = 1024;
