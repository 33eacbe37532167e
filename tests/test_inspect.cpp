// The inspect mode: stepping block by block lands on the picture of the drawing up to that block, the
// block's moves marked; the line behind a pixel is the last one that drew it, for every thread count;
// without the option every key does what it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/fixture.h"
#include "moves.h"
#include "run.h"
#include "scan.h"
#include "stats.h"

namespace {

// A run of `drawing`, inspecting, on n threads with chunks of `chunk` bytes whatever the file's size.
::Run inspecting(Drawing drawing, int n, std::uint64_t chunk) {
    ::Run r;
    r.drawing = drawing;
    r.inspect = true;
    r.warnings = true;
    r.threads = n;
    r.parallelfrom = 0;
    r.chunkbytes = chunk;
    return r;
}

// A pocket with arcs, a G91 stretch and lines that cross: enough blocks that chunks of a few bytes cut
// it many times.
const std::string part =
    "%\nG90G00X0Y0Z5.\nG01Z-1.F100.\nX40.\nY30.\nG02X30.Y40.R10.\nG01X0\nY0\nG00Z5.\nX20.Y-5.\n"
    "G01Z-1.\nY45.\nG91X5.\nY-50.\nG90G00Z5.\nX-5.Y20.\nG01Z-1.\nX45.\nG00Z5.\nM30\n";
constexpr int partlines = 20;

// The picture below the top strip: lit or not, and the colour of what is lit.
bool samebelowstrip(const Screen &a, const Screen &b, bool marked, std::string &why) {
    int magenta = 0;
    for (int y = 18; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++) {
            const int pa = a.pixel(x, y), pb = b.pixel(x, y);
            if ((pa != 0) != (pb != 0)) return why = "lit differently at " + std::to_string(x) + "," + std::to_string(y), false;
            if (pa == lightmagenta) magenta++;
            else if (pa != pb) return why = "other colour at " + std::to_string(x) + "," + std::to_string(y), false;
        }
    if (marked && magenta == 0) return why = "nothing marked", false;
    return true;
}

TEST(Inspect, SteppingLandsOnTheDrawingUpToThatBlock) {
    TempDir d;
    const std::string name = d.file("part.nc", part);
    for (Drawing drawing : {Drawing::classic, Drawing::machine}) {
        for (int n : {1, 3}) {
            // Stepped to a line by several roads: back from the end, forward from the start, by tens.
            const struct {
                const char *keys;
                int line;
            } steps[] = {{"<End>,,", partlines - 2}, {"<Home>...", 4}, {"<Home>>,", 10}, {"<End><PgUp>", 1}, {"<Home>>>.,", 19}};
            for (const auto &s : steps) {
                SCOPED_TRACE(std::string(drawing == Drawing::machine ? "machine" : "classic") + ", " + std::to_string(n) +
                             " threads, keys " + s.keys);
                const ProgramRun stepped = runheadless(name + "\n", std::string("t") + s.keys, 640, 480, inspecting(drawing, n, 7));
                // The same file drawn in the same view and stopped by a key after that line.
                ::Run plain = inspecting(drawing, 1, 7);
                plain.inspect = false;
                const ProgramRun stopped =
                    runheadless(name + "\n", "t[" + std::to_string(s.line) + "]x", 640, 480, plain);
                ASSERT_TRUE(stepped.frame && stopped.frame);
                std::string why;
                // The block stepped to draws nothing in the classic drawing when it is a line without a
                // move of its own (it repeats the point): marking is asked only where it moved.
                EXPECT_TRUE(samebelowstrip(*stepped.frame, *stopped.frame, false, why)) << why;
                EXPECT_TRUE(showstext(*stepped.frame, 0, 0, "line " + std::to_string(s.line) + ":", lightmagenta))
                    << "the strip names the line";
            }
        }
    }
}

TEST(Inspect, TheBlockSteppedToIsMarked) {
    TempDir d;
    const std::string name = d.file("part.nc", part);
    for (Drawing drawing : {Drawing::classic, Drawing::machine}) {
        SCOPED_TRACE(drawing == Drawing::machine ? "machine" : "classic");
        // Line 6 is the arc: in both drawings it moves.
        const ProgramRun r = runheadless(name + "\n", "t<Home>.....", 640, 480, inspecting(drawing, 1, 1 << 20));
        ASSERT_TRUE(r.frame);
        int marked = 0;
        for (int y = 18; y < 480; y++)
            for (int x = 0; x < 640; x++) marked += r.frame->pixel(x, y) == lightmagenta;
        EXPECT_GT(marked, 20);
        EXPECT_TRUE(showstext(*r.frame, 0, 0, "line 6: G02X30.Y40.R10.", lightmagenta));
    }
}

TEST(Inspect, WithoutTheOptionTheKeysAreAsBefore) {
    TempDir d;
    const std::string name = d.file("part.nc", part);
    // The step keys are view keys or no keys without the option: the whole file drawn, nothing marked.
    const ProgramRun a = runheadless(name + "\n", "t<End>,,");
    const ProgramRun b = runheadless(name + "\n", "t");
    ASSERT_TRUE(a.frame && b.frame);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) ASSERT_EQ(a.frame->pixel(x, y), b.frame->pixel(x, y)) << x << "," << y;
}

// A longer program for steps of ten and a hundred: a zigzag of feeds and rapids climbing in Y, an arc
// and a G91 stretch every few lines, and a rapid plunge below Z0 now and then (a warning move).
std::string longpart(int rows) {
    std::string s = "%\nG90G00X0Y0Z5.\nG01Z-1.F200.\n";
    for (int k = 0; k < rows; k++) {
        const int y = k * 2;
        switch (k % 7) {
        case 2: s += "G02X" + std::to_string(k % 2 ? 10 : 50) + ".Y" + std::to_string(y + 2) + ".R30.\n"; break;
        case 4: s += "G91G01X" + std::string(k % 2 ? "-" : "") + "20.Y1.\nG90\n"; break;
        case 5: s += "G00Z-2.\nX" + std::to_string(k % 3 * 15) + ".Y" + std::to_string(y) + ".\nG01Z-1.\n"; break;
        default: s += "G01X" + std::to_string(k % 2 ? 50 : 10) + ".Y" + std::to_string(y) + ".\n";
        }
    }
    return s + "G00Z5.\nM30\n";
}

// The step keys' arithmetic, for a driver of passes: the block a key steps to from `at` (0: none).
std::uint64_t stepped(const std::string &key, std::uint64_t at, std::uint64_t lines) {
    if (key == "Home") return 1;
    if (key == "End") return lines;
    const long long by = key == "." ? 1 : key == "," ? -1 : key == ">" ? 10 : key == "<" ? -10 : key == "PgDn" ? 100 : -100;
    const long long from = static_cast<long long>(at ? at : lines);
    return static_cast<std::uint64_t>(std::clamp<long long>(from + by, 1, static_cast<long long>(lines)));
}

// Steps through `part` in-process as the program does (the screen cleared, a pass to the block), the
// pictures kept from step to step, and after each step draws the same block straight away with nothing
// kept, on the same threads and on one: the three pictures are the same to the pixel, and so are the
// lines behind the lit pixels. Besides step keys, an action may be a view key ("t", "i", "f") or
// "edit", which rewrites the file (its size kept) and scans it again; a second edit changes nothing.
void stepsagree(Drawing drawing, int n, std::uint64_t chunk, const std::string &part, const std::vector<std::string> &actions) {
    TempDir d;
    const std::string name = d.file("steps.nc", part);
    HeadlessPlatform p(320, 240);
    p.input = name;
    inprogram(p, [&] {
        ::Run run = inspecting(drawing, n, chunk);
        ViewState vs;
        startup(run, vs);
        ReadState rs;
        rs.classic = classicstart(run);
        int key = 't';
        applykey(vs, 't');
        drawfile(run, rs, vs, key, "steps");
        rs.in.close();
        int checked = 0;
        for (const std::string &a : actions) {
            SCOPED_TRACE("after " + a + " (" + std::to_string(checked++) + ")");
            if (a == "edit") {
                // Every move to X50 now to X45, in place.
                std::string changed = part;
                for (std::size_t at; (at = changed.find("X50.")) != std::string::npos;) changed.replace(at, 4, "X45.");
                d.file("steps.nc", changed);
                scanfile(run);
            } else if (a.size() == 1 && std::isalpha(static_cast<unsigned char>(a[0]))) {
                applykey(vs, a[0]);
            } else {
                rs.stepto = stepped(a, rs.stepto, run.lines);
            }
            cleardevice();
            drawfile(run, rs, vs, key, "steps");
            rs.in.close();
            const Screen kept = *p.screen;
            ::Run one = run;
            one.threads = 1;
            for (::Run *r : {&run, &one}) {
                SCOPED_TRACE(r == &one ? "straight on one thread" : "straight");
                ReadState straight;
                straight.classic = rs.passfrom;
                straight.stepto = rs.stepto;
                ViewState v = vs;
                cleardevice();
                drawfile(*r, straight, v, key, "steps");
                straight.in.close();
                EXPECT_EQ(straight.drawn, rs.drawn);
                EXPECT_EQ(straight.marked, rs.marked);
                int differ = 0;
                for (int i = 0; i < kept.width() * kept.height(); i++) differ += kept.pixels()[i] != p.screen->pixels()[i];
                ASSERT_EQ(differ, 0) << "pixels differ, step to line " << rs.stepto;
                if (r != &one) continue;
                // The line behind a pixel, asked of the pass with pictures kept and of the straight one.
                int asked = 0;
                for (int i = 0; i < kept.width() * kept.height() && asked < 4; i += 997) {
                    if (!kept.pixels()[i] || i < 17 * kept.width()) continue;
                    asked++;
                    const int h = i % kept.width(), v = i / kept.width();
                    std::uint64_t la = 0, lb = 0;
                    std::string ta, tb;
                    pickline(run, rs, vs, h, v, la, ta);
                    pickline(*r, straight, vs, h, v, lb, tb);
                    EXPECT_EQ(la, lb) << "pixel " << h << "," << v;
                }
            }
        }
    });
}

// Sequences of steps that find the pictures kept and that miss them: back from the end, on from the
// start, by ones across the chunks' ends, by tens and hundreds, a view changed between steps, the file
// changed between steps, on chunks from a line each to a few hundred lines.
TEST(Inspect, StepsFromKeptPicturesDrawWhatAStepStraightThereDraws) {
    const std::string part = longpart(160);
    const std::vector<std::vector<std::string>> sequences = {
        {"End", ",", ",", "<", "<", "PgUp", "PgUp", ".", ">", "PgDn", "End"},
        {"Home", ".", ".", ">", ">", ">", "PgDn", ",", "<", "PgUp", "Home"},
        {",", "<", "t", ",", "<", "i", "PgUp", "f", ">", ".", "End", ","},
        {"End", "PgUp", ",", "edit", ",", "<", "PgUp", ">", "edit", "."},
    };
    for (Drawing drawing : {Drawing::classic, Drawing::machine})
        for (const auto &[n, chunk] : {std::pair{3, 5ull}, std::pair{4, 90ull}, std::pair{15, 700ull}})
            for (std::size_t q = 0; q < sequences.size(); q++) {
                SCOPED_TRACE(std::string(drawing == Drawing::machine ? "machine" : "classic") + ", " + std::to_string(n) +
                             " threads, chunks of " + std::to_string(chunk) + ", sequence " + std::to_string(q));
                stepsagree(drawing, n, chunk, part, sequences[q]);
            }
}

// The whole program with its keys: the steps on several threads end on the picture one thread draws,
// strip and all, also where a key comes during a step's pass inside the chunks a kept picture stands
// for, and on a live keyboard.
TEST(Inspect, StepKeysOnSeveralThreadsEndAsOnOne) {
    TempDir d;
    const std::string name = d.file("long.nc", longpart(160));
    const char *scripts[] = {"<End>,,<lt><lt><PgUp>", "<Home>>>>.<PgDn>,", "<End>,<lt>t,,", "<End>,[150]x",
                             "<End>,,[3].", "<End>,[420]<Space>x,"};
    for (Drawing drawing : {Drawing::classic, Drawing::machine})
        for (const char *keys : scripts) {
            ::Run one = inspecting(drawing, 1, 40);
            const ProgramRun want = runheadless(name + "\n", keys, 640, 480, one);
            ASSERT_TRUE(want.frame);
            for (bool live : {false, true}) {
                if (live && std::string(keys).find('[') != std::string::npos) continue;  // no line to wait for
                SCOPED_TRACE(std::string(drawing == Drawing::machine ? "machine" : "classic") + ", keys " + keys +
                             (live ? ", live" : ""));
                HeadlessPlatform p;
                std::string error;
                ASSERT_TRUE(p.script(keys, error)) << error;
                p.livekeys = live;
                const ProgramRun got = runheadless(p, name + "\n", inspecting(drawing, 4, 40));
                ASSERT_TRUE(got.frame);
                int differ = 0;
                for (int i = 0; i < 640 * 480; i++) differ += want.frame->pixels()[i] != got.frame->pixels()[i];
                EXPECT_EQ(differ, 0);
            }
        }
}

// A pixel the picture lights where two lines cross, found on the screen: the one both a horizontal and a
// vertical run of lit pixels pass.
TEST(Inspect, TheLastLineThatDrewAPixelForEveryThreadCount) {
    TempDir d;
    // Line 3 runs along Y = 5, line 4 down X = 10, the rapid of line 5 from (10, 0) to (5, 10), and line
    // 6 down X = 5: lines 3 and 6 cross at (5, 5), where line 6, the later, wins.
    const std::string name = d.file("cross.nc", "G00X0Y0Z0\nG01X0Y5.\nX10.Y5.\nX10.Y0\nG00X5.Y10.\nG01X5.Y-2.\n");
    ::Run one;
    one.threads = 1;
    // Where the points land in the top view, from the view the program fits.
    const ProgramRun drawn = runheadless(name + "\n", "t");
    ASSERT_TRUE(drawn.frame);
    const ViewState vs = fitted(640, 480, drawn.run.box.xvmin, drawn.run.box.xvmax, drawn.run.box.yvmin,
                                drawn.run.box.yvmax, drawn.run.box.zvmin, drawn.run.box.zvmax);
    ViewState top = vs;
    applykey(top, 't');
    const Pixel cross = pixelof(top, 5, 5, 0), onfour = pixelof(top, 10, 2.5f, 0), onthree = pixelof(top, 2.5f, 5, 0);
    const struct {
        Pixel at;
        std::string want;
    } rows[] = {
        {cross, "line 6: G01X5.Y-2.\n"},
        {onfour, "line 4: X10.Y0\n"},
        {onthree, "line 3: X10.Y5.\n"},
        {{600, 470}, "line -: nothing drawn here\n"},
    };
    for (int n : {1, 2, 15}) {
        for (std::uint64_t chunk : {1u, 9u, 1u << 20}) {
            ::Run r;
            r.threads = n, r.parallelfrom = 0, r.chunkbytes = chunk;
            for (const auto &row : rows) {
                SCOPED_TRACE(std::to_string(n) + " threads, chunks of " + std::to_string(chunk) + ", pixel " +
                             std::to_string(row.at.h) + "," + std::to_string(row.at.v));
                EXPECT_EQ(which(name, "t", static_cast<int>(row.at.h), static_cast<int>(row.at.v), r), row.want);
            }
            // Only what the picture holds: a pass stopped after line 5 has no line 6 on it.
            EXPECT_EQ(which(name, "t[5]x", static_cast<int>(cross.h), static_cast<int>(cross.v), r), "line 3: X10.Y5.\n");
            // The machine drawing, from the states its scan kept.
            ::Run m = r;
            m.drawing = Drawing::machine;
            EXPECT_EQ(which(name, "t", static_cast<int>(cross.h), static_cast<int>(cross.v), m), "line 6: G01X5.Y-2.\n");
        }
    }
}

// One stray rapid across a square: a click on it names its line and text, and a step back shows the
// block before it.
TEST(Inspect, AClickOnAStrayRapidNamesItsLine) {
    TempDir d;
    const std::string name =
        d.file("stray.nc", "G00X0Y0Z0\nG01X10.\nY10.\nG00X30.Y-20.\nG01X0Y10.\nY0\n");
    const ProgramRun drawn = runheadless(name + "\n", "t");
    ASSERT_TRUE(drawn.frame);
    const Extents &b = drawn.run.box;
    ViewState top = fitted(640, 480, b.xvmin, b.xvmax, b.yvmin, b.yvmax, b.zvmin, b.zvmax);
    applykey(top, 't');
    // A pixel of the rapid from (10, 10) to (30, -20) (which runs off the screen: the fit is the cutting
    // moves'), 20 rows below its start, away from every other move, by the lines' rule: a pixel a row of
    // the steep line, the column rounded to nearest, halves up.
    const Pixel a = pixelof(top, 10, 10, 0), z = pixelof(top, 30, -20, 0);
    ASSERT_GT(std::abs(z.v - a.v), std::abs(z.h - a.h));
    const std::int64_t row = a.v + 20;
    const double col = a.h + static_cast<double>(row - a.v) * static_cast<double>(z.h - a.h) / static_cast<double>(z.v - a.v);
    const Pixel onrapid{static_cast<std::int64_t>(std::floor(col + 0.5)), row};
    for (int n : {1, 4}) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        ::Run r = inspecting(Drawing::classic, n, 5);
        HeadlessPlatform p;
        std::string error;
        ASSERT_TRUE(p.script("t", error));
        p.press(pickkey);
        p.pickh = static_cast<int>(onrapid.h), p.pickv = static_cast<int>(onrapid.v);
        const ProgramRun picked = runheadless(p, name + "\n", r);
        ASSERT_TRUE(picked.frame);
        EXPECT_TRUE(showstext(*picked.frame, 0, 0, "line 4: G00X30.Y-20.", lightmagenta));
        EXPECT_EQ(picked.frame->pixel(static_cast<int>(onrapid.h), static_cast<int>(onrapid.v)), lightmagenta);
        HeadlessPlatform q;
        ASSERT_TRUE(q.script("t", error));
        q.press(pickkey);
        q.press(',');
        q.pickh = p.pickh, q.pickv = p.pickv;
        const ProgramRun back = runheadless(q, name + "\n", r);
        ASSERT_TRUE(back.frame);
        EXPECT_TRUE(showstext(*back.frame, 0, 0, "line 3: Y10.", lightmagenta));
        EXPECT_EQ(back.frame->pixel(static_cast<int>(onrapid.h), static_cast<int>(onrapid.v)), 0) << "the rapid is after it";
    }
    // A click where nothing was drawn says so and changes nothing.
    HeadlessPlatform e;
    std::string error;
    ASSERT_TRUE(e.script("t", error));
    e.press(pickkey);
    e.pickh = 630, e.pickv = 470;
    const ProgramRun none = runheadless(e, name + "\n", inspecting(Drawing::classic, 1, 5));
    ASSERT_TRUE(none.frame);
    EXPECT_TRUE(showstext(*none.frame, 0, 0, "line -: nothing drawn here", lightmagenta));
}

// "=" shows the statistics in the top strip, as the report's one line gives them; without the option
// it is a key that draws the same view again.
TEST(Inspect, TheStatisticsKeyShowsTheirLine) {
    TempDir d;
    const std::string name = d.file("part.nc", part);
    for (Drawing drawing : {Drawing::classic, Drawing::machine}) {
        SCOPED_TRACE(drawing == Drawing::machine ? "machine" : "classic");
        ::Run r = inspecting(drawing, 1, 1 << 20);
        const ProgramRun shown = runheadless(name + "\n", "t=", 640, 480, r);
        ASSERT_TRUE(shown.frame);
        ::Run asked = shown.run;
        const std::string line = statsline(gatherstats(asked));
        ASSERT_FALSE(line.empty());
        EXPECT_TRUE(showstext(*shown.frame, 0, 9, line, lightmagenta));
    }
}

// The moves a warning is about are drawn in light red in the inspect mode, the same on every thread
// count and chunk size, stepping or not; without the option the picture has none.
TEST(Inspect, WarningMovesInTheirColour) {
    TempDir d;
    // Line 5 plunges below Z0 at a rapid, line 6 crosses the part there.
    const std::string name = d.file("plunge.nc", "G00X0Y0Z5.\nG01Z-1.\nX10.\nY10.\nG00Z-2.\nX0Y0\nG01X5.\n");
    auto reds = [](const Screen &s) {
        int n = 0;
        for (int y = 18; y < s.height(); y++)
            for (int x = 0; x < s.width(); x++) n += s.pixel(x, y) == lightred;
        return n;
    };
    for (Drawing drawing : {Drawing::classic, Drawing::machine}) {
        SCOPED_TRACE(drawing == Drawing::machine ? "machine" : "classic");
        for (const char *keys : {"", "<End>,", "<Home>....."}) {
            SCOPED_TRACE(std::string("keys ") + keys);
            const ProgramRun one = runheadless(name + "\n", keys, 640, 480, inspecting(drawing, 1, 1 << 20));
            ASSERT_TRUE(one.frame);
            EXPECT_GT(reds(*one.frame), 10);
            for (std::uint64_t chunk : {1u, 7u, 30u}) {
                const ProgramRun many = runheadless(name + "\n", keys, 640, 480, inspecting(drawing, 3, chunk));
                ASSERT_TRUE(many.frame);
                int differ = 0;
                for (int i = 0; i < 640 * 480; i++) differ += one.frame->pixels()[i] != many.frame->pixels()[i];
                EXPECT_EQ(differ, 0) << "chunks of " << chunk;
            }
        }
        for (int leave = 0; leave < 2; leave++) {
            // Without the inspect mode, or without the warnings, none is drawn in their colour.
            ::Run plain = inspecting(drawing, 1, 1 << 20);
            (leave ? plain.warnings : plain.inspect) = false;
            const ProgramRun without = runheadless(name + "\n", "", 640, 480, plain);
            ASSERT_TRUE(without.frame);
            EXPECT_EQ(reds(*without.frame), 0) << (leave ? "without the warnings" : "without the inspect mode");
        }
    }
}

}  // namespace
