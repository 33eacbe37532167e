// The statistics against figures worked out by hand: path lengths in feed and rapid, the time at the
// feeds, per revolution and at the rapid rate, dwells, arcs by their true length in the machine
// drawing and by their chord in the classic one, tools, blocks and the extents of cutting moves and
// of all moves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/fixture.h"
#include "block.h"
#include "stats.h"

namespace {

constexpr double pi = 3.14159265358979323846;

Stats statsof(const std::string &text, Drawing drawing, double rapid = 5000) {
    TempDir d;
    Run run;
    run.f = d.file("part.nc", text);
    run.drawing = drawing;
    run.rapid = rapid;
    Stats s = gatherstats(run);
    EXPECT_EQ(s.error, "");
    return s;
}

void expectbox(const Range *r, std::vector<double> want, const char *what) {
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(r[k].set()) << what << " axis " << k;
        EXPECT_NEAR(r[k].min, want[2 * k], 1e-4) << what << " axis " << k;
        EXPECT_NEAR(r[k].max, want[2 * k + 1], 1e-4) << what << " axis " << k;
    }
}

// A square of 10 at F100 a minute, 5 deep, between rapids of 20 out and 20 back and a retract of 5.
// The first move of each drawing starts from no known point (the classic drawing's graphics position,
// the machine's position before any is given): it has no length.
const char square[] =
    "%\n"
    "O0001 (SQUARE)\n"
    "G90 G00 X0. Y0. Z5.\n"
    "X-20.\n"
    "X0.\n"
    "G01 Z0. F100.\n"
    "X10.\n"
    "Y10.\n"
    "X0.\n"
    "Y0.\n"
    "G00 Z5.\n"
    "M30\n"
    "%\n";

TEST(Stats, SquareOfFeedsAndRapidsInBothDrawings) {
    for (Drawing d : {Drawing::classic, Drawing::machine}) {
        SCOPED_TRACE(d == Drawing::classic ? "classic" : "machine");
        const Stats s = statsof(square, d, 1000);
        EXPECT_EQ(s.lines, 13u);
        EXPECT_EQ(s.blocks, 11u);  // every line but the two % lines
        EXPECT_NEAR(s.feedlength, 5 + 40, 1e-9);
        EXPECT_NEAR(s.rapidlength, 20 + 20 + 5, 1e-9);
        // 45 at 100 a minute, 45 at 1000 a minute.
        EXPECT_NEAR(s.feedtime, 27.0, 1e-9);
        EXPECT_NEAR(s.rapidtime, 2.7, 1e-9);
        EXPECT_NEAR(s.time(), 29.7, 1e-9);
        EXPECT_EQ(s.untimedlength, 0);
        expectbox(s.cut, {0, 10, 0, 10, 0, 5}, "cut");
        expectbox(s.all, {-20, 10, 0, 10, 0, 5}, "all");
    }
    // The rapid rate changes the rapids' time alone.
    const Stats fast = statsof(square, Drawing::machine, 9000);
    EXPECT_NEAR(fast.rapidtime, 45.0 / 9000 * 60, 1e-9);
    EXPECT_NEAR(fast.feedtime, 27.0, 1e-9);
}

TEST(Stats, ArcsByTrueLengthInTheMachineDrawingByChordInTheClassic) {
    struct Case {
        const char *what, *text;
        double machine, classic;  // the feed length in each drawing
        std::vector<double> machinecut, classiccut;
    } cases[] = {
        {"half circle counter-clockwise, I J",
         "G00 X10. Y0. Z0.\nG03 X-10. Y0. I-10. J0. F60.\n", 10 * pi, 20,
         {-10, 10, 0, 10, 0, 0}, {-10, 10, 0, 0, 0, 0}},
        {"quarter clockwise by R",
         "G00 X0. Y10. Z0.\nG02 X10. Y0. R10. F60.\n", 5 * pi, std::sqrt(200.0),
         {0, 10, 0, 10, 0, 0}, {0, 10, 0, 10, 0, 0}},
        {"full helical turn 6 down",
         "G00 X10. Y0. Z0.\nG02 X10. Y0. I-10. J0. Z-6. F60.\n", std::sqrt(400 * pi * pi + 36), 6,
         {-10, 10, -10, 10, -6, 0}, {10, 10, 0, 0, -6, 0}},
        {"quarter in the Z-X plane",
         "G18 G00 X10. Y0. Z0.\nG02 X0. Z10. I-10. K0. F60.\n", 5 * pi, std::sqrt(200.0),
         {0, 10, 0, 0, 0, 10}, {0, 10, 0, 0, 0, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Stats m = statsof(c.text, Drawing::machine), cl = statsof(c.text, Drawing::classic);
        EXPECT_NEAR(m.feedlength, c.machine, 1e-4);
        EXPECT_NEAR(cl.feedlength, c.classic, 1e-4);
        // At 60 a minute a unit takes a second.
        EXPECT_NEAR(m.feedtime, c.machine, 1e-4);
        EXPECT_NEAR(cl.feedtime, c.classic, 1e-4);
        expectbox(m.cut, c.machinecut, "machine cut");
        expectbox(cl.cut, c.classiccut, "classic cut");
    }
}

TEST(Stats, FeedRatesPerMinuteAndPerRevolution) {
    struct Case {
        const char *what, *text;
        double time, untimed;
    } cases[] = {
        {"F in thousandths is read whole", "G00 X0. Y0. Z0.\nG01 X10. F100\n", 6, 0},
        {"F modal over blocks", "G00 X0. Y0. Z0.\nG01 X10. F100.\nX20.\nF200.\nX30.\n", 6 + 6 + 3, 0},
        {"per revolution with S: 0.5 x 200 = 100 a minute", "S200\nG00 X0. Y0. Z0.\nG95 G01 X10. F0.5\n", 6, 0},
        {"S on the block of the move", "G00 X0. Y0. Z0.\nG95 G01 X10. F0.25 S400\n", 6, 0},
        {"back to per minute", "G00 X0. Y0. Z0.\nG95 G01 X10. F0.5 S200\nG94 X20. F50.\n", 6 + 12, 0},
        {"per revolution without S is not timed", "G00 X0. Y0. Z0.\nG95 G01 X10. F0.5\n", 0, 10},
        {"no F is not timed", "G00 X0. Y0. Z0.\nG01 X10.\nX12. F60.\n", 2, 10},
        {"F0 is not timed", "G00 X0. Y0. Z0.\nG01 X10. F0\n", 0, 10},
        {"a comment's F is none", "G00 X0. Y0. Z0.\nG01 X10. F100. (F1.)\n", 6, 0},
        {"lower case", "g00 x0. y0. z0.\ng01 x10. f100.\n", 6, 0},
        {"inverse time: a block in 1 / F minutes", "G00 X0. Y0. Z0.\nG93 G01 X10. F2.\nX40. F0.5\nG94 X50. F60.\n", 30 + 120 + 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Stats s = statsof(c.text, Drawing::machine);
        EXPECT_NEAR(s.feedtime, c.time, 1e-9);
        EXPECT_NEAR(s.untimedlength, c.untimed, 1e-9);
        EXPECT_NEAR(s.time(), c.time, 1e-9);
    }
}

TEST(Stats, Dwells) {
    // After a first move that has no start, at the default 5000 a minute; a cycle's hole takes 1 of rapid
    // down to R1, 4 of feed to Z-3 at 60 a minute and 1 of rapid back up, after 10 of rapid over.
    struct Case {
        const char *what, *text;
        double dwell, time;
    } cases[] = {
        {"P in milliseconds", "G04 P1500\n", 1.5, 1.5},
        {"X in seconds", "G04 X2.\n", 2, 2},
        {"X without a point in thousandths", "G04 X2\n", 0.002, 0.002},
        {"U in seconds", "G04 U1.5\n", 1.5, 1.5},
        {"several add up", "G04 P1000\nG04 X0.5\nG4 P250\n", 1.75, 1.75},
        {"no dwell word, no time", "G04\n", 0, 0},
        {"a P without G04 is no dwell", "M98 P1000\n", 0, 0},
        {"G82 dwells at each hole", "G82 X10. Y0. Z-3. R1. P500 F60.\nX20.\nX30.\nG80\n", 1.5, 12 + 36 * 0.012 + 1.5},
        // In G91 a hole is 4 of rapid down to R-4, 3 of feed, 4 of rapid back.
        {"G82 repeats in G91", "G91 G82 X10. Z-3. R-4. P500 K3 F60.\nG80\n", 1.5, 9 + 54 * 0.012 + 1.5},
        {"G89 feeds down and out, one dwell", "G89 X10. Y0. Z-3. R1. P200 F60.\nX20.\nG80\n", 0.4, 16 + 24 * 0.012 + 0.4},
        {"the dwell ends at G80", "G82 X10. Y0. Z-3. R1. P500 F60.\nG80\nG82 X20. Z-3. R1. F60.\nG80\n", 0.5,
         8 + 24 * 0.012 + 0.5},
        {"G81 does not dwell", "G81 X10. Y0. Z-3. R1. P500 F60.\nG80\n", 0, 4 + 12 * 0.012},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Stats s = statsof(std::string("G00 X0. Y0. Z0.\n") + c.text, Drawing::machine);
        EXPECT_NEAR(s.dwelltime, c.dwell, 1e-6);
        EXPECT_NEAR(s.time(), c.time, 1e-6);
    }
    // The classic drawing counts the dwell too, and draws the X of G04 X as a move, as it shows it.
    const Stats cl = statsof("G00 X0. Y0. Z0.\nG04 X2.\n", Drawing::classic, 600);
    EXPECT_NEAR(cl.dwelltime, 2, 1e-6);
    EXPECT_NEAR(cl.rapidlength, 2, 1e-6);
    EXPECT_NEAR(cl.time(), 2 + 0.2, 1e-6);
}

TEST(Stats, ToolsEachOnceInTheOrderNamed) {
    const char text[] = "T1 M06\nG00 X0. Y0. Z0.\nT02 M06 (T9)\nt3\nT1\nT0101\n";
    for (Drawing d : {Drawing::classic, Drawing::machine}) {
        const Stats s = statsof(text, d);
        EXPECT_EQ(s.tools, (std::vector<double>{1, 2, 3, 101}));
        EXPECT_FALSE(s.moretools);
    }
    // Past the limit the list stops and says so.
    std::string many;
    for (std::size_t k = 1; k <= Stats::maxtools + 5; k++) many.append("T").append(std::to_string(k)).append("\n");
    const Stats s = statsof(many, Drawing::machine);
    EXPECT_EQ(s.tools.size(), Stats::maxtools);
    EXPECT_TRUE(s.moretools);
    EXPECT_NE(statsjson(s).find("\"more_tools\": true"), std::string::npos);
}

TEST(Stats, BlocksAreLinesWithWords) {
    const Stats s = statsof("%\n(ONLY A COMMENT)\n\n   \nG00 X1.\n; a note\n/N20 M30\n%\n", Drawing::classic);
    EXPECT_EQ(s.lines, 8u);
    EXPECT_EQ(s.blocks, 2u);
}

TEST(Stats, ExtentsKeepPositionsNotKnownOut) {
    // The classic drawing: an axis no line has given stands at -999, which is no position of the
    // program: it neither enters the extents nor gives a move its length.
    const Stats cl = statsof("G90\nG00 X0. Y0.\nG01 Z-2. F60.\nX10.\n", Drawing::classic);
    expectbox(cl.cut, {0, 10, 0, 0, -2, -2}, "classic cut");
    expectbox(cl.all, {0, 10, 0, 0, -2, -2}, "classic all");
    EXPECT_NEAR(cl.feedlength, 10, 1e-9);
    EXPECT_NEAR(cl.rapidlength, 0, 1e-9);
    // A program that never gives Z has none.
    const Stats flat = statsof("G00 X0. Y0.\nG01 X5. F60.\n", Drawing::classic);
    EXPECT_FALSE(flat.all[2].set());
    EXPECT_NE(statsjson(flat).find("\"all\": [0, 5, 0, 0, null, null]"), std::string::npos) << statsjson(flat);
    // The machine drawing: a move after a reference return starts from no known point; the cut of a
    // canned cycle is a feed.
    const Stats m = statsof("G00 X0. Y0. Z10.\nG28 Z20.\nG00 Z5.\nG81 X10. Y0. Z-3. R1. F60.\nG80\n", Drawing::machine);
    EXPECT_NEAR(m.feedlength, 4, 1e-6);  // R1 down to Z-3
    // Z10 up to Z20; the move back to Z5 has no start; X10 at Z5, down to R1, and from R1 (the pen lifted
    // over the cut) back up to the initial level Z5.
    EXPECT_NEAR(m.rapidlength, 10 + 10 + 4 + 4, 1e-6);
    expectbox(m.cut, {10, 10, 0, 0, -3, 1}, "machine cut");
    expectbox(m.all, {0, 10, 0, 0, -3, 20}, "machine all");
}

TEST(Stats, EmptyAndMissingFiles) {
    for (Drawing d : {Drawing::classic, Drawing::machine}) {
        const Stats s = statsof("", d);
        EXPECT_EQ(s.lines, 0u);
        EXPECT_EQ(s.blocks, 0u);
        EXPECT_EQ(s.feedlength, 0);
        EXPECT_EQ(s.rapidlength, 0);
        EXPECT_EQ(s.time(), 0);
        EXPECT_TRUE(s.tools.empty());
        for (int k = 0; k < 3; k++) EXPECT_FALSE(s.cut[k].set() || s.all[k].set());
        const std::string j = statsjson(s);
        EXPECT_NE(j.find("\"extents\": {\"cut\": [null, null, null, null, null, null], \"all\": [null, null, null, null, null, null]}"),
                  std::string::npos)
            << j;
        EXPECT_NE(j.find("\"tools\": []"), std::string::npos);
        EXPECT_EQ(statsline(s), "no moves  feed 0  rapid 0  0.0s");
    }
    ::Run run;
    run.f = "/nonexistent/part.nc";
    EXPECT_EQ(gatherstats(run).error, "Can't open file /nonexistent/part.nc");
}

TEST(Stats, JsonHasTheKeysAndTheFigures) {
    const Stats s = statsof(square, Drawing::machine, 1000);
    const std::string j = statsjson(s);
    for (const char *key : {"\"blocks\": 11,", "\"feed_length\": 45,", "\"rapid_length\": 45,", "\"time_s\": 29.7,",
                            "\"extents\": {\"cut\": [0, 10, 0, 10, 0, 5], \"all\": [-20, 10, 0, 10, 0, 5]}",
                            "\"tools\": []", "\"rapid_rate\": 1000,", "\"drawing\": \"machine\","})
        EXPECT_NE(j.find(key), std::string::npos) << key << " in\n" << j;
    // A file name is a JSON string whatever bytes it holds.
    Stats named;
    named.f = std::string("a\"b\\c\n\xe2\x82\xac\xff.nc");
    EXPECT_NE(statsjson(named).find("\"file\": \"a\\\"b\\\\c\\u000a\xe2\x82\xac\\u00ff.nc\""), std::string::npos)
        << statsjson(named);
}

TEST(Stats, LineForTheWindowFitsItsStrip) {
    const Stats s = statsof(square, Drawing::machine, 1000);
    EXPECT_EQ(statsline(s), "X0..10 Y0..10 Z0..5  feed 45  rapid 45  29.7s");
    // Long figures still fit in 79 characters.
    const Stats big = statsof("G00 X-123456789. Y-123456789. Z-123456789.\nG01 X987654321. Y987654321. Z987654321. F1.\n"
                              "G00 X-1e30\n",
                              Drawing::machine);
    EXPECT_LE(statsline(big).size(), 79u) << statsline(big);
    // Figures far beyond any machine's still come out whole in the JSON.
    Stats huge;
    huge.feedlength = 3e38, huge.cut[0].add(-3e38f), huge.cut[0].add(1e20f);
    const std::string j = statsjson(huge);
    EXPECT_NE(j.find("\"feed_length\": 3.00000000e+38,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"cut\": [-3.00000001e+38, 1.00000002e+20, null, null, null, null]"), std::string::npos) << j;
    // A time not fully known says so.
    const Stats untimed = statsof("G00 X0. Y0. Z0.\nG01 X3700.\nX4000. F60.\n", Drawing::machine);
    EXPECT_EQ(statsline(untimed), "X0..4000 Y0..0 Z0..0  feed 4000  rapid 0  5m00s+");
}

TEST(Stats, WholeWordsOfFeedSpeedAndTool) {
    struct Case {
        const char *line;
        char letter;
        float v;  // as the block reader gives it
        double want;
    } cases[] = {
        {"G01 X1. F150", 'F', 0.15f, 150},     {"G01 X1. F150.", 'F', 150, 150},
        {"G95 F0.15", 'F', 0.15f, 0.15},        {"F1,5", 'F', 1.5f, 1.5},
        {"(F9) F100", 'F', 0.1f, 100},          {"F1. F200", 'F', 0.2f, 200},
        {"s2500 m03", 'S', 2.5f, 2500},         {"T0101", 'T', 0.101f, 101},
        {"IF [#1 GT 2] GOTO 5 F30", 'F', 0.03f, 30},
    };
    for (const Case &c : cases) {
        // The block reader's whole reading, which the statistics and the control both take.
        Block b;
        readblock(c.line, b);
        EXPECT_FLOAT_EQ(b.v(c.letter), c.v) << c.line;
        const double whole = c.letter == 'T' ? static_cast<double>(b.count['T' - 'A']) : b.whole(c.letter);
        EXPECT_NEAR(whole, c.want, 1e-6) << c.line;
    }
}

}  // namespace
