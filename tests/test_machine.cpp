// The machine drawing: blocks against the moves they make, arcs against the true circle on the screen,
// the fit of the path, and the shipped backplot-snap --machine on a real part program.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "lib/fixture.h"
#include "lib/snapshot.h"
#include "lib/recorder.h"
#include "lib/reference.h"
#include "block.h"
#include "chords.h"
#include "control.h"
#include "scan.h"
#include "sinks.h"
#include "platform/png.h"

namespace {

// Starts every case at a known (0, 0, 0) in G90 G17 G00 without a move recorded.
const std::string home = "G90 G17 G00 X0 Y0 Z0";

TEST(MachineBlocks, MovesOfEachKindOfBlock) {
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        std::vector<std::string> moves;
    } cases[] = {
        {"nothing is drawn from a position not yet known", {"G00 X1. Y2.", "Z3.", "G01 X4."},
         {"J 1,2,0", "J 1,2,3", "L10 4,2,3"}},
        {"an axis given only incrementally stays unknown", {"G91 G01 X1. Y1.", "G90 Y5.", "X2."},
         {"J 1,1,0", "J 1,5,0", "J 2,5,0"}},
        {"a move touching only known axes is drawn", {"G90 G00 X1.", "X2."}, {"J 1,0,0", "L14 2,0,0"}},
        {"comments in parentheses and after a semicolon hold no words",
         {home, "G01 X1. (X9. Y9. MY PART)", "Y2. ; X7."}, {"J 0,0,0", "L10 1,0,0", "L10 1,2,0"}},
        {"lower case reads as upper case", {"g90 g17 g0 x0 y0 z0", "g1 x1.5 y-2."}, {"J 0,0,0", "L10 1.5,-2,0"}},
        {"O, N, % and block delete are passed over", {"%", "O1234", home, "/N10 G1 X3.", "N20 Y4."},
         {"J 0,0,0", "L10 3,0,0", "L10 3,4,0"}},
        {"no period means thousandths, a comma is a period", {home, "G1 X1500 Y2,5"}, {"J 0,0,0", "L10 1.5,2.5,0"}},
        {"a letter ends a value, its own too", {home, "G1 X1.X2.", "x3.x4."}, {"J 0,0,0", "L10 2,0,0", "L10 4,0,0"}},
        {"several G words, any order", {home, "X1. G91 G1 Y1.", "X1."}, {"J 0,0,0", "L10 1,1,0", "L10 2,1,0"}},
        {"a G91 square closes", {home, "G91 G01 X10.", "Y10.", "X-10.", "Y-10."},
         {"J 0,0,0", "L10 10,0,0", "L10 10,10,0", "L10 0,10,0", "L10 0,0,0"}},
        {"IJK arc, quarter, counter-clockwise", {"G90 G0 X10. Y0 Z0", "G03 X0 Y10. I-10. J0"},
         {"J 10,0,0", "A c0,0 r10 s1.571 0,10,0"}},
        {"IJK arc, three quarters, clockwise", {"G90 G0 X10. Y0 Z0", "G02 X0 Y10. I-10. J0"},
         {"J 10,0,0", "A c0,0 r10 s-4.712 0,10,0"}},
        {"full circle, both senses", {"G90 G0 X10. Y0 Z0", "G02 X10. Y0 I-10.", "G03 I-10."},
         {"J 10,0,0", "A c0,0 r10 s-6.283 10,0,0", "A c0,0 r10 s6.283 10,0,0"}},
        {"helical: the normal axis moves along", {"G90 G0 X10. Y0 Z0", "G03 X10. Y0 Z-5. I-10. J0"},
         {"J 10,0,0", "A c0,0 r10 s6.283 10,0,-5"}},
        {"R arc under 180 degrees", {home, "G02 X10. Y10. R10."}, {"J 0,0,0", "A c10,0 r10 s-1.571 10,10,0"}},
        {"negative R: over 180 degrees", {home, "G02 X10. Y10. R-10."}, {"J 0,0,0", "A c0,10 r10 s-4.712 10,10,0"}},
        {"R of half the chord: a half circle", {home, "G03 X10. Y0 R5."}, {"J 0,0,0", "A c5,0 r5 s3.142 10,0,0"}},
        {"G18: the ZX plane, I and K", {"G90 G18 G0 X0 Y0 Z10.", "G03 X10. Z0 I0 K-10."},
         {"J 0,0,10", "A c0,0 r10 s1.571 10,0,0"}},
        {"G19: the YZ plane, J and K", {"G90 G19 G0 X0 Y10. Z0", "G03 Y0 Z10. J-10. K0"},
         {"J 0,10,0", "A c0,0 r10 s1.571 0,0,10"}},
        {"incremental arc end", {"G90 G0 X10. Y0 Z0", "G91 G03 X-10. Y10. I-10."},
         {"J 10,0,0", "A c0,0 r10 s1.571 0,10,0"}},
        {"R too small for the chord: the straight chord", {home, "G02 X10. Y0 R2."}, {"J 0,0,0", "L11 10,0,0"}},
        {"radii that disagree: the straight chord", {home, "G02 X10. Y0 I3. J0"}, {"J 0,0,0", "L11 10,0,0"}},
        {"zero radius: the straight chord", {home, "G02 X10. Y0 I0 J0"}, {"J 0,0,0", "L11 10,0,0"}},
        {"G04 moves nothing, its X is a time", {home, "G04 X2.", "G1 Y1."}, {"J 0,0,0", "L10 0,1,0"}},
        {"G28: rapid to the intermediate point, then unknown", {home, "G91 G28 Z5.", "G90 G1 Z-1.", "Z-2."},
         {"J 0,0,0", "L14 0,0,5", "J 0,0,5", "J 0,0,-1", "L10 0,0,-2"}},
        {"G81 with G99: back to the R level", {"G90 G0 X0 Y0 Z20.", "G99 G81 X5. Y5. Z-10. R2.", "X15.", "G80"},
         {"J 0,0,20", "L14 5,5,20", "L14 5,5,2", "L10 5,5,-10", "J 5,5,2", "L14 15,5,2", "L10 15,5,-10",
          "J 15,5,2"}},
        {"G81 with G98: back to the initial level", {"G90 G0 X0 Y0 Z20.", "G98 G81 X5. Z-10. R2."},
         {"J 0,0,20", "L14 5,0,20", "L14 5,0,2", "L10 5,0,-10", "J 5,0,2", "L14 5,0,20"}},
        {"G83 pecks in steps of Q", {"G90 G0 X0 Y0 Z10.", "G83 Z-6. R0 Q2.5"},
         {"J 0,0,10", "L14 0,0,0", "L10 0,0,-2.5", "L10 0,0,-5", "L10 0,0,-6", "J 0,0,0", "L14 0,0,10"}},
        {"G73 pecks too", {"G90 G0 X0 Y0 Z10.", "G73 Z-4. R0 Q2."},
         {"J 0,0,10", "L14 0,0,0", "L10 0,0,-2", "L10 0,0,-4", "J 0,0,0", "L14 0,0,10"}},
        {"G84 and G74 tap out at feed", {"G90 G0 X0 Y0 Z10.", "G99 G84 Z-5. R1.", "G74 X1."},
         {"J 0,0,10", "L14 0,0,1", "L10 0,0,-5", "L10 0,0,1", "L14 1,0,1", "L10 1,0,-5", "L10 1,0,1"}},
        {"G85 and G89 ream out at feed", {"G90 G0 X0 Y0 Z10.", "G85 Z-5. R1.", "G89 X1."},
         {"J 0,0,10", "L14 0,0,1", "L10 0,0,-5", "L10 0,0,1", "L14 0,0,10", "L14 1,0,10", "L14 1,0,1",
          "L10 1,0,-5", "L10 1,0,1", "L14 1,0,10"}},
        {"G82, G86, G88 and G76 retract at rapid",
         {"G90 G0 X0 Y0 Z10.", "G99 G82 Z-5. R1.", "G86 X1.", "G88 X2.", "G76 X3."},
         {"J 0,0,10", "L14 0,0,1", "L10 0,0,-5", "J 0,0,1", "L14 1,0,1", "L10 1,0,-5", "J 1,0,1", "L14 2,0,1",
          "L10 2,0,-5", "J 2,0,1", "L14 3,0,1", "L10 3,0,-5", "J 3,0,1"}},
        {"G87 bores upward from the R level", {"G90 G0 X0 Y0 Z10.", "G87 Z-2. R-8."},
         {"J 0,0,10", "L14 0,0,-8", "L10 0,0,-2", "L14 0,0,10"}},
        {"G91 cycle: R from the initial level, Z from R, K repeats",
         {"G90 G0 X0 Y0 Z10.", "G91 G99 G81 X10. Z-5. R-8. K3"},
         {"J 0,0,10", "L14 10,0,10", "L14 10,0,2", "L10 10,0,-3", "J 10,0,2", "L14 20,0,2", "L10 20,0,-3",
          "J 20,0,2", "L14 30,0,2", "L10 30,0,-3", "J 30,0,2"}},
        {"K0 keeps the cycle's data and drills nothing", {"G90 G0 X0 Y0 Z10.", "G81 X5. Z-5. R1. K0", "X6."},
         {"J 0,0,10", "L14 6,0,10", "L14 6,0,1", "L10 6,0,-5", "J 6,0,1", "L14 6,0,10"}},
        {"a motion code cancels the cycle", {"G90 G0 X0 Y0 Z10.", "G81 X5. Z-5. R1.", "G01 X7."},
         {"J 0,0,10", "L14 5,0,10", "L14 5,0,1", "L10 5,0,-5", "J 5,0,1", "L14 5,0,10", "L10 7,0,10"}},
        {"a macro's plain words still draw", {home, "#1=5.", "G01 X#1 Y2.", "IF[#1GT0]GOTO10", "X3."},
         {"J 0,0,0", "L10 0,2,0", "L10 3,2,0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        runblocks(c.lines, r);
        EXPECT_EQ(r.moves, c.moves);
    }
}

TEST(MachineBlocks, WarningsCountLinesFromTheFirst) {
    Recorder r;
    Machine m = runblocks({home, "#1=2", "G02 X10. R1.", "G01 X#1", "G91 G81 X1. Z-1. R0 K20000",
                           "G90 G03 X0 Y0 I0 J0"},
                          r);
    EXPECT_EQ(m.notes.macros.n, 2u);
    EXPECT_EQ(m.notes.macros.first, 2u);
    EXPECT_EQ(m.notes.badarcs.n, 2u);
    EXPECT_EQ(m.notes.badarcs.first, 3u);
    EXPECT_EQ(m.notes.bigrepeats.n, 1u);
    EXPECT_EQ(m.notes.bigrepeats.first, 5u);
    // The repeat count is cut to 9999 holes of 3 moves each (the R level is the initial one).
    EXPECT_EQ(r.moves.size(), 1u + 1u + 9999u * 3u + 1u);
}

TEST(MachineBlocks, ValuesAreTheClassicConversion) {
    const char *texts[] = {"1.", "-0.001", "1234", "3,14159", "0.1", "123456.789", "-.5", "99999999999999999999.",
                           "1.000000001", "7", "12345678", "0.00000001", "-0", "+2,5", " 4.5"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        Block b;
        readblock(std::string("X") + t + " y" + t + " R" + t, b);
        const float want = wordvalue(t, std::strlen(t));
        EXPECT_EQ(std::memcmp(&b.value['X' - 'A'], &want, sizeof want), 0);
        EXPECT_EQ(std::memcmp(&b.value['Y' - 'A'], &want, sizeof want), 0);
        EXPECT_EQ(std::memcmp(&b.value['R' - 'A'], &want, sizeof want), 0);
    }
}

bool sameblock(const Block &a, const Block &b) {
    if (a.has != b.has || a.pointed != b.pointed || a.ng != b.ng || a.nm != b.nm || a.macro != b.macro || a.empty != b.empty ||
        a.seq != b.seq)
        return false;
    for (int k = 0; k < a.ng; k++)
        if (a.g[k] != b.g[k] || a.gsub[k] != b.gsub[k]) return false;
    for (int k = 0; k < a.nm; k++)
        if (a.m[k] != b.m[k]) return false;
    for (int k = 0; k < 26; k++)
        if ((a.has >> k & 1) && (std::memcmp(&a.value[k], &b.value[k], sizeof(float)) != 0 || a.count[k] != b.count[k]))
            return false;
    return true;
}

// The block reader jumps from mark to mark, 64 bytes at a time; the reference reads one character at a
// time. Lines that put words, comments and macro text across the windows' edges, at the line's end and
// after long runs of digits.
TEST(MachineBlocks, ReaderAgreesWithTheCharacterReference) {
    std::vector<std::string> lines = {
        "", " ", "\t\r", "%", "  % G01 X1.", "/G01 X1.", "/ /X2.", "N10 G01 X1.5 Y-2,5 F300.",
        "g02 x1. y2. i-1. j0", "G1G2G3X1Y2", "G", "X", "G01 X", "N", "G7", "G0123456789 X1.", "G929999999999999.5 X1.",
        "G00000000000000000000001 X1.", "N12345678901234567890123 X1.", "(MY PART) X1.", "X1. (open",
        "X1. (a) Y2. (b) Z3.", "X1. ; Y2.", ";", "IF[#1GT0]GOTO10", "#1=5.", "X#1 Y[1+2] Z3.", "G01 X1. =",
        "WHILE [#2 LT 10] DO1", "K12 L-3 K+7 L 4", "K99999999999999999 L-1.5", "G81 Z-1. R2. Q.5 K4",
        "X1.5Y2.5Z3.5I4.5J5.5K6.5R7.5Q8.5", "X 1. Y  -2.", "X-.5 Y+.5", "X1.2.3 Y4,5,6", "G73.1 X1.",
        "A1. B2. C3. D4. E5. H6. M7. P8. S9. T10. U11. V12. W13.", std::string("X1.\0Y2."), "X1.\x80Y2.\xffZ3.",
        "{X1.}", "X1.\\Y2.", "G01X1.(c)(d)Y2.;(e)Z3.", "G04 P1000", "o1001 (part)", "x1.E5 y2.",
        "X1 2 3 Y4", "X 4 0 . Y1", "X1. 5 Z-2 0 0", "M98 P1000 L3", "M3 S1200 M8", "G54.1 P3 G51.1 X0", "G92.1",
        "X1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8", "P 1 2 3", "D 0 7 H1 2", "M1 M2 M3 M4 M5 M6 M7 M8 M9 M10",
        "G000000054.1 X1.", "G01000177 7.1. R0", "G54.", " g2 x    X-  5 -1", "X  5.", "X- 5 Y1 -2", "X1-2"};
    // Words across the 64-byte windows: each of these words at every offset of a long line.
    for (const char *w : {"G01", "X-12.345", "(C)", "IF", "N123", "K5", "#1", "g2", "; X1."})
        for (int pad = 50; pad < 140; pad += 1) lines.push_back(std::string(static_cast<std::size_t>(pad), ' ') + w + " Y1.");
    lines.push_back("X" + std::string(200, '1') + " Y2.");
    lines.push_back("G" + std::string(100, '0') + "1 X2.");
    lines.push_back("X1. (" + std::string(300, 'A') + ") Y2.");
    for (const auto &l : lines) {
        SCOPED_TRACE(l);
        Block fast, slow;
        readblock(l, fast);
        refblock(l, slow);
        EXPECT_TRUE(sameblock(fast, slow));
    }
}

// Plain lines, which the reader reads from the byte classes of the whole line at once, against the
// reference: random words of every letter and case with values at the edges of that shortcut (7 and 8
// digits before a point, 8 and 9 after, texts of 15 and 16 characters, signs, blanks after and inside),
// codes of many digits, and lines of 62 to 65 characters.
TEST(MachineBlocks, PlainLinesAgreeWithTheCharacterReference) {
    std::uint64_t seed = 7;
    auto next = [&](unsigned n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(seed >> 33) % n;
    };
    auto digits = [&](unsigned n) {
        std::string d;
        for (unsigned k = 0; k < n; k++) d += static_cast<char>('0' + next(10));
        return d;
    };
    auto word = [&] {
        std::string w(1, static_cast<char>((next(2) ? 'A' : 'a') + next(26)));
        if (next(8) == 0) w += next(2) ? '-' : '+';
        w += digits(next(10));
        if (next(3)) w += next(6) ? '.' : ',';
        if (next(3)) w += digits(next(10));
        switch (next(12)) {
        case 0: w += ' '; break;
        case 1: w += "  "; break;
        case 2: w += " 5"; break;    // a blank inside
        case 3: w += "-1"; break;    // a sign inside
        case 4: w += ".5"; break;    // a second point
        case 5: w.insert(1, 1, ' '); break;  // a blank first
        default: break;
        }
        return w;
    };
    std::size_t plainish = 0;
    for (int t = 0; t < 200000; t++) {
        std::string line;
        const unsigned words = 1 + next(8);
        for (unsigned k = 0; k < words; k++) {
            if (next(3) == 0) line += ' ';
            line += word();
        }
        if (t % 4 == 0) {
            // Near the 64 characters the shortcut reads.
            const std::size_t want = 62 + next(4);
            line = line.size() > want ? line.substr(0, want) : line + std::string(want - line.size(), ' ');
        }
        plainish += line.size() < 64;
        Block fast, slow;
        readblock(line, fast);
        refblock(line, slow);
        ASSERT_TRUE(sameblock(fast, slow)) << line;
    }
    EXPECT_GT(plainish, 100000u);
}

// What the control reads beyond the drawing's words: M codes, the variant digit of a G code, the whole
// numbers of P, D and H, a point on any letter, and blanks inside a number passed over.
TEST(MachineBlocks, ControlWords) {
    Block b;
    readblock("N5 G54.1 P3 M98 P1000 L3 M8", b);
    ASSERT_EQ(b.ng, 1);
    EXPECT_EQ(b.g[0], 54);
    EXPECT_EQ(b.gsub[0], 1);
    ASSERT_EQ(b.nm, 2);
    EXPECT_EQ(b.m[0], 98);
    EXPECT_EQ(b.m[1], 8);
    EXPECT_EQ(b.count['P' - 'A'], 1000);  // the last P given
    EXPECT_EQ(b.count['L' - 'A'], 3);
    EXPECT_TRUE(b.hasg(54, 1));
    EXPECT_FALSE(b.hasg(54));
    EXPECT_TRUE(b.hasm(98));
    struct Case {
        const char *line;
        char letter;
        float value;
        bool point;
    } cases[] = {
        {"X1 2 3 Y4", 'X', 0.123f, false},  {"X 4 0 . Y1", 'X', 40.0f, true}, {"X1. 5 Y2", 'X', 1.5f, true},
        {"X1 2 3 Y4", 'Y', 0.004f, false},  {"X12 Y4", 'X', 0.012f, false},   {"Z-2 0 0.", 'Z', -200.0f, true},
        {"X1.5 ", 'X', 1.5f, true},         {"D 0 7", 'D', 0.007f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        readblock(c.line, b);
        EXPECT_EQ(b.v(c.letter), c.value);
        EXPECT_EQ(b.haspoint(c.letter), c.point);
    }
    readblock("D 0 7 H1 2 P 1 2 3", b);
    EXPECT_EQ(b.count['D' - 'A'], 7);
    EXPECT_EQ(b.count['H' - 'A'], 12);
    EXPECT_EQ(b.count['P' - 'A'], 123);
}

TEST(MachineArcs, AngleIsTheLibrarysArctangent) {
    // Every octant and its edges, signed zeros, tiny and huge lengths, and NaN.
    const double z = 0.0, inf = 1e300;
    struct Case {
        double y, x;
    } edges[] = {{0, 1},  {z, -1}, {-z, -1}, {-z, 1},  {1, 0},     {-1, 0},     {1, -z},   {z, z},    {-z, z},
                 {z, -z}, {-z, -z}, {1, 1}, {-1, -1}, {1e-300, 1}, {1, 1e-300}, {inf, 1}, {3, -inf}, {0.2679491924311227, 1}};
    for (const Case &c : edges) {
        SCOPED_TRACE(std::to_string(c.y) + ", " + std::to_string(c.x));
        const double want = std::atan2(c.y, c.x), got = fastatan2(c.y, c.x);
        EXPECT_NEAR(got, want, 4e-15);
        EXPECT_EQ(std::signbit(got), std::signbit(want));
    }
    EXPECT_TRUE(std::isnan(fastatan2(std::nan(""), 1)));
    EXPECT_TRUE(std::isnan(fastatan2(1, std::nan(""))));
    std::uint64_t seed = 12;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0 * 2 - 1;
    };
    double worst = 0;
    for (int k = 0; k < 200000; k++) {
        const double y = next() * std::pow(10.0, 6 * next()), x = next() * std::pow(10.0, 6 * next());
        worst = std::max(worst, std::fabs(fastatan2(y, x) - std::atan2(y, x)));
    }
    EXPECT_LT(worst, 4e-15);
}

TEST(MachineBlocks, HostileValuesEndDefined) {
    // Overflowing and NaN-producing values, huge arcs and tiny steps: each block ends, and its moves are
    // bounded.
    const std::vector<std::string> lines = {
        home, "G01 X1e30 Y99999999999999999999999999999999999999999.", "G91 X-99999999999999999999999999999999999999999.",
        "G90 G0 X0 Y0", "G02 X0 Y0 I1000000000000000000000000000000.", "G03 X1. R0", "G02 X1. R-0.",
        "G83 Z-1000000. R0 Q0.000001", "G81 X1. Z-1. R0 K999999999999999999999"};
    Recorder r;
    runblocks(lines, r);
    EXPECT_LT(r.moves.size(), 100u);
}

// ---- on the screen

// Runs the machine drawing of `text` headless through the start-up and one pass; `change` adjusts the
// view before the pass.
// The extents the scan found go to *box.
std::unique_ptr<Screen> drawmachine(const std::string &text, int w, int h, ViewState &vs,
                                    const std::function<void(ViewState &)> &change = nullptr, Extents *box = nullptr) {
    TempDir d;
    const std::string name = d.file("part.nc", text);
    HeadlessPlatform p(w, h);
    p.input = name;
    std::unique_ptr<Screen> s;
    inprogram(p, [&] {
        ::Run run = machinerun();
        startup(run, vs);
        if (box) *box = run.box;
        if (change) change(vs);
        ReadState rs;
        int key = 0;
        drawfile(run, rs, vs, key, "t");
        s = std::make_unique<Screen>(*p.screen);
    });
    return s;
}

// How many pixels are lit in the arcs' colour below the title line, each checked to lie within one
// pixel of the finely sampled screen curve.
int litnear(const Screen &s, const std::vector<std::pair<double, double>> &curve) {
    int lit = 0;
    for (int y = 17; y < s.height(); y++)
        for (int x = 0; x < s.width(); x++) {
            if (s.pixel(x, y) != lightcyan) continue;
            lit++;
            double best = 1e30;
            // A pixel holds the positions that truncate to it: the square from (x, y) to (x + 1, y + 1).
            auto off = [](double p, int c) { return std::max(0.0, std::fabs(c + 0.5 - p) - 0.5); };
            for (auto &q : curve) best = std::min(best, std::max(off(q.first, x), off(q.second, y)));
            EXPECT_LE(best, 1.0) << "pixel " << x << "," << y;
        }
    return lit;
}

TEST(MachineScreen, ArcsLieOnTheTrueCircle) {
    const std::string part = "G90 G0 X30. Y0 Z0\nG02 X30. Y0 I-30. J0\nG03 X0 Y-30. I-30. J0 Z-4.\n";
    struct Case {
        const char *what;
        int w, h;
        std::function<void(ViewState &)> change;
    } cases[] = {
        {"fitted, 640x480", 640, 480, nullptr},
        {"fitted, 1280x960", 1280, 960, nullptr},
        {"zoomed in", 800, 600, [](ViewState &v) { applykey(v, '+'), applykey(v, '+'), applykey(v, '+'); }},
        {"zoomed out", 640, 480, [](ViewState &v) { applykey(v, '-'), applykey(v, '-'); }},
        {"turned", 1024, 768, [](ViewState &v) { applykey(v, '7'), applykey(v, '7'), applykey(v, '7'); }},
        {"top view", 640, 480, [](ViewState &v) { applykey(v, 't'); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ViewState vs;
        const auto s = drawmachine(part, c.w, c.h, vs, c.change);
        ASSERT_TRUE(s);
        // The true path, finely: the full circle at Z 0 and the helical three quarters.
        std::vector<std::pair<double, double>> curve;
        auto add = [&](double x, double y, double z) {
            ViewState v = vs;
            projxyz(v, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
            curve.push_back({v.dh, v.dv});
        };
        const int samples = 10000;
        for (int k = 0; k <= samples; k++) add(30 * std::cos(-6.283185307 * k / samples), 30 * std::sin(-6.283185307 * k / samples), 0);
        for (int k = 0; k <= samples; k++) {
            const double t = 4.71238898 * k / samples;
            add(30 * std::cos(t), 30 * std::sin(t), -4.0 * k / samples);
        }
        EXPECT_GT(litnear(*s, curve), 100);
        // The circle's extremes along X and Y are lit.
        const float ext[][2] = {{30, 0}, {-30, 0}, {0, 30}, {0, -30}};
        for (auto &e : ext) {
            const Pixel p = pixelof(vs, e[0], e[1], 0);
            bool on = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const std::int64_t x = p.h + dx, y = p.v + dy;
                    if (x >= 0 && y >= 17 && x < s->width() && y < s->height() && s->pixel(int(x), int(y)) == lightcyan) on = true;
                }
            if (p.h >= 1 && p.v >= 18 && p.h < s->width() - 1 && p.v < s->height() - 1) {
                EXPECT_TRUE(on) << e[0] << "," << e[1] << " at " << p;
            }
        }
    }
}

TEST(MachineScreen, ArcsOfEveryPlaneLieOnTheirCircle) {
    // A full turn in each plane about a centre off the origin, its normal axis moving 10 units as it
    // turns (a helix), and seen at a slant so that every axis moves on the screen. G03 turns from the
    // plane's first axis toward its second, seen from the normal's positive side.
    struct Case {
        const char *what, *part;
        int a, b, n;  // the plane's axes, 0 X, 1 Y, 2 Z
    } cases[] = {
        {"G17", "G90 G17 G0 X35. Y5. Z2.\nG03 X35. Y5. Z12. I-30. J0\n", 0, 1, 2},
        {"G18", "G90 G18 G0 X5. Y2. Z35.\nG03 X5. Y12. Z35. I0 K-30.\n", 2, 0, 1},
        {"G19", "G90 G19 G0 X2. Y35. Z5.\nG03 X12. Y35. Z5. J-30. K0\n", 1, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ViewState vs;
        const auto s = drawmachine(c.part, 800, 600, vs, [](ViewState &v) { applykey(v, '7'), applykey(v, '7'); });
        ASSERT_TRUE(s);
        std::vector<std::pair<double, double>> curve;
        const double centre[3] = {5, 5, 5};
        const int samples = 20000;
        for (int k = 0; k <= samples; k++) {
            // The start lies along the plane's first axis from the centre.
            const double t = 6.283185307179586 * k / samples;
            double p[3];
            p[c.a] = centre[c.a] + 30 * std::cos(t);
            p[c.b] = centre[c.b] + 30 * std::sin(t);
            p[c.n] = 2 + 10.0 * k / samples;
            ViewState v = vs;
            projxyz(v, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
            curve.push_back({v.dh, v.dv});
        }
        EXPECT_GT(litnear(*s, curve), 200);
    }
}

// The screen position of a point under a view, in double: the true curve the chords are held to.
std::pair<double, double> screenof(const ViewState &vs, const double p[3]) {
    const double x = p[0] - vs.xc, y = p[1] - vs.yc, z = p[2] - vs.zc, s = vs.scf;
    return {vs.resh + x * s * vs.xaxisdh + y * s * vs.yaxisdh, vs.resv - x * s * vs.xaxisdv - y * s * vs.yaxisdv - z * vs.scfzz};
}

double tosegment(std::pair<double, double> q, std::pair<double, double> a, std::pair<double, double> b) {
    const double dx = b.first - a.first, dy = b.second - a.second, l = dx * dx + dy * dy;
    double t = l > 0 ? ((q.first - a.first) * dx + (q.second - a.second) * dy) / l : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(q.first - a.first - t * dx, q.second - a.second - t * dy);
}

TEST(MachineScreen, ChordsStayWithinAQuarterPixel) {
    const ViewState base = fitted(1024, 768, -50, 50, -50, 50, -5, 5);
    struct View {
        const char *what;
        std::vector<int> keys;
    } views[] = {{"fitted", {}}, {"zoomed", {'+', '+', '+', '+'}}, {"turned", {'7', '7', '7'}},
                 {"top", {'t'}}, {"front", {'f', '+'}}, {"side", {'s'}}};
    struct Shape {
        const char *what;
        int a, b, n;
        double r0, r1, sweep;
        bool edgeonsideways = false;  // a part arc edge on in the front and side views
    } shapes[] = {
        {"G17 circle", 0, 1, 2, 40, 40, -6.2831853},   {"G18 circle", 2, 0, 1, 40, 40, 6.2831853},
        {"G19 circle", 1, 2, 0, 40, 40, 6.2831853},    {"small arc", 0, 1, 2, 0.7, 0.7, 2.5},
        {"spiral", 0, 1, 2, 30, 30.01, 4},             {"G18 quarter", 2, 0, 1, 12, 12, -1.5707963},
        {"long arc of a large radius", 0, 1, 2, 20000, 20000, 1.5, true},
    };
    for (const auto &v : views) {
        ViewState vs = base;
        for (int k : v.keys) applykey(vs, k);
        for (const auto &sh : shapes) {
            SCOPED_TRACE(std::string(v.what) + ", " + sh.what);
            Arc a;
            a.a = sh.a, a.b = sh.b, a.n = sh.n, a.r0 = sh.r0, a.r1 = sh.r1, a.sweep = sh.sweep;
            a.ux = 0.6, a.uy = 0.8;
            a.from[sh.n] = 2, a.to[sh.n] = -3;  // helical
            const Chords c = chordsof(a, vs);
            const int n = c.n;
            ASSERT_GE(n, 1);
            ASSERT_LT(n, maxchords);
            // The step turns by the fraction du of the sweep, and the inner ends lie within the arc.
            if (n > 1) {
                EXPECT_NEAR(std::atan2(c.sn, c.cs), c.du * sh.sweep, 1e-12);
                EXPECT_LT((n - 1) * c.du, 1.0);
                EXPECT_GE(n * c.du, 1.0 - 1e-12);
            }
            auto end = [&](int k) { return k == n ? 1.0 : k * c.du; };
            double worst = 0;
            for (int k = 0; k < n; k++) {
                double p0[3], p1[3];
                a.at(end(k), p0), a.at(end(k + 1), p1);
                const auto s0 = screenof(vs, p0), s1 = screenof(vs, p1);
                for (int j = 1; j < 64; j++) {
                    double q[3];
                    a.at(end(k) + (end(k + 1) - end(k)) * j / 64.0, q);
                    worst = std::max(worst, tosegment(screenof(vs, q), s0, s1));
                }
            }
            EXPECT_LE(worst, 0.25 + 1e-6);
            // And not needlessly fine: the worst chord comes within a factor of the limit. Seen edge on, an
            // arc's image is flat but where it turns, and its chords' sagittas show only by where that turn
            // falls among them.
            const bool edgeon = sh.edgeonsideways && (std::string(v.what) == "front" || std::string(v.what) == "side");
            if (n > 4 && !edgeon) {
                EXPECT_GT(worst, 0.25 / 4);
            }
        }
    }
    // Bounded however large the arc.
    Arc huge;
    huge.r0 = huge.r1 = 1e30, huge.sweep = 6.2831853;
    EXPECT_EQ(chordsof(huge, base).n, maxchords);
    Arc tiny;
    tiny.r0 = tiny.r1 = 1e-3, tiny.sweep = 6.2831853;
    EXPECT_EQ(chordsof(tiny, base).n, 1);
}

TEST(MachineScreen, FitOfOneFullCircle) {
    ViewState vs;
    Extents box;
    drawmachine("%\nO1\nG90 G0 X10. Y0 Z5.\nG1 Z-1.\nG2 X10. Y0 I-10. J0\nG0 Z5.\nM30\n%\n", 640, 480, vs, nullptr, &box);
    const auto [xvmin, xvmax, yvmin, yvmax, zvmin, zvmax] = box;
    EXPECT_EQ(xvmin, -10);
    EXPECT_EQ(xvmax, 10);
    EXPECT_EQ(yvmin, -10);
    EXPECT_EQ(yvmax, 10);
    EXPECT_EQ(zvmin, -1);
    EXPECT_EQ(zvmax, 5);
    // The same fit as the box of the circle itself.
    const ViewState want = fitted(640, 480, -10, 10, -10, 10, -1, 5);
    EXPECT_EQ(vs.scf, want.scf);
    EXPECT_EQ(vs.xc, want.xc);
}

TEST(MachineScreen, FitRules) {
    struct Case {
        const char *what, *text;
        float box[6];
    } cases[] = {
        {"a quarter arc counts its extreme", "G90 G0 X10. Y0 Z0\nG3 X-10. Y0 R10.\n", {-10, 10, 0, 10, 0, 0}},
        {"rapids alone: the range of all positions", "G90 G0 X1. Y2. Z3.\nX5. Y-2.\n", {1, 5, -2, 2, 3, 3}},
        {"an axis never given is 0", "G90 G0 X0 Y0\nG1 X4. Y3.\n", {0, 4, 0, 3, 0, 0}},
        {"cycle feed legs cut", "G90 G0 X0 Y0 Z10.\nG81 X5. Y5. Z-3. R1.\nX8.\nG80\n", {5, 8, 5, 5, -3, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ViewState vs;
        Extents box;
        drawmachine(c.text, 640, 480, vs, nullptr, &box);
        const auto [xvmin, xvmax, yvmin, yvmax, zvmin, zvmax] = box;
        const float got[6] = {xvmin, xvmax, yvmin, yvmax, zvmin, zvmax};
        for (int k = 0; k < 6; k++) EXPECT_FLOAT_EQ(got[k], c.box[k]) << k;
    }
}

TEST(MachineScreen, NoSegmentFromTheCorner) {
    ViewState vs;
    const auto s = drawmachine("G90 G0 X10. Y10. Z0\nG1 X20.\n", 640, 480, vs);
    // Only the one feed is drawn: nothing in yellow below the title strip.
    for (int y = 17; y < s->height(); y++)
        for (int x = 0; x < s->width(); x++) ASSERT_NE(s->pixel(x, y), yellow) << x << "," << y;
}

TEST(MachineScreen, ReadoutShowsTheTruePosition) {
    TempDir d;
    const std::string name = d.file("inc.nc", "G90 G0 X1. Y2. Z3.\nG91 G1 X1.\nX1.5\nG02 X-2. Y2. I-1. J1.\nX1.\n");
    struct Case {
        const char *keys, *shown;
    } cases[] = {
        {"[1]<Space>", "X1.000 Y2.000 Z3.000*"},
        {"[3]<Space>", "X3.500 Y2.000 Z3.000*"},   // the classic drawing shows X1.500 here
        {"[4]<Space>", "X1.500 Y4.000 Z3.000*"},   // an arc's end, incremental
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        ProgramRun r = runheadless(name, c.keys, 640, 480, machinerun());
        ASSERT_TRUE(r.frame);
        EXPECT_TRUE(showstext(*r.frame, 0, 0, c.shown, white, 640, 17));
    }
    // Resumed, the pass goes on from the same point: the rest of the drawing is as without the readout.
    ProgramRun plain = runheadless(name, "", 640, 480, machinerun());
    ProgramRun resumed = runheadless(name, "[3]<Space>q", 640, 480, machinerun());
    ASSERT_TRUE(plain.frame && resumed.frame);
    for (int y = 17; y < 480; y++)
        for (int x = 0; x < 640; x++) ASSERT_EQ(resumed.frame->pixel(x, y), plain.frame->pixel(x, y)) << x << "," << y;
}

TEST(MachineScreen, AKeyStopsAfterTheWholeOfItsLine) {
    // A full circle on line 2, a feed on line 3: a key after line 2 stops the pass with the circle drawn
    // and nothing of line 3, whatever the key.
    TempDir d;
    const std::string name = d.file("circle.nc", "G90 G0 X30. Y0 Z0\nG02 X30. Y0 I-30. J0\nG01 X40.\nX50.\n");
    for (const char *keys : {"[2]<Esc>", "[2]x", "[2]<Space>"}) {
        SCOPED_TRACE(keys);
        ProgramRun r = runheadless(name, keys, 640, 480, machinerun());
        ASSERT_TRUE(r.frame);
        int arcs = 0, feeds = 0;
        for (int y = 17; y < r.frame->height(); y++)
            for (int x = 0; x < r.frame->width(); x++) {
                arcs += r.frame->pixel(x, y) == lightcyan;
                feeds += r.frame->pixel(x, y) == lightgreen;
            }
        EXPECT_GT(arcs, 200);
        EXPECT_EQ(feeds, 0);
    }
}

// ---- the shipped tool

const std::string examplesdir = std::string(BACKPLOT_SOURCE_DIR) + "/examples/";

TEST(MachineSnap, DrawsTheExamplePart) {
    Snapshot pic;
    ASSERT_TRUE(snapshot("--machine " + examplesdir + "machine.nc", pic)) << pic.error;
    const int w = pic.w, h = pic.h;
    auto colour = [&](std::int64_t x, std::int64_t y) { return pic.colour(x, y); };
    // The view the tool fitted, from the same scan.
    ::Run run = machinerun();
    {
        HeadlessPlatform p;
        run.f = examplesdir + "machine.nc";
        inprogram(p, [&] { scanfile(run); });
    }
    const auto [xvmin, xvmax, yvmin, yvmax, zvmin, zvmax] = run.box;
    const ViewState vs = fitted(w, h, xvmin, xvmax, yvmin, yvmax, zvmin, zvmax);
    struct Want {
        const char *what;
        float x, y, z;
        int colour;
    } wants[] = {
        {"the full circle's far side", -20, 0, -5, lightcyan}, {"the circle's side", 0, 20, -5, lightcyan},
        {"the R arc's middle", 50 + 30 * 0.70710678f, 30 - 30 * 0.70710678f, -3, lightcyan},
        {"the square's far corner", -90, -50, -2, lightgreen}, {"the square's corner", -60, -50, -2, lightgreen},
        {"the first hole's bottom", 40, -40, -15, lightgreen}, {"the last hole's bottom", 100, -40, -15, lightgreen},
        {"the first hole's approach", 40, -40, 10, yellow}, {"the last hole's retract", 100, -40, 10, yellow},
    };
    for (const auto &wnt : wants) {
        SCOPED_TRACE(wnt.what);
        const Pixel p = pixelof(vs, wnt.x, wnt.y, wnt.z);
        bool on = false;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) on = on || colour(p.h + dx, p.v + dy) == wnt.colour;
        EXPECT_TRUE(on) << p;
    }
    // Nothing drawn at the screen's corner below the title.
    for (int y = 17; y < 40; y++)
        for (int x = 0; x < 40; x++) EXPECT_EQ(colour(x, y), 0) << x << "," << y;
}

}  // namespace
