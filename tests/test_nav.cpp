// Navigation that follows the pointer: a drag moves every point by the drag, a zoom keeps the point
// under the pointer, the fit brings the whole extents box on the screen in the view in force; and a
// pointer action reaches the view as a command key, also when it stops a pass.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include "lib/fixture.h"
#include "platform/cmdline.h"

namespace {

struct Box {
    const char *name;
    float x0, x1, y0, y1, z0, z1;
};
// A part in millimetres, one in inches (an arrow's 20 units are far off its screen), one in
// thousandths, and a flat one.
constexpr Box boxes[] = {
    {"mm", 0, 100, 0, 50, -10, 5},
    {"inch", -0.5f, 3.5f, 0, 2.25f, -0.25f, 0},
    {"thousandths", -10000, 80000, 0, 60000, -3000, 10000},
    {"flat", 10, 110, -20, 20, 0, 0},
};

// Views as the keys make them: fitted, turned, plan, zoomed and panned.
struct View {
    const char *name;
    const char *keys;
};
constexpr View views[] = {
    {"isometric", ""},      {"turned 27", "777"},  {"turned -63", "9999999"}, {"turned 180", "77777777777777777777"},
    {"top", "t"},           {"front", "f"},        {"side", "s"},             {"zoomed", "+++"},
    {"zoomed out", "--"},   {"turned zoomed", "77++"},
    {"top zoomed", "t++++"},
};

ViewState viewof(const Box &b, const View &v, int w = 640, int h = 480) {
    ViewState vs = fitted(w, h, b.x0, b.x1, b.y0, b.y1, b.z0, b.z1);
    for (const char *k = v.keys; *k; ++k) applykey(vs, *k);
    return vs;
}

struct Point {
    float x, y, z;
};
std::vector<Point> corners(const Box &b) {
    std::vector<Point> c;
    for (float x : {b.x0, b.x1})
        for (float y : {b.y0, b.y1})
            for (float z : {b.z0, b.z1}) c.push_back({x, y, z});
    c.push_back({(b.x0 + b.x1) / 2, b.y0, (b.z0 + b.z1) / 2});
    return c;
}

struct Screenpos {
    double h, v;
};
Screenpos at(ViewState vs, const Point &p) {
    projxyz(vs, p.x, p.y, p.z);
    return {vs.dh, vs.dv};
}

// How far a screen position can be off for the centre point's single precision alone.
double slack(const ViewState &vs) {
    const double c = std::max({std::fabs(vs.xc), std::fabs(vs.yc), std::fabs(vs.zc), 1.0f});
    return 1e-3 + 8 * c * 0x1p-24 * std::max(vs.scf, vs.scfzz);
}

std::string where(const Box &b, const View &v) { return std::string(b.name) + ", " + v.name; }

TEST(PointerDrag, EveryPointMovesByTheDrag) {
    const Screenpos drags[] = {{37, 0}, {0, -25}, {-13.5, 44}, {1, 1}, {500, -300}};
    for (const Box &b : boxes)
        for (const View &v : views)
            for (const Screenpos &d : drags) {
                ViewState vs = viewof(b, v);
                ViewState moved = vs;
                movepicture(moved, d.h, d.v);
                // The view's shape stays: directions, scales, plan or not.
                EXPECT_EQ(moved.scf, vs.scf);
                EXPECT_EQ(moved.scfzz, vs.scfzz);
                EXPECT_EQ(moved.xaxisdh, vs.xaxisdh);
                EXPECT_EQ(moved.yaxisdv, vs.yaxisdv);
                for (const Point &p : corners(b)) {
                    Screenpos was = at(vs, p), now = at(moved, p);
                    EXPECT_NEAR(now.h - was.h, d.h, slack(moved)) << where(b, v) << " drag " << d.h << "," << d.v;
                    EXPECT_NEAR(now.v - was.v, d.v, slack(moved)) << where(b, v) << " drag " << d.h << "," << d.v;
                }
            }
}

TEST(PointerDrag, DragsAddUpAndUndo) {
    for (const View &v : views) {
        ViewState vs = viewof(boxes[0], v);
        ViewState there = vs;
        for (int i = 0; i < 10; i++) movepicture(there, 7, -3);
        movepicture(there, -70, 30);
        for (const Point &p : corners(boxes[0])) {
            EXPECT_NEAR(at(there, p).h, at(vs, p).h, slack(vs)) << v.name;
            EXPECT_NEAR(at(there, p).v, at(vs, p).v, slack(vs)) << v.name;
        }
    }
}

TEST(PointerDrag, NothingMovesOnAViewWithoutScale) {
    // Zoomed out until the scale is gone (as '-' pressed without end leaves it), or handed a move that
    // is no number: the view is left as it is, never filled with infinities.
    ViewState vs = viewof(boxes[0], views[0]);
    ViewState none = vs;
    none.scf = 0, none.scfzz = 0;
    ViewState before = none;
    movepicture(none, 10, 10);
    EXPECT_EQ(none.xc, before.xc);
    EXPECT_EQ(none.yc, before.yc);
    EXPECT_EQ(none.zc, before.zc);
    ViewState nan = vs;
    movepicture(nan, NAN, 3);
    movepicture(nan, INFINITY, 3);
    EXPECT_EQ(nan.xc, vs.xc);
    EXPECT_EQ(nan.yc, vs.yc);
}

TEST(PointerZoom, ThePointUnderThePointerStays) {
    const double factors[] = {1.3, 1 / 1.3, 1.3 * 1.3 * 1.3, 0.25};
    for (const Box &b : boxes)
        for (const View &v : views)
            for (double k : factors)
                for (const Point &p : corners(b)) {
                    ViewState vs = viewof(b, v);
                    const Screenpos pointer = at(vs, p);
                    ViewState z = vs;
                    zoomabout(z, k, pointer.h, pointer.v);
                    EXPECT_EQ(z.scf, static_cast<float>(vs.scf * k)) << where(b, v);
                    const Screenpos stays = at(z, p);
                    const double tol = slack(z) + 1e-5 * (std::fabs(pointer.h) + std::fabs(pointer.v));
                    EXPECT_NEAR(stays.h, pointer.h, tol) << where(b, v) << " zoom " << k;
                    EXPECT_NEAR(stays.v, pointer.v, tol) << where(b, v) << " zoom " << k;
                    // Every other point goes k times as far from it.
                    const Point q = corners(b).front();
                    const Screenpos q0 = at(vs, q), q1 = at(z, q);
                    EXPECT_NEAR(q1.h - pointer.h, k * (q0.h - pointer.h), tol + 1e-5 * std::fabs(q0.h)) << where(b, v);
                    EXPECT_NEAR(q1.v - pointer.v, k * (q0.v - pointer.v), tol + 1e-5 * std::fabs(q0.v)) << where(b, v);
                }
}

TEST(PointerZoom, AboutTheCentreIsThePlusKey) {
    for (const View &v : views) {
        ViewState vs = viewof(boxes[0], v);
        ViewState plus = vs, wheel = vs;
        applykey(plus, '+');
        zoomabout(wheel, 1.3, vs.resh, vs.resv);
        EXPECT_EQ(wheel.scf, plus.scf) << v.name;
        EXPECT_EQ(wheel.scfzz, plus.scfzz) << v.name;
        EXPECT_EQ(wheel.xc, plus.xc) << v.name;
        EXPECT_EQ(wheel.yc, plus.yc) << v.name;
        EXPECT_EQ(wheel.zc, plus.zc) << v.name;
    }
}

// Whether every corner of the box is on the screen, and the box fills the screen to the margin
// across or down.
void expectfitted(const ViewState &vs, const Box &b, const std::string &what) {
    double reachh = 0, reachv = 0;
    for (const Point &p : corners(b)) {
        Screenpos s = at(vs, p);
        EXPECT_GE(s.h, 0) << what;
        EXPECT_LT(s.h, vs.maxh + 1) << what;
        EXPECT_GE(s.v, 0) << what;
        EXPECT_LT(s.v, vs.maxv + 1) << what;
        reachh = std::max(reachh, std::fabs(s.h - vs.resh));
        reachv = std::max(reachv, std::fabs(s.v - vs.resv));
    }
    EXPECT_TRUE(reachh > 0.89 * vs.resh || reachv > 0.89 * vs.resv) << what << ": reaches " << reachh << ", " << reachv;
    EXPECT_LE(reachh, 0.9001 * vs.resh) << what;
    EXPECT_LE(reachv, 0.9001 * vs.resv) << what;
}

TEST(PointerFit, TheWholeBoxComesOnTheScreenInTheViewInForce) {
    // Turns, plan views and zooms as the keys make them, then lost: zoomed in far and panned away.
    const char *lose[] = {"", "++++++++", "XXXXXyyy", "------"};
    for (const Box &b : boxes)
        for (const View &v : views)
            for (const char *l : lose) {
                ViewState vs = viewof(b, v);
                for (const char *k = l; *k; ++k) applykey(vs, *k);
                movepicture(vs, 900, -700);
                ViewState fit = vs;
                fitshown(fit, b.x0, b.x1, b.y0, b.y1, b.z0, b.z1);
                expectfitted(fit, b, where(b, v) + " after '" + l + "'");
                // The view in force is kept: its directions and whether it is a plan view.
                EXPECT_EQ(fit.xaxisdh, vs.xaxisdh);
                EXPECT_EQ(fit.xaxisdv, vs.xaxisdv);
                EXPECT_EQ(fit.yaxisdh, vs.yaxisdh);
                EXPECT_EQ(fit.yaxisdv, vs.yaxisdv);
                EXPECT_EQ(fit.planview, vs.planview);
                EXPECT_EQ(fit.scfzz == 0, vs.scfzz == 0);
            }
}

TEST(PointerFit, OnOtherScreens) {
    const int sizes[][2] = {{800, 600}, {1024, 768}, {320, 240}, {100, 400}};
    for (auto &s : sizes)
        for (const View &v : views) {
            ViewState vs = viewof(boxes[2], v, s[0], s[1]);
            fitshown(vs, boxes[2].x0, boxes[2].x1, boxes[2].y0, boxes[2].y1, boxes[2].z0, boxes[2].z1);
            expectfitted(vs, boxes[2], std::string(v.name) + " on " + std::to_string(s[0]));
        }
}

TEST(PointerFit, APointOrNoBoxKeepsTheScale) {
    ViewState vs = viewof(boxes[0], views[7]);
    ViewState point = vs;
    fitshown(point, 5, 5, 6, 6, 7, 7);
    EXPECT_EQ(point.scf, vs.scf);
    EXPECT_EQ(point.xc, 5);
    EXPECT_EQ(point.yc, 6);
    EXPECT_EQ(point.zc, 7);
    // Inverted or unbounded extents are no box to fit.
    ViewState none = vs;
    fitshown(none, 10, -10, 0, 1, 0, 1);
    fitshown(none, 0, INFINITY, 0, 1, 0, 1);
    fitshown(none, NAN, 1, 0, 1, 0, 1);
    EXPECT_EQ(none.scf, vs.scf);
    EXPECT_EQ(none.xc, vs.xc);
    // The widest box single precision holds is a box like any other.
    const Box huge{"huge", -3e38f, 3e38f, -1e38f, 2e38f, 0, 1};
    ViewState wide = vs;
    fitshown(wide, huge.x0, huge.x1, huge.y0, huge.y1, huge.z0, huge.z1);
    expectfitted(wide, huge, "huge");
}

TEST(PointerFit, RecoversAViewZoomedOutToNothing) {
    ViewState vs = viewof(boxes[0], views[1]);
    for (int i = 0; i < 500; i++) applykey(vs, '-');
    ASSERT_LT(vs.scf, 1e-44f);  // as small as single precision goes
    fitshown(vs, boxes[0].x0, boxes[0].x1, boxes[0].y0, boxes[0].y1, boxes[0].z0, boxes[0].z1);
    expectfitted(vs, boxes[0], "zoomed out to nothing");
}

TEST(PointerAction, FitFirstThenTheScreenMap) {
    const Box &b = boxes[0];
    ViewState vs = viewof(b, views[2]);  // the fit keeps the box it was made to
    applykey(vs, '+');
    PointerAction a;
    a.fit = true;
    a.scale = 1.3;
    a.dh = 100 * (1 - 1.3) + 5, a.dv = 200 * (1 - 1.3) - 4;  // zoom about (100, 200), then a move
    ViewState fit = vs;
    fitshown(fit, b.x0, b.x1, b.y0, b.y1, b.z0, b.z1);
    ViewState both = vs;
    applypointer(both, a);
    for (const Point &p : corners(b)) {
        Screenpos f = at(fit, p), got = at(both, p);
        EXPECT_NEAR(got.h, 1.3 * f.h + a.dh, 1e-3);
        EXPECT_NEAR(got.v, 1.3 * f.v + a.dv, 1e-3);
    }
    // The action that changes nothing.
    ViewState same = vs;
    applypointer(same, PointerAction{});
    EXPECT_EQ(same.xc, vs.xc);
    EXPECT_EQ(same.scf, vs.scf);
}

// A platform with a pointer action that waits as the window's does: announced by every key test and
// getch until taken.
class PointingPlatform : public HeadlessPlatform {
public:
    PointerAction action;
    bool pending = false;
    bool atwait = false;  // the action comes once the program first waits for a key with none left
    int announced = 0, taken = 0;
    bool keywaiting() override {
        const bool key = HeadlessPlatform::keywaiting();
        return pending || key;
    }
    long keyfreelines() override { return pending ? 0 : HeadlessPlatform::keyfreelines(); }
    int readkey() override {
        if (atwait && keys.empty()) atwait = false, pending = true;
        if (pending) {
            // A program that never takes it would stop every pass at once for good.
            if (++announced > 50) pending = false;
            return pointerkey;
        }
        return HeadlessPlatform::readkey();
    }
    // A program caught redrawing without end is ended with a status of its own.
    int pages = 0;
    void newpage() override {
        if (++pages > 20) quit(3);
        HeadlessPlatform::newpage();
    }
    PointerAction takepointer() override {
        taken++;
        pending = false;
        return action;
    }
};

// The box of the feed moves' pixels (light green), below "End".
struct Drawn {
    int h0 = 1 << 30, v0 = 1 << 30, h1 = -1, v1 = -1;
};
Drawn drawnbox(const Screen &s) {
    Drawn d;
    for (int y = 9; y < s.height(); y++)
        for (int x = 0; x < s.width(); x++)
            if (s.pixel(x, y) == lightgreen) d.h0 = std::min(d.h0, x), d.h1 = std::max(d.h1, x), d.v0 = std::min(d.v0, y), d.v1 = std::max(d.v1, y);
    return d;
}

TEST(PointerAction, ReachesTheViewAsACommandKeyAlsoWhenItStopsAPass) {
    TempDir dir;
    const std::string part = dir.file("part.nc", "G00 X0 Y0 Z0\nG01 X40 Y0\nY30\nX0\nY0\nZ-5\n");
    ProgramRun plain = runheadless(part + "\n");
    ASSERT_TRUE(plain.frame);
    const Drawn before = drawnbox(*plain.frame);
    ASSERT_GE(before.h1, 0);

    // Waiting from the start, the action stops the first pass at its first key test; or it comes while
    // the program waits at "End".
    for (bool duringpass : {true, false}) {
        PointingPlatform p;
        p.action.dh = 30, p.action.dv = 20;
        p.pending = duringpass;
        p.atwait = !duringpass;
        ProgramRun r;
        p.input = part + "\n";
        p.onidle = [&] {
            r.frame = std::make_unique<Screen>(*p.screen);
            quit(0);
        };
        r.status = runprogram(p, [] { ::Run run; return torvi(run); });
        ASSERT_TRUE(r.frame) << duringpass;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(p.taken, 1) << duringpass;
        EXPECT_EQ(p.announced, duringpass ? 2 : 1);
        const Drawn after = drawnbox(*r.frame);
        EXPECT_NEAR(after.h0, before.h0 + 30, 1) << duringpass;
        EXPECT_NEAR(after.h1, before.h1 + 30, 1) << duringpass;
        EXPECT_NEAR(after.v0, before.v0 + 20, 1) << duringpass;
        EXPECT_NEAR(after.v1, before.v1 + 20, 1) << duringpass;
    }
}

TEST(PointerOptions, TheWindowTakesThemWithoutValues) {
    struct {
        Tool tool;
        std::vector<std::string> args;
        bool run, pointer, wait;
        const char *says;
    } cases[] = {
        {forwindow, {}, true, false, false, ""},
        {forwindow, {"--pointer", "a.nc"}, true, true, false, ""},
        {forwindow, {"--wait-for-file"}, true, false, true, ""},
        {forwindow, {"a.nc", "--wait-for-file", "--pointer"}, true, true, true, ""},
        {forwindow, {"--pointer=1"}, false, false, false, "--pointer takes no value"},
        {forwindow, {"--wait-for-file=a.nc"}, false, false, false, "--wait-for-file takes no value"},
        {forwindow, {"--wait"}, false, false, false, "unknown option --wait"},
        {forwindow, {"--help"}, false, false, false, "--wait-for-file"},
        {forsnap, {"--pointer", "a", "b"}, false, false, false, "unknown option --pointer"},
        {forsnap, {"--wait-for-file", "a", "b"}, false, false, false, "unknown option --wait-for-file"},
    };
    for (auto &c : cases) {
        CommandLine cl;
        cl.tool = c.tool;
        Parsed p = parseargs(c.args, cl);
        EXPECT_EQ(p.run, c.run) << c.args.size() << " " << p.text;
        if (p.run) {
            EXPECT_EQ(cl.pointer, c.pointer);
            EXPECT_EQ(cl.waitforfile, c.wait);
        } else {
            EXPECT_NE(p.text.find(c.says), std::string::npos) << p.text;
        }
    }
}

}  // namespace
