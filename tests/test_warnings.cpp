// The warnings: rapid moves below the safe height, rapid moves through the volume already cut, moves
// beyond the travel limits; in both drawings, counted in file order with their first line, and the
// lines that hold them kept for drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/fixture.h"
#include "platform/cmdline.h"
#include "scan.h"
#include "warnings.h"

namespace {

// A rapid plunge to Z-1 beside the first cut, below the height where that cut started (line 9).
const char *plunge =
    "%\n"
    "G90 G00 X0 Y0 Z5.\n"
    "Z2.\n"
    "G01 Z-1. F100.\n"
    "X20.\n"
    "Y20.\n"
    "G00 Z5.\n"
    "X40. Y0\n"
    "G00 Z-1.\n"
    "G01 X60.\n"
    "G00 Z5.\n"
    "M30\n";

// A pocket cut at Z-2, then a rapid straight back across it at that depth (line 10).
const char *pocket =
    "%\n"
    "G90 G00 X0 Y0 Z5.\n"
    "Z1.\n"
    "G01 Z-2. F100.\n"
    "X30.\n"
    "Y10.\n"
    "X0.\n"
    "Y20.\n"
    "X30.\n"
    "G00 X0 Y0\n"
    "G00 Z5.\n"
    "M30\n";

// Two cuts, every rapid at or above Z1: retracts straight up, approaches straight down.
const char *safe =
    "%\n"
    "G90 G00 X0 Y0 Z5.\n"
    "Z1.\n"
    "G01 Z-2. F100.\n"
    "X30.\n"
    "Y10.\n"
    "X0.\n"
    "G00 Z5.\n"
    "X50. Y50.\n"
    "Z1.\n"
    "G01 Z-2.\n"
    "X60.\n"
    "G00 Z5.\n"
    "M30\n";

// Warnings of a program in a drawing, after the scan, as the program finds them.
Warnings warningsof(const std::string &text, Drawing drawing, const Run &settings = Run{}) {
    TempDir d;
    Run run = settings;
    run.f = d.file("part.nc", text);
    run.drawing = drawing;
    Warnings w;
    HeadlessPlatform p;
    inprogram(p, [&] {
        scanfile(run);
        w = findwarnings(run);
    });
    return w;
}

bool samepixels(const Screen &a, const Screen &b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

Run withlimits(float x0, float x1, float y0, float y1, float z0, float z1) {
    Run r;
    r.limits[0].min = x0, r.limits[0].max = x1;
    r.limits[1].min = y0, r.limits[1].max = y1;
    r.limits[2].min = z0, r.limits[2].max = z1;
    return r;
}

Run withsafez(float z) {
    Run r;
    r.safez = z;
    return r;
}

struct WarnCase {
    const char *what;
    std::string program;
    Run settings;
    std::string notices;                // in both drawings
    std::vector<std::uint64_t> lines;   // the lines kept for drawing
};

const std::string belowat = "backplot: 1 rapid moves below Z0 from line ";
const std::string sweptat = "backplot: 1 rapid moves through the volume already cut from line ";

const std::vector<WarnCase> &cases() {
    static const std::vector<WarnCase> c = {
        {"a rapid plunge below Z0", plunge, Run{}, belowat + "9\n", {9}},
        {"a rapid back through the pocket just cut", pocket, Run{}, belowat + "10\n" + sweptat + "10\n", {10}},
        {"a safe program", safe, Run{}, "", {}},
        {"the volume cut alone: the height set far below", pocket, withsafez(-10), sweptat + "10\n", {10}},
        {"a higher safe height catches the approaches", safe, withsafez(2),
         "backplot: 2 rapid moves below Z2 from line 3\n", {3, 10}},
        {"a negative safe height", plunge, withsafez(-0.5f), "backplot: 1 rapid moves below Z-0.5 from line 9\n", {9}},
        {"a rapid on the height is not below it", "G00 X0 Y0 Z0\nG00 X10.\nG01 Z-1.\nG00 Z0\nX0\n", Run{}, "", {}},
        // The path: a rapid that starts below the height and moves across, though it ends above.
        {"a rapid out of the cut on a slant", "G00 X0 Y0 Z5.\nG01 Z-1.\nX10.\nG00 X20. Z5.\n", Run{},
         belowat + "4\n", {4}},
        // Across fresh material at depth: below the height, but through nothing cut yet.
        {"a rapid at depth beside the cut", "G00 X0 Y0 Z5.\nG01 Z-1.\nX10.\nG00 X10. Y-20.\n", Run{}, belowat + "4\n", {4}},
        // In file order: the same rapid before the cut warns of nothing, after it of the volume cut.
        {"swept only once cut", "G00 X0 Y0 Z-1.\nG00 X30.\nG01 X0.\nY5.\nX30.\nG00 X0 Y0\nG00 X30.\n", withsafez(-10),
         "backplot: 2 rapid moves through the volume already cut from line 6\n", {6, 7}},
        // The cell a cut starts in is where a rapid left the tool: a rapid at that height passes it.
        {"over the start of a plunge", "G00 X0 Y0 Z2.\nG01 Z-1.\nX10.\nG00 Z2.\nX-10.\nX10.\n", Run{}, "", {}},
        {"retract and approach straight through the hole", "G00 X0 Y0 Z2.\nG01 Z-5.\nG00 Z2.\nZ-4.\n", withsafez(-10), "", {}},
        {"an axis never given is not below", "G00 X10. Y10.\nG01 X20.\nG00 X0\n", Run{}, "", {}},
        {"beyond the travel limits", pocket, withlimits(0, 50, 0, 15, -1, 10),
         belowat + "10\n" + sweptat + "10\n" + "backplot: 8 moves beyond the travel limits from line 4\n",
         {4, 5, 6, 7, 8, 9, 10, 11}},
        {"within the travel limits, on them", pocket, withlimits(0, 30, 0, 20, -2, 5), belowat + "10\n" + sweptat + "10\n",
         {10}},
        {"one axis limited", "G00 X0 Y0 Z5.\nG01 X500.\nX0\n", [] {
             Run r;
             r.limits[0].min = -10, r.limits[0].max = 100;
             return r;
         }(), "backplot: 2 moves beyond the travel limits from line 2\n", {2, 3}},
    };
    return c;
}

TEST(Warnings, FixturesInBothDrawings) {
    for (const WarnCase &c : cases()) {
        for (Drawing d : {Drawing::classic, Drawing::machine}) {
            SCOPED_TRACE(std::string(c.what) + (d == Drawing::machine ? ", machine" : ", classic"));
            const Warnings w = warningsof(c.program, d, c.settings);
            EXPECT_EQ(w.notices, c.notices);
            EXPECT_EQ(w.lines, c.lines);
            EXPECT_FALSE(w.more);
            EXPECT_EQ(w.any(), !c.notices.empty());
        }
    }
}

// On several threads each chunk of the file is judged on its own, and its rapids that miss its own cuts
// are tried against the chunks' before it in file order: every cut of every fixture, in both drawings,
// finds what one thread finds. The cuts fall between a cut and the rapid back over it, and between
// a rapid and the cut that starts where it left the tool.
TEST(Warnings, OnSeveralThreadsAsOnOne) {
    std::vector<WarnCase> all = cases();
    all.push_back({"cuts and rapids over them, many times", [] {
                       std::string t = "G90 G00 X0 Y0 Z5.\n";
                       for (int k = 0; k < 12; k++)
                           t += "G01 Z-1. F100.\nX" + std::to_string(10 + k) + ".\nY" + std::to_string(k % 4) +
                                ".\nG00 X0 Y0\nG00 Z" + std::to_string(k % 3 - 1) + ".\nG02 X5. Y5. I2.5 J2.5\n";
                       return t + "G00 X-5. Y-5.\nM30\n";
                   }(),
                   withsafez(-0.5f), "", {}});
    for (const WarnCase &c : all) {
        for (Drawing d : {Drawing::classic, Drawing::machine}) {
            ::Run one = c.settings;
            one.threads = 1;
            const Warnings want = warningsof(c.program, d, one);
            for (std::uint64_t chunk : {1, 3, 7, 16, 40, 100}) {
                SCOPED_TRACE(std::string(c.what) + (d == Drawing::machine ? ", machine" : ", classic") + ", chunks of " +
                             std::to_string(chunk));
                ::Run many = c.settings;
                many.threads = 3;
                many.parallelfrom = 0;
                many.chunkbytes = chunk;
                many.machinegroup = 1;
                const Warnings got = warningsof(c.program, d, many);
                EXPECT_EQ(got.notices, want.notices);
                EXPECT_EQ(got.lines, want.lines);
                EXPECT_EQ(got.more, want.more);
            }
        }
    }
}

// The machine drawing judges the path the control cuts: arcs by their true extremes, incremental
// moves where they end, canned cycles by their moves.
TEST(Warnings, MachinePath) {
    // A half circle over (10, 0) through Y10: its chord stays on Y0.
    const std::string arc = "G90 G00 X0 Y0 Z5.\nG01 Z-1.\nG02 X20. Y0 I10. J0\nG00 Z5.\n";
    const ::Run limits = withlimits(-50, 50, -1, 5, -5, 10);
    EXPECT_EQ(warningsof(arc, Drawing::classic, limits).notices, "");
    const Warnings m = warningsof(arc, Drawing::machine, limits);
    EXPECT_EQ(m.notices, "backplot: 1 moves beyond the travel limits from line 3\n");
    EXPECT_EQ(m.lines, std::vector<std::uint64_t>{3});

    // After the arc, a rapid back across its top at depth passes through what it cut: the classic
    // drawing's chord cut nothing up there.
    const std::string back = "G90 G00 X0 Y0 Z5.\nZ-1.\nG02 X20. Y0 I10. J0 F100.\nG00 X30.\nY10.\nX0.\n";
    EXPECT_EQ(warningsof(back, Drawing::machine, withsafez(-10)).notices, sweptat + "6\n");
    EXPECT_EQ(warningsof(back, Drawing::classic, withsafez(-10)).notices, "");

    // G91: the rapid ends 3 below where it starts, which the classic drawing takes as Z-3 absolute.
    const std::string incremental = "G90 G00 X0 Y0 Z5.\nG91 G00 Z-3.\nG90 G01 Z-1.\n";
    EXPECT_EQ(warningsof(incremental, Drawing::machine).notices, "");
    EXPECT_EQ(warningsof(incremental, Drawing::classic).notices, belowat + "2\n");

    // A drilling cycle with its R level below Z0: the rapid down to R warns, the return up does not.
    const std::string cycle = "G90 G00 X0 Y0 Z5.\nG98 G81 X10. Y10. Z-5. R-1. F100.\nX20.\nG80\n";
    const Warnings c = warningsof(cycle, Drawing::machine);
    EXPECT_EQ(c.notices, "backplot: 2 rapid moves below Z0 from line 2\n");
    EXPECT_EQ(c.lines, (std::vector<std::uint64_t>{2, 3}));
}

// The grid of the volume cut, on its own.
TEST(Warnings, SweptGrid) {
    const Extents box{0, 128, 0, 64, -2, -2};  // a flat Z: one cell
    SweptGrid g(box);
    ASSERT_TRUE(g.on());
    EXPECT_DOUBLE_EQ(g.cell(0), 1.0);
    EXPECT_DOUBLE_EQ(g.cell(1), 0.5);
    const double a[3] = {10.2, 10.2, -2}, b[3] = {50.2, 10.2, -2};
    g.mark(a, b, false);
    // Across the cut, along it, from within it, and past its end.
    const double p[3] = {30.5, 0, -2}, q[3] = {30.5, 30, -2};
    EXPECT_TRUE(g.crosses(p, q));
    EXPECT_TRUE(g.crosses(q, p));
    const double r[3] = {60, 10.2, -2}, s[3] = {51.5, 10.2, -2};
    EXPECT_FALSE(g.crosses(r, s));
    EXPECT_TRUE(g.crosses(r, a));
    // The cell a rapid starts in does not count: a move out of the cut, away from it, passes nothing.
    const double out[3] = {30.5, 40, -2};
    EXPECT_FALSE(g.crosses(p, p));
    const double on[3] = {30.5, 10.2, -2};
    EXPECT_FALSE(g.crosses(on, out));
    // Above and below the flat box, and a move that crosses its plane where it was cut.
    const double hi0[3] = {30.5, 0, -1}, hi1[3] = {30.5, 30, -1};
    EXPECT_FALSE(g.crosses(hi0, hi1));
    const double down0[3] = {20.5, 5, 1}, down1[3] = {20.5, 15.4, -5};
    EXPECT_TRUE(g.crosses(down0, down1));
    // Points outside the box are in no cell; a move from outside into the cut is found in the box.
    const double far[3] = {-100, 10.2, -2};
    EXPECT_EQ(g.cellof(far), -1);
    EXPECT_TRUE(g.crosses(far, s));
    // Not finite: nothing.
    const double inf[3] = {1.0 / 0.0, 10.2, -2};
    EXPECT_FALSE(g.crosses(inf, a));
    g.mark(inf, a, false);

    // The start cell of a cut can be left unmarked.
    SweptGrid h(box);
    const double c0[3] = {0.1, 0.1, -2}, c1[3] = {0.9, 0.1, -2}, c2[3] = {5.5, 0.1, -2};
    h.mark(c0, c1, true);
    EXPECT_FALSE(h.crosses(c2, c0));
    h.mark(c0, c1, false);
    EXPECT_TRUE(h.crosses(c2, c0));

    // No box, or one that is not finite: no grid, nothing found.
    EXPECT_FALSE(SweptGrid(Extents{}).on());
    EXPECT_FALSE(SweptGrid(Extents{0, 1.0f / 0.0f, 0, 1, 0, 1}).on());
    SweptGrid off{Extents{}};
    off.mark(a, b, false);
    EXPECT_FALSE(off.crosses(p, q));
}

// Counts are lines, each line once, however many of its moves warn; the first line is the first one.
TEST(Warnings, CountedByLine) {
    // Three holes below Z0 in one cycle line with repeats: one line.
    const std::string repeats = "G90 G00 X0 Y0 Z5.\nG91 G99 G81 X10. Z-5. R-6. K3\nG90 G80\nG00 Z-2.\n";
    const Warnings w = warningsof(repeats, Drawing::machine);
    EXPECT_EQ(w.below.n, 2u);
    EXPECT_EQ(w.below.first, 2u);
    EXPECT_EQ(w.lines, (std::vector<std::uint64_t>{2, 4}));
}

// More warning lines than are kept: the count goes on, the list stops at its bound.
TEST(Warnings, BoundedLines) {
    std::string text = "G00 X0 Y0 Z5.\n";
    text.reserve(8 * (warnlinemax + 4));
    for (std::size_t k = 0; k < warnlinemax + 3; k++) text += k % 2 ? "Z-1.\n" : "Z-2.\n";
    ::Run settings;
    settings.threads = 1;
    const Warnings w = warningsof(text, Drawing::classic, settings);
    EXPECT_EQ(w.below.n, warnlinemax + 3);
    EXPECT_EQ(w.lines.size(), warnlinemax);
    EXPECT_TRUE(w.more);
    EXPECT_EQ(w.lines.front(), 2u);
    EXPECT_EQ(w.lines.back(), warnlinemax + 1);
}

// The whole program: the warnings join the notices only when asked for and only when there are any,
// and change no pixel; a file handed over is judged as a start on it would be.
TEST(Warnings, InTheProgram) {
    TempDir d;
    const std::string p = d.file("pocket.nc", pocket), s = d.file("safe.nc", safe);
    for (Drawing drawing : {Drawing::classic, Drawing::machine}) {
        SCOPED_TRACE(drawing == Drawing::machine ? "machine" : "classic");
        ::Run plain;
        plain.drawing = drawing;
        ::Run asked = plain;
        asked.warnings = true;
        HeadlessPlatform p0, p1, p2;
        const ProgramRun without = runheadless(p0, p, plain);
        const ProgramRun with = runheadless(p1, p, asked);
        const ProgramRun none = runheadless(p2, s, asked);
        ASSERT_TRUE(without.frame && with.frame);
        EXPECT_TRUE(samepixels(*without.frame, *with.frame));
        EXPECT_EQ(p1.notices, p0.notices + belowat + "10\n" + sweptat + "10\n");
        EXPECT_EQ(with.console, without.console);
        EXPECT_EQ(p2.notices, "");

        HeadlessPlatform ph;
        ph.handover(filekey, p, -1);
        runheadless(ph, s, asked);
        EXPECT_EQ(ph.notices, belowat + "10\n" + sweptat + "10\n");
    }
}

// The options: the values taken, each turning the warnings on; the bad ones are refused.
TEST(Warnings, Options) {
    struct Good {
        std::vector<std::string> args;
        bool warnings, limits;
        float safez;
        float travel[6];
    } good[] = {
        {{}, false, false, 0, {}},
        {{"--warnings"}, true, false, 0, {}},
        {{"--safe-z", "-0.5"}, true, false, -0.5f, {}},
        {{"--safe-z=2e1"}, true, false, 20, {}},
        {{"--safe-z", "-0"}, true, false, 0, {}},
        {{"--limits=-10,10,-1e3,1e3,-5.5,+20"}, true, true, 0, {-10, 10, -1000, 1000, -5.5f, 20}},
        {{"--limits", "1,1,.5,2.,3,3", "--safe-z", "1"}, true, true, 1, {1, 1, 0.5f, 2, 3, 3}},
    };
    for (const Good &g : good) {
        for (Tool t : {forwindow, forsnap}) {
            SCOPED_TRACE(testing::PrintToString(g.args));
            CommandLine cl;
            cl.tool = t;
            std::vector<std::string> args = g.args;
            if (t == forsnap) args.insert(args.end(), {"part.nc", "out.png"});
            const Parsed p = parseargs(args, cl);
            ASSERT_TRUE(p.run) << p.text;
            EXPECT_EQ(cl.warnings, g.warnings);
            EXPECT_EQ(cl.limits, g.limits);
            EXPECT_EQ(cl.safez, g.safez);
            if (g.safez == 0) {
                EXPECT_FALSE(std::signbit(cl.safez));  // -0 is 0: the notice says "Z0"
            }
            if (g.limits) {
                for (int k = 0; k < 6; k++) EXPECT_EQ(cl.travel[k], g.travel[k]) << k;
            }
        }
    }
    const char *bad[] = {"1,2,3,4,5", "1,2,3,4,5,6,7", "2,1,0,1,0,1", "0,1,0,1,0,1,", ",0,1,0,1,0,1", "0,1,0,1,0,1e39",
                         "0, 1,0,1,0,1", "0,1,0,1,0,0x1", "", "-,1,0,1,0,1", "0,1,0,1,0,1e"};
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        CommandLine cl;
        const Parsed p = parseargs({"--limits", b}, cl);
        EXPECT_FALSE(p.run);
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.text.substr(0, p.text.find('\n')),
                  "backplot: --limits wants X0,X1,Y0,Y1,Z0,Z1: six numbers, each low end not above its high end");
    }
    for (const char *b : {"", "x", "1,", " 1", "1 ", "inf", "+", "."}) {
        SCOPED_TRACE(b);
        CommandLine cl;
        EXPECT_EQ(parseargs({"--safe-z", b}, cl).status, 2);
    }
}

// A file that can't be read gives nothing and ends nothing.
TEST(Warnings, UnreadableFile) {
    ::Run run;
    run.f = "/nonexistent/part.nc";
    const Warnings w = findwarnings(run);
    EXPECT_FALSE(w.any());
    EXPECT_EQ(w.notices, "");
}

}  // namespace
