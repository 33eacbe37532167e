// backplot-snap, the shipped binary, on the bundled examples and on bad arguments.
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "lib/fixture.h"
#include "platform/png.h"
#include "platform/screen.h"

#include <csignal>
#include <fcntl.h>

namespace {

const std::string bin = std::string(BACKPLOT_BINARY_DIR) + "/backplot-snap";
const std::string examples = std::string(BACKPLOT_SOURCE_DIR) + "/examples/";

// With `err`, standard error is kept apart from standard output; else both go into `out`.
int run(const std::string &args, std::string *out = nullptr, std::string *err = nullptr) {
    TempDir d;
    std::string log = d.path + "/out", errlog = d.path + "/err";
    int rc = std::system((bin + " " + args + " >" + log + (err ? " 2>" + errlog : std::string(" 2>&1")) +
                          " </dev/null").c_str());
    if (out) {
        std::ifstream in(log);
        out->assign(std::istreambuf_iterator<char>(in), {});
    }
    if (err) {
        std::ifstream in(errlog);
        err->assign(std::istreambuf_iterator<char>(in), {});
    }
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint32_t> rgb;
    int colour(std::int64_t x, std::int64_t y) const {
        std::uint32_t c = rgb[static_cast<std::size_t>(y * w + x)];
        for (int i = 0; i < 16; i++)
            if (vgapalette[i] == c) return i;
        return -1;
    }
};

Picture load(const std::string &path) {
    Picture p;
    std::string error;
    EXPECT_TRUE(readpng(path, p.w, p.h, p.rgb, error)) << error;
    return p;
}

struct Example {
    const char *file;
    float box[6];  // the cutting moves' extents, read off the program
    struct {
        float x, y, z;
        int colour;  // of the segment that starts there
    } points[2];
};

const Example cases[] = {
    {"pocket.nc", {5, 75, 5, 45, -6, -2}, {{70, 5, -6, 11}, {75, 10, -6, 10}}},
    {"contour.nc", {-10, 80, 0, 60, -3, -3}, {{60, 0, -3, 11}, {80, 20, -3, 10}}},
    {"drill.nc", {-40, 40, -34.641f, 34.641f, -12, -12}, {{40, 0, -12, 14}, {-40, 0, -12, 14}}},
};

TEST(Snap, BundledExamples) {
    for (const Example &e : cases) {
        SCOPED_TRACE(e.file);
        TempDir d;
        std::string png = d.path + "/out.png", console, err;
        ASSERT_EQ(run(examples + e.file + " " + png, &console, &err), 0);
        EXPECT_EQ(console, givendialogue(examples + e.file) + "Processing.....\n");
        // What the classic drawing cannot show goes to standard error, never into the console text.
        const std::string use = "; use --machine to draw them\n";
        const std::string want = e.file == std::string("pocket.nc")
                                     ? "backplot: 4 arcs drawn as chords from line 52" + use +
                                           "backplot: 1 G91 blocks drawn as absolute from line 62" + use
                                 : e.file == std::string("contour.nc") ? "backplot: 3 arcs drawn as chords from line 11" + use
                                                                       : "backplot: 1 G91 blocks drawn as absolute from line 26" + use;
        EXPECT_EQ(err, want);
        Picture pic = load(png);
        ASSERT_EQ(pic.w, 640);
        ASSERT_EQ(pic.h, 480);
        ViewState vs = fitted(640, 480, e.box[0], e.box[1], e.box[2], e.box[3], e.box[4], e.box[5]);
        for (auto &p : e.points) {
            Pixel px = pixelof(vs, p.x, p.y, p.z);
            EXPECT_EQ(pic.colour(px.h, px.v), p.colour) << px;
        }
        // Pixel for pixel what the program shows in-process.
        ProgramRun r = runheadless(examples + e.file);
        ASSERT_TRUE(r.frame);
        int differ = 0;
        for (int i = 0; i < 640 * 480; i++) differ += pic.rgb[i] != vgapalette[r.frame->pixels()[i]];
        EXPECT_EQ(differ, 0);
    }
}

TEST(Snap, SizeAndKeys) {
    TempDir d;
    std::string png = d.path + "/out.png";
    ASSERT_EQ(run("--size 320x240 --keys 't+<Left>' " + examples + "pocket.nc " + png), 0);
    Picture pic = load(png);
    EXPECT_EQ(pic.w, 320);
    EXPECT_EQ(pic.h, 240);
    int yellow = 0;  // the title's 'F' in the top view's pass
    for (int y = 10; y < 18; y++)
        for (int x = 10; x < 18; x++) yellow += pic.colour(x, y) == 14;
    EXPECT_GT(yellow, 4);

    // The program's own end: Esc gives its status and the screen as graphics ended (cleared).
    ASSERT_EQ(run("--keys '<Esc>' " + examples + "drill.nc " + png), 0);
    Picture cleared = load(png);
    for (std::uint32_t c : cleared.rgb) ASSERT_EQ(c, 0u);
}

TEST(Snap, Failures) {
    TempDir d;
    std::string png = d.path + "/out.png", console;
    struct {
        const char *args;
        int status;
        const char *says;
    } cases[] = {
        {"", 2, "usage: backplot-snap"},
        {"only-one", 2, "usage: backplot-snap"},
        {"a b c", 2, "too many arguments: 'c'"},
        {"--threads '' a b", 2, "--threads wants a whole number from 1 to 1024"},
        {"--threads= a b", 2, "--threads wants a whole number from 1 to 1024"},
        {"--size 10x10 a b", 2, "--size"},
        {"--size 640 a b", 2, "--size"},
        {"--keys '<Nope>' a b", 2, "unknown key name"},
        {"--keys '[x]a' a b", 2, "line number"},
        {"--bogus a b", 2, "unknown option"},
        {"--keys", 2, "needs a value"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.args, &console), c.status) << c.args;
        EXPECT_NE(console.find(c.says), std::string::npos) << c.args << ": " << console;
    }
    EXPECT_EQ(run(d.path + "/missing.nc " + png, &console), 1);
    EXPECT_NE(console.find("Can't open file " + d.path + "/missing.nc\n"), std::string::npos);
    EXPECT_NE(access(png.c_str(), F_OK), 0);  // no picture when graphics never started
    EXPECT_EQ(run(examples + "drill.nc " + d.path + "/no/such/dir/out.png", &console), 1);
}

// A write that fails says the system's reason, not the PNG library's.
TEST(Snap, WriteFailuresSayWhy) {
    Screen screen(64, 48);
    std::string error;
    EXPECT_FALSE(writepng(screen, "/dev/full", error));
    EXPECT_EQ(error, "can't write /dev/full: No space left on device");
    // A pipe whose reader has gone, with SIGPIPE ignored as the programs ignore it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    auto old = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(writepng(screen, fds[1], "the pipe", error));
    std::signal(SIGPIPE, old);
    close(fds[1]);
    EXPECT_EQ(error, "can't write the pipe: Broken pipe");
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(writepng(screen, full, "standard output", error));
    close(full);
    EXPECT_EQ(error, "can't write standard output: No space left on device");
}

}  // namespace
