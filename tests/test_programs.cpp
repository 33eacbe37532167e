// The run of programs in the machine drawing: subprogram calls and their repeats, returns, jumps to
// sequence numbers, local calls and the ends of a program, against the moves they make and the lines
// they run; programs found in the part program's file and beside it; the notices of what could not
// run; and the shipped backplot-snap --machine on the example that calls a pocket three times.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "lib/fixture.h"
#include "lib/snapshot.h"
#include "control.h"
#include "programs.h"
#include "run.h"
#include "scan.h"
#include "warnings.h"
#include "platform/png.h"

namespace {

// Every move written short ("L10 1,2,3" a line of colour 10 to (1, 2, 3), "A ... to" an arc, "J 1,2,3" a
// move not drawn) and the line of every block handed on.
struct Recorder : PathSink {
    std::vector<std::string> moves;
    std::vector<std::uint64_t> lines;
    static std::string pt(const float *p) {
        char s[96];
        std::snprintf(s, sizeof s, "%g,%g,%g", p[0], p[1], p[2]);
        return s;
    }
    void line(Move kind, const float *, const float *to) override {
        moves.push_back("L" + std::to_string(colourof(kind)) + " " + pt(to));
    }
    void arc(const Arc &a) override { moves.push_back("A " + pt(a.to)); }
    void jump(const float *to) override { moves.push_back("J " + pt(to)); }
    void block(std::uint64_t line, std::string_view) { lines.push_back(line); }
};

struct Drawn {
    std::vector<std::string> moves;
    std::vector<std::uint64_t> lines;
    std::string notices;
};

// The machine drawing of the part program at `path`, with its calls, recorded.
Drawn drawprogram(const std::string &path) {
    Drawn d;
    LineReader r;
    EXPECT_TRUE(r.open(path)) << path;
    Machine m;
    Recorder rec;
    Programs programs(path);
    programs.draw(r, m, rec, [](std::string_view) { return true; });
    d.moves = std::move(rec.moves), d.lines = std::move(rec.lines);
    d.notices = m.notices() + programs.notices();
    return d;
}

std::vector<std::uint64_t> span(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t k = from; k <= to; k++) v.push_back(k);
    return v;
}
std::vector<std::uint64_t> operator+(std::vector<std::uint64_t> a, const std::vector<std::uint64_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string examplesdir = std::string(BACKPLOT_SOURCE_DIR) + "/examples/";

TEST(Programs, ThePocketCalledThreeTimesMoveByMove) {
    const Drawn d = drawprogram(examplesdir + "subprogram.nc");
    // Worked out by hand: each run feeds down to Z-2 where it stands, cuts the 20 x 20 square and the
    // 10 x 10 one inside it by G91 steps, lifts 7 and steps 25, -5 to the next pocket's corner.
    const std::vector<std::string> want = {
        "J 0,0,5",
        "L10 0,0,-2", "L10 20,0,-2", "L10 20,20,-2", "L10 0,20,-2", "L10 0,0,-2",
        "L10 5,5,-2", "L10 15,5,-2", "L10 15,15,-2", "L10 5,15,-2", "L10 5,5,-2",
        "L14 5,5,5", "L14 30,0,5",
        "L10 30,0,-2", "L10 50,0,-2", "L10 50,20,-2", "L10 30,20,-2", "L10 30,0,-2",
        "L10 35,5,-2", "L10 45,5,-2", "L10 45,15,-2", "L10 35,15,-2", "L10 35,5,-2",
        "L14 35,5,5", "L14 60,0,5",
        "L10 60,0,-2", "L10 80,0,-2", "L10 80,20,-2", "L10 60,20,-2", "L10 60,0,-2",
        "L10 65,5,-2", "L10 75,5,-2", "L10 75,15,-2", "L10 65,15,-2", "L10 65,5,-2",
        "L14 65,5,5", "L14 90,0,5",
        "L14 90,0,25",
    };
    EXPECT_EQ(d.moves, want);
    // The main program to its call, the subprogram's lines of the file three times, the main program
    // to its M30, and the rest of the file handed on without being run.
    EXPECT_EQ(d.lines, span(1, 6) + span(10, 23) + span(10, 23) + span(10, 23) + span(7, 8) + span(9, 24));
    EXPECT_EQ(d.notices, "");
}

// A part program and the files beside it, and what its drawing must give.
struct Case {
    const char *what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> beside;  // name, text
    std::vector<std::string> moves;
    std::string notices;
    std::vector<std::uint64_t> lines;  // the lines run in order, where the case is about them
};

const std::string home = "G90 G00 X0 Y0 Z0\n";

TEST(Programs, CallsReturnsAndEnds) {
    const std::vector<Case> cases = {
        {"the packed form: P30010 is program 10 three times",
         home + "M98 P30010\nM30\nO0010\nG91 G01 X1.\nM99\n", {}, {"J 0,0,0", "L10 1,0,0", "L10 2,0,0", "L10 3,0,0"}, "",
         {1, 2, 4, 5, 6, 4, 5, 6, 4, 5, 6, 3, 4, 5, 6}},
        {"L counts the runs, P names the program", home + "M98 P10 L2\nM30\nO10\nG91 G01 Y1.\nM99\n", {},
         {"J 0,0,0", "L10 0,1,0", "L10 0,2,0"}, "", {}},
        {"L0 runs nothing", home + "M98 P10 L0\nG01 X5.\nM30\nO10\nG01 Y9.\nM99\n", {}, {"J 0,0,0", "L10 5,0,0"}, "", {}},
        {"the first program of the file is the main one; % lines between programs",
         "%\nO0001\n" + home + "M98 P20\nG01 X3.\nM30\n%\n%\nO0020\nG01 Y2.\nM99\n%\n", {},
         {"J 0,0,0", "L10 0,2,0", "L10 3,2,0"}, "", {1, 2, 3, 4, 9, 10, 11, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"M30 ends the main program: what follows runs only when called",
         home + "G01 X1.\nM30\nG01 X9.\nO0005\nG01 Y9.\nM99\n", {}, {"J 0,0,0", "L10 1,0,0"}, "", {1, 2, 3, 4, 5, 6, 7}},
        {"M02 ends it too", home + "M02\nG01 X9.\n", {}, {"J 0,0,0"}, "", {}},
        {"a move in the calling block comes first", home + "G01 X1. M98 P7\nM30\nO7\nG01 Y1.\nM99\n", {},
         {"J 0,0,0", "L10 1,0,0", "L10 1,1,0"}, "", {}},
        {"M99 P returns to a sequence number of the caller",
         home + "M98 P8\nN10 G01 X9.\nN20 G01 Y5.\nM30\nO8\nG01 X1.\nM99 P20\n", {},
         {"J 0,0,0", "L10 1,0,0", "L10 1,5,0"}, "", {1, 2, 6, 7, 8, 4, 5, 6, 7, 8}},
        {"M97 calls a sequence number of the same program",
         home + "M97 P100 L2\nG01 X7.\nM30\nN100 G91 G01 Y1.\nG90 M99\n", {}, {"J 0,0,0", "L10 0,1,0", "L10 0,2,0", "L10 7,2,0"},
         "", {1, 2, 5, 6, 5, 6, 3, 4, 5, 6}},
        {"sequence numbers belong to their program",
         home + "M98 P2\nM30\nN50 G01 X9.\nO2\nM97 P50\nM99\nN50 G01 Y3.\nM99\n", {}, {"J 0,0,0", "L10 0,3,0"}, "", {}},
        {"a called program ends at the next O line without M99",
         home + "M98 P3\nG01 X4.\nM30\nO3\nG01 Y1.\nO4\nG01 Z9.\n", {}, {"J 0,0,0", "L10 0,1,0", "L10 4,1,0"}, "", {}},
        {"a called program ends at the end of the text without M99",
         home + "M98 P3 L2\nG01 X4.\nM30\nO3\nG91 G01 Y1.\nG90\n", {}, {"J 0,0,0", "L10 0,1,0", "L10 0,2,0", "L10 4,2,0"}, "", {}},
        {"M30 in a called program ends the drawing", home + "M98 P3\nG01 X4.\nO3\nG01 Y1.\nM30\n", {},
         {"J 0,0,0", "L10 0,1,0"}, "", {1, 2, 4, 5, 6, 3, 4, 5, 6}},
        {"nesting: four levels run", home + "M98 P1\nM30\nO1\nM98 P2\nM99\nO2\nM98 P3\nM99\nO3\nM98 P4\nM99\nO4\nG01 X1.\nM99\n", {},
         {"J 0,0,0", "L10 1,0,0"}, "", {}},
        {"a call to a program that is nowhere: a notice, and the drawing goes on",
         home + "M98 P4711\nG01 X2.\nM98\nM30\n", {}, {"J 0,0,0", "L10 2,0,0"},
         "backplot: 2 calls of programs that are nowhere passed over from line 2\n", {}},
        {"a return to a sequence number that is nowhere goes back after the call",
         home + "M98 P6\nG01 X2.\nM30\nO6\nM99 P99\n", {}, {"J 0,0,0", "L10 2,0,0"},
         "backplot: 1 calls and returns to sequence numbers that are nowhere passed over from line 6\n", {}},
        {"M99 in the main program ends the drawing", home + "G01 X1.\nM99\nG01 X5.\n", {}, {"J 0,0,0", "L10 1,0,0"},
         "backplot: 1 M99 in the main program from line 3: a control runs it again from the start, drawn once\n",
         {1, 2, 3, 4}},
        {"five levels: the control's alarm, and the drawing stops there",
         home + "M98 P1\nG01 X5.\nM30\nO1\nG01 Y1.\nM98 P1\nM99\n", {}, {"J 0,0,0", "L10 0,1,0", "L10 0,1,0", "L10 0,1,0", "L10 0,1,0"},
         "backplot: 1 subprogram calls nested deeper than 4 levels from line 7: the control stops with an alarm, the drawing "
         "there\n",
         {}},
        {"a program in a file of its own, its blocks counted as the call's line", home + "M98 P1234\nG01 X3.\nM30\n",
         {{"O1234.nc", "%\nO1234\nG91 G01 Y1.\nG90\nM99\n%\n"}}, {"J 0,0,0", "L10 0,1,0", "L10 3,1,0"}, "", {1, 2, 2, 2, 2, 2, 2, 3, 4}},
        {"the forms of the name: 1000.nc", home + "M98 P1000\nM30\n", {{"1000.nc", "G01 X1.\nM99\n"}}, {"J 0,0,0", "L10 1,0,0"}, "", {}},
        {"the forms of the name: O1000", home + "M98 P1000\nM30\n", {{"O1000", "G01 X2.\nM99\n"}}, {"J 0,0,0", "L10 2,0,0"}, "", {}},
        {"the forms of the name: lower case", home + "M98 P1000\nM30\n", {{"o1000.nc", "G01 X3.\nM99\n"}},
         {"J 0,0,0", "L10 3,0,0"}, "", {}},
        {"the forms of the name: four digits", home + "M98 P12\nM30\n", {{"O0012.NC", "G01 X4.\nM99\n"}}, {"J 0,0,0", "L10 4,0,0"}, "", {}},
        {"a program in the file comes before one beside it", home + "M98 P1000\nM30\nO1000\nG01 Y1.\nM99\n",
         {{"O1000.nc", "G01 X9.\nM99\n"}}, {"J 0,0,0", "L10 0,1,0"}, "", {}},
        {"a negative program number names no file", home + "M98 P-12\nM30\n", {{"O-012.nc", "G01 X9.\nM99\n"}, {"O-12", "G01 X9.\n"}},
         {"J 0,0,0"}, "backplot: 1 calls of programs that are nowhere passed over from line 2\n", {}},
        {"no other name is tried", home + "M98 P1000\nM30\n", {{"O1000.txt", "G01 X9.\nM99\n"}, {"P1000.nc", "G01 X9.\n"}}, {"J 0,0,0"},
         "backplot: 1 calls of programs that are nowhere passed over from line 2\n", {}},
        {"a program in a file of its own calls one in the part program",
         home + "M98 P100\nM30\nO200\nG01 Y1.\nM99\n", {{"O100.nc", "M98 P200\nG01 X1.\nM99\n"}}, {"J 0,0,0", "L10 0,1,0", "L10 1,1,0"},
         "", {1, 2, 2, 4, 5, 6, 2, 2, 3, 4, 5, 6}},
        {"CR LF lines and a Ctrl-Z: the index counts lines as the reader does",
         "G90 G00 X0 Y0 Z0\r\nM98 P9\r\nM30\r\nO9\r\nN5 G01 X1.\r\nM99\r\n\x1aO9\nG01 X8.\n", {}, {"J 0,0,0", "L10 1,0,0"}, "",
         {1, 2, 4, 5, 6, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        for (const auto &[name, text] : c.beside) d.file(name, text);
        const Drawn got = drawprogram(d.file("part.nc", c.text));
        EXPECT_EQ(got.moves, c.moves);
        EXPECT_EQ(got.notices, c.notices);
        if (!c.lines.empty()) {
            EXPECT_EQ(got.lines, c.lines);
        }
    }
}

TEST(Programs, ProgramsThatLoopForEverEndAtTheBound) {
    const std::string bound = "backplot: 1 drawings stopped after 100000 calls and jumps from line ";
    struct Loop {
        const char *what;
        std::string text;
        std::string line;
    } loops[] = {
        {"M99 P jumping back in the main program", home + "N10 G91 G01 X1.\nM99 P10\n", "3"},
        {"a subprogram returning into a loop of calls", home + "N10 M98 P5\nM30\nO5\nM99 P10\n", "2"},
        {"a local call's return jumping back to it", home + "M98 P5\nM30\nO5\nN1 M97 P2\nM99\nN2 M99 P1\n", "7"},
    };
    for (const Loop &l : loops) {
        SCOPED_TRACE(l.what);
        TempDir d;
        const Drawn got = drawprogram(d.file("part.nc", l.text));
        EXPECT_EQ(got.notices, bound + l.line + ": the program calls or jumps for ever\n");
    }
}

// Calls, repeats and jumps within their bound may run a block of many moves (a drilling cycle's holes
// and pecks) again and again, and such blocks in file order take long enough: the drawing stops at a
// bound of moves, before the first block after the one that reaches it, and hands the rest of the
// program's lines on unrun.
TEST(Programs, BlocksOfManyMovesEndAtTheMoveBound) {
    struct Counter : PathSink {
        std::uint64_t n = 0;
        void line(Move, const float *, const float *) override { n++; }
        void arc(const Arc &) override { n++; }
        void jump(const float *) override { n++; }
        void block(std::uint64_t, std::string_view) {}
    };
    const std::string cycle = "G91 G83 X0.01 Z-1. R0 Q0.01 K50\n";  // 50 holes of 99 pecks
    struct Case {
        const char *what;
        std::string text;
        std::string line;  // the first block not run ("": the drawing ran to its end)
    } cases[] = {
        {"M99 P jumping back to a cycle in the main program", home + "N40 " + cycle + "M99 P40\n", "3"},
        {"a subprogram of a cycle repeated", home + "M98 P5 L9999\nM30\nO5\n" + cycle + "M99\n", "6"},
        {"cycles in file order", home + cycle + cycle + cycle + cycle + cycle + "G90 G80\nM30\n", "6"},
        {"cycles in file order within the bound", home + cycle + cycle + cycle + "G90 G80\nM30\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string path = d.file("part.nc", c.text);
        LineReader r;
        ASSERT_TRUE(r.open(path));
        ControlSetup s;
        s.movebound = 20000;
        Machine m(s);
        Counter count;
        Programs programs(path);
        std::uint64_t lines = 0;
        programs.draw(r, m, count, [&](std::string_view) { return ++lines, true; });
        EXPECT_EQ(programs.notices(), "");
        if (c.text.find("M9") == std::string::npos) {
            // In file order every line is handed on, run or not.
            EXPECT_EQ(lines, static_cast<std::uint64_t>(std::count(c.text.begin(), c.text.end(), '\n')));
        }
        if (c.line.empty()) {
            EXPECT_EQ(m.notices(), "");
            EXPECT_LT(count.n, 20000u);
            continue;
        }
        EXPECT_EQ(m.notices(), "backplot: 1 drawings stopped after 20000 moves from line " + c.line +
                                   ": the program runs far longer than a part takes\n");
        // The block that reached the bound was drawn whole: at most one block's moves more (50 holes of
        // 99 pecks, the bottom and the moves between the levels).
        EXPECT_GE(count.n, 20000u);
        EXPECT_LE(count.n, 20000u + 50u * 120u);
    }
}

TEST(Programs, AFullIndexReadsTheFileForTheNumber) {
    // More sequence numbers than the index keeps before the program called: it is found all the same.
    TempDir d;
    std::string text = home + "M98 P77\nM97 P900000\nM30\n";
    for (std::size_t k = 0; k < Programs::mainbound + 10; k++) {
        char n[24];
        std::snprintf(n, sizeof n, "N%zu\n", k + 1);
        text += n;
    }
    text += "N900000 G01 Y2.\nM99\nO77\nG01 X1.\nM99\n";
    const Drawn got = drawprogram(d.file("part.nc", text));
    EXPECT_EQ(got.moves, (std::vector<std::string>{"J 0,0,0", "L10 1,0,0", "L10 1,2,0"}));
    EXPECT_EQ(got.notices, "");
}

TEST(Programs, LeadWordsAsTheIndexReadsThem) {
    struct {
        const char *line;
        char kind;
        long number;
    } cases[] = {{"O1000", 'O', 1000}, {"  /N20 G01", 'N', 20}, {":0100 (ISO)", 'O', 100}, {"o7", 'O', 7}, {"%", '%', 0},
                 {"G01 N10", 0, 0}, {"N", 0, 0}, {"N\r12", 'N', 12}, {"", 0, 0}, {"(O1000)", 0, 0},
                 {"O\r12", 'O', 12}, {"O", 0, 0}, {"OX1.", 0, 0}, {"\t % ", '%', 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LeadWord w = leadword(c.line);
        EXPECT_EQ(w.kind, c.kind);
        // The run's quick look sees the same O and % lines.
        const std::string padded = std::string(c.line) + "\n";
        EXPECT_EQ(leadkind(std::string_view(padded.data(), padded.size() - 1)), c.kind == 'N' ? 0 : c.kind);
        if (c.kind == 'O' || c.kind == 'N') {
            EXPECT_EQ(w.number, c.number);
        }
    }
}

TEST(Programs, WarningsOfACalledProgramAreItsLinesOnce) {
    // A rapid below Z0 in a subprogram called three times, then one in the main program: the first
    // warning is the subprogram's, and the lines to draw in the warning colour come each once, increasing.
    TempDir d;
    ::Run run = machinerun();
    run.warnings = true;
    run.f = d.file("part.nc", "G90 G00 X0 Y0 Z5.\nM98 P6 L3\nG00 Z-1.\nG00 Z5.\nM30\nO6\nG00 X10. Z-2.\nG00 Z5.\nM99\n");
    Warnings w;
    HeadlessPlatform p;
    inprogram(p, [&] {
        scanfile(run);
        w = findwarnings(run);
    });
    EXPECT_GE(w.below.n, 2u);
    EXPECT_EQ(w.below.first, 7u);
    EXPECT_EQ(w.lines, (std::vector<std::uint64_t>{3, 7}));
}

// ---- the inspect mode on a calling program

::Run inspecting(int n) {
    ::Run r = machinerun();
    r.inspect = true;
    r.threads = n, r.parallelfrom = 0, r.chunkbytes = 7;
    return r;
}

TEST(ProgramsInspect, AStepStopsAtTheFirstRunOfTheLine) {
    const std::string name = examplesdir + "subprogram.nc";
    for (int n : {1, 3}) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        // Line 12, the first cut of the subprogram, is the 9th block run: 6 of the main program, then
        // lines 10 to 12. A step there draws what a pass stopped after that block draws.
        const ProgramRun stepped = runheadless(name + "\n", "t<Home>>.", 640, 480, inspecting(n));
        ::Run plain = inspecting(n);
        plain.inspect = false;
        const ProgramRun stopped = runheadless(name + "\n", "t[9]x", 640, 480, plain);
        ASSERT_TRUE(stepped.frame && stopped.frame);
        int marked = 0, differ = 0;
        for (int y = 18; y < 480; y++)
            for (int x = 0; x < 640; x++) {
                const int a = stepped.frame->pixel(x, y), b = stopped.frame->pixel(x, y);
                if (a == lightmagenta) marked++;
                else differ += a != b;
            }
        EXPECT_GT(marked, 10) << "the block's move is marked";
        EXPECT_EQ(differ, 0);
        EXPECT_TRUE(showstext(*stepped.frame, 0, 0, "line 12: N20 G91 X20. F300.", lightmagenta));
    }
}

TEST(ProgramsInspect, APickNamesTheLineOfTheLastRunThatDrewThePixel) {
    const std::string name = examplesdir + "subprogram.nc";
    const ProgramRun drawn = runheadless(name + "\n", "t", 640, 480, machinerun());
    ASSERT_TRUE(drawn.frame);
    ViewState top = fitted(640, 480, drawn.run.box.xvmin, drawn.run.box.xvmax, drawn.run.box.yvmin, drawn.run.box.yvmax,
                           drawn.run.box.zvmin, drawn.run.box.zvmax);
    applykey(top, 't');
    const Pixel third = pixelof(top, 70, 0, -2), side = pixelof(top, 20, 10, -2);
    for (int n : {1, 3}) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        for (const auto &[at, want] : {std::pair{third, "line 12: N20 G91 X20. F300.\n"}, std::pair{side, "line 13: N30 Y20.\n"}}) {
            EXPECT_EQ(which(name, "t", static_cast<int>(at.h), static_cast<int>(at.v), inspecting(n)), want);
        }
    }
}

// ---- the shipped tool

TEST(ProgramsSnap, DrawsThePocketThreeTimes) {
    Snapshot pic;
    ASSERT_TRUE(snapshot("--machine " + examplesdir + "subprogram.nc", pic)) << pic.error;
    const int w = pic.w, h = pic.h;
    auto colour = [&](std::int64_t x, std::int64_t y) { return pic.colour(x, y); };
    ::Run run = machinerun();
    {
        HeadlessPlatform p;
        run.f = examplesdir + "subprogram.nc";
        inprogram(p, [&] { scanfile(run); });
    }
    EXPECT_EQ(run.box.xvmin, 0);
    EXPECT_EQ(run.box.xvmax, 80);
    const auto [xvmin, xvmax, yvmin, yvmax, zvmin, zvmax] = run.box;
    const ViewState vs = fitted(w, h, xvmin, xvmax, yvmin, yvmax, zvmin, zvmax);
    auto lit = [&](float x, float y, float z, int c) {
        const Pixel p = pixelof(vs, x, y, z);
        bool on = false;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) on = on || colour(p.h + dx, p.v + dy) == c;
        return on;
    };
    for (float step : {0.0f, 30.0f, 60.0f}) {
        SCOPED_TRACE("the pocket at X" + std::to_string(step));
        EXPECT_TRUE(lit(step + 10, 0, -2, lightgreen));   // the outer square's near side
        EXPECT_TRUE(lit(step + 20, 10, -2, lightgreen));  // its right side
        EXPECT_TRUE(lit(step + 10, 15, -2, lightgreen));  // the inner square's far side
        EXPECT_TRUE(lit(step + 5, 5, 1, yellow));         // the lift
    }
    // The step between the pockets is a rapid; no fourth pocket, no cut where the first run ended.
    EXPECT_FALSE(lit(100, 10, -2, lightgreen));
    EXPECT_TRUE(lit(90, 0, 15, yellow));  // the last lift to Z25
}

}  // namespace
