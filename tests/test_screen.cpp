// The palette framebuffer: exact lines and their clipping, viewports, 8x8 text, and PNG files.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/png.h"
#include "platform/screen.h"

namespace {

using i128 = __int128;
using std::int64_t;

constexpr int64_t big = int64_t{1} << 62;
constexpr int64_t minint = std::numeric_limits<int64_t>::min(), maxint = std::numeric_limits<int64_t>::max();

struct Pt {
    int64_t x, y;
    bool operator==(const Pt &) const = default;
};

// An inclusive box, in screen coordinates.
struct Box {
    int64_t l, t, r, b;
    bool holds(int64_t x, int64_t y) const { return x >= l && x <= r && y >= t && y <= b; }
};

i128 absval(i128 v) { return v < 0 ? -v : v; }

// The rule, evaluated alone for every major coordinate: the ideal line's minor coordinate at u, rounded
// to nearest with halves going up. In T = __int128 exact for coordinates up to 2^62 in magnitude; T =
// int64_t is only the faster arithmetic for the brute-force comparison's small ones.
template <typename T>
int64_t ideal(int64_t u0, int64_t v0, int64_t u1, int64_t v1, T u) {
    T du = static_cast<T>(u1) - u0, dv = static_cast<T>(v1) - v0;
    if (du < 0) du = -du, dv = -dv;
    const T n = (u - u0) * dv;
    T q = n / du;
    if (n % du != 0 && n < 0) q--;
    const T r = n - q * du;
    return static_cast<int64_t>(v0 + q + (2 * r >= du ? 1 : 0));
}

// The pixels the line lights on an unbounded grid, restricted to major coordinates in [ulo, uhi], then
// moved to the screen by the viewport origin (ox, oy) and cut to the clip box.
std::vector<Pt> refline(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ox, int64_t oy, Box clip,
                        int64_t ulo = minint, int64_t uhi = maxint) {
    std::vector<Pt> out;
    auto keep = [&](i128 x, i128 y) {
        if (clip.holds(static_cast<int64_t>(x + ox), static_cast<int64_t>(y + oy)))
            out.push_back({static_cast<int64_t>(x + ox), static_cast<int64_t>(y + oy)});
    };
    if (x0 == x1 && y0 == y1) {
        keep(x0, y0);
        return out;
    }
    const bool xmajor = absval(static_cast<i128>(x1) - x0) >= absval(static_cast<i128>(y1) - y0);
    const int64_t u0 = xmajor ? x0 : y0, v0 = xmajor ? y0 : x0, u1 = xmajor ? x1 : y1, v1 = xmajor ? y1 : x1;
    const bool small = std::max({absval(x0), absval(y0), absval(x1), absval(y1)}) < (int64_t{1} << 30);
    for (i128 u = std::max(std::min(u0, u1), ulo); u <= std::max(u0, u1) && u <= uhi; u++) {
        const int64_t v = small ? ideal<int64_t>(u0, v0, u1, v1, static_cast<int64_t>(u)) : ideal<i128>(u0, v0, u1, v1, u);
        if (xmajor)
            keep(u, v);
        else
            keep(v, u);
    }
    return out;
}

// The screen holds colour `c` exactly at `want` and colour `bg` everywhere else.
testing::AssertionResult holds(const Screen &s, const std::vector<Pt> &want, int c = 15, int bg = 0) {
    std::vector<std::uint8_t> expect(static_cast<std::size_t>(s.width()) * s.height(), static_cast<std::uint8_t>(bg));
    for (Pt p : want) expect[static_cast<std::size_t>(p.y * s.width() + p.x)] = static_cast<std::uint8_t>(c);
    if (std::equal(expect.begin(), expect.end(), s.pixels())) return testing::AssertionSuccess();
    std::ostringstream bad;
    int wrong = 0;
    for (int y = 0; y < s.height(); y++)
        for (int x = 0; x < s.width(); x++) {
            const int got = s.pixel(x, y), exp = expect[static_cast<std::size_t>(y) * s.width() + x];
            if (got != exp && wrong++ < 5) bad << " (" << x << "," << y << ") is " << got << " not " << exp << ";";
        }
    return testing::AssertionFailure() << wrong << " pixels wrong:" << bad.str();
}

std::string describe(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    std::ostringstream o;
    o << "(" << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ")";
    return o.str();
}

void draw(Screen &s, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    s.moveto(x0, y0);
    s.lineto(x1, y1);
}

// ---- lines

struct LineCase {
    const char *name;
    int64_t x0, y0, x1, y1;
    std::vector<Pt> want;
};

TEST(ScreenLine, LightsTheRoundedIdealLine) {
    const LineCase cases[] = {
        {"shallow falling: x 1 and 3 are halves, they go down", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"shallow rising: halves still go down", 0, 2, 4, 0, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
        {"steep: halves go right", 0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {"steep leaning left", 2, 0, 0, 4, {{2, 0}, {2, 1}, {1, 2}, {1, 3}, {0, 4}}},
        {"thirds round to nearest", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"diagonal", 3, 3, 0, 6, {{0, 6}, {1, 5}, {2, 4}, {3, 3}}},
        {"vertical", 7, 9, 7, 5, {{7, 5}, {7, 6}, {7, 7}, {7, 8}, {7, 9}}},
        {"single point", 5, 5, 5, 5, {{5, 5}}},
        {"corner pixels", 639, 479, 638, 479, {{638, 479}, {639, 479}}},
        {"cut at the left edge", 2, 1, -1, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {"cut at the top edge", -2, -2, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},
        {"point off the screen", -1, 0, -1, 0, {}},
        {"passes by the corner outside", -1, 1, 1, -1, {{0, 0}}},
        {"misses the corner outside", -2, 1, 1, -2, {}},
        {"far outside", -100000, -5, 100000, -3, {}},
    };
    for (const LineCase &c : cases) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reverse ? ", reversed" : ""));
            Screen s(640, 480);
            if (reverse)
                draw(s, c.x1, c.y1, c.x0, c.y0);
            else
                draw(s, c.x0, c.y0, c.x1, c.y1);
            EXPECT_TRUE(holds(s, c.want));
        }
    }
}

// A line and its reverse light the same pixels: both must give exactly want.
template <class Want>
void bothways(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Want &want) {
    for (bool reverse : {false, true}) {
        Screen s(640, 480);
        if (reverse)
            draw(s, x1, y1, x0, y0);
        else
            draw(s, x0, y0, x1, y1);
        EXPECT_TRUE(holds(s, want)) << (reverse ? "reversed" : "forward");
    }
}

TEST(ScreenLine, ClippedAtEveryEdgeAsTheUnboundedLine) {
    const Box screen{0, 0, 639, 479};
    const struct {
        const char *name;
        int64_t x0, y0, x1, y1;
    } cases[] = {
        {"enters over the left edge", -300, 100, 50, 170},
        {"leaves over the right edge", 600, 10, 1000, 333},
        {"enters over the top edge, steep", 20, -777, 90, 40},
        {"leaves over the bottom edge, steep", 300, 400, 250, 1234},
        {"crosses the whole screen", -1000, -37, 1700, 511},
        {"crosses two corners' edges", -5, 470, 645, -3},
        {"steep through top and bottom", 101, -1000, 99, 1500},
        {"grazes the bottom row", -1000, 478, 2000, 481},
        {"shallow, one end far", 320, 240, -99999, 239},
        {"steep, both ends far", 3, -99999, 5, 99999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto want = refline(c.x0, c.y0, c.x1, c.y1, 0, 0, screen);
        EXPECT_FALSE(want.empty());
        bothways(c.x0, c.y0, c.x1, c.y1, want);
    }
}

// Endpoints of any size: the on-screen part is exact and found without walking the rest.
TEST(ScreenLine, HugeCoordinates) {
    const int64_t third = big / 3 * 3;  // a multiple of 3 below 2^62, so the slope 1/3 is exact
    const struct {
        const char *name;
        int64_t x0, y0, x1, y1;
    } cases[] = {
        {"horizontal +-2^62", -big, 7, big, 7},
        {"vertical +-2^62", 13, big, 13, -big},
        {"diagonal +-2^62", -big, -big, big, big},
        {"anti-diagonal +-2^62", -big, big + 479, big, -big + 479},
        {"slope 1/3 through (0, 100)", -third, 100 - third / 3, third, 100 + third / 3},
        {"steep slope -1/3", 200 + third / 3, -third, 200 - third / 3, third},
        {"+-2^40 to a point on the screen", int64_t{1} << 40, -(int64_t{1} << 40), 320, 240},
        {"2^62 to a point on the screen", -big, big / 7, 100, 100},
        {"arbitrary slope", -big + 12345, -big / 3 + 999, big - 77, big / 5 - 4321},
        {"just below the screen", -big, 480, big, 481},
    };
    const Box screen{0, 0, 639, 479};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool xmajor = absval(static_cast<i128>(c.x1) - c.x0) >= absval(static_cast<i128>(c.y1) - c.y0);
        const auto want = refline(c.x0, c.y0, c.x1, c.y1, 0, 0, screen, 0, xmajor ? 639 : 479);
        bothways(c.x0, c.y0, c.x1, c.y1, want);
    }

    // Plain expectations for the two simplest, which don't lean on the reference.
    Screen s(640, 480);
    draw(s, -big, 7, big, 7);
    std::vector<Pt> row;
    for (int x = 0; x < 640; x++) row.push_back({x, 7});
    EXPECT_TRUE(holds(s, row));
    s.cleardevice();
    draw(s, big, big, -big, -big);
    std::vector<Pt> diagonal;
    for (int i = 0; i < 480; i++) diagonal.push_back({i, i});
    EXPECT_TRUE(holds(s, diagonal));
}

// The whole int64 range, where differences no longer fit in 64 signed bits.
TEST(ScreenLine, ExtremeInt64Endpoints) {
    Screen s(640, 480);
    draw(s, minint, minint, maxint, maxint);
    std::vector<Pt> diagonal;
    for (int i = 0; i < 480; i++) diagonal.push_back({i, i});
    EXPECT_TRUE(holds(s, diagonal));

    s.cleardevice();
    draw(s, maxint, 3, minint, 3);
    std::vector<Pt> row;
    for (int x = 0; x < 640; x++) row.push_back({x, 3});
    EXPECT_TRUE(holds(s, row));

    s.cleardevice();
    draw(s, 5, minint, 5, maxint);
    std::vector<Pt> column;
    for (int y = 0; y < 480; y++) column.push_back({5, y});
    EXPECT_TRUE(holds(s, column));

    // Lines that miss, and ones from corner to corner of the int64 plane: defined, and nothing on screen.
    s.cleardevice();
    draw(s, minint, maxint, maxint, minint);  // passes through (-1, -1)..(0, -1): off the screen
    draw(s, minint, minint, maxint, minint);
    draw(s, minint, maxint, minint, minint);
    draw(s, maxint, maxint, maxint, maxint);
    EXPECT_TRUE(holds(s, {}));
}

// Screen against the reference on random lines, with and without clipping, in several viewports.
TEST(ScreenLine, MatchesBruteForceReference) {
    constexpr int W = 64, H = 48;
    const struct {
        int l, t, r, b;
        bool clip;
    } views[] = {
        {0, 0, W - 1, H - 1, true}, {10, 5, 40, 30, true},  {10, 5, 40, 30, false},
        {20, 20, 20, 20, true},     {50, 40, W - 1, H - 1, true}, {0, 10, W - 1, 10, true},
    };
    std::mt19937_64 rng(20240611);
    auto near = [&](int lo, int hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    auto far = [&] { return std::uniform_int_distribution<int64_t>(-100000, 100000)(rng); };
    for (const auto &v : views) {
        SCOPED_TRACE("viewport " + describe(v.l, v.t, v.r, v.b) + (v.clip ? " clipped" : " unclipped"));
        const Box clip = v.clip ? Box{v.l, v.t, v.r, v.b} : Box{0, 0, W - 1, H - 1};
        Screen s(W, H);
        // Mostly short lines about the screen; the long ones cost the reference a step a pixel.
        for (int i = 0; i < 1080; i++) {
            int64_t x0, y0, x1, y1;
            switch (i < 1000 ? -1 : i % 4) {
            case 0:  // one end near, the other far
                x0 = near(-20, W + 20), y0 = near(-20, H + 20), x1 = far(), y1 = far();
                break;
            case 1:  // both far
                x0 = far(), y0 = far(), x1 = far(), y1 = far();
                break;
            case 2:  // long and shallow, near the screen's rows
                x0 = far(), y0 = near(-10, H + 10), x1 = far(), y1 = near(-10, H + 10);
                break;
            case 3:  // long and steep
                x0 = near(-10, W + 10), y0 = far(), x1 = near(-10, W + 10), y1 = far();
                break;
            default:
                x0 = near(-20, W + 20), y0 = near(-20, H + 20), x1 = near(-20, W + 20), y1 = near(-20, H + 20);
            }
            // Relative to the viewport's origin, as lineto takes them.
            x0 -= v.l, x1 -= v.l, y0 -= v.t, y1 -= v.t;
            const auto want = refline(x0, y0, x1, y1, v.l, v.t, clip);
            for (bool reverse : {false, true}) {
                s.setviewport(0, 0, W - 1, H - 1, true);
                s.clearviewport();
                s.setviewport(v.l, v.t, v.r, v.b, v.clip);
                if (reverse)
                    draw(s, x1, y1, x0, y0);
                else
                    draw(s, x0, y0, x1, y1);
                ASSERT_TRUE(holds(s, want)) << describe(x0, y0, x1, y1) << (reverse ? " reversed" : "");
            }
        }
    }
}

// Every line of up to 17 steps each way from a few starting points, inside the box and across its
// edges, in a clipped and an offset unclipped viewport: the short lines that a dense tool path is made of.
TEST(ScreenLine, EveryShortLineMatchesTheReference) {
    constexpr int W = 64, H = 48;
    const struct {
        int l, t, r, b;
        bool clip;
        int64_t x0, y0;  // the start, relative to the viewport
    } cases[] = {
        {0, 0, W - 1, H - 1, true, 20, 20},  {0, 0, W - 1, H - 1, true, 0, 0},
        {0, 0, W - 1, H - 1, true, 63, 30},  {8, 4, 50, 40, true, 18, 17},
        {8, 4, 50, 40, false, 18, 17},       {8, 4, 50, 40, false, -5, -3},
    };
    Screen s(W, H);
    for (const auto &c : cases) {
        SCOPED_TRACE("viewport " + describe(c.l, c.t, c.r, c.b) + (c.clip ? " clipped" : " unclipped") + ", from " +
                     describe(c.x0, c.y0, c.x0, c.y0));
        const Box clip = c.clip ? Box{c.l, c.t, c.r, c.b} : Box{0, 0, W - 1, H - 1};
        for (int64_t dx = -17; dx <= 17; dx++)
            for (int64_t dy = -17; dy <= 17; dy++) {
                s.setviewport(0, 0, W - 1, H - 1, true);
                s.clearviewport();
                s.setviewport(c.l, c.t, c.r, c.b, c.clip);
                draw(s, c.x0, c.y0, c.x0 + dx, c.y0 + dy);
                ASSERT_TRUE(holds(s, refline(c.x0, c.y0, c.x0 + dx, c.y0 + dy, c.l, c.t, clip)))
                    << describe(c.x0, c.y0, c.x0 + dx, c.y0 + dy);
            }
    }
}

TEST(ScreenLine, CurrentPositionFollowsOffScreenEnds) {
    Screen s(640, 480);
    s.moveto(10, 10);
    s.lineto(-5000, 300000);
    EXPECT_EQ(s.getx(), -5000);
    EXPECT_EQ(s.gety(), 300000);
    s.lineto(-big, big);
    EXPECT_EQ(s.getx(), -big);
    EXPECT_EQ(s.gety(), big);

    // The next line starts from the point off the screen, not from where the last one was cut.
    s.cleardevice();
    s.moveto(-5000, 300000);
    s.lineto(600, 20);
    EXPECT_EQ(s.getx(), 600);
    EXPECT_EQ(s.gety(), 20);
    EXPECT_TRUE(holds(s, refline(-5000, 300000, 600, 20, 0, 0, {0, 0, 639, 479})));
}

TEST(ScreenLine, DrawsInTheCurrentColourOverWhatIsThere) {
    Screen s(16, 8);
    s.setcolor(14);
    draw(s, 0, 2, 15, 2);
    s.setcolor(16 + 9);  // only the low four bits count
    EXPECT_EQ(s.getcolor(), 9);
    draw(s, 3, 0, 3, 7);
    EXPECT_EQ(s.pixel(3, 2), 9);
    EXPECT_EQ(s.pixel(2, 2), 14);
    EXPECT_EQ(s.pixel(3, 7), 9);
    s.setcolor(0);
    draw(s, 0, 2, 15, 2);
    EXPECT_EQ(s.pixel(2, 2), 0);
}

TEST(ScreenLine, GenerationCountsOnlyVisibleChanges) {
    Screen s(64, 48);
    std::uint64_t g = s.generation();
    draw(s, 1, 1, 5, 5);
    EXPECT_GT(s.generation(), g);
    g = s.generation();
    draw(s, -100, -100, -50, 1000);
    draw(s, 100000, 0, 100000, 0);
    s.outtextxy(1000, 0, "A");
    EXPECT_EQ(s.generation(), g);
    draw(s, -100, 10, 1000, 10);
    EXPECT_GT(s.generation(), g);
    g = s.generation();
    s.outtextxy(0, 0, "A");
    EXPECT_GT(s.generation(), g);
    g = s.generation();
    s.cleardevice();
    EXPECT_GT(s.generation(), g);
}

// ---- viewports

TEST(ScreenViewport, PositionsAreRelativeAndClipFollowsTheFlag) {
    Screen s(64, 48);
    s.moveto(5, 5);
    s.setviewport(10, 20, 29, 29, true);
    EXPECT_EQ(s.getx(), 0);
    EXPECT_EQ(s.gety(), 0);
    s.lineto(30, 0);  // to x = 40 on the screen, cut at 29
    std::vector<Pt> want;
    for (int x = 10; x <= 29; x++) want.push_back({x, 20});
    EXPECT_TRUE(holds(s, want));

    // Unclipped, the same line runs on past the viewport to its end, and negative positions reach left
    // of the viewport, cut only at the screen's edge.
    s.setviewport(10, 20, 29, 29, false);
    s.lineto(30, 0);
    s.moveto(0, 5);
    s.lineto(-40, 5);
    for (int x = 30; x <= 40; x++) want.push_back({x, 20});
    for (int x = 0; x <= 10; x++) want.push_back({x, 25});
    EXPECT_TRUE(holds(s, want));
}

TEST(ScreenViewport, ClearViewportClearsOnlyTheViewport) {
    Screen s(32, 24);
    s.setcolor(4);
    for (int y = 0; y < 24; y++) draw(s, 0, y, 31, y);
    s.setviewport(0, 0, 31, 16, true);
    s.moveto(7, 7);
    s.clearviewport();
    EXPECT_EQ(s.getx(), 0);
    EXPECT_EQ(s.gety(), 0);
    std::vector<Pt> red;
    for (int y = 17; y < 24; y++)
        for (int x = 0; x < 32; x++) red.push_back({x, y});
    EXPECT_TRUE(holds(s, red, 4));

    s.setviewport(3, 18, 5, 19, false);  // unclipped or not, the clearing is the viewport's
    s.clearviewport();
    std::erase_if(red, [](Pt p) { return p.x >= 3 && p.x <= 5 && p.y >= 18 && p.y <= 19; });
    EXPECT_TRUE(holds(s, red, 4));
}

TEST(ScreenViewport, CleardeviceClearsAllAndKeepsTheViewport) {
    Screen s(32, 24);
    draw(s, 0, 0, 31, 23);
    s.setviewport(4, 4, 20, 20, true);
    s.moveto(3, 3);
    s.cleardevice();
    EXPECT_TRUE(holds(s, {}));
    EXPECT_EQ(s.getx(), 0);
    EXPECT_EQ(s.gety(), 0);
    s.lineto(100, 0);
    std::vector<Pt> want;
    for (int x = 4; x <= 20; x++) want.push_back({x, 4});
    EXPECT_TRUE(holds(s, want));
}

TEST(ScreenViewport, ClampedToTheScreenAndEmptyWhenNothingIsLeft) {
    Screen s(32, 24);
    s.setviewport(-10, -10, 1000, 1000, true);  // becomes the whole screen
    draw(s, 0, 0, 40, 0);
    draw(s, 31, 0, 31, 40);
    std::vector<Pt> want;
    for (int x = 0; x < 32; x++) want.push_back({x, 0});
    for (int y = 1; y < 24; y++) want.push_back({31, y});
    EXPECT_TRUE(holds(s, want));

    const struct {
        int l, t, r, b;
    } empty[] = {{10, 10, 9, 20}, {10, 10, 20, 9}, {32, 0, 40, 23}, {0, 24, 31, 30}, {-9, 0, -1, 23}};
    for (const auto &v : empty) {
        for (bool clip : {true, false}) {
            SCOPED_TRACE(describe(v.l, v.t, v.r, v.b) + (clip ? " clipped" : " unclipped"));
            s.setviewport(v.l, v.t, v.r, v.b, clip);
            s.clearviewport();
            draw(s, -50, -50, 50, 50);
            draw(s, 0, 0, 0, 0);
            s.outtextxy(0, 0, "XX");
            EXPECT_EQ(s.getx(), 0);
            EXPECT_EQ(s.gety(), 0);
            EXPECT_TRUE(holds(s, want));
        }
    }
}

// ---- text

// The pixels the font gives `text` with its first glyph's corner at (x, y) on the screen, cut to `clip`.
std::vector<Pt> glyphs(std::string_view text, int64_t x, int64_t y, Box clip) {
    std::vector<Pt> out;
    for (std::size_t n = 0; n < text.size(); n++)
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++)
                if (font8x8[static_cast<unsigned char>(text[n])][r] & (0x80 >> c) &&
                    clip.holds(x + 8 * static_cast<int64_t>(n) + c, y + r))
                    out.push_back({x + 8 * static_cast<int64_t>(n) + c, y + r});
    return out;
}

// The glyph with the most pixels lit, so that a clipping test sees every edge column and row of a cell.
char fullest() {
    int best = 0, most = -1;
    for (int g = 0; g < 256; g++) {
        int n = 0;
        for (int r = 0; r < 8; r++) n += std::popcount(font8x8[g][r]);
        if (n > most) best = g, most = n;
    }
    const std::uint8_t *rows = font8x8[best];
    EXPECT_TRUE(rows[0] && rows[7] && (rows[0] | rows[7] | rows[3]) == 0xff) << "glyph " << best << " leaves edges blank";
    return static_cast<char>(best);
}

TEST(ScreenText, GlyphLandsWhereTheFontSays) {
    Screen s(640, 480);
    s.setcolor(14);
    s.outtextxy(500, 0, "E");
    std::vector<Pt> want;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            if (font8x8['E'][r] >> (7 - c) & 1) want.push_back({500 + c, r});
    ASSERT_GT(want.size(), 10u);  // the font is really there
    EXPECT_TRUE(holds(s, want, 14));
}

TEST(ScreenText, CharactersEightApartOnATransparentGround) {
    Screen s(64, 16);
    s.setcolor(3);
    for (int y = 0; y < 16; y++) draw(s, 0, y, 63, y);
    s.setcolor(15);
    s.moveto(9, 9);
    // Codes above 127 are glyphs too, not negative indices.
    const std::string text = std::string("Hi\xe9") + fullest();
    s.outtextxy(2, 4, text);
    EXPECT_EQ(s.getx(), 9);
    EXPECT_EQ(s.gety(), 9);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 64; x++) {
            const int64_t n = (x - 2) / 8, c = (x - 2) % 8, r = y - 4;
            const bool set = x >= 2 && n < 4 && r >= 0 && r < 8 &&
                             (font8x8[static_cast<unsigned char>(text[n])][r] & (0x80 >> c));
            ASSERT_EQ(s.pixel(x, y), set ? 15 : 3) << x << "," << y;
        }
}

TEST(ScreenText, ClippedPixelByPixel) {
    constexpr int W = 80, H = 40;
    const struct {
        const char *name;
        int l, t, r, b;
        bool clip;
        int x, y;
    } cases[] = {
        {"past the right edge of the screen", 0, 0, W - 1, H - 1, true, W - 13, 3},
        {"past the left edge", 0, 0, W - 1, H - 1, true, -11, 3},
        {"past the bottom", 0, 0, W - 1, H - 1, true, 5, H - 3},
        {"above the top", 0, 0, W - 1, H - 1, true, 5, -5},
        {"in a clipped viewport", 20, 10, 37, 14, true, -3, -2},
        {"in an unclipped viewport", 20, 10, 37, 14, false, -3, -2},
        {"unclipped viewport, off the screen's corner", 60, 30, 79, 39, false, 15, 5},
        {"last glyph at the screen's last column", 0, 0, W - 1, H - 1, true, W - 1 - 24, 0},
        {"a glyph at the viewport's last column", 20, 10, 37, 14, true, 9, 0},
        {"first glyph at the viewport's bottom row", 20, 10, 37, 14, true, 0, 4},
        {"wholly outside", 0, 0, W - 1, H - 1, true, W, 0},
        {"far outside", 0, 0, W - 1, H - 1, true, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
        {"far left, never reaching", 0, 0, W - 1, H - 1, true, std::numeric_limits<int>::min(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(W, H);
        s.setviewport(c.l, c.t, c.r, c.b, c.clip);
        const std::string text = std::string("W") + fullest() + "#" + fullest();
        s.outtextxy(c.x, c.y, text);
        const Box clip = c.clip ? Box{c.l, c.t, c.r, c.b} : Box{0, 0, W - 1, H - 1};
        EXPECT_TRUE(holds(s, glyphs(text, static_cast<int64_t>(c.l) + c.x, static_cast<int64_t>(c.t) + c.y, clip)));
    }
}

// ---- PNG

TEST(Png, PaletteIsTheStandardSixteen) {
    const std::uint32_t vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                   0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int i = 0; i < 16; i++) EXPECT_EQ(vgapalette[i], vga[i]) << "colour " << i;
}

class PngFiles : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("backplot-png-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::filesystem::path dir;
};

TEST_F(PngFiles, RoundTripKeepsEveryColour) {
    // Odd sizes, so that packed rows end in half a byte.
    Screen s(37, 19);
    for (int c = 0; c < 16; c++) {
        s.setcolor(c);
        draw(s, c, 0, c + 2, 18);
    }
    s.setcolor(12);
    s.outtextxy(20, 5, "A");
    const std::string path = dir / "shot.png";
    std::string error;
    ASSERT_TRUE(writepng(s, path, error)) << error;
    EXPECT_EQ(files(), std::vector<std::string>{"shot.png"});

    int w = 0, h = 0;
    std::vector<std::uint32_t> rgb;
    ASSERT_TRUE(readpng(path, w, h, rgb, error)) << error;
    ASSERT_EQ(w, 37);
    ASSERT_EQ(h, 19);
    ASSERT_EQ(rgb.size(), 37u * 19u);
    bool seen[16] = {};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            seen[s.pixel(x, y)] = true;
            ASSERT_EQ(rgb[static_cast<std::size_t>(y) * w + x], vgapalette[s.pixel(x, y)]) << x << "," << y;
        }
    for (int c = 0; c < 16; c++) EXPECT_TRUE(seen[c]) << "colour " << c << " not in the picture";

    // Writing again replaces the file.
    s.cleardevice();
    ASSERT_TRUE(writepng(s, path, error)) << error;
    ASSERT_TRUE(readpng(path, w, h, rgb, error)) << error;
    EXPECT_EQ(std::count(rgb.begin(), rgb.end(), 0u), 37 * 19);
}

// Every pixel comes back, in rows that end in a whole or half a byte, short rows and rows long enough for
// the packing's wide loop, busy rows and rows of long runs of the background with a lone pixel at the
// right edge.
TEST_F(PngFiles, RoundTripKeepsEveryPixel) {
    const struct {
        int w, h;
        bool sparse;
    } cases[] = {{1, 16, false}, {2, 3, false}, {31, 5, false}, {33, 5, false}, {4096, 3, false},
                 {4095, 3, false}, {1, 5, true}, {4096, 4, true}, {1001, 7, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.sparse ? " sparse" : " busy"));
        Screen s(c.w, c.h);
        auto dot = [&](int x, int y, int colour) {
            s.setcolor(colour);
            s.moveto(x, y);
            s.lineto(x, y);
        };
        for (int y = 0; y < c.h; y++) {
            if (c.sparse) {
                dot(c.w - 1, y, 1 + y % 15);
                if (y % 2) dot(c.w / 3, y, 15 - y % 15);
            } else {
                for (int x = 0; x < c.w; x++) dot(x, y, (x * 5 + y * 3 + x / 7) & 15);
            }
        }
        const std::string path = dir / "shot.png";
        std::string error;
        ASSERT_TRUE(writepng(s, path, error)) << error;
        int w = 0, h = 0;
        std::vector<std::uint32_t> rgb;
        ASSERT_TRUE(readpng(path, w, h, rgb, error)) << error;
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        ASSERT_EQ(rgb.size(), static_cast<std::size_t>(c.w) * c.h);
        int wrong = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (rgb[static_cast<std::size_t>(y) * w + x] != vgapalette[s.pixel(x, y)] && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(PngFiles, ReadsEveryColourType) {
    // Two pixels, red-ish and grey-ish, in each format.
    const struct {
        const char *name;
        png_uint_32 format;
        std::vector<png_byte> data;
        std::vector<std::uint32_t> want;
    } cases[] = {
        {"grey", PNG_FORMAT_GRAY, {0x10, 0xf0}, {0x101010, 0xf0f0f0}},
        {"grey and alpha", PNG_FORMAT_GA, {0x10, 0xff, 0xf0, 0xff}, {0x101010, 0xf0f0f0}},
        {"rgb", PNG_FORMAT_RGB, {0xff, 0x55, 0x00, 0x12, 0x34, 0x56}, {0xff5500, 0x123456}},
        {"rgba", PNG_FORMAT_RGBA, {0xff, 0x55, 0x00, 0xff, 0x12, 0x34, 0x56, 0xff}, {0xff5500, 0x123456}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".png");
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 2;
        image.height = 1;
        image.format = c.format;
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, c.data.data(), 0, nullptr)) << image.message;
        int w = 0, h = 0;
        std::vector<std::uint32_t> rgb;
        std::string error;
        ASSERT_TRUE(readpng(path, w, h, rgb, error)) << error;
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(rgb, c.want);
    }

    // A palette of four colours is stored two bits a pixel.
    const std::string path = dir / "palette.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 5;
    image.height = 1;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 4;
    const png_byte map[] = {0, 0, 0, 0xaa, 0, 0, 0, 0xaa, 0, 0xff, 0xff, 0x55};
    const png_byte index[] = {3, 2, 1, 0, 3};
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, index, 0, map)) << image.message;
    int w = 0, h = 0;
    std::vector<std::uint32_t> rgb;
    std::string error;
    ASSERT_TRUE(readpng(path, w, h, rgb, error)) << error;
    EXPECT_EQ(rgb, (std::vector<std::uint32_t>{0xffff55, 0x00aa00, 0xaa0000, 0x000000, 0xffff55}));
}

TEST_F(PngFiles, FailuresGiveOneLineAndLeaveNoFile) {
    Screen s(8, 8);
    std::string error;

    EXPECT_FALSE(writepng(s, dir / "missing" / "x.png", error));
    EXPECT_NE(error.find("x.png"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;

    // A directory in the way: the write succeeds, the rename fails, and the part file goes.
    std::filesystem::create_directory(dir / "taken.png");
    std::filesystem::create_directory(dir / "taken.png" / "inside");
    error.clear();
    EXPECT_FALSE(writepng(s, dir / "taken.png", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(files(), std::vector<std::string>{"taken.png"});

    int w = -1, h = -1;
    std::vector<std::uint32_t> rgb;
    const struct {
        const char *name;
        std::string content;  // empty: no file at all
    } bad[] = {{"absent.png", ""}, {"text.png", "hello, not a picture\n"}, {"short.png", "\x89PNG"}};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        const std::string path = dir / b.name;
        if (!b.content.empty()) {
            std::FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(b.content.c_str(), f);
            std::fclose(f);
        }
        error.clear();
        EXPECT_FALSE(readpng(path, w, h, rgb, error));
        EXPECT_NE(error.find(b.name), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }

    // A real PNG cut short, and one with its pixel data damaged.
    Screen pic(64, 64);
    for (int i = 0; i < 64; i++) {
        pic.setcolor(i);
        draw(pic, 0, i, 63, 63 - i);
    }
    const std::string good = dir / "good.png";
    ASSERT_TRUE(writepng(pic, good, error)) << error;
    const auto size = std::filesystem::file_size(good);
    std::filesystem::copy_file(good, dir / "cut.png");
    std::filesystem::resize_file(dir / "cut.png", size / 2);
    error.clear();
    EXPECT_FALSE(readpng(dir / "cut.png", w, h, rgb, error));
    EXPECT_FALSE(error.empty());

    std::filesystem::copy_file(good, dir / "damaged.png");
    {
        std::FILE *f = std::fopen((dir / "damaged.png").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(size) - 30, SEEK_SET);
        std::fputs("garbage!garbage!", f);
        std::fclose(f);
    }
    error.clear();
    EXPECT_FALSE(readpng(dir / "damaged.png", w, h, rgb, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(w, -1);  // untouched by every failure
}

}  // namespace
