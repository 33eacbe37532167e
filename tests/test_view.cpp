// The fit, the projection, the view commands and the turns, on the numbers of known screens.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "lib/fixture.h"

namespace {

// A box of X 0 to 100, Y 0 to 50, Z -10 to 5 fitted to 640 x 480.
ViewState example() { return fitted(640, 480, 0, 100, 0, 50, -10, 5); }

// Equal to the digits printed, which may be rounded or cut off: within one unit of the last one.
void printed(double got, const char *want) {
    double w = std::atof(want);
    const char *dot = std::strchr(want, '.');
    int decimals = dot ? static_cast<int>(std::strlen(dot + 1)) : 0;
    EXPECT_LT(std::fabs(got - w), std::pow(10.0, -decimals)) << got << " is not " << want;
}

TEST(Fit, Box100x50x15On640x480) {
    ViewState vs = example();
    EXPECT_EQ(vs.resh, 319);
    EXPECT_EQ(vs.resv, 239);
    printed(vs.reshyp, "398.6000");
    printed(vs.rescos, "0.8003010");
    printed(vs.ressin, "0.5995985");
    printed(vs.xaxisdh, "0.8003010");
    printed(vs.xaxisdv, "-0.5995985");
    printed(vs.yaxisdh, "0.8003010");
    printed(vs.yaxisdv, "0.5995985");
    EXPECT_EQ(vs.xc, 50);
    EXPECT_EQ(vs.yc, 25);
    EXPECT_EQ(vs.zc, -2.5f);
    printed(vs.dhm, "60.02257");
    printed(vs.dvm, "52.46989");
    printed(vs.scfx, "5.314667");
    printed(vs.scfy, "4.554993");
    printed(vs.scf, "4.099494");
    EXPECT_EQ(vs.scf0, vs.scf);
    EXPECT_EQ(vs.scfzz, vs.scf);

    struct {
        float x, y, z;
        const char *dh, *dv;
        Pixel pixel;
    } points[] = {
        {100, 0, -10, "401.0207", "454.1000", {401, 454}},
        {0, 50, 5, "236.9793", "23.9000", {236, 23}},
        {0, 0, -10, "72.93783", "208.2949", {72, 208}},
        {50, 25, -2.5f, "319", "239", {319, 239}},
    };
    for (auto &p : points) {
        ViewState v = vs;
        projxyz(v, p.x, p.y, p.z);
        printed(v.dh, p.dh);
        printed(v.dv, p.dv);
        EXPECT_EQ(pixelof(vs, p.x, p.y, p.z), p.pixel);
    }
}

TEST(Fit, EdgeCases) {
    ViewState point = fitted(640, 480, 5, 5, 5, 5, 5, 5);
    EXPECT_EQ(point.dhm, 0);
    EXPECT_EQ(point.scfx, 319);
    EXPECT_EQ(point.scfy, 239);
    printed(point.scf, "215.1");
    EXPECT_EQ(pixelof(point, 5, 5, 5), (Pixel{319, 239}));

    ViewState flat = fitted(640, 480, 0, 100, 0, 0, 0, 0);
    printed(flat.scfx, "7.972001");
    printed(flat.scfy, "7.972001");
    printed(flat.scf, "7.174800");
    EXPECT_EQ(pixelof(flat, 0, 0, 0), (Pixel{31, 23}));
    EXPECT_EQ(pixelof(flat, 100, 0, 0), (Pixel{606, 454}));

    // Inverted extents (which the scan no longer leaves) go through the formulas unchanged.
    ViewState inverted = fitted(640, 480, 999, -999, 999, -999, 999, -999);
    printed(inverted.dhm, "-1599.001");
    printed(inverted.dvm, "-2196.998");
    printed(inverted.scfx, "-0.1994995");
    printed(inverted.scfy, "-0.1087848");
    printed(inverted.scf, "-0.1795496");
    EXPECT_EQ(pixelof(inverted, 10, 0, 0).h, 317);
}

TEST(Fit, PixelsTruncateTowardZero) {
    struct {
        float v;
        bool ok;
        std::int64_t p;
    } cases[] = {{236.98f, true, 236}, {-3.7f, true, -3},   {-0.6f, true, 0},   {0.99f, true, 0},
                 {1e12f, true, 999999995904}, {-1e18f, true, -999999984306749440}, {1e30f, false, 0},
                 {INFINITY, false, 0}, {-INFINITY, false, 0}, {NAN, false, 0}};
    for (auto &c : cases) {
        std::int64_t p = 0;
        EXPECT_EQ(topixel(c.v, p), c.ok) << c.v;
        if (c.ok) {
            EXPECT_EQ(p, c.p) << c.v;
        }
    }
}

// ---- view commands

ViewState afterkeys(ViewState vs, std::vector<int> codes) {
    HeadlessPlatform p;
    for (int c : codes) p.press(c);
    inprogram(p, [&] {
        int keypress;
        while (!p.keys.empty()) viewkey(vs, keypress);
    });
    return vs;
}

TEST(ViewCommands, PansZoomsAndPresetsOn640x480) {
    ViewState vs = example();
    struct {
        std::vector<int> keys;
        Pixel centre;
    } pans[] = {
        {{0, 75}, {253, 189}},  // Left arrow: two steps
        {{'K'}, {286, 214}},
        {{0, 80}, {253, 288}},  // Down arrow
        {{'z'}, {319, 279}},
    };
    for (auto &p : pans) EXPECT_EQ(pixelof(afterkeys(vs, p.keys), 50, 25, -2.5f), p.centre);

    ViewState in = afterkeys(vs, {'+'});
    printed(in.scf, "5.329342");
    EXPECT_EQ(afterkeys(vs, {'+', '-'}).scf, vs.scf);

    struct {
        int key;
        Pixel a, b;  // of (100, 50, 5) and (0, 0, -10)
    } presets[] = {
        {'t', {523, 136}, {114, 341}},
        {'f', {523, 208}, {114, 269}},
        {'s', {421, 208}, {216, 269}},
    };
    for (auto &p : presets) {
        ViewState v = afterkeys(vs, {'x', '+', p.key});  // a preset drops the pan and zoom before it
        EXPECT_EQ(pixelof(v, 100, 50, 5), p.a) << char(p.key);
        EXPECT_EQ(pixelof(v, 0, 0, -10), p.b) << char(p.key);
        EXPECT_EQ(v.planview, 1);
    }

    ViewState top = afterkeys(vs, {'t', '+', '-', '+'});
    EXPECT_EQ(top.scfzz, 0);
    ViewState flat = afterkeys(fitted(640, 480, 0, 100, 0, 0, 0, 0), {'t'});
    EXPECT_EQ(pixelof(flat, 0, 0, 0).h, -39);
    EXPECT_EQ(pixelof(flat, 100, 0, 0).h, 677);
}

bool same(const ViewState &a, const ViewState &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ViewCommands, DispatchTable) {
    const ViewState start = example();
    const ViewState base = afterkeys(start, {'x', '+'});  // panned and zoomed, so presets show
    auto with = [&](auto change) {
        ViewState v = base;
        change(v);
        return v;
    };
    auto panx = [&](float d) { return with([&](ViewState &v) { v.xc = static_cast<float>(v.xc + d); }); };
    auto pany = [&](float d) { return with([&](ViewState &v) { v.yc = static_cast<float>(v.yc + d); }); };
    auto panz = [&](float d) { return with([&](ViewState &v) { v.zc = static_cast<float>(v.zc + d); }); };
    auto preset = [&](int key) { return afterkeys(start, {key}); };
    ViewState zoomout = with([](ViewState &v) {
        v.scf = static_cast<float>(v.scf / 1.3);
        v.scfzz = static_cast<float>(v.scfzz / 1.3);
    });
    struct {
        const char *what;
        std::vector<int> codes;
        ViewState want;
    } cases[] = {
        {"Left arrow pans twice", {0, 75}, with([](ViewState &v) { v.xc = v.xc + 10.0f + 10.0f; })},
        {"Right arrow", {0, 77}, with([](ViewState &v) { v.xc = v.xc - 10.0f - 10.0f; })},
        {"Up arrow", {0, 72}, with([](ViewState &v) { v.yc = v.yc - 10.0f - 10.0f; })},
        {"Down arrow", {0, 80}, with([](ViewState &v) { v.yc = v.yc + 10.0f + 10.0f; })},
        {"K", {'K'}, panx(10)},
        {"M", {'M'}, panx(-10)},
        {"P", {'P'}, pany(10)},
        {"H", {'H'}, pany(-10)},
        {"k does nothing", {'k'}, base},
        {"m", {'m'}, base},
        {"p", {'p'}, base},
        {"h", {'h'}, base},
        {"x", {'x'}, panx(10)},
        {"X", {'X'}, panx(-10)},
        {"y", {'y'}, pany(10)},
        {"Y", {'Y'}, pany(-10)},
        {"z", {'z'}, panz(10)},
        {"Z", {'Z'}, panz(-10)},
        {"-", {'-'}, zoomout},
        {"Alt+X is -", {0, 45}, zoomout},
        {"Shift+F5 is X", {0, 88}, panx(-10)},
        {"i", {'i'}, start},
        {"I", {'I'}, start},
        {"PgUp is I", {0, 73}, start},
        {"t", {'t'}, preset('t')},
        {"Ctrl+Right is t", {0, 116}, preset('t')},
        {"F", {'F'}, preset('f')},
        {"Del is S", {0, 83}, preset('s')},
        {"Ctrl+Left is s", {0, 115}, preset('s')},
        {"Home is G: nothing", {0, 71}, base},
        {"F1 is ';': nothing", {0, 59}, base},
        {"Esc", {27}, base},
        {"Space", {32}, base},
        {"7 turns", {'7'}, with([](ViewState &v) { turn(v, v.thetastp); })},
        {"9 turns back", {'9'}, with([](ViewState &v) { turn(v, -static_cast<double>(v.thetastp)); })},
    };
    for (auto &c : cases) {
        ViewState got = afterkeys(base, c.codes);
        // The turn's working angle is no part of the view.
        got.alpha = c.want.alpha;
        EXPECT_TRUE(same(got, c.want)) << c.what;
    }
    EXPECT_EQ(afterkeys(base, {'t', '7', '9'}).xaxisdh, 1);  // no turn in a plan view
}

// ---- turns about the vertical axis

TEST(Turn, OnePressOf7Or9From640x480Start) {
    ViewState vs = example();
    // One press from the start; '9' mirrors '7' in the horizontal.
    struct {
        int key;
        const char *yi, *yj, *ydh, *ydv, *xi, *xj, *xdh, *xdv;
    } presses[] = {
        {'7', "277.68", "285.96", "0.6967", "0.7174", "352.46", "-186.15", "0.8842", "-0.4670"},
        {'9', "352.46", "186.15", "0.8842", "0.4670", "277.68", "-285.96", "0.6967", "-0.7174"},
    };
    for (auto &p : presses) {
        SCOPED_TRACE(char(p.key));
        ViewState v = afterkeys(vs, {p.key});
        printed(v.yaxisi, p.yi);
        printed(v.yaxisj, p.yj);
        printed(v.yaxisdh, p.ydh);
        printed(v.yaxisdv, p.ydv);
        printed(v.xaxisi, p.xi);
        printed(v.xaxisj, p.xj);
        printed(v.xaxisdh, p.xdh);
        printed(v.xaxisdv, p.xdv);
    }
    printed(afterkeys(vs, {'7'}).alpha, "-0.6430");  // the X axis was found pointing right and down

    ViewState back = afterkeys(vs, {'7', '9'});
    EXPECT_NEAR(back.yaxisi, 319, 1e-3);
    EXPECT_NEAR(back.yaxisj, 239, 1e-3);
    EXPECT_NEAR(back.xaxisj, -239, 1e-3);

    ViewState round = afterkeys(vs, std::vector<int>(40, '7'));
    EXPECT_NEAR(round.yaxisi, 319, 0.05);
    EXPECT_NEAR(round.yaxisj, 239, 0.05);
    EXPECT_NE(round.yaxisi, 319.0f);  // 40 steps fall just short of a full turn

    std::vector<int> many(37, '7');
    many.push_back('+');
    many.push_back('i');
    ViewState restored = afterkeys(vs, many);
    restored.alpha = vs.alpha;
    EXPECT_TRUE(same(restored, vs));
    EXPECT_EQ(afterkeys(vs, {'7', 't', 'i'}).xaxisi, vs.xaxisi);
}

TEST(Turn, VectorsAlongTheScreenAxes) {
    struct {
        float i, j, alpha;
    } cases[] = {{398.6f, 0, 0}, {-398.6f, 0, 3.14159f}, {0, 398.6f, 1.570795f}, {0, -398.6f, 4.712385f}};
    for (auto &c : cases) {
        ViewState vs = example();
        vs.yaxisi = c.i, vs.yaxisj = c.j;
        turn(vs, 0.0);
        // The X axis is turned last, so read the Y axis's angle from its new components instead.
        EXPECT_NEAR(std::atan2(vs.yaxisj, vs.yaxisi), std::atan2(c.j, c.i), 1e-5);
        EXPECT_NEAR(std::hypot(vs.yaxisdh, vs.yaxisdv), 1, 1e-6);
        ViewState one = example();
        one.xaxisi = c.i, one.xaxisj = c.j;
        turn(one, 0.0);
        EXPECT_NEAR(one.alpha, c.alpha, 1e-6);
    }
}

TEST(ViewCommands, ZoomWithoutBoundStaysSound) {
    ViewState vs = example();
    ViewState in = afterkeys(vs, std::vector<int>(400, '+'));
    EXPECT_TRUE(std::isinf(in.scf));
    std::int64_t p;
    ViewState v = in;
    projxyz(v, 0, 0, 0);
    EXPECT_FALSE(topixel(v.dh, p) && topixel(v.dv, p));
    ViewState out = afterkeys(vs, std::vector<int>(400, '-'));
    EXPECT_LT(out.scf, 1e-40f);
    EXPECT_EQ(pixelof(out, 1000, 1000, 1000), (Pixel{319, 239}));
    EXPECT_TRUE(same(afterkeys(in, {'i'}), afterkeys(vs, {'i'})));
}

// The view model of a screen, computed here in double and stored in single precision at each step: the
// fit's hypotenuses and the turns' arctangents, cosines and sines. A float overload anywhere in the
// model drifts from this by an ulp and, after a few turns, by whole pixels.
struct DoubleModel {
    float resh, resv, reshyp, rescos, ressin;
    float xi, xj, yi, yj, xh, yh, xdh, xdv, ydh, ydv, alpha = 0;
    DoubleModel(int w, int h) {
        resh = static_cast<float>((w - 1) / 2), resv = static_cast<float>((h - 1) / 2);
        reshyp = static_cast<float>(std::sqrt(static_cast<double>(resh) * resh + static_cast<double>(resv) * resv));
        rescos = resh / reshyp, ressin = resv / reshyp;
        xi = resh, xj = -resv, yi = resh, yj = resv;
        xh = static_cast<float>(std::sqrt(static_cast<double>(xi) * xi + static_cast<double>(xj) * xj));
        yh = static_cast<float>(std::sqrt(static_cast<double>(yi) * yi + static_cast<double>(yj) * yj));
        xdh = xi / xh, xdv = xj / xh, ydh = yi / yh, ydv = yj / yh;
    }
    void axis(float &i, float &j, float h, float &dh, float &dv, double s) {
        const double pi = 3.14159f;
        const double a = std::atan(static_cast<double>(j / i));
        if (i > 0) alpha = static_cast<float>(a);
        if (i < 0) alpha = static_cast<float>(a + pi);
        if (i == 0) alpha = static_cast<float>(j > 0 ? pi / 2.0 : pi * 1.5);
        i = static_cast<float>(h * std::cos(static_cast<double>(alpha) + s));
        j = static_cast<float>(h * std::sin(static_cast<double>(alpha) + s));
        dh = i / h, dv = j / h;
    }
    void turn(double s) {
        axis(yi, yj, yh, ydh, ydv, s);
        axis(xi, xj, xh, xdh, xdv, s);
    }
};

TEST(Turn, FitAndTurnsMatchTheDoubleModelOnEveryScreen) {
    const int sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1600, 1200}, {2048, 1536}};
    const double step = 0.1570795f;
    // Presses of 7 (+1) and 9 (-1): both ways round, past a half turn and back.
    std::vector<int> presses;
    for (int k = 0; k < 23; k++) presses.push_back(1);
    for (int k = 0; k < 7; k++) presses.push_back(-1);
    for (auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz[0]) + "x" + std::to_string(sz[1]));
        DoubleModel m(sz[0], sz[1]);
        ViewState vs = fitted(sz[0], sz[1], 0, 100, 0, 50, -10, 5);
        EXPECT_EQ(vs.reshyp, m.reshyp);
        EXPECT_EQ(vs.rescos, m.rescos);
        EXPECT_EQ(vs.ressin, m.ressin);
        EXPECT_EQ(vs.xaxishyp, m.xh);
        EXPECT_EQ(vs.yaxishyp, m.yh);
        std::vector<int> keys;
        for (std::size_t n = 0; n < presses.size(); n++) {
            SCOPED_TRACE("after " + std::to_string(n + 1) + " presses");
            keys.push_back(presses[n] > 0 ? '7' : '9');
            m.turn(presses[n] > 0 ? step : -step);
            const ViewState v = afterkeys(vs, keys);
            EXPECT_EQ(v.alpha, m.alpha);
            EXPECT_EQ(v.xaxisi, m.xi);
            EXPECT_EQ(v.xaxisj, m.xj);
            EXPECT_EQ(v.yaxisi, m.yi);
            EXPECT_EQ(v.yaxisj, m.yj);
            EXPECT_EQ(v.xaxisdh, m.xdh);
            EXPECT_EQ(v.xaxisdv, m.xdv);
            EXPECT_EQ(v.yaxisdh, m.ydh);
            EXPECT_EQ(v.yaxisdv, m.ydv);
        }
    }
}

}  // namespace

namespace {

// A lathe part of radius 10 to 26 over Z -60 to 2, fitted on 640 x 480 in the lathe view.
ViewState lathepart(bool mirror = false) {
    ViewState vs = fitted(640, 480, 10, 26, 0, 0, -60, 2);
    fitlathe(vs, vs.box, mirror);
    return vs;
}

Pixel latheat(ViewState vs, float x, float z) {
    projxyz(vs, x, 0, z);
    return Pixel{static_cast<std::int64_t>(vs.dh), static_cast<std::int64_t>(vs.dv)};
}

}  // namespace

TEST(LatheView, ZAcrossXUpFittedWithTheAxis) {
    const ViewState vs = lathepart();
    // Z -60 to 2 (62 across) and X 0 to 26 (the axis in the picture): 0.9 * 319 / 31 pixels a unit
    // across, 0.9 * 239 / 13 up; the smaller holds.
    EXPECT_FLOAT_EQ(vs.scf, static_cast<float>(319.0 / 31 * 0.9));
    EXPECT_EQ(vs.zc, -29);
    EXPECT_EQ(vs.xc, 13);
    const Pixel start = latheat(vs, 26, 2), tip = latheat(vs, 26, -60), axis = latheat(vs, 0, 2);
    EXPECT_GT(start.h, tip.h) << "Z grows to the right";
    EXPECT_EQ(start.v, tip.v);
    EXPECT_GT(axis.v, start.v) << "X grows up";
    EXPECT_EQ(axis.h, start.h);
    // The mirror image is fitted too: the axis in the middle of the screen.
    const ViewState m = lathepart(true);
    EXPECT_EQ(m.xc, 0);
    EXPECT_EQ(latheat(m, 0, 0).v, 239);
}

TEST(LatheView, KeysLeaveItAndComeBack) {
    ViewState vs = lathepart();
    const ViewState fit = vs;
    applykey(vs, 't');
    EXPECT_FALSE(vs.lathe) << "the top view is the mill's top view";
    applykey(vs, 'l');
    EXPECT_TRUE(vs.lathe);
    EXPECT_EQ(latheat(vs, 26, 2), latheat(fit, 26, 2));
    // The arrows pan along Z across and X up in the lathe view.
    const Pixel before = latheat(vs, 26, 2);
    applykey(vs, 75);  // left
    EXPECT_EQ(latheat(vs, 26, 2).v, before.v);
    EXPECT_NE(latheat(vs, 26, 2).h, before.h);
    applykey(vs, 72);  // up
    EXPECT_NE(latheat(vs, 26, 2).v, before.v);
    applykey(vs, 'i');
    EXPECT_FALSE(vs.lathe);
    // Without a lathe fit, 'l' is no view.
    ViewState mill = fitted(640, 480, 10, 26, 0, 0, -60, 2);
    applykey(mill, 'l');
    EXPECT_FALSE(mill.lathe);
}
