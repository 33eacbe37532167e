// The scan and the pass on several threads against the one-thread code, which is the reference: with
// chunks cut as small as one byte, every extent, pixel and console line must come out the same.
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include "lib/fixture.h"
#include "parallel.h"
#include "platform/cmdline.h"
#include "run.h"

namespace {

// The run of `base` on n threads with chunks of `chunk` bytes, whatever the file's size.
Run threaded(int n, std::uint64_t chunk, Run base = Run{}) {
    base.threads = n;
    base.parallelfrom = 0;
    base.chunkbytes = chunk;
    return base;
}

struct Outcome {
    ProgramRun run;
    float extents[6];
    std::string notices;  // what the scan has to say on standard error
};

Outcome runwith(const std::string &path, const std::string &keys, int n, std::uint64_t chunk, const Run &base) {
    Outcome o;
    o.run = runheadless(path + "\n", keys, 640, 480, threaded(n, chunk, base));
    o.notices = o.run.run.notices;
    const Extents &b = o.run.run.box;
    const float e[6] = {b.xvmin, b.xvmax, b.yvmin, b.yvmax, b.zvmin, b.zvmax};
    std::memcpy(o.extents, e, sizeof e);
    return o;
}

// The same run on n threads with chunks of `chunk` bytes must give what one thread gives, bit for bit.
void expectsame(const std::string &path, const std::string &keys, int n, std::uint64_t chunk, const Run &base = Run{}) {
    SCOPED_TRACE("threads " + std::to_string(n) + ", chunks of " + std::to_string(chunk) + ", keys \"" + keys + "\"");
    const Outcome one = runwith(path, keys, 1, chunk, base), many = runwith(path, keys, n, chunk, base);
    EXPECT_EQ(one.run.status, many.run.status);
    EXPECT_EQ(one.run.console, many.run.console);
    EXPECT_EQ(one.notices, many.notices);
    EXPECT_EQ(0, std::memcmp(one.extents, many.extents, sizeof one.extents))
        << "x " << one.extents[0] << " " << one.extents[1] << " / " << many.extents[0] << " " << many.extents[1]
        << ", y " << one.extents[2] << " " << one.extents[3] << " / " << many.extents[2] << " " << many.extents[3]
        << ", z " << one.extents[4] << " " << one.extents[5] << " / " << many.extents[4] << " " << many.extents[5];
    ASSERT_TRUE(one.run.frame && many.run.frame);
    const Screen &a = *one.run.frame, &b = *many.run.frame;
    ASSERT_EQ(a.width() * a.height(), b.width() * b.height());
    std::size_t differ = 0;
    for (int i = 0; i < a.width() * a.height(); i++) differ += a.pixels()[i] != b.pixels()[i];
    EXPECT_EQ(0u, differ) << "pixels differ";
}

std::string longline(std::size_t n, const std::string &tail) {
    // Words near the start, others past where a long line is cut, and a G word on the cut.
    std::string s = "G01X1.5Y2.";
    while (s.size() + 10 < n) s += " F100.0   ";
    s.resize(n - 10, ' ');
    return s + "X9999.Y-77" + tail;
}

struct Case {
    const char *name;
    std::string text;
};

const char nuls[] = "G01X1.\0X500.\nY2.(X AXIS)\nG01X3.\t\x7f\xffY4.\n";

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"lines", "G00X0Y0Z5.\nG01Z-1.\nX10.Y5.\nG02X20.Y0I5.J0\nG03X10.Y-5.\nG00Z5.\nX-3.Y4.\nG1X-4.\n"},
        {"CR LF, a CR on every edge", "G00X0Y0Z5.\r\nG01Z-1.\r\n\r\nX10.\r\r\nY5.\r\nG02X20.Y0\r\nG00Z5.\r\n"},
        {"Ctrl-Z ends the text", "G00X0Y0\nG01X5.Y5.Z1.\nX6.Y7.\x1aX100.Y100.\nG01X-50.Y-50.\n"},
        {"Ctrl-Z at the start of a line", "G01X1.Y1.Z1.\nX2.\n\x1aG01X500.\nX-500.\n"},
        {"no line feed at the end", "G01X1.Y1.Z1.\nX2.Y3.\nG01X50.Y50."},
        {"modal cutting, one G word", "G01\nX1.\nY2.\nZ3.\nX4.\nY5.\nZ-6.\nX7.Y8.\n"},
        {"rapid then cutting counts the earlier axes", "G00X100.\nG00Y30.\nZ4.\nG01Z-1.\nX3.\nG00X200.\nY300.\nG01\n"},
        {"words before the first G", "X1.Y2.Z3.\nX4.\nY-5.\nG28\nX6.\nG0X1.\nG1Y2.\n"},
        {"no Y at all", "G01X1.Z1.\nX2.\nZ-3.\nG00X5.\nG01X-2.\n"},
        {"no decimal points and commas", "G01X1000Y2000\nX1,5Y-3000\nZ25\nG00X0\n"},
        {"negative and positive zero", "G01X0.Y-0.Z0.\nX-0.Y0.Z-0.\nG00X-0.\nG01\nX0.\n"},
        {"points no pixel can hold", "G01X1.Y1.\nX1e30.\nX3.e38Y-3e38\nX99999999999999999999999999999999999999999.\nX2.Y2.\n"},
        {"colours: G00 G01 G02 G03 G28 and the one-digit forms", "G00X1.\nG01X2.\nG02X3.\nG03X4.\nG28X5.\nG0X6.\nG1X7.\nG2X8.\nG3X9.\nG4X10.\nX11.\n"},
        {"NUL bytes and odd characters", std::string(nuls, sizeof nuls - 1)},
        {"blank lines", "\n\n\nG01X1.\n\n\nX2.\n\n"},
        {"what the notices count: arcs, G91, cycles, an arc mode ended by G28",
         "G90G00X0Y0\nG91G01X1.\nY1.\nG90\nG81X5.Y5.Z-2.R1.\nX6.\nG80\nG02X1.Y1.I1.\nX2.\nG28X0\nG01X3.\nG3X1.\nX4.\n"},
        {"long lines across chunk edges", "G00X0Y0\n" + longline(70000, "\n") + "X3.\n" + longline(200000, "\r\n") + "G00Y1.\n"},
        {"a long last line without a line feed", "G01X1.Y1.\n" + longline(80000, "")},
    };
    return all;
}

TEST(ParallelTest, TinyChunksGiveWhatOneThreadGives) {
    TempDir d;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = d.file("part.nc", c.text);
        for (std::uint64_t chunk : {1, 2, 3, 5, 8, 13, 64, 1000, 70001})
            for (int n : {2, 3}) expectsame(path, "", n, chunk);
    }
}

// Whole-unit input in both drawings, on every chunk size: the chunks' entry states read values as the
// first one does, and the extents are those of whole units.
TEST(ParallelTest, WholeUnitInputOnEveryChunk) {
    TempDir d;
    const std::string path = d.file("part.nc", "G90G00X0Y0Z5\nG01Z-1\nX40Y20\nX10.Y30\nG02X30Y30R10\nG00Z5\nX-20\n");
    for (Drawing drawing : {Drawing::classic, Drawing::machine}) {
        ::Run whole;
        whole.drawing = drawing;
        whole.control.wholeinput = true;
        SCOPED_TRACE(drawing == Drawing::classic ? "classic" : "machine");
        for (std::uint64_t chunk : {1, 2, 5, 13, 64}) expectsame(path, "", 3, chunk, whole);
        const Outcome o = runwith(path, "", 1, 64, whole);
        EXPECT_EQ(o.extents[0], 0.0f);
        EXPECT_EQ(o.extents[1], 40.0f);
        EXPECT_EQ(o.extents[3], drawing == Drawing::classic ? 30.0f : 40.0f);  // the arc's top in the machine drawing
    }
}

TEST(ParallelTest, LaterPassesStartWhereTheLastEnded) {
    // The second and third passes start from the point, the drawing flag and the colour the pass before
    // left: a view key after each pass.
    TempDir d;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = d.file("part.nc", c.text);
        for (std::uint64_t chunk : {1, 4, 9}) expectsame(path, "t<Left>", 3, chunk);
    }
}

TEST(ParallelTest, KeysDuringAPassGiveTheSameRun) {
    // A key due after line N, in every chunk: a readout, a stop, Esc, and a readout with a stop later.
    TempDir d;
    std::string text;
    for (int k = 0; k < 40; k++)
        text += (k % 7 == 0 ? "G00" : k % 7 == 3 ? "G02" : "G01") + std::string("X") + std::to_string(k * 3 % 17) +
                ".Y" + std::to_string(k * 5 % 13) + ".Z" + std::to_string(k % 4) + ".\r\n";
    const std::string path = d.file("part.nc", text);
    for (int line = 1; line <= 40; line += 3) {
        const std::string at = "[" + std::to_string(line) + "]";
        for (const std::string &keys : {at + " ", at + "x", at + "<Esc>", at + " [" + std::to_string(line + 2) + "]q"})
            for (std::uint64_t chunk : {1, 7, 40}) expectsame(path, keys, 2, chunk);
    }
}

// The window's keys come at any time: a key is taken after the last line of a chunk laid over the screen.
ProgramRun runlive(const std::string &path, const std::string &keys, int n, std::uint64_t chunk, const Run &base = Run{}) {
    HeadlessPlatform p;
    p.livekeys = true;
    std::string error;
    EXPECT_TRUE(p.script(keys, error)) << error;
    return runheadless(p, path + "\n", threaded(n, chunk, base));
}

std::string after(int line, const char *key) {
    std::string s = "[";
    s += std::to_string(line);
    s += ']';
    s += key;
    return s;
}

bool samerun(const ProgramRun &a, const ProgramRun &b) {
    if (a.status != b.status || a.console != b.console || !a.frame || !b.frame) return false;
    return std::equal(a.frame->pixels(), a.frame->pixels() + a.frame->width() * a.frame->height(), b.frame->pixels());
}

TEST(ParallelTest, LiveKeysStopAfterARealLine) {
    TempDir d;
    std::string text;
    for (int k = 0; k < 30; k++)
        text += (k % 5 == 0 ? "G00" : k % 5 == 2 ? "G03" : "G01") + std::string("X") + std::to_string(k * 7 % 19) +
                ".Y" + std::to_string(k * 3 % 11) + ".Z" + std::to_string(k % 3) + ".\n";
    const std::string path = d.file("part.nc", text);
    for (int line = 1; line <= 30; line += 4) {
        for (const char *key : {"x", " ", "<Esc>"}) {
            for (std::uint64_t chunk : {1, 40, 100}) {
                SCOPED_TRACE("key " + std::string(key) + " due after line " + std::to_string(line) + ", chunks of " +
                             std::to_string(chunk));
                const ProgramRun many = runlive(path, after(line, key), 2, chunk);
                // The same as one thread with the key after line `line` or a later one; with a chunk a
                // line, after that very line.
                int at = -1;
                for (int later = line; later <= 30 && at < 0; later++) {
                    const ProgramRun one = runlive(path, after(later, key), 1, chunk);
                    if (samerun(one, many)) at = later;
                }
                EXPECT_GE(at, line);
                if (chunk == 1) {
                    EXPECT_EQ(line, at);
                }
            }
        }
    }
}

// Up to `lines` lines of up to `most` - 1 random words each ("" a NUL byte), LF or CR LF, with the odd
// Ctrl-Z somewhere.
template <std::size_t N>
std::string randomprogram(std::mt19937 &rng, const char *const (&words)[N], int lines, int most) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(lines));
    for (int l = 0; l < count; l++) {
        const int n = static_cast<int>(rng() % static_cast<unsigned>(most));
        for (int w = 0; w < n; w++) {
            const char *word = words[rng() % N];
            text += *word ? std::string(word) : std::string(1, '\0');
        }
        text += rng() % 5 ? "\n" : "\r\n";
    }
    if (rng() % 6 == 0) text.insert(rng() % (text.size() + 1), 1, '\x1a');
    return text;
}

TEST(ParallelTest, RandomFilesAndCuts) {
    // Lines of random words, random line ends and the odd Ctrl-Z, cut at random sizes.
    std::mt19937 rng(14);
    const char *words[] = {"G00", "G01", "G02", "G03", "G28", "G0", "G1", "G", "G4", "X", "Y", "Z", "F100.",
                           "(X)", " ", ",", ".", "-", "1", "25", "3.5", "-0.", "1e30", "\r", "N10", "\0"};
    TempDir d;
    for (int round = 0; round < 60; round++) {
        std::string text = randomprogram(rng, words, 60, 8);
        if (rng() % 4 == 0) text += "X5.G01";  // no line feed
        const std::string path = d.file("part.nc", text);
        SCOPED_TRACE("round " + std::to_string(round));
        expectsame(path, "", 2 + static_cast<int>(rng() % 3), 1 + rng() % 40);
    }
}

// ---- the machine drawing: its pass on several threads starts each chunk from the state the scan kept

// The machine drawing, with `group` stretches of its scan to a chunk of its pass (1: a chunk of the
// pass as small as a stretch).
Run machinegroups(int group = Run{}.machinegroup) {
    Run r;
    r.drawing = Drawing::machine;
    r.machinegroup = group;
    return r;
}

const std::vector<Case> &machinecases() {
    static const std::vector<Case> all = {
        {"arcs, full circles and helical moves",
         "G90G17G00X0Y0Z5.\nG01Z-1.F100.\nG02X20.Y0I10.J0\nG03X0Y0R10.\nG02X0Y0I5.J0Z-3.\nG18G03X5.Z0K2.\nG17\nG00Z5.\n"},
        {"a G91 chain across every chunk edge",
         "G90G00X0Y0Z0\nG91G01X1.\nY1.\nX-1.\nY-1.\nX.5Y.5\nG02X1.Y0I.5J0\nG90X3.Y3.\nG91X-1.\n"},
        {"canned cycles with their levels and repeats",
         "G90G00X0Y0Z10.\nG99G81X5.Y5.Z-2.R1.\nX10.\nG98G83X15.Z-5.Q1.R2.\nG91X2.K3\nG80G90\nG73X1.Y1.Z-1.R1.Q.3\nG80\n"},
        {"comments, lower case, block delete and macros",
         "%\nO1001 (PART X1. Y2.)\ng90 g00 x1. y1. z1.\n/G01X50.\nG01 X2. ; Y99.\n#1=5.\nIF[#1GT0]GOTO10\nX3.Y#1\nN10 y4.\n"},
        {"reference returns and positions set", "G90G00X1.Y1.Z1.\nG28X5.\nX2.\nG92X0Y0\nG01X1.\nG53X9.\nX3.Y3.Z3.\n"},
        {"CR LF and a Ctrl-Z", "G90G00X0Y0Z0\r\nG01X5.\r\nG02X10.Y0I2.5J0\r\nY5.\x1aX100.Y100.\nG01X-50.\n"},
        {"bad arcs and points no pixel holds", "G90G00X0Y0Z0\nG02X10.Y0R1.\nG03X1e30Y0I5.J0\nG01X3e38\nX1.Y1.\n"},
        {"long lines across chunk edges", "G90G00X0Y0Z0\n" + longline(70000, "\n") + "G02X3.Y0I1.5J0\n" + longline(200000, "\r\n") + "G01Y1.\n"},
        {"work offsets, local shifts, rotation, scaling, mirror and polar input",
         "G90G17G00X0Y0Z5.\nG10L2P2X40.Y0Z0\nG55G01X1.Y1.\nG52X5.\nX2.\nG68X0Y0R30.\nG02X4.Y0R2.\nG69G51X0Y0P2000\nX3.\n"
         "G50G51.1X0\nG03X-2.Y2.R2.\nG50.1X0G54G52X0\nG16X5.Y45.\nG91Y10.\nG90G15G92X0\nX1.\nG43H1Z1.\nG49G91G28Z0\nG90X2.\nZ0\n"},
        {"cutter compensation across chunk edges",
         "G10L12P1R2.\nG90G17G00X0Y-10.Z5.\nG01Z-1.\nG41D1X0Y0\nY20.\nG02X20.Y20.R10.\nG01Z-2.\nY0\nX0\nG40X-10.Y0\n"
         "G00Z5.\nG42D1X5.Y5.\nG01X15.\nY15.\nG40X5.\nM30\n"},
        {"a pocket called three times with a G91 step",
         "%\nO0001\nG90G00X0Y0Z5.\nM98P1000L3\nG90G00Z25.\nM30\n%\nO1000\nG90G01Z-2.F100.\nG91X20.\nY20.\nX-20.\nY-20.\n"
         "G00Z7.\nX30.\nM99\n%\n"},
        {"the end of the main program, programs after it never called",
         "G90G00X0Y0Z0\nG91G01X5.\nY5.\nM30\nO0002\nG01X50.Y50.\nM99\nG01X-40.\n"},
        {"local calls, packed calls, returns to sequence numbers, a missing program",
         "G90G00X0Y0Z0\nM97P100L2\nM98P20003\nM98P4711\nN10G01X9.\nN20G02X0Y0I-4.5J0\nM30\nN100G91G01Y1.\nG90M99\n"
         "O0003\nG01X3.Y3.\nM99P20\n"},
    };
    return all;
}

TEST(ParallelTest, MachineDrawingOnTinyChunksGivesWhatOneThreadGives) {
    TempDir d;
    for (int group : {1, 3, 16}) {
        const ::Run mm = machinegroups(group);
        for (const Case &c : machinecases()) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(group) + " stretches a chunk");
            const std::string path = d.file("part.nc", c.text);
            for (std::uint64_t chunk : {1, 2, 3, 5, 8, 13, 64, 1000, 70001})
                for (int n : {2, 3}) expectsame(path, "", n, chunk, mm);
            // Later passes, from the states the one scan kept.
            for (std::uint64_t chunk : {1, 9}) expectsame(path, "t<Left>", 3, chunk, mm);
        }
    }
}

// The scan's workers run the control from a guess at each stretch's entry state, and the program's
// thread takes their reading where its own state agrees after a few blocks: checked after 1, 2 and 5
// blocks, on every cut, it must give what one thread gives, and be taken on a good part of them.
TEST(ParallelTest, MachineScanTakesGuessedReadingsExactly) {
    TempDir d;
    std::size_t taken = 0;
    for (std::size_t check : {1, 2, 5}) {
        ::Run mm = machinegroups(1);
        mm.machinecheck = check;
        for (const Case &c : machinecases()) {
            SCOPED_TRACE(std::string(c.name) + ", checked after " + std::to_string(check) + " blocks");
            const std::string path = d.file("part.nc", c.text);
            for (std::uint64_t chunk : {8, 13, 21, 64, 100})
                for (int n : {2, 3}) {
                    expectsame(path, "", n, chunk, mm);
                    taken += runwith(path, "", n, chunk, mm).run.run.machinetaken;
                }
        }
    }
    EXPECT_GT(taken, 50u);
}

// A drawing stops at the bound of its moves: on several threads on the same block as on one, with the
// worker's reading from a guess taken only where the stretch stays within the bound, and the chunks of
// the pass after it drawing nothing.
TEST(ParallelTest, MachineDrawingStopsAtTheMoveBoundAsOnOneThread) {
    TempDir d;
    std::string text = "G90G00X0Y0Z5.\n";
    for (int k = 0; k < 30; k++)
        text += k % 3 ? "G90G01X" + std::to_string(k) + ".Y1.\n" : "G91G83X.5Z-1.R0Q.05K20\nG80\n";  // about 440 moves
    const std::string path = d.file("part.nc", text);
    for (int group : {1, 3})
        for (std::size_t check : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(group) + " stretches a chunk, checked after " + std::to_string(check) + " blocks");
            ::Run mm = machinegroups(group);
            mm.machinecheck = check;
            mm.movebase = 1000;
            EXPECT_NE(runwith(path, "", 1, 64, mm).notices.find("drawings stopped after " + std::to_string(1000 + text.size()) +
                                                                " moves from line 15: "),
                      std::string::npos);
            for (std::uint64_t chunk : {8, 13, 64, 100})
                for (int n : {2, 3}) expectsame(path, "", n, chunk, mm);
            expectsame(path, "t<Left>", 3, 9, mm);
        }
}

TEST(ParallelTest, MachineDrawingKeysGiveTheSameRun) {
    const ::Run mm = machinegroups(1);
    TempDir d;
    std::string text = "G90G00X0Y0Z0\n";
    for (int k = 0; k < 40; k++)
        text += (k % 7 == 0 ? "G00" : k % 7 == 3 ? "G02" : k % 7 == 5 ? "G91G01" : "G90G01") + std::string("X") +
                std::to_string(k * 3 % 17) + ".Y" + std::to_string(k * 5 % 13) + ".Z" + std::to_string(k % 4) +
                (k % 7 == 3 ? ".R9.\r\n" : ".\r\n");
    const std::string path = d.file("part.nc", text);
    for (int line = 1; line <= 41; line += 4) {
        const std::string at = "[" + std::to_string(line) + "]";
        for (const std::string &keys : {at + " ", at + "x", at + "<Esc>", at + " [" + std::to_string(line + 2) + "]q"})
            for (std::uint64_t chunk : {1, 7, 60}) expectsame(path, keys, 2, chunk, mm);
    }
    // A live keyboard: a key taken after a chunk laid over the screen stops after a real line.
    for (int line : {1, 10, 30}) {
        for (const char *key : {"x", " "}) {
            SCOPED_TRACE("live key " + std::string(key) + " after line " + std::to_string(line));
            const ProgramRun many = runlive(path, after(line, key), 2, 1, mm), one = runlive(path, after(line, key), 1, 1, mm);
            EXPECT_TRUE(samerun(one, many));
        }
    }
}

TEST(ParallelTest, MachineDrawingOfACallingProgramStepsAndStopsAsOnOneThread) {
    // A program that calls is drawn on one thread from its start, whatever the threads: a key after a
    // line of the subprogram or of the main program acts there on every count.
    const ::Run mm = machinegroups(1);
    TempDir d;
    std::string text = "G90G00X0Y0Z0\nM98P1000L4\nG90G01X0Y0\nM30\nO1000\n";
    for (int k = 0; k < 12; k++) text += "G91G01X" + std::to_string(k % 5 + 1) + ".Y" + std::to_string(k % 3) + ".\n";
    text += "M99\n";
    const std::string path = d.file("part.nc", text);
    for (int line = 1; line <= 18; line += 3) {
        const std::string at = "[" + std::to_string(line) + "]";
        for (const std::string &keys : {at + " ", at + "x", at + " [" + std::to_string(line + 20) + "]q"})
            for (std::uint64_t chunk : {1, 7, 60}) expectsame(path, keys, 2, chunk, mm);
    }
}

TEST(ParallelTest, MachineDrawingOfAFileChangedSinceItsScan) {
    // The states the scan kept belong to the file as it was: a pass of the file changed since (the
    // same size, G91 become G90, a later time) draws it as one thread does.
    const ::Run mm = machinegroups();
    TempDir d;
    const std::string before = "G90G00X0Y0Z0\nG91G01X50.\nY50.\nX-50.\nY-25.\nX20.Y20.\nG02X10.Y0R8.\n";
    std::string after = before;
    after[after.find("G91")+2] = '0';
    ASSERT_EQ(before.size(), after.size());
    auto run = [&](int n) {
        ::Run settings = threaded(n, 7, mm);
        const std::string path = d.file("part.nc", before);
        HeadlessPlatform p;
        ProgramRun r;
        int idle = 0;
        p.input = path + "\n";
        p.onidle = [&] {
            if (idle++ == 0) {
                d.file("part.nc", after);
                const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
                EXPECT_EQ(0, utimensat(AT_FDCWD, path.c_str(), later, 0));
                p.press('i');  // the same view, drawn again from the file as it is now
                return;
            }
            r.frame = std::make_unique<Screen>(*p.screen);
            quit(0);
        };
        r.status = runprogram(p, [&] { return torvi(settings); });
        r.console = p.output;
        return r;
    };
    const ProgramRun one = run(1), many = run(3);
    EXPECT_EQ(one.status, many.status);
    EXPECT_EQ(one.console, many.console);
    EXPECT_TRUE(samerun(one, many));
}

TEST(ParallelTest, MachineDrawingOnRandomFilesAndCuts) {
    std::mt19937 rng(12);
    const char *words[] = {"G00", "G01", "G02", "G03", "G90", "G91", "G17", "G18", "G19", "G81", "G83", "G80", "G98",
                           "G99", "G28", "G92", "X", "Y", "Z", "I", "J", "K", "R", "Q", "x", "i", "1", "-2.5", "3.",
                           "(C)", ";", "#1", " ", "\r", "N5", "\0"};
    const ::Run mm = machinegroups();
    TempDir d;
    for (int round = 0; round < 40; round++) {
        const std::string text = "G90G00X0Y0Z0\n" + randomprogram(rng, words, 50, 9);
        const std::string path = d.file("part.nc", text);
        SCOPED_TRACE("round " + std::to_string(round));
        expectsame(path, "", 2 + static_cast<int>(rng() % 3), 1 + rng() % 40, mm);
    }
}

TEST(ParallelTest, ChunksStartJustAfterLineFeeds) {
    TempDir d;
    const std::string text = "ab\ncd\r\n\nlong line here\nx";
    const std::string path = d.file("part.nc", text);
    struct Cut {
        std::uint64_t chunk;
        std::vector<std::uint64_t> starts;
    };
    const Cut cuts[] = {
        {1, {0, 3, 7, 8, 23}},  // every line its own chunk
        {3, {0, 3, 7, 23}},     // a chunk whose nominal end is its line feed ends there
        {5, {0, 7, 23}},
        {9, {0, 23}},
        {100, {0}},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE("chunks of " + std::to_string(c.chunk));
        TextFile raw;
        ASSERT_TRUE(raw.open(path));
        std::vector<std::uint64_t> starts;
        ASSERT_TRUE(cutfile(raw, text.size(), c.chunk, starts));
        EXPECT_EQ(c.starts, starts);
    }
}

TEST(ParallelTest, ARangeReadsOnlyItsBytesAsText) {
    TempDir d;
    const std::string text = "ab\r\ncd\nef\x1agh\nij\n";
    const std::string path = d.file("part.nc", text);
    struct Row {
        std::uint64_t from, to;
        std::string want;
        bool ctrlz;
    };
    const Row rows[] = {
        {0, 4, "ab\n", false},                 // the CR dropped
        {2, 3, "", false},                      // a CR alone
        {4, 7, "cd\n", false},
        {4, 10, "cd\nef", true},               // a Ctrl-Z ends the range's text
        {10, UINT64_MAX - 1, "gh\nij\n", false},  // to the end of the file
        {5, 5, "", false},
        {30, 40, "", false},                    // past the end
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
        TextFile t;
        ASSERT_TRUE(t.openrange(path, r.from, r.to));
        std::string got;
        for (std::string_view c; !(c = t.chunk()).empty();) got += c;
        EXPECT_EQ(r.want, got);
        EXPECT_EQ(r.ctrlz, t.atctrlz());
        EXPECT_FALSE(t.error());
    }
    // The raw bytes, CRs and Ctrl-Z and all, wherever the text reader stands.
    TextFile t;
    ASSERT_TRUE(t.open(path));
    EXPECT_EQ("ab", std::string(t.chunk().substr(0, 2)));
    char raw[8];
    EXPECT_EQ(5u, t.readat(1, raw, 5));
    EXPECT_EQ("b\r\ncd", std::string(raw, 5));
    EXPECT_EQ(3u, t.readat(text.size() - 3, raw, 8));  // fewer at the end of the file
    EXPECT_EQ(0u, t.readat(text.size() + 5, raw, 8));
    EXPECT_FALSE(t.error());
}

TEST(ParallelTest, LayersLayOnlyTheirDrawnPixels) {
    Screen s(8, 2), layer(8, 2);
    s.setcolor(14);
    s.moveto(0, 0);
    s.lineto(7, 0);  // the top row yellow
    layer.setcolor(10);
    layer.moveto(2, 0);
    layer.lineto(4, 0);  // three of its pixels green
    layer.setcolor(11);
    layer.moveto(6, 1);
    layer.lineto(7, 1);
    const std::uint64_t before = s.generation();
    s.overlay(layer);
    const std::uint8_t want[16] = {14, 14, 10, 10, 10, 14, 14, 14, 0, 0, 0, 0, 0, 0, 11, 11};
    EXPECT_TRUE(std::equal(want, want + 16, s.pixels()));
    EXPECT_NE(before, s.generation());  // a window shows the new frame
    for (int i = 0; i < 16; i++) EXPECT_EQ(0, layer.pixels()[i]) << "the layer is blank again at " << i;
    // Wide enough for the 16-byte steps and a tail.
    Screen wide(37, 3), top(37, 3);
    wide.setcolor(14);
    for (int y = 0; y < 3; y++) wide.moveto(0, y), wide.lineto(36, y);
    top.setcolor(11);
    top.moveto(15, 1);
    top.lineto(33, 1);
    wide.overlay(top);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 37; x++) EXPECT_EQ(y == 1 && x >= 15 && x <= 33 ? 11 : 14, wide.pixel(x, y)) << x << "," << y;
}

// In-order work merges every chunk once, in file order, with the slot it was done in; also when
// several threads run it at once, and when a chunk's work runs more of it inside: the threads kept
// for them must not leave a run waiting for a thread that waits for it.
TEST(ParallelTest, InOrderWorkNestedAndAtOnce) {
    auto run = [](std::size_t count, int n, int depth) {
        std::vector<long> slots(static_cast<std::size_t>(inorderthreads(count, n)) + 1, -1);
        std::vector<std::size_t> order;
        bool right = true;
        inorder(
            count, n,
            [&](std::size_t k, int slot) {
                long v = static_cast<long>(k * k);
                if (depth > 0) {
                    // The inner work's merged sum, 0 + 1 + ... + 4 as k * k + 10 stands for it.
                    long inner = 0;
                    std::vector<long> in(static_cast<std::size_t>(inorderthreads(5, n)) + 1);
                    inorder(
                        5, n, [&](std::size_t j, int s2) { in[static_cast<std::size_t>(s2)] = static_cast<long>(j); },
                        [&](std::size_t j, int s2) {
                            inner += in[static_cast<std::size_t>(s2)] == static_cast<long>(j) ? static_cast<long>(j) : 1000;
                            return true;
                        });
                    v += inner;
                }
                slots[static_cast<std::size_t>(slot)] = v;
            },
            [&](std::size_t k, int slot) {
                order.push_back(k);
                right = right && slots[static_cast<std::size_t>(slot)] == static_cast<long>(k * k) + (depth > 0 ? 10 : 0);
                return true;
            });
        bool inturn = order.size() == count;
        for (std::size_t k = 0; inturn && k < count; k++) inturn = order[k] == k;
        return right && inturn;
    };
    EXPECT_TRUE(run(200, 4, 0));
    EXPECT_TRUE(run(40, 6, 1));  // every thread of the outer work waits on inner work
    std::vector<std::thread> at;
    std::vector<char> ok(4, 0);
    for (std::size_t t = 0; t < ok.size(); t++) at.emplace_back([&, t] { ok[t] = run(100, 5, static_cast<int>(t % 2)); });
    for (std::thread &t : at) t.join();
    for (std::size_t t = 0; t < ok.size(); t++) EXPECT_TRUE(ok[t]) << "run " << t;
}

TEST(ParallelTest, ThreadCountsAsUsersWriteThem) {
    struct Row {
        const char *text;
        bool ok;
        int n;
    };
    const Row rows[] = {{"1", true, 1},      {"2", true, 2},   {"1024", true, 1024}, {"0", false, 0},
                        {"1025", false, 0},  {"-2", false, 0}, {"", false, 0},       {"2x", false, 0},
                        {" 2", false, 0},    {"99999999999999999999", false, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        int n = -7;
        EXPECT_EQ(r.ok, parsethreads(r.text, n));
        EXPECT_EQ(r.ok ? r.n : -7, n);
    }
}

// A scan on several threads shows its progress as it goes, and only from the program's own thread.
TEST(ParallelTest, ScanShowsItsProgressAsItGoes) {
    struct Recording : HeadlessPlatform {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
        std::thread::id own = std::this_thread::get_id();
        bool elsewhere = false;
        void progress(std::uint64_t done, std::uint64_t total) override {
            elsewhere = elsewhere || std::this_thread::get_id() != own;
            calls.emplace_back(done, total);
        }
    };
    TempDir d;
    std::string text;
    for (int k = 0; k < 2000; k++) text += "G01X" + std::to_string(k) + ".Y1.\n";
    const std::string path = d.file("part.nc", text);
    Recording p;
    EXPECT_EQ(runheadless(p, path + "\n", threaded(3, 256)).status, 0);
    EXPECT_FALSE(p.elsewhere) << "progress shown from a worker";
    ASSERT_FALSE(p.calls.empty());
    std::size_t partial = 0;
    for (std::size_t i = 0; i < p.calls.size(); i++) {
        EXPECT_EQ(p.calls[i].second, text.size());
        if (i) {
            EXPECT_GE(p.calls[i].first, p.calls[i - 1].first) << "progress went back";
        }
        partial += p.calls[i].first < p.calls[i].second;
    }
    EXPECT_GT(partial, 0u) << "nothing shown before the end";
    EXPECT_EQ(p.calls.back().first, text.size());
}

TEST(ParallelTest, SmallFilesStayOnOneThread) {
    ::Run r = threaded(4, 1);
    r.parallelfrom = 1000;
    EXPECT_EQ(1, r.threadsfor(999));
    EXPECT_EQ(4, r.threadsfor(1000));
    r.threads = 1;
    EXPECT_EQ(1, r.threadsfor(1u << 30));
}

int snap(const std::string &env, const std::string &args, std::string &out) {
    TempDir d;
    const std::string log = d / "log";
    const int rc = std::system(("env " + env + " " + BACKPLOT_BINARY_DIR + "/backplot-snap " + args + " >" + log +
                                " 2>&1 </dev/null").c_str());
    std::ifstream in(log);
    out.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A bad count is refused before any work, by a first line that names it: on the command line with the
// usage after it, as every bad argument is; in the environment alone.
TEST(ParallelTest, SnapRefusesBadThreadCounts) {
    TempDir d;
    const std::string part = d.file("part.nc", "G01X1.Y1.\nX2.\n"), png = d / "out.png";
    const std::string files = part + " " + png;
    struct Row {
        std::string env, args, first;
    };
    const std::string wants = "backplot-snap: --threads wants a whole number from 1 to 1024";
    const Row rows[] = {{"", "--threads 0 " + files, wants},
                        {"", "--threads x " + files, wants},
                        {"", files + " --threads", "backplot-snap: --threads needs a value"},
                        {"", "--threads= " + files, wants},
                        {"BACKPLOT_THREADS=0", files, "backplot-snap: BACKPLOT_THREADS"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.env + " " + r.args);
        std::string out;
        EXPECT_EQ(2, snap(r.env, r.args, out));
        EXPECT_EQ(out.rfind(r.first, 0), 0u) << out;
        EXPECT_EQ(out.find("Processing"), std::string::npos) << out;
        EXPECT_FALSE(std::ifstream(png).good()) << "a picture was written";
    }
    std::string out;
    EXPECT_EQ(0, snap("BACKPLOT_THREADS=3", "--threads 2 " + files, out)) << out;
    // The option overrides the variable, which is then not judged.
    EXPECT_EQ(0, snap("BACKPLOT_THREADS=many", "--threads 2 " + files, out)) << out;
}

}  // namespace
