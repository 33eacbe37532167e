// Every bundled example part program, drawn by the shipped backplot-snap as the machine cuts it: no
// notice, and every arc the short way round that its author meant (a G02 for a G03 draws a loop of 270
// degrees through the part instead of a quarter round its corner).
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "lib/fixture.h"
#include "platform/png.h"
#include "platform/screen.h"

namespace {

const std::string snap = std::string(BACKPLOT_BINARY_DIR) + "/backplot-snap";
const std::string examples = std::string(BACKPLOT_SOURCE_DIR) + "/examples/";
constexpr int lightcyan = 11;

// An arc of the program in the XY plane, by its centre, radius and the angle halfway along the sweep
// meant. The point opposite lies on the arc only when it goes the other way round.
struct Arc {
    double cx, cy, r, mid;
    bool full;  // a full circle: both ways are the same drawing
};

struct Example {
    const char *file;
    double x0, x1, y0, y1;  // everything drawn in the top view, rapids included, read off the program
    std::vector<Arc> arcs;
};

const Example cases[] = {
    {"contour.nc", -10, 80, 0, 60, {{60, 20, 20, -45, false}, {60, 40, 20, 45, false}, {20, 40, 20, 135, false}}},
    {"pocket.nc",
     0,
     75,
     0,
     45,
     {{10, 10, 5, 225, false}, {70, 10, 5, 315, false}, {70, 40, 5, 45, false}, {10, 40, 5, 135, false}}},
    {"machine.nc", -90, 100, -50, 50, {{0, 0, 20, 90, true}, {0, 0, 20, 180, true}, {50, 30, 30, 315, false}}},
    {"drill.nc", -40, 40, -34.641, 34.641, {}},
};

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint32_t> rgb;
    int colour(long x, long y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return -1;
        const std::uint32_t c = rgb[static_cast<std::size_t>(y * w + x)];
        for (int i = 0; i < 16; i++)
            if (vgapalette[i] == c) return i;
        return -1;
    }
    // Whether colour c is within d pixels of (x, y).
    bool near(long x, long y, int d, int c) const {
        for (long dy = -d; dy <= d; dy++)
            for (long dx = -d; dx <= d; dx++)
                if (colour(x + dx, y + dy) == c) return true;
        return false;
    }
};

int run(const std::string &args, std::string &err) {
    TempDir d;
    const std::string log = d / "err";
    const int rc = std::system((snap + " " + args + " >/dev/null 2>" + log + " </dev/null").c_str());
    std::ifstream in(log);
    err.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Examples, MachineDrawingHasNoNoticeAndNoLoop) {
    for (const Example &e : cases) {
        SCOPED_TRACE(e.file);
        TempDir d;
        const std::string png = d / "top.png";
        std::string err;
        // The top view: the plane of every arc here, drawn without distortion.
        ASSERT_EQ(run("--machine --keys t " + examples + e.file + " " + png, err), 0) << err;
        EXPECT_EQ(err, "") << "a notice: the control would not cut this program as drawn";

        Picture pic;
        std::string error;
        ASSERT_TRUE(readpng(png, pic.w, pic.h, pic.rgb, error)) << error;

        // The drawing's pixel box, below the title strip, stands for the program's box: that gives the
        // scale, and a loop out of the part widens it.
        long h0 = pic.w, h1 = -1, v0 = pic.h, v1 = -1;
        for (long y = 20; y < pic.h; y++)
            for (long x = 0; x < pic.w; x++)
                if (pic.colour(x, y) != 0) h0 = std::min(h0, x), h1 = std::max(h1, x), v0 = std::min(v0, y), v1 = std::max(v1, y);
        ASSERT_GT(h1, h0);
        ASSERT_GT(v1, v0);
        const double sx = (h1 - h0) / (e.x1 - e.x0), sy = (v1 - v0) / (e.y1 - e.y0);
        EXPECT_NEAR(sx / sy, 1.0, 0.03) << "the drawn box is not the program's box";
        auto pixel = [&](double x, double y) {
            return std::pair<long, long>{std::lround(h0 + (x - e.x0) * sx), std::lround(v1 - (y - e.y0) * sy)};
        };

        for (const Arc &a : e.arcs) {
            SCOPED_TRACE("the arc about " + std::to_string(a.cx) + ", " + std::to_string(a.cy));
            const double t = a.mid * std::acos(-1.0) / 180;
            auto [mh, mv] = pixel(a.cx + a.r * std::cos(t), a.cy + a.r * std::sin(t));
            EXPECT_TRUE(pic.near(mh, mv, 1, lightcyan)) << "the middle of the sweep is not drawn at " << mh << "," << mv;
            if (a.full) continue;
            auto [oh, ov] = pixel(a.cx - a.r * std::cos(t), a.cy - a.r * std::sin(t));
            EXPECT_FALSE(pic.near(oh, ov, 2, lightcyan)) << "the arc goes the other way round, through " << oh << "," << ov;
        }
    }
}

}  // namespace

// The lathe example, read as a lathe reads it: no notice; read as a mill program, the cycles and the
// fillet are what the mill cannot follow.
TEST(Examples, LatheExampleDrawsWithoutANotice) {
    TempDir d;
    std::string err;
    ASSERT_EQ(run("--lathe " + examples + "lathe.nc " + (d / "lathe.png"), err), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(run("--machine " + examples + "lathe.nc " + (d / "mill.png"), err), 0) << err;
    EXPECT_NE(err.find("blocks with G71 not followed"), std::string::npos) << err;
    EXPECT_NE(err.find("arcs whose radius does not fit"), std::string::npos) << err;
}
