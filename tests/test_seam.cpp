// The seam: what both drawings' interpreters hand on, move by move and block by block, with the line
// each move came from; the one table of classic G codes; the parallel engine passing a worker's failure
// to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "classic.h"
#include "control.h"
#include "programs.h"
#include "lib/fixture.h"
#include "moves.h"
#include "parallel.h"

namespace {

// Every call of the seam, written short: "L10 1,2,3" a move of colour 10 to (1, 2, 3), "A 0,10,0" an arc to
// (0, 10, 0), "J 1,2,3" a jump, "B3 G01X1." the end of line 3 and its text.
struct Recording : PathSink {
    std::vector<std::string> calls;
    static std::string pt(const float *p) {
        char s[96];
        std::snprintf(s, sizeof s, "%g,%g,%g", p[0], p[1], p[2]);
        return s;
    }
    void line(Move kind, const float *from, const float *to) override {
        calls.push_back("L" + std::to_string(colourof(kind)) + " " + pt(from) + ">" + pt(to));
    }
    void arc(const Arc &a) override { calls.push_back("A " + pt(a.from) + ">" + pt(a.to)); }
    void jump(const float *to) override { calls.push_back("J " + pt(to)); }
    void block(std::uint64_t line, std::string_view text) { calls.push_back("B" + std::to_string(line) + " " + std::string(text)); }
};
static_assert(MoveSink<Recording>);

std::vector<std::string> classiccalls(const std::string &text) {
    TempDir d;
    LineReader r;
    EXPECT_TRUE(r.open(d.file("part.nc", text)));
    ClassicState s;
    Recording rec;
    classicdraw(r, s, rec, s.lineno, [](std::string_view) { return true; });
    return rec.calls;
}

std::vector<std::string> machinecalls(const std::string &text) {
    TempDir d;
    LineReader r;
    EXPECT_TRUE(r.open(d.file("part.nc", text)));
    Machine m;
    Recording rec;
    machinedraw(r, m, rec, [](std::string_view) { return true; });
    return rec.calls;
}

TEST(Seam, ClassicMovesCarryTheirLines) {
    // Nothing is drawn before the first G word, then every line is one move from the point before it,
    // of the kind in force; every line ends with its number and its text, carriage return dropped.
    const std::vector<std::string> want = {
        "B1 (O1)",
        "B2 X5.",
        "L14 5,-999,-999>5,2,-999",
        "B3 G00Y2.",
        "L14 5,2,-999>5,2,-999",
        "B4 ",
        "L11 5,2,-999>1,2,3",
        "B5 G02X1.Z3.",
        "L11 1,2,3>1,2,3",
        "B6 G28",
        "L10 1,2,3>7,2,3",
        "B7 G1X7000",  // no period: thousandths
    };
    EXPECT_EQ(classiccalls("(O1)\nX5.\nG00Y2.\r\n\nG02X1.Z3.\nG28\nG1X7000\n"), want);
}

TEST(Seam, MachineMovesCarryTheirLines) {
    const std::vector<std::string> got =
        machinecalls("%\nG90 G00 X0 Y0 Z5.\nG01 Z-1. F100.\nG02 X10. Y0 R5.\nG91 X1.\nG28 Z0\nM30\n");
    const std::vector<std::string> want = {
        "B1 %",
        "J 0,0,5",  // no axis known before the block: nothing drawn from the corner
        "B2 G90 G00 X0 Y0 Z5.",
        "L10 0,0,5>0,0,-1",
        "B3 G01 Z-1. F100.",
        "A 0,0,-1>10,0,-1",
        "B4 G02 X10. Y0 R5.",
        "L11 10,0,-1>11,0,-1",  // an arc block without an arc: its straight chord
        "B5 G91 X1.",
        "L14 11,0,-1>11,0,-1",
        "J 11,0,-1",
        "B6 G28 Z0",
        "B7 M30",
    };
    EXPECT_EQ(got, want);
}

TEST(Seam, OneTableOfClassicGCodes) {
    const struct {
        char c0, c1;
        bool kinded;
        Move kind;
        int scan;
        bool arc;
    } rows[] = {
        {'0', 'X', true, Move::rapid, 0, false},   {'0', '0', true, Move::rapid, 0, false},
        {'1', ' ', true, Move::feed, 1, false},    {'0', '1', true, Move::feed, 1, false},
        {'2', '\n', true, Move::chord, 1, true},   {'0', '3', true, Move::chord, 1, true},
        {'2', '8', false, Move::feed, 0, false},   {'0', '4', false, Move::feed, -1, false},
        {'9', '1', false, Move::feed, -1, false},  {'1', '7', false, Move::feed, -1, false},
        {'4', 'X', false, Move::feed, -1, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string("G") + r.c0 + r.c1);
        const ClassicG g = classicg(gmotion(r.c0, r.c1));
        EXPECT_EQ(g.kinded, r.kinded);
        if (r.kinded) {
            EXPECT_EQ(g.kind, r.kind);
        }
        EXPECT_EQ(g.scan, r.scan);
        EXPECT_EQ(g.arc, r.arc);
    }
    EXPECT_EQ(colourof(Move::rapid), yellow);
    EXPECT_EQ(colourof(Move::feed), lightgreen);
    EXPECT_EQ(colourof(Move::chord), lightcyan);
}

// A worker's failure (out of memory, say) ends the work and is thrown again on the caller's thread,
// whichever chunk it came from and however many threads work.
TEST(Seam, AWorkersFailureReachesTheCaller) {
    for (int n : {1, 2, 7}) {
        for (std::size_t bad : {0u, 5u, 39u}) {
            SCOPED_TRACE(std::to_string(n) + " threads, chunk " + std::to_string(bad) + " fails");
            std::atomic<std::size_t> merged{0};
            EXPECT_THROW(inorder(
                             40, n,
                             [&](std::size_t k, int) {
                                 if (k == bad) throw std::bad_alloc();
                             },
                             [&](std::size_t k, int) {
                                 EXPECT_LT(k, bad) << "a chunk merged after the one that failed";
                                 merged++;
                                 return true;
                             }),
                         std::bad_alloc);
            EXPECT_LE(merged.load(), bad);
        }
        std::atomic<int> runs{0};
        EXPECT_THROW(runonthreads(n, [&] {
                         if (runs++ == n - 1) throw std::runtime_error("the last run fails");
                     }),
                     std::runtime_error);
        EXPECT_EQ(runs.load(), n) << "every run is over when the failure is thrown";
    }
    // The pool is whole afterwards: the next work runs on every thread.
    std::atomic<int> after{0};
    runonthreads(4, [&] { after++; });
    EXPECT_EQ(after.load(), 4);
}

}  // namespace
