// Cutter radius compensation: hand-worked tool centre paths of the start-up, the corners of every kind
// (line and arc), the cancel, moves of the normal axis between contour moves, the alarms it counts, and
// the pass-through without a radius. The radius is 5 throughout, G41 keeps the tool left of the path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cutcomp.h"

namespace {

constexpr double tol = 1e-9;
const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0);
constexpr double pi = 3.141592653589793;

using P3 = std::array<double, 3>;

// One move that came out: its kind ('R' rapid, 'L' feed, 'A' arc), its ends, its line; an arc's centre,
// end radii and sweep.
struct Seg {
    char kind;
    P3 from, to;
    std::uint64_t line;
    double cx = 0, cy = 0, r0 = 0, r1 = 0, sweep = 0;
};

struct Recorder {
    std::vector<Seg> segs;
    void line(Move kind, const double *from, const double *to, std::uint64_t line) {
        segs.push_back({kind == Move::rapid ? 'R' : 'L', {from[0], from[1], from[2]}, {to[0], to[1], to[2]}, line});
    }
    void arc(const Arc &a, std::uint64_t line) {
        // The ends from the centre, in double: the Arc's own ends are floats.
        const double t0 = std::atan2(a.uy, a.ux), t1 = t0 + a.sweep;
        Seg s{'A', {}, {}, line, a.ca, a.cb, a.r0, a.r1, a.sweep};
        s.from[a.a] = a.ca + a.r0 * a.ux, s.from[a.b] = a.cb + a.r0 * a.uy, s.from[a.n] = a.from[a.n];
        s.to[a.a] = a.ca + a.r1 * std::cos(t1), s.to[a.b] = a.cb + a.r1 * std::sin(t1), s.to[a.n] = a.to[a.n];
        segs.push_back(s);
    }
};
static_assert(std::is_trivially_copyable_v<CutterComp>);

// A straight move; the line numbers are given by the order of the moves (run below).
CompMove L(P3 f, P3 t, CompSide side = CompSide::left, double r = 5, Move kind = Move::feed) {
    CompMove m;
    m.kind = kind, m.side = side, m.r = r;
    for (int k = 0; k < 3; k++) m.from[k] = f[k], m.to[k] = t[k];
    return m;
}
// An arc in the XY plane about (cx, cy), made as the control model makes one from I and J.
CompMove A(P3 f, P3 t, double cx, double cy, bool cw, CompSide side = CompSide::left, double r = 5) {
    CompMove m = L(f, t, side, r);
    m.isarc = true;
    Arc &a = m.arc;
    a.ca = cx, a.cb = cy;
    a.r0 = std::hypot(f[0] - cx, f[1] - cy), a.r1 = std::hypot(t[0] - cx, t[1] - cy);
    a.ux = (f[0] - cx) / a.r0, a.uy = (f[1] - cy) / a.r0;
    double s = std::atan2(a.ux * (t[1] - cy) - a.uy * (t[0] - cx), a.ux * (t[0] - cx) + a.uy * (t[1] - cy));
    const bool full = f[0] == t[0] && f[1] == t[1];
    if (cw) s = full ? -2 * pi : s >= 0 ? s - 2 * pi : s;
    else s = full ? 2 * pi : s <= 0 ? s + 2 * pi : s;
    a.sweep = s;
    for (int k = 0; k < 3; k++) a.from[k] = float(f[k]), a.to[k] = float(t[k]);
    return m;
}

// Pushes the moves with line numbers 1, 2, ... and flushes at the end.
Recorder run(std::vector<CompMove> moves, CutterComp *engine = nullptr, bool flush = true) {
    CutterComp own, &c = engine ? *engine : own;
    Recorder r;
    for (std::size_t i = 0; i < moves.size(); i++) {
        moves[i].line = i + 1;
        c.push(moves[i], r);
    }
    if (flush) c.flush(r);
    return r;
}

// What a move must be: its kind, its end, its line; for an arc its centre, radius (both ends) and sweep.
struct Want {
    char kind;
    P3 to;
    std::uint64_t line;
    double cx = 0, cy = 0, r = 0, sweep = 0;
};

std::string show(const Seg &s) {
    char b[512];
    std::snprintf(b, sizeof b, "%c line %llu (%.12g,%.12g,%.12g)>(%.12g,%.12g,%.12g) c(%.12g,%.12g) r%.12g/%.12g s%.12g",
                  s.kind, (unsigned long long)s.line, s.from[0], s.from[1], s.from[2], s.to[0], s.to[1], s.to[2], s.cx,
                  s.cy, s.r0, s.r1, s.sweep);
    return b;
}

// The moves against what they must be, and the path unbroken from `start` on.
void expect(const Recorder &r, P3 start, const std::vector<Want> &want) {
    std::string all;
    for (const auto &s : r.segs) all += show(s) + "\n";
    SCOPED_TRACE(all);
    ASSERT_EQ(r.segs.size(), want.size());
    P3 at = start;
    for (std::size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("move " + std::to_string(i));
        const Seg &s = r.segs[i];
        const Want &w = want[i];
        EXPECT_EQ(s.kind, w.kind);
        EXPECT_EQ(s.line, w.line);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(s.from[k], at[k], tol) << "the path breaks before it";
            EXPECT_NEAR(s.to[k], w.to[k], tol);
        }
        if (w.kind == 'A' && s.kind == 'A') {
            EXPECT_NEAR(s.cx, w.cx, tol);
            EXPECT_NEAR(s.cy, w.cy, tol);
            EXPECT_NEAR(s.r0, w.r, tol);
            EXPECT_NEAR(s.r1, w.r, tol);
            EXPECT_NEAR(s.sweep, w.sweep, tol);
        }
        at = s.to;
    }
}

// The 40 x 40 square (0,0)-(40,40) cut clockwise: approached from (0,-20) along its left side, left
// along its bottom side to (-20,0).
std::vector<CompMove> square(CompSide side) {
    return {L({0, -20, 0}, {0, 0, 0}, side), L({0, 0, 0}, {0, 40, 0}, side),  L({0, 40, 0}, {40, 40, 0}, side),
            L({40, 40, 0}, {40, 0, 0}, side), L({40, 0, 0}, {0, 0, 0}, side), L({0, 0, 0}, {-20, 0, 0}, CompSide::off)};
}

TEST(CutterComp, SquareOutsideAndInside) {
    struct Case {
        const char *what;
        CompSide side;
        std::vector<Want> want;
    } cases[] = {
        // G41 on a clockwise path keeps the tool outside: the 50 x 50 square (-5,-5)-(45,45).
        // Start-up (type A): the block ends with the vector perpendicular to the next block at its start,
        // left of +Y: (-5, 0). Each corner is outer at 90 degrees: the intersection of the offset sides.
        // The block before the cancel ends perpendicular to itself, left of -X: (0, -5); the cancel runs
        // from there to the programmed end.
        {"G41",
         CompSide::left,
         {{'L', {-5, 0, 0}, 1},
          {'L', {-5, 45, 0}, 2},
          {'L', {45, 45, 0}, 3},
          {'L', {45, -5, 0}, 4},
          {'L', {0, -5, 0}, 5},
          {'L', {-20, 0, 0}, 6}}},
        // G42: the tool inside, the 30 x 30 square (5,5)-(35,35); every corner inner, the intersection.
        // Start-up to right of +Y (5, 0); the last block ends right of -X at (0, 5).
        {"G42",
         CompSide::right,
         {{'L', {5, 0, 0}, 1},
          {'L', {5, 35, 0}, 2},
          {'L', {35, 35, 0}, 3},
          {'L', {35, 5, 0}, 4},
          {'L', {0, 5, 0}, 5},
          {'L', {-20, 0, 0}, 6}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CutterComp comp;
        expect(run(square(c.side), &comp), {0, -20, 0}, c.want);
        EXPECT_FALSE(comp.active());
        EXPECT_EQ(comp.interference.n, 0u);
    }
}

// A rapid start-up and a rapid cancel stay rapid moves, and the corner moves of a block are of its kind.
TEST(CutterComp, MovesKeepTheirKind) {
    auto m = square(CompSide::left);
    m[0].kind = m[5].kind = Move::rapid;
    auto r = run(m);
    ASSERT_EQ(r.segs.size(), 6u);
    EXPECT_EQ(r.segs[0].kind, 'R');
    for (int i = 1; i < 5; i++) EXPECT_EQ(r.segs[i].kind, 'L');
    EXPECT_EQ(r.segs[5].kind, 'R');
}

// A negative radius swaps the sides, as on the control: G41 with -5 cuts what G42 with 5 does.
TEST(CutterComp, NegativeRadiusSwapsTheSides) {
    auto moves = square(CompSide::left);
    for (auto &m : moves) m.r = -m.r;
    auto a = run(moves), b = run(square(CompSide::right));
    ASSERT_EQ(a.segs.size(), b.segs.size());
    for (std::size_t i = 0; i < a.segs.size(); i++) EXPECT_EQ(show(a.segs[i]), show(b.segs[i]));
}

// Line to line corners at (0,0): a start-up from (-20,-10) up to (-20,0), the block along +X to (0,0),
// the second block in direction t2 with G41 r 5, then the end (flush): the second block ends
// perpendicular to itself. Start-up to (-20, 5), left of the first block.
TEST(CutterComp, LineLineCorners) {
    struct Case {
        const char *what;
        P3 end2;
        std::vector<Want> corner;  // the first block and its corner moves
        P3 last;                   // where the second block ends
    } cases[] = {
        // Offsets y = 5 and x = -5 meet at (-5, 5).
        {"inner 90", {0, 20, 0}, {{'L', {-5, 5, 0}, 2}}, {-5, 20, 0}},
        // Turning left 45 degrees: y = 5 meets the offset of the diagonal at x = 5 - 5 sqrt 2 (5 tan 22.5
        // before the corner); the diagonal ends 5 left of (10, 10), at (10 - 5/sqrt2, 10 + 5/sqrt2).
        {"inner 135", {10, 10, 0}, {{'L', {5 - 5 * r2, 5, 0}, 2}}, {10 - 5 / r2, 10 + 5 / r2, 0}},
        // Outer at exactly 90 degrees: the intersection (5, 5).
        {"outer 90", {0, -20, 0}, {{'L', {5, 5, 0}, 2}}, {5, -20, 0}},
        // Outer at 135 degrees (turning right 45): the intersection 5 tan 22.5 past the corner.
        {"outer 135", {10, -10, 0}, {{'L', {5 * r2 - 5, 5, 0}, 2}}, {10 + 5 / r2, -10 + 5 / r2, 0}},
        // Outer at 60 degrees (turning right 120, t2 = (-1/2, -sqrt3/2), left normal n2 = (sqrt3/2, -1/2)):
        // the block ends perpendicular at (0, 5), runs on 5 along +X to (5, 5), over to 5 back from the
        // next block's perpendicular vector, 5 n2 - 5 t2 = (5 sqrt3/2 + 5/2, 5 sqrt3/2 - 5/2), and to that
        // vector (5 sqrt3/2, -5/2): three extra moves of the first block.
        {"outer 60",
         {-10, -10 * r3, 0},
         {{'L', {0, 5, 0}, 2},
          {'L', {5, 5, 0}, 2},
          {'L', {5 * r3 / 2 + 2.5, 5 * r3 / 2 - 2.5, 0}, 2},
          {'L', {5 * r3 / 2, -2.5, 0}, 2}},
         {-10 + 5 * r3 / 2, -10 * r3 - 2.5, 0}},
        // Running on in the same direction: perpendicular at the end, (0, 5).
        {"straight on", {20, 0, 0}, {{'L', {0, 5, 0}, 2}}, {20, 5, 0}},
        // Turning back on itself: the acute rule around the end, (0,5) (5,5) (5,-5) (0,-5).
        {"reversal",
         {-20, 0, 0},
         {{'L', {0, 5, 0}, 2}, {'L', {5, 5, 0}, 2}, {'L', {5, -5, 0}, 2}, {'L', {0, -5, 0}, 2}},
         {-20, -5, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CutterComp comp;
        auto r = run({L({-20, -10, 0}, {-20, 0, 0}), L({-20, 0, 0}, {0, 0, 0}), L({0, 0, 0}, c.end2)}, &comp);
        std::vector<Want> want = {{'L', {-20, 5, 0}, 1}};
        want.insert(want.end(), c.corner.begin(), c.corner.end());
        want.push_back({'L', c.last, 3});
        expect(r, {-20, -10, 0}, want);
        EXPECT_EQ(comp.interference.n, 0u);
        EXPECT_TRUE(comp.active());
        EXPECT_FALSE(comp.pending());
    }
}

TEST(CutterComp, LineArcAndArcArcCorners) {
    const double b = std::atan(5 / (10 * r2));  // where the offset line meets the offset circle, seen from (10,0)
    const double q = 5 * std::sqrt(3.5) - 5;    // the arc-arc intersection (q, q)
    struct Case {
        const char *what;
        std::vector<CompMove> moves;
        P3 start;
        std::vector<Want> want;
    } cases[] = {
        // G42: along +X to (0,0), then counter-clockwise about (10,0) down through (10,-10) to (20,0): an
        // inner corner of 90 degrees. The offset line y = -5 meets the circle of radius 15 about (10,0)
        // nearest the corner at (10 - 10 sqrt2, -5); the arc then runs to 5 right of (20,0): (25,0).
        {"line to arc, inner",
         {L({-20, -20, 0}, {-20, 0, 0}, CompSide::right), L({-20, 0, 0}, {0, 0, 0}, CompSide::right),
          A({0, 0, 0}, {20, 0, 0}, 10, 0, false, CompSide::right)},
         {-20, -20, 0},
         {{'L', {-20, -5, 0}, 1}, {'L', {10 - 10 * r2, -5, 0}, 2}, {'A', {25, 0, 0}, 3, 10, 0, 15, pi - b}}},
        // G41: clockwise about (-10,0) from (-10,10) to (0,0), then clockwise about (0,-10) to (10,-10): an
        // inner corner. Both offset circles have radius 15 and meet nearest the corner at (q, q).
        {"arc to arc, inner",
         {L({-30, 10, 0}, {-10, 10, 0}), A({-10, 10, 0}, {0, 0, 0}, -10, 0, true), A({0, 0, 0}, {10, -10, 0}, 0, -10, true)},
         {-30, 10, 0},
         {{'L', {-10, 15, 0}, 1},
          {'A', {q, q, 0}, 2, -10, 0, 15, std::atan2(q, q + 10) - pi / 2},
          {'A', {15, -10, 0}, 3, 0, -10, 15, -std::atan2(q + 10, q)}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CutterComp comp;
        expect(run(c.moves, &comp), c.start, c.want);
        EXPECT_EQ(comp.interference.n, 0u);
        EXPECT_EQ(comp.reversed.n, 0u);
    }
}

// The same two arcs with G42: the tool inside both, an outer corner of 90 degrees whose offset circles
// (radius 5 about (-10,0) and (0,-10), 10 sqrt2 apart) do not meet, so the tool goes around the corner
// as at an acute one.
TEST(CutterComp, OuterArcCornerWhosePathsDoNotMeet) {
    CutterComp comp;
    auto r = run({L({-30, 10, 0}, {-10, 10, 0}, CompSide::right), A({-10, 10, 0}, {0, 0, 0}, -10, 0, true, CompSide::right),
                  A({0, 0, 0}, {10, -10, 0}, 0, -10, true, CompSide::right)},
                 &comp);
    // Start-up to 5 right of +X at (-10,10): (-10,5). The first arc ends 5 inside at (-5,0), its end
    // tangent (0,-1): on 5 to (-5,-5); the second starts 5 inside at (0,-5), tangent (1,0): the point 5
    // back from it is (-5,-5) again, a move of no length that is left out; then (0,-5). The second arc
    // ends 5 inside (10,-10), at (5,-10).
    expect(r, {-30, 10, 0},
           {{'L', {-10, 5, 0}, 1},
            {'A', {-5, 0, 0}, 2, -10, 0, 5, -pi / 2},
            {'L', {-5, -5, 0}, 2},
            {'L', {0, -5, 0}, 2},
            {'A', {5, -10, 0}, 3, 0, -10, 5, -pi / 2}});
    EXPECT_EQ(comp.interference.n, 0u);
}

TEST(CutterComp, SlotAndCirclePocket) {
    // A slot counter-clockwise: (20,0) to (40,0), a half circle about (40,10) to (40,20), back to (0,20),
    // a half circle about (0,10) to (0,0), on to (20,0); approached up from (20,-20) and left down to it.
    // Every join is tangent: the vectors are perpendicular, and the arcs keep their sweep of pi.
    auto slot = [](CompSide s) {
        return std::vector<CompMove>{L({20, -20, 0}, {20, 0, 0}, s), L({20, 0, 0}, {40, 0, 0}, s),
                                     A({40, 0, 0}, {40, 20, 0}, 40, 10, false, s), L({40, 20, 0}, {0, 20, 0}, s),
                                     A({0, 20, 0}, {0, 0, 0}, 0, 10, false, s), L({0, 0, 0}, {20, 0, 0}, s),
                                     L({20, 0, 0}, {20, -20, 0}, CompSide::off)};
    };
    struct Case {
        const char *what;
        CompSide side;
        std::vector<Want> want;
    } cases[] = {
        {"G42 outside: radius 15, sides at y = -5 and 25",
         CompSide::right,
         {{'L', {20, -5, 0}, 1},
          {'L', {40, -5, 0}, 2},
          {'A', {40, 25, 0}, 3, 40, 10, 15, pi},
          {'L', {0, 25, 0}, 4},
          {'A', {0, -5, 0}, 5, 0, 10, 15, pi},
          {'L', {20, -5, 0}, 6},
          {'L', {20, -20, 0}, 7}}},
        {"G41 inside: radius 5, sides at y = 5 and 15",
         CompSide::left,
         {{'L', {20, 5, 0}, 1},
          {'L', {40, 5, 0}, 2},
          {'A', {40, 15, 0}, 3, 40, 10, 5, pi},
          {'L', {0, 15, 0}, 4},
          {'A', {0, 5, 0}, 5, 0, 10, 5, pi},
          {'L', {20, 5, 0}, 6},
          {'L', {20, -20, 0}, 7}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CutterComp comp;
        expect(run(slot(c.side), &comp), {20, -20, 0}, c.want);
        EXPECT_EQ(comp.interference.n, 0u);
    }
    // A circle pocket of radius 20 about the origin by one full circle, G41 from the centre: the start-up
    // ends perpendicular to the circle's start tangent (0,1), at (15,0); the circle of radius 15 all
    // round; the cancel from (15,0) back to the centre.
    CutterComp comp;
    auto r = run({L({0, 0, 0}, {20, 0, 0}), A({20, 0, 0}, {20, 0, 0}, 0, 0, false), L({20, 0, 0}, {0, 0, 0}, CompSide::off)},
                 &comp);
    expect(r, {0, 0, 0}, {{'L', {15, 0, 0}, 1}, {'A', {15, 0, 0}, 2, 0, 0, 15, 2 * pi}, {'L', {0, 0, 0}, 3}});
    // Clockwise with G42 it is the same circle, swept the other way.
    r = run({L({0, 0, 0}, {20, 0, 0}, CompSide::right), A({20, 0, 0}, {20, 0, 0}, 0, 0, true, CompSide::right),
             L({20, 0, 0}, {0, 0, 0}, CompSide::off)});
    expect(r, {0, 0, 0}, {{'L', {15, 0, 0}, 1}, {'A', {15, 0, 0}, 2, 0, 0, 15, -2 * pi}, {'L', {0, 0, 0}, 3}});
}

// A helical arc keeps its normal axis running linearly from end to end: only the plane is offset.
TEST(CutterComp, HelixCarriesTheNormalAxis) {
    auto r = run({L({0, 0, 0}, {20, 0, 0}), A({20, 0, 0}, {20, 0, -3}, 0, 0, false), L({20, 0, -3}, {0, 0, -3}, CompSide::off)});
    expect(r, {0, 0, 0}, {{'L', {15, 0, 0}, 1}, {'A', {15, 0, -3}, 2, 0, 0, 15, 2 * pi}, {'L', {0, 0, -3}, 3}});
}

TEST(CutterComp, NormalMovesBetweenContourMoves) {
    // The G41 square with a plunge to Z-5 at its top-left corner (line 3) and a retract and plunge at
    // the top-right (lines 5 and 6): the corners are made as without them, and the Z moves at the
    // compensated corner points (-5,45) and (45,45).
    std::vector<CompMove> m = {L({0, -20, 0}, {0, 0, 0}),    L({0, 0, 0}, {0, 40, 0}),     L({0, 40, 0}, {0, 40, -5}),
                               L({0, 40, -5}, {40, 40, -5}), L({40, 40, -5}, {40, 40, 2}), L({40, 40, 2}, {40, 40, -5}),
                               L({40, 40, -5}, {40, 0, -5}), L({40, 0, -5}, {0, 0, -5}),   L({0, 0, -5}, {-20, 0, -5}, CompSide::off)};
    expect(run(m), {0, -20, 0},
           {{'L', {-5, 0, 0}, 1},
            {'L', {-5, 45, 0}, 2},
            {'L', {-5, 45, -5}, 3},
            {'L', {45, 45, -5}, 4},
            {'L', {45, 45, 2}, 5},
            {'L', {45, 45, -5}, 6},
            {'L', {45, -5, -5}, 7},
            {'L', {0, -5, -5}, 8},
            {'L', {-20, 0, -5}, 9}});
    // A Z move right after the start-up block waits as well: it is made where the start-up ends.
    expect(run({L({0, -20, 0}, {0, 0, 0}), L({0, 0, 0}, {0, 0, -5}), L({0, 0, -5}, {0, 40, -5})}), {0, -20, 0},
           {{'L', {-5, 0, 0}, 1}, {'L', {-5, 0, -5}, 2}, {'L', {-5, 40, -5}, 3}});
}

// More normal-only moves than the engine reads ahead: the held block ends perpendicular to itself, the
// waiting moves come out there, and the next contour block runs from that vector to its own end.
TEST(CutterComp, FullQueueEndsTheBlockPerpendicular) {
    std::vector<CompMove> m = {L({0, -20, 0}, {0, 0, 0}), L({0, 0, 0}, {0, 40, 0})};
    const int extra = CutterComp::queuecap + 2;
    for (int i = 0; i < extra; i++) m.push_back(L({0, 40, double(-i)}, {0, 40, double(-i - 1)}));
    m.push_back(L({0, 40, double(-extra)}, {40, 40, double(-extra)}));
    m.push_back(L({40, 40, double(-extra)}, {40, 0, double(-extra)}));
    std::vector<Want> want = {{'L', {-5, 0, 0}, 1}, {'L', {-5, 40, 0}, 2}};
    for (int i = 0; i < extra; i++) want.push_back({'L', {-5, 40, double(-i - 1)}, std::uint64_t(i + 3)});
    // From (-5,40) to the corner with the next side, (45,45), and down to 5 left of (40,0).
    want.push_back({'L', {45, 45, double(-extra)}, std::uint64_t(extra + 3)});
    want.push_back({'L', {45, 0, double(-extra)}, std::uint64_t(extra + 4)});
    expect(run(m), {0, -20, 0}, want);
}

TEST(CutterComp, InterferenceAtAShortMoveBetweenInnerCorners) {
    // G41 along +X to (0,0), down a wall to (0,-10), along the groove's bottom, up to y = 0 and on along
    // +X. The walls' offsets are 5 inside each; a bottom shorter than twice the radius has its
    // compensated move run backwards: the interference check, counted at the bottom's line (4).
    struct Case {
        const char *what;
        double width;
        std::uint64_t count;
    } cases[] = {{"bottom 4 of radius 5", 4, 1}, {"bottom 12", 12, 0}, {"bottom exactly 10", 10, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const double w = c.width;
        CutterComp comp;
        auto r = run({L({-20, -10, 0}, {-20, 0, 0}), L({-20, 0, 0}, {0, 0, 0}), L({0, 0, 0}, {0, -10, 0}),
                      L({0, -10, 0}, {w, -10, 0}), L({w, -10, 0}, {w, 0, 0}), L({w, 0, 0}, {30, 0, 0})},
                     &comp);
        // The bottom from (5,-5) to (w-5,-5), whatever its direction.
        expect(r, {-20, -10, 0},
               {{'L', {-20, 5, 0}, 1},
                {'L', {5, 5, 0}, 2},
                {'L', {5, -5, 0}, 3},
                {'L', {w - 5, -5, 0}, 4},
                {'L', {w - 5, 5, 0}, 5},
                {'L', {30, 5, 0}, 6}});
        EXPECT_EQ(comp.interference.n, c.count);
        if (c.count) { EXPECT_EQ(comp.interference.first, 4u); }
    }
}

TEST(CutterComp, AlarmsOfArcs) {
    // G41 inside a counter-clockwise circle of radius 3 with a tool of radius 5: the offset arc would
    // turn inside out; counted at its line, drawn as a straight move between its offset ends.
    CutterComp comp;
    auto r = run({L({0, 0, 0}, {3, 0, 0}), A({3, 0, 0}, {-3, 0, 0}, 0, 0, false), L({-3, 0, 0}, {-3, -10, 0}, CompSide::off)},
                 &comp);
    EXPECT_EQ(comp.reversed.n, 1u);
    EXPECT_EQ(comp.reversed.first, 2u);
    ASSERT_EQ(r.segs.size(), 3u);
    EXPECT_EQ(r.segs[1].kind, 'L');
    // Start-up and cancel on an arc: the control takes only G00 / G01 there. The arc comes out as
    // programmed, the start-up waits for the next straight move, the cancel runs first to the arc's start.
    CutterComp ends;
    r = run({A({0, 0, 0}, {20, 0, 0}, 10, 0, true), L({20, 0, 0}, {20, 20, 0}), A({20, 20, 0}, {0, 20, 0}, 10, 20, false, CompSide::off)},
            &ends);
    EXPECT_EQ(ends.arcends.n, 2u);
    EXPECT_EQ(ends.arcends.first, 1u);
    // The arc as is; the start-up along +Y ends perpendicular to itself at (15,20); straight to the arc's
    // start (20,20); the arc as programmed.
    expect(r, {0, 0, 0},
           {{'A', {20, 0, 0}, 1, 10, 0, 10, -pi}, {'L', {15, 20, 0}, 2}, {'L', {20, 20, 0}, 3}, {'A', {0, 20, 0}, 3, 10, 20, 10, pi}});
}

TEST(CutterComp, RadiusChangeAndSideChange) {
    // The radius changes from 5 to 2 on the second side: the corner before it is made with 5, so that
    // side runs from (-5,45) to its end made with 2: the corner with the third side at (42,42).
    auto m = square(CompSide::left);
    m[2].r = m[3].r = m[4].r = 2;
    expect(run(m), {0, -20, 0},
           {{'L', {-5, 0, 0}, 1},
            {'L', {-5, 45, 0}, 2},
            {'L', {42, 42, 0}, 3},
            {'L', {42, -2, 0}, 4},
            {'L', {0, -2, 0}, 5},
            {'L', {-20, 0, 0}, 6}});
    // G41 to G42 across a corner: the intersection of the old side's offset x = -5 and the new side's
    // y = 35.
    m = square(CompSide::left);
    m[2].side = m[3].side = m[4].side = CompSide::right;
    auto r = run(m);
    ASSERT_GE(r.segs.size(), 3u);
    EXPECT_NEAR(r.segs[1].to[0], -5, tol);
    EXPECT_NEAR(r.segs[1].to[1], 35, tol);
    EXPECT_NEAR(r.segs[2].to[0], 35, tol);
    EXPECT_NEAR(r.segs[2].to[1], 35, tol);
}

// Without a radius or a side every move comes out at once, the very values that went in.
TEST(CutterComp, PassesThroughWithoutRadius) {
    struct Case {
        const char *what;
        CompSide side;
        double r;
    } cases[] = {{"G40", CompSide::off, 5}, {"radius 0", CompSide::left, 0}, {"G42 radius 0", CompSide::right, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CompMove> m = {L({0.1, 0.2, 0.3}, {10.7, 0.2, 0.3}, c.side, c.r, Move::rapid),
                                   A({10.7, 0.2, 0.3}, {0.7, 10.2, 0.3}, 0.7, 0.2, false, c.side, c.r),
                                   L({0.7, 10.2, 0.3}, {0.7, 10.2, -2}, c.side, c.r)};
        CutterComp comp;
        Recorder r;
        for (std::size_t i = 0; i < m.size(); i++) {
            m[i].line = i + 1;
            comp.push(m[i], r);
            ASSERT_EQ(r.segs.size(), i + 1) << "a move without compensation is not held back";
        }
        EXPECT_FALSE(comp.active());
        EXPECT_EQ(r.segs[0].kind, 'R');
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(r.segs[0].from[k], m[0].from[k]);
            EXPECT_EQ(r.segs[0].to[k], m[0].to[k]);
            EXPECT_EQ(r.segs[2].to[k], m[2].to[k]);
        }
        EXPECT_EQ(std::memcmp(&r.segs[1].sweep, &m[1].arc.sweep, sizeof(double)), 0);
        EXPECT_EQ(r.segs[1].r0, m[1].arc.r0);
        EXPECT_EQ(r.segs[1].line, 2u);
    }
}

// The engine copied mid-contour (as the control model is into the chunks of the parallel pass): both
// copies go on to the same output as the engine that ran through.
TEST(CutterComp, CopyMidContourContinuesAlike) {
    std::vector<CompMove> m = {L({20, -20, 0}, {20, 0, 0}, CompSide::right),       L({20, 0, 0}, {40, 0, 0}, CompSide::right),
                               A({40, 0, 0}, {40, 20, 0}, 40, 10, false, CompSide::right), L({40, 20, 0}, {40, 20, -3}, CompSide::right),
                               L({40, 20, -3}, {0, 20, -3}, CompSide::right),      A({0, 20, -3}, {0, 0, -3}, 0, 10, false, CompSide::right),
                               L({0, 0, -3}, {20, 0, -3}, CompSide::right),        L({20, 0, -3}, {20, -20, -3}, CompSide::off)};
    for (std::size_t i = 0; i < m.size(); i++) m[i].line = i + 1;
    const Recorder whole = run(m);
    for (std::size_t cut = 1; cut < m.size(); cut++) {
        SCOPED_TRACE("copied after move " + std::to_string(cut));
        CutterComp first;
        Recorder head;
        for (std::size_t i = 0; i < cut; i++) first.push(m[i], head);
        CutterComp second = first;
        Recorder tails[2];
        CutterComp *engines[2] = {&first, &second};
        for (int e = 0; e < 2; e++) {
            for (std::size_t i = cut; i < m.size(); i++) engines[e]->push(m[i], tails[e]);
            engines[e]->flush(tails[e]);
            std::vector<Seg> all = head.segs;
            all.insert(all.end(), tails[e].segs.begin(), tails[e].segs.end());
            ASSERT_EQ(all.size(), whole.segs.size());
            for (std::size_t i = 0; i < all.size(); i++) EXPECT_EQ(show(all[i]), show(whole.segs[i]));
        }
    }
}

// Random contours of lines, arcs and normal moves on a coarse grid (so that tangent joins, reversals,
// moves of no length and side changes come up), with radii and sides changing on the way: the tool
// centre path stays one unbroken path of finite points, its lines in the order of the blocks, and it
// ends where the program does after a cancel.
TEST(CutterComp, RandomContoursStayUnbroken) {
    std::uint64_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return int((seed >> 33) % std::uint64_t(n));
    };
    const double radii[] = {0, 2, 5, 10, -3};
    const CompSide sides[] = {CompSide::off, CompSide::left, CompSide::right, CompSide::left, CompSide::right};
    for (int round = 0; round < 3000; round++) {
        std::vector<CompMove> m;
        P3 at = {0, 0, 0};
        const int count = 2 + next(30);
        for (int i = 0; i < count; i++) {
            const CompSide side = sides[next(5)];
            const double r = radii[next(5)];
            P3 to = at;
            const int what = next(6);
            if (what == 0) {
                to[2] = next(5) - 2.0;
                m.push_back(L(at, to, side, r, Move::feed));
            } else if (what == 1) {
                const double cx = at[0] + next(21) - 10, cy = at[1] + next(21) - 10;
                const double rr = std::hypot(at[0] - cx, at[1] - cy);
                if (rr < 1) continue;
                const double t = next(16) * pi / 8;
                if (next(4)) to[0] = cx + rr * std::cos(t), to[1] = cy + rr * std::sin(t);  // else a full circle
                if (next(3) == 0) to[2] = next(5) - 2.0;
                m.push_back(A(at, to, cx, cy, next(2) == 0, side, r));
            } else {
                to[0] = next(21) - 10.0, to[1] = next(21) - 10.0;
                m.push_back(L(at, to, side, r, next(4) ? Move::feed : Move::rapid));
            }
            at = to;
        }
        // The end: a cancel back to the origin.
        m.push_back(L(at, {0, 0, 0}, CompSide::off));
        CutterComp comp;
        Recorder r = run(m, &comp);
        std::string program = "round " + std::to_string(round) + ":\n";
        for (const auto &x : m) {
            char b[200];
            std::snprintf(b, sizeof b, "%s (%g,%g,%g)>(%g,%g,%g) c(%g,%g) s%g side %d r %g\n", x.isarc ? "arc" : "line",
                          x.from[0], x.from[1], x.from[2], x.to[0], x.to[1], x.to[2], x.arc.ca, x.arc.cb, x.arc.sweep,
                          int(x.side), x.r);
            program += b;
        }
        SCOPED_TRACE(program);
        ASSERT_FALSE(r.segs.empty());
        P3 pos = {m[0].from[0], m[0].from[1], m[0].from[2]};
        std::uint64_t line = 0;
        for (const auto &s : r.segs) {
            for (int k = 0; k < 3; k++) {
                ASSERT_TRUE(std::isfinite(s.to[k])) << show(s);
                ASSERT_NEAR(s.from[k], pos[k], 1e-7 * (1 + std::fabs(pos[k]))) << show(s);
            }
            ASSERT_GE(s.line, line) << show(s);
            line = s.line, pos = s.to;
        }
        for (int k = 0; k < 3; k++) EXPECT_NEAR(pos[k], 0, 1e-9);
        EXPECT_EQ(r.segs.back().line, m.size());
        EXPECT_FALSE(comp.active());
    }
}

// Another plane: G18's in-plane axes are Z and X, Y the normal one. The square of the first test in
// the ZX plane comes out the same with the coordinates moved.
TEST(CutterComp, OtherPlane) {
    auto m = square(CompSide::left);
    for (auto &x : m) {
        const P3 f = {x.from[0], x.from[1], x.from[2]}, t = {x.to[0], x.to[1], x.to[2]};
        x.from[2] = f[0], x.from[0] = f[1], x.from[1] = 0;
        x.to[2] = t[0], x.to[0] = t[1], x.to[1] = 0;
    }
    CutterComp comp;
    Recorder r;
    comp.plane(2, 0, 1, r);
    for (std::size_t i = 0; i < m.size(); i++) m[i].line = i + 1, comp.push(m[i], r);
    comp.flush(r);
    expect(r, {-20, 0, 0},
           {{'L', {0, 0, -5}, 1},
            {'L', {45, 0, -5}, 2},
            {'L', {45, 0, 45}, 3},
            {'L', {-5, 0, 45}, 4},
            {'L', {-5, 0, 0}, 5},
            {'L', {0, 0, -20}, 6}});
}

}  // namespace
