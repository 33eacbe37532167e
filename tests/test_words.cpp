// The line reader and the two word parsers (drawing and scan) that share one word walker.
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "classic.h"
#include "pass.h"
#include "lib/fixture.h"
#include "lib/probe.h"
#include "lib/reference.h"

namespace {

constexpr float keep = 123.25f;  // a coordinate the line does not name keeps this
constexpr int unchanged = 7;     // a colour or motion mode the line does not set stays this

struct LineCase {
    const char *line;
    float x, y, z;
    int colour;  // of the drawing parser
    int rcode;   // of the scan
    bool ptline;
};

// Each line exactly as the file holds it. Values without a decimal point are thousandths.
const LineCase lines[] = {
    {"G01X10.Y20.Z-5.", 10, 20, -5, 10, 1, true},
    {"G1X10.", 10, keep, keep, 10, 1, true},
    {"G00 X0 Y0", 0, 0, keep, 14, 0, true},
    {"G0X1.Y2.Z3.", 1, 2, 3, 14, 0, true},
    {"N10G02X5.Y5.I5.J0.", 5, 5, keep, 11, 1, true},
    {"G03X1.", 1, keep, keep, 11, 1, true},
    {"Z5.X10.", keep, keep, 5, unchanged, unchanged, false},        // a later letter hides an earlier one
    {"Y2. X1.", keep, 2, keep, unchanged, unchanged, false},        // the space belongs to the value text
    {"X10. G02", 10, keep, keep, unchanged, unchanged, false},      // a G after a value is never seen
    {"G90G01X5.", 5, keep, keep, 10, 1, true},
    {"G1G0X5.", 5, keep, keep, 10, 1, true},                        // G1 takes "1G": the G0 is never seen
    {"G00G01", keep, keep, keep, 10, 1, true},
    {"G 01 X5.", 5, keep, keep, unchanged, unchanged, true},        // " 0" is no code
    {"G28", keep, keep, keep, unchanged, 0, true},                  // rapid for the scan, no colour
    {"G04X2.", 2, keep, keep, unchanged, unchanged, true},
    {"X1,5", 1.5f, keep, keep, unchanged, unchanged, false},        // a comma is a decimal point
    {"X10", 0.01f, keep, keep, unchanged, unchanged, false},
    {"X-5", -0.005f, keep, keep, unchanged, unchanged, false},
    {"X.5", 0.5f, keep, keep, unchanged, unchanged, false},
    {"X1 .", 1, keep, keep, unchanged, unchanged, false},           // a period the conversion never reaches
    {"X 7.", 7, keep, keep, unchanged, unchanged, false},
    {"X10-5", 0.01f, keep, keep, unchanged, unchanged, false},      // a sign after digits ends the number
    {"X1.X2.", 1, keep, keep, unchanged, unchanged, false},         // the word's own letter ends it too
    {"X0X1", 0, keep, keep, unchanged, unchanged, false},           // never read as hexadecimal
    {"(X AXIS)", 0, keep, keep, unchanged, unchanged, false},       // comments are not set apart
    {"x10.", keep, keep, keep, unchanged, unchanged, false},
    {"G", keep, keep, keep, unchanged, unchanged, true},
    {"X", 0, keep, keep, unchanged, unchanged, false},
    {"G0", keep, keep, keep, 14, 0, true},                          // the pair is "0" and the line feed
    {"G01X5.F100X6.", 6, keep, keep, 10, 1, true},                  // F ends the text; X comes again
    {"G01X+5.Y-.5", 5, -0.5f, keep, 10, 1, true},
    {"G01X1.5Z2.", 1.5f, keep, 2, 10, 1, true},
    {"M30", keep, keep, keep, unchanged, unchanged, false},
    {"", keep, keep, keep, unchanged, unchanged, false},
};

std::string shown(const char *line) { return std::string("line \"") + line + "\""; }

TEST(Words, DrawingParserReadsTheTable) {
    for (const LineCase &c : lines) {
        SCOPED_TRACE(shown(c.line));
        ClassicState rs;
        rs.pos[0] = rs.pos[1] = rs.pos[2] = keep;
        int colour = pwordscolour(rs, c.line, unchanged);
        EXPECT_EQ(rs.pos[0], c.x);
        EXPECT_EQ(rs.pos[1], c.y);
        EXPECT_EQ(rs.pos[2], c.z);
        EXPECT_EQ(colour, c.colour);
        EXPECT_EQ(rs.ptline, c.ptline ? 1 : 0);
    }
}

TEST(Words, ScanParserReadsTheTable) {
    for (const LineCase &c : lines) {
        SCOPED_TRACE(shown(c.line));
        ClassicState ss;
        ClassicCount ssc;
        ss.pos[0] = ss.pos[1] = ss.pos[2] = keep;
        ss.rcode = unchanged;
        scanwords(ss, ssc, c.line);
        EXPECT_EQ(ss.pos[0], c.x);
        EXPECT_EQ(ss.pos[1], c.y);
        EXPECT_EQ(ss.pos[2], c.z);
        EXPECT_EQ(ss.rcode, c.rcode);
    }
}

// The table once more through the slow reference, so that the reference itself is held to the cases.
TEST(Words, ReferenceReadsTheTable) {
    for (const LineCase &c : lines) {
        SCOPED_TRACE(shown(c.line));
        RefWords w;
        w.xx = w.yy = w.zz = keep;
        w.colour = w.rcode = unchanged;
        refwords(w, c.line);
        EXPECT_EQ(w.xx, c.x);
        EXPECT_EQ(w.yy, c.y);
        EXPECT_EQ(w.zz, c.z);
        EXPECT_EQ(w.colour, c.colour);
        EXPECT_EQ(w.rcode, c.rcode);
        EXPECT_EQ(w.ptline, c.ptline ? 1 : 0);
    }
}

TEST(Words, DrawingParserSetsTheColourThroughTheScreen) {
    HeadlessPlatform p(64, 48);
    ClassicState rs;
    int seen = -1;
    p.onidle = [] { quit(0); };
    // pwords calls setcolor, so it needs started graphics.
    p.input = "x";
    runprogram(p, [&] {
        int d = 0, m = 0;
        readword();
        initgraph(&d, &m, "");
        setcolor(3);
        pwords(rs, "G02X1.");
        seen = activeplatform()->screen->getcolor();
        return 0;
    });
    EXPECT_EQ(seen, 11);
    EXPECT_EQ(rs.pos[0], 1);
}

TEST(Words, NulEndsTheLineOnlyWhereAWordCouldStart) {
    ClassicState rs;
    std::string afterg("G\0X5.", 5);  // the G takes the NUL and the X as its pair; j stands on the X
    pwordscolour(rs, afterg, 0);
    EXPECT_EQ(rs.pos[0], 5);
    rs.pos[1] = keep;
    std::string afterval("X5\0Y3.", 6);  // the NUL ends the value and is passed over
    pwordscolour(rs, afterval, 0);
    EXPECT_EQ(rs.pos[1], 3);
    rs.pos[0] = keep;
    std::string first("\0X5.", 4);
    pwordscolour(rs, first, 0);
    EXPECT_EQ(rs.pos[0], keep);
}

TEST(Words, GMotionTable) {
    struct {
        char c0, c1;
        GMotion g;
    } cases[] = {
        {'0', '0', grapid}, {'0', '1', glinear}, {'0', '2', gcw},    {'0', '3', gccw},   {'2', '8', grefpoint},
        {'0', '4', gnone},  {'1', '0', gnone},   {'9', '0', gnone},  {'0', 'X', grapid}, {'1', 'Y', glinear},
        {'2', ' ', gcw},    {'3', '\n', gccw},   {'4', 'X', gnone},  {' ', '1', gnone},  {'\n', '\0', gnone},
        {'8', '2', gnone},  {'2', '9', gnone},
    };
    for (auto &c : cases) EXPECT_EQ(gmotion(c.c0, c.c1), c.g) << c.c0 << c.c1;
}

TEST(Words, ValueTextsAgreeWithTheStandardConversion) {
    const char *texts[] = {"0",     "-0",    "+12.5",  "  3.25", "1.",   ".5",    "-.5",    "-",
                           "+-1",   "- 1",   "12 34.", "1,25",   "1..2", "99999999999999999999.5",
                           "0.1",   "0.3",   "7.0000000000000000000000001", "123456789012345.6",
                           "1234567890123456", "340282356779733661637539395458142568448.",
                           "0.000000000000000000000000000000000000000000001"};
    for (const char *t : texts) {
        float want = refvalue(t);
        float got = wordvalue(t, std::strlen(t));
        EXPECT_TRUE(std::memcmp(&got, &want, sizeof got) == 0) << t << " gives " << got << ", not " << want;
    }
}

// ---- the line reader

std::vector<std::string> readall(const std::string &path, bool *error = nullptr) {
    LineReader r;
    EXPECT_TRUE(r.open(path));
    std::vector<std::string> out;
    while (rdline(r)) out.emplace_back(r.line);
    if (error) *error = r.ff.error();
    return out;
}

TEST(LineReader, DosTextEffects) {
    TempDir d;
    using V = std::vector<std::string>;
    struct {
        std::string content;
        V lines;
    } cases[] = {
        {"G01X1.\nX2.\n", {"G01X1.", "X2."}},
        {"G01X1.\r\nX2.\r\n", {"G01X1.", "X2."}},                 // CR LF reads as LF
        {"G0\r1X1.\rY\r2.\n", {"G01X1.Y2."}},                     // a CR vanishes wherever it stands
        {"X1.\nX2.\x1aX3.\n", {"X1."}},                           // Ctrl-Z ends the file, mid-line too
        {"X1.\n\x1a\nX3.\n", {"X1."}},
        {"X1.\nX2.", {"X1."}},                                    // an unfinished last line is dropped
        {"\n\n", {"", ""}},
        {"", {}},
        {std::string("X\0Y\n", 4), {std::string("X\0Y", 3)}},
    };
    int n = 0;
    for (auto &c : cases) EXPECT_EQ(readall(d.file(std::to_string(n++) + ".nc", c.content)), c.lines) << n;
}

TEST(LineReader, LongLinesAndBlockEdges) {
    TempDir d;
    // Lines of 64 bytes fill a block exactly, so the line after "AB\n" and 4095 of them straddles two.
    std::string filler;
    for (int i = 0; i < 4095; i++) filler += std::string(63, 'A') + "\n";
    std::string l78(78, 'A');
    std::string straddle = "G01X1.Y2.Z3.(" + std::string(100, 'S') + ")";
    std::string huge(linemax + 1000, 'C');
    std::string content = "AB\n" + filler + straddle + "\n" + l78 + "\n" + huge + "\nG01\n";
    auto got = readall(d.file("long", content));
    ASSERT_EQ(got.size(), 4100u);
    EXPECT_EQ(got[4096], straddle);
    EXPECT_EQ(got[4097], l78);
    EXPECT_TRUE(got[4098] == std::string(linemax, 'C'));  // kept up to the limit, the rest passed over
    EXPECT_EQ(got.back(), "G01");

    // A CR LF pair split over the block boundary, and CRs filling a whole block.
    std::string crs(TextFile::blocksize + 5, '\r');
    auto got2 = readall(d.file("split", filler + std::string(63, 'D') + "\r\nX1.\n" + crs + "Y2.\n"));
    ASSERT_EQ(got2.size(), 4098u);
    EXPECT_EQ(got2[4095], std::string(63, 'D'));
    EXPECT_EQ(got2[4096], "X1.");
    EXPECT_EQ(got2[4097], "Y2.");
}

TEST(LineReader, ReadErrorIsNotEndOfFile) {
    LineReader r;
    int dir = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_TRUE(r.ff.adopt(dir));  // reading a directory fails with EISDIR
    EXPECT_FALSE(rdline(r));
    EXPECT_TRUE(r.ff.error());

    TempDir d;
    bool error = true;
    readall(d.file("ok", "X1.\n"), &error);
    EXPECT_FALSE(error);
}

TEST(TextFile, OpensOnlyRegularFiles) {
    TempDir d;
    TextFile t;
    EXPECT_FALSE(t.open(d.path));
    EXPECT_FALSE(t.open("/dev/null"));
    EXPECT_FALSE(t.open(d.path + "/missing"));
    EXPECT_FALSE(t.open(""));
    std::string fifo = d.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(t.open(fifo));  // refused at once, not waited on for a writer
    EXPECT_TRUE(t.open(d.file("x", "abc\r\n")));
    EXPECT_EQ(t.getc(), 'a');
    EXPECT_EQ(t.chunk(), "bc\n");
    EXPECT_EQ(t.getc(), -1);
    EXPECT_FALSE(t.error());
}

}  // namespace

namespace {

// Walks the program in place as the drawing pass and the scan do, one file walk for each, and each line
// of it again on its own copy, with both parsers: after every line the two agree.
void inplacematchescopy(const std::string &program, int wantlines, float lastx) {
    TempDir d;
    std::string name = d.file("pairs.nc", program);
    struct Drawn {
        float x, y, z;
        int colour;
    };
    struct Scanned {
        int rcode;
        float x;
    };
    std::vector<Drawn> drawn;
    std::vector<Scanned> scanned;
    ReadState inplace;
    ASSERT_TRUE(inplace.in.open(name));
    // The drawing's moves carry the kind in force: its colour after each line, from the pass's light green.
    struct Kinds {
        int colour = lightgreen;
        void line(Move kind, const float *, const float *) { colour = colourof(kind); }
        void arc(const Arc &) {}
        void jump(const float *) {}
        void block(std::uint64_t, std::string_view) {}
    } kinds;
    static_assert(MoveSink<Kinds>);
    ClassicState &st = inplace.classic;
    classicdraw(inplace.in, st, kinds, st.lineno, [&](std::string_view) {
        drawn.push_back({st.pos[0], st.pos[1], st.pos[2], kinds.colour});
        return true;
    });
    LineReader scanin;
    ASSERT_TRUE(scanin.open(name));
    ClassicState scan;
    ClassicCount counted;
    classicscan(scanin, scan, counted, [&](const ClassicCount &) {
        scanned.push_back({scan.rcode, scan.pos[0]});
        return true;
    });

    LineReader r;
    ASSERT_TRUE(r.open(name));
    ClassicState copied;
    ClassicState scancopy;
    ClassicCount copycount;
    int lines = 0, copiedcolour = lightgreen;
    while (rdline(r)) {
        std::string line(r.line);
        copiedcolour = pwordscolour(copied, line, copiedcolour);
        scanwords(scancopy, copycount, line);
        ASSERT_LT(lines, static_cast<int>(drawn.size())) << line;
        ASSERT_LT(lines, static_cast<int>(scanned.size())) << line;
        const Drawn &dr = drawn[static_cast<std::size_t>(lines)];
        const Scanned &sc = scanned[static_cast<std::size_t>(lines)];
        EXPECT_EQ(dr.colour, copiedcolour) << line;
        EXPECT_EQ(dr.x, copied.pos[0]) << line;
        EXPECT_EQ(dr.y, copied.pos[1]) << line;
        EXPECT_EQ(dr.z, copied.pos[2]) << line;
        EXPECT_EQ(sc.rcode, scancopy.rcode) << line;
        EXPECT_EQ(sc.x, scancopy.pos[0]) << line;
        lines++;
    }
    EXPECT_EQ(lines, wantlines);
    EXPECT_EQ(drawn.size(), static_cast<std::size_t>(lines));
    EXPECT_EQ(scanned.size(), static_cast<std::size_t>(lines));
    EXPECT_EQ(copied.pos[0], lastx);
}

// Lines parsed in place in the file's block must not see the line after their line feed, nor what a
// line longer than linemax holds past the cut: they read as their copies do.
TEST(Words, InPlaceParsingStopsAtTheLineFeed) {
    const struct {
        const char *name;
        std::string program;
        int lines;
        float lastx;
    } cases[] = {
        {"words split over line feeds", "M3\nG\nX5.\nG0\n1X7.\nX\n9.\nY1.G\n01\nZ-\n2.\nX1.Y\nY3.\nG0G\nX8.\n", 15, 8},
        {"a value across the cut of a long line in a block",
         "N1\n" + std::string(linemax - 5, 'A') + "X12345.AAAA\nY1.\n", 3, 1.234f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        inplacematchescopy(c.program, c.lines, c.lastx);
    }
}

}  // namespace

// The vector forms of the byte classes against their plain forms: every byte value at every position,
// among neighbours of every kind, for each letter a value can follow.
TEST(ByteClasses, VectorFormsAgreeWithThePlainForms) {
    const char around[] = "GXYZ\n\0 09.,+-azA\x80\xff";
    for (int v = 0; v < 256; v++) {
        for (unsigned at = 0; at < 32; at++) {
            char buf[32];
            for (unsigned k = 0; k < 32; k++) buf[k] = around[(k * 7 + static_cast<unsigned>(v)) % (sizeof around - 1)];
            buf[at] = static_cast<char>(v);
            ASSERT_EQ(wordmarks32(buf), wordmarks32plain(buf)) << "byte " << v << " at " << at;
            char wide[64];
            for (unsigned k = 0; k < 64; k++) wide[k] = buf[k % 32];
            wide[32 + at] = static_cast<char>(v ^ 0x0a);  // the other half differs
            ASSERT_EQ(linefeeds64(wide), linefeeds64plain(wide)) << "byte " << v << " at " << at;
            const LineMasks lm = linemasks64(wide), lp = linemasks64plain(wide);
            ASSERT_EQ(lm.letter, lp.letter) << "byte " << v << " at " << at;
            ASSERT_EQ(lm.digit, lp.digit) << "byte " << v << " at " << at;
            ASSERT_EQ(lm.point, lp.point) << "byte " << v << " at " << at;
            ASSERT_EQ(lm.sign, lp.sign) << "byte " << v << " at " << at;
            ASSERT_EQ(lm.blank, lp.blank) << "byte " << v << " at " << at;
            if (at >= 16) continue;
            for (char letter : {'X', 'Y', 'Z'}) {
                const ValueMasks fast = valuemasks16(buf, letter), plain = valuemasks16plain(buf, letter);
                ASSERT_EQ(fast.digits, plain.digits) << "byte " << v << " at " << at;
                ASSERT_EQ(fast.points, plain.points) << "byte " << v << " at " << at;
                ASSERT_EQ(fast.text, plain.text) << "byte " << v << " at " << at << " after " << letter;
            }
        }
    }
    // Runs of digits: every byte value at every place after every run of digits before it.
    for (int v = 0; v < 256; v++)
        for (unsigned at = 0; at < 8; at++) {
            char w[8];
            for (unsigned k = 0; k < 8; k++) w[k] = static_cast<char>('0' + (k * 3 + static_cast<unsigned>(v)) % 10);
            w[at] = static_cast<char>(v);
            unsigned run = 0;
            while (run < 8 && w[run] >= '0' && w[run] <= '9') run++;
            ASSERT_EQ(digitrun8(valuetext::load8(w)), run) << "byte " << v << " at " << at;
        }
    // A spot check that the plain forms say what they mean.
    const char line[] = "G01X1.5Y-2,Z+\n";
    char buf[32] = {};
    std::memcpy(buf, line, sizeof line - 1);
    EXPECT_EQ(wordmarks32plain(buf) & 0x3FFFu, (1u << 0) | (1u << 3) | (1u << 7) | (1u << 11) | (1u << 13));
    EXPECT_EQ(valuemasks16plain(buf + 4, 'X').digits & 0xFu, 0b101u);
    EXPECT_EQ(valuemasks16plain(buf + 4, 'X').points & 0xFu, 0b010u);
    char wide[64] = {};
    std::memcpy(wide + 40, line, sizeof line - 1);
    EXPECT_EQ(linefeeds64plain(wide), 1ull << 53);
    const LineMasks lm = linemasks64plain(wide);
    EXPECT_EQ(lm.letter >> 40 & 0x3FFFu, (1u << 0) | (1u << 3) | (1u << 7) | (1u << 11));
    EXPECT_EQ(lm.point >> 40 & 0x3FFFu, (1u << 5) | (1u << 10));
    EXPECT_EQ(lm.sign >> 40 & 0x3FFFu, (1u << 8) | (1u << 12));
}
