// The lathe dialect: diameters, U and W, arcs in the Z-X plane, the cutting and threading cycles, the
// multiple repetitive cycles with their contours, G50, and the notices. Every expected move is worked
// out by hand in the case, X as a radius (half the diameter programmed), then Y (0), then Z.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/fixture.h"
#include "lib/recorder.h"
#include "offsets.h"
#include "programs.h"

namespace {

ControlSetup lathe() {
    ControlSetup s;
    s.lathe = true;
    return s;
}

struct Case {
    const char *what;
    std::vector<std::string> lines;
    std::vector<std::string> moves;
};

void check(const Case &c) {
    Recorder r;
    const Machine m = runblocks(c.lines, r, lathe());
    EXPECT_EQ(r.moves, c.moves) << c.what;
    EXPECT_EQ(m.notices(), "") << c.what;
}

TEST(Lathe, MovesAndArcs) {
    const Case cases[] = {
        {"X is a diameter, drawn as a radius; U and W are incremental X (diameter) and Z",
         {"G00 X50. Z2.", "G01 X40. Z0 F0.2", "U-10. W-5.", "W-10.", "X50. W-1."},
         {"J 25,0,2", "L10 20,0,0", "L10 15,0,-5", "L10 15,0,-15", "L10 25,0,-16"}},
        {"an arc by R between diameters fits: from radius 10 to 20, about (Z-10, X10)",
         {"G00 X20. Z0", "G03 X40. Z-10. R10."},
         {"J 10,0,0", "A c-10,10 r10 s1.571 20,0,-10"}},
        {"the same arc by its centre K, the end by U and W",
         {"G00 X20. Z0", "G03 U20. W-10. K-10."},
         {"J 10,0,0", "A c-10,10 r10 s1.571 20,0,-10"}},
        {"G02 turns the other way, I the centre's X as a radius",
         {"G00 X20. Z0", "G02 X40. Z-10. I10."},
         {"J 10,0,0", "A c0,20 r10 s-1.571 20,0,-10"}},
        {"G90 and G91 are no plane of values: G90 is the outer cutting cycle",
         {"G00 X50. Z2.", "G90 X40. Z-30. F0.2", "X35.", "G00 X60."},
         {"J 25,0,2", "L14 20,0,2", "L10 20,0,-30", "L10 25,0,-30", "L14 25,0,2",
          "L14 17.5,0,2", "L10 17.5,0,-30", "L10 25,0,-30", "L14 25,0,2", "L14 30,0,2"}},
        {"G90 with a taper R on the radius at the cut's start",
         {"G00 X50. Z2.", "G90 X40. Z-20. R-2. F0.2"},
         {"J 25,0,2", "L14 18,0,2", "L10 20,0,-20", "L10 25,0,-20", "L14 25,0,2"}},
        {"G92 threads: rapid in, the thread, rapid out and back",
         {"G00 X30. Z5.", "G92 X28. Z-20. F1.5", "X27.5", "G00 X40."},
         {"J 15,0,5", "L14 14,0,5", "L10 14,0,-20", "L14 15,0,-20", "L14 15,0,5",
          "L14 13.75,0,5", "L10 13.75,0,-20", "L14 15,0,-20", "L14 15,0,5", "L14 20,0,5"}},
        {"G94 faces: rapid to the face's Z, the cut down in X, out in Z, back",
         {"G00 X52. Z2.", "G94 X20. Z-2. F0.2"},
         {"J 26,0,2", "L14 26,0,-2", "L10 10,0,-2", "L10 10,0,2", "L14 26,0,2"}},
        {"G32 cuts a thread as a straight feed; G96, G97, G98, G99 and G50 S change no path",
         {"G50 S2000", "G96 S180", "G99 G00 X30. Z5.", "G32 Z-20. F1.5", "G97 S500 G00 X40."},
         {"J 15,0,5", "L10 15,0,-20", "L14 20,0,-20"}},
        {"G50 names the tool's place: the coordinates shift under it",
         {"G50 X200. Z100.", "G00 X50. Z2.", "G01 Z-10."},
         {"J 100,0,100", "L14 25,0,2", "L10 25,0,-10"}},
        {"G28 U0 W0 returns through the place the tool stands",
         {"G00 X50. Z2.", "G28 U0 W0", "G00 X40. Z1.", "G01 Z-5."},
         {"J 25,0,2", "L14 25,0,2", "J 25,0,2", "J 20,0,1", "L10 20,0,-5"}},
    };
    for (const Case &c : cases) check(c);
}

TEST(Lathe, RepetitiveCycles) {
    // A stepped shaft from a 52 mm bar: diameters 20, 30, 40 over 20 mm each, roughed 2 mm a side.
    const std::vector<std::string> shaft = {
        "N10 G00 X20.", "N20 G01 Z-20.", "N30 X30.", "N40 Z-40.", "N50 X40.", "N60 Z-60.", "N70 X52."};
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), shaft.begin(), shaft.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::string> finish = {"L14 10,0,2", "L10 10,0,-20", "L10 15,0,-20", "L10 15,0,-40",
                                             "L10 20,0,-40", "L10 20,0,-60", "L10 26,0,-60", "L14 26,0,2"};
    // Each layer: in at the start's Z, the cut to the contour, 0.5 back at 45 degrees, out to the start's Z.
    std::vector<std::string> rough = {"J 26,0,2"};
    const struct {
        const char *x, *z, *rx, *rz;
    } layers[] = {{"24", "-60", "24.5", "-59.5"}, {"22", "-60", "22.5", "-59.5"}, {"20", "-40", "20.5", "-39.5"},
                  {"18", "-40", "18.5", "-39.5"}, {"16", "-40", "16.5", "-39.5"}, {"14", "-20", "14.5", "-19.5"},
                  {"12", "-20", "12.5", "-19.5"}};
    for (const auto &l : layers) {
        rough.push_back(std::string("L14 ") + l.x + ",0,2");
        rough.push_back(std::string("L10 ") + l.x + ",0," + l.z);
        rough.push_back(std::string("L14 ") + l.rx + ",0," + l.rz);
        rough.push_back(std::string("L14 ") + l.rx + ",0,2");
    }
    std::vector<std::string> g71 = rough;
    g71.insert(g71.end(), finish.begin(), finish.end());
    std::vector<std::string> g71g70 = g71;
    g71g70.insert(g71g70.end(), finish.begin(), finish.end());
    // The same with allowances of 0.5 on the diameter and 0.1 in Z: the contour moved by 0.25 and 0.1.
    const std::vector<std::string> allowed = {"L14 10.25,0,2.1", "L10 10.25,0,-19.9", "L10 15.25,0,-19.9",
                                              "L10 15.25,0,-39.9", "L10 20.25,0,-39.9", "L10 20.25,0,-59.9",
                                              "L10 26.25,0,-59.9", "L14 26,0,2"};

    const Case cases[] = {
        {"G71 roughs the stepped shaft in layers of the depth of cut, then cuts its contour",
         with({"G00 X52. Z2.", "G71 U2. R0.5", "G71 P10 Q70 U0 W0 F0.2"}, {}), g71},
        {"G70 after it cuts the contour it kept by P and Q, back to the start",
         with({"G00 X52. Z2.", "G71 U2. R0.5", "G71 P10 Q70 U0 W0 F0.2"}, {"G70 P10 Q70"}), g71g70},
        {"the one-block form, the depth as D",
         with({"G00 X52. Z2.", "G71 P10 Q70 U0 W0 D2. F0.2"}, {}),
         [&] {
             std::vector<std::string> v = rough;
             for (auto &s : v) {  // the retract of the one-block form is the control's 1 mm
                 for (const auto &l : layers)
                     if (s == std::string("L14 ") + l.rx + ",0," + l.rz) {
                         s = std::string("L14 ") + std::to_string(std::stoi(l.x) + 1) + ",0," + std::to_string(std::stoi(l.z) + 1);
                     } else if (s == std::string("L14 ") + l.rx + ",0,2") {
                         s = std::string("L14 ") + std::to_string(std::stoi(l.x) + 1) + ",0,2";
                     }
             }
             v.insert(v.end(), finish.begin(), finish.end());
             return v;
         }()},
        {"the finishing allowances move the last contour; the layers stop short of it",
         with({"G00 X52. Z2.", "G71 U4. R0.5", "G71 P10 Q70 U0.5 W0.1 F0.2"}, {}),
         [&] {
             std::vector<std::string> v = {"J 26,0,2", "L14 22,0,2", "L10 22,0,-59.9", "L14 22.5,0,-59.4", "L14 22.5,0,2",
                                           "L14 18,0,2", "L10 18,0,-39.9", "L14 18.5,0,-39.4", "L14 18.5,0,2",
                                           "L14 14,0,2", "L10 14,0,-19.9", "L14 14.5,0,-19.4", "L14 14.5,0,2"};
             v.insert(v.end(), allowed.begin(), allowed.end());
             return v;
         }()},
        {"G73 repeats the contour from the relief down to the allowance",
         {"G00 X52. Z2.", "G73 U4. W0 R2", "G73 P10 Q20 U0 W0 F0.2", "N10 G00 X20.", "N20 G01 Z-20."},
         {"J 26,0,2", "L14 14,0,2", "L10 14,0,-20", "L14 26,0,2", "L14 10,0,2", "L10 10,0,-20", "L14 26,0,2"}},
        {"G72 faces in layers along Z, each cut down in X to the contour",
         {"G00 X62. Z2.", "G72 W2. R0.5", "G72 P10 Q30 U0 W0 F0.2", "N10 G00 Z-4.", "N20 G01 X30.", "N30 Z2."},
         {"J 31,0,2", "L14 31,0,0", "L10 15,0,0", "L14 15.5,0,0.5", "L14 31,0,0.5", "L14 31,0,-2", "L10 15,0,-2",
          "L14 15.5,0,-1.5", "L14 31,0,-1.5", "L14 31,0,-4", "L10 15,0,-4", "L10 15,0,2", "L14 31,0,2"}},
        {"G71 on a contour with an arc: the layer meets the arc where its circle crosses the layer's X",
         {"G00 X42. Z2.", "G71 U5. R0.5", "G71 P1 Q3 U0 W0 F0.2", "N1 G00 X20.", "N2 G01 Z-10.",
          "N3 G02 X40. Z-20. R10."},
         {"J 21,0,2", "L14 16,0,2", "L10 16,0,-19.1652", "L14 16.5,0,-18.6652", "L14 16.5,0,2", "L14 11,0,2",
          "L10 11,0,-14.3589", "L14 11.5,0,-13.8589", "L14 11.5,0,2", "L14 10,0,2", "L10 10,0,-10",
          "A c-10,20 r10 s-1.571 20,0,-20", "L14 21,0,2"}},
        {"G75 grooves: pecks in X with a retract, shifts along Z, back to the start",
         {"G00 X42. Z-20.", "G75 R0.5", "G75 X30. Z-24. P2000 Q2000 F0.1"},
         {"J 21,0,-20", "L10 19,0,-20", "L14 19.5,0,-20", "L10 17,0,-20", "L14 17.5,0,-20", "L10 15,0,-20",
          "L14 21,0,-20", "L14 21,0,-22", "L10 19,0,-22", "L14 19.5,0,-22", "L10 17,0,-22", "L14 17.5,0,-22",
          "L10 15,0,-22", "L14 21,0,-22", "L14 21,0,-24", "L10 19,0,-24", "L14 19.5,0,-24", "L10 17,0,-24",
          "L14 17.5,0,-24", "L10 15,0,-24", "L14 21,0,-24", "L14 21,0,-20"}},
        {"G74 drills on the axis in pecks along Z",
         {"G00 X0 Z2.", "G74 R1.", "G74 Z-10. Q5000 F0.1"},
         {"J 0,0,2", "L10 0,0,-3", "L14 0,0,-2", "L10 0,0,-8", "L14 0,0,-7", "L10 0,0,-10", "L14 0,0,2"}},
        {"G76 threads in passes at depths of Q times the square root of their number, the last at P",
         {"G00 X32. Z5.", "G76 P010000 Q0 R0", "G76 X28. Z-20. P1000 Q500 F1.5"},
         {"J 16,0,5", "L14 14.5,0,5", "L10 14.5,0,-20", "L14 16,0,-20", "L14 16,0,5", "L14 14.2929,0,5",
          "L10 14.2929,0,-20", "L14 16,0,-20", "L14 16,0,5", "L14 14.134,0,5", "L10 14.134,0,-20", "L14 16,0,-20",
          "L14 16,0,5", "L14 14,0,5", "L10 14,0,-20", "L14 16,0,-20", "L14 16,0,5"}},
    };
    for (const Case &c : cases) check(c);
}

TEST(Lathe, Notices) {
    struct {
        const char *what;
        std::vector<std::string> lines;
        const char *notice;
    } cases[] = {
        {"a cycle whose contour does not follow it", {"G00 X52. Z2.", "G71 U2. R0.5", "G71 P10 Q20 U0 W0", "G00 X60."},
         "1 turning cycles whose contour blocks (P to Q) do not follow them, not drawn from line 4"},
        {"G70 on a contour never read", {"G00 X52. Z2.", "G70 P10 Q20"},
         "1 turning cycles whose contour blocks (P to Q) do not follow them, not drawn from line 2"},
        {"G91 does not exist in system A", {"G91 G00 X10."}, "1 blocks with G91 not followed from line 1"},
        {"a contour that turns back on the layers' axis",
         {"G00 X52. Z2.", "G71 U2. R0.5", "G71 P1 Q3", "N1 G00 X20.", "N2 G01 X30. Z-10.", "N3 X20. Z-20."},
         "1 stock removal contours that turn back (type II), roughed as type I from line 6"},
    };
    for (const auto &c : cases) {
        Recorder r;
        const Machine m = runblocks(c.lines, r, lathe());
        EXPECT_NE(m.notices().find(c.notice), std::string::npos) << c.what << ": " << m.notices();
    }
    // A contour longer than the bound is not drawn, and the program goes on.
    std::vector<std::string> lines = {"G00 X52. Z2.", "G71 U2. R0.5", "G71 P1 Q999 U0 W0", "N1 G00 X20."};
    for (int k = 0; k < 300; k++) lines.push_back("G01 W-0.1");
    lines.push_back("N999 X52.");
    lines.push_back("G00 X60.");
    Recorder r;
    const Machine m = runblocks(lines, r, lathe());
    EXPECT_NE(m.notices().find("1 turning cycle contours over 256 blocks, not drawn"), std::string::npos) << m.notices();
    ASSERT_FALSE(r.moves.empty());
    EXPECT_EQ(r.moves.back(), "L14 30,0,-2.4");
}

TEST(Lathe, WithoutTheOptionTheMillReadsIt) {
    // The same arc read as a mill: X is a radius there and the arc cannot fit.
    Recorder r;
    ControlSetup s;
    const Machine m = runblocks({"G18 G00 X20. Z0", "G03 X40. Z-10. R10."}, r, s);
    EXPECT_NE(m.notices().find("arcs whose radius does not fit"), std::string::npos);
}

}  // namespace

namespace {

TEST(Lathe, ToolNoseRadiusFromG10OrTheOffsets) {
    // T0101 names offset 1; its nose radius from G10 P10001 R (the geometry) or from the offsets file.
    const std::vector<std::string> cut = {"G00 X30. Z2.", "T0101", "G42 G01 X20. Z0 F0.1", "Z-20.", "X30.", "G40 G00 X40. Z2."};
    std::vector<std::string> withg10 = {"G10 P10001 R0.8"};
    withg10.insert(withg10.end(), cut.begin(), cut.end());
    ControlSetup file = lathe();
    std::string error;
    ASSERT_TRUE(readoffsets("D1 0.8", file, error)) << error;
    Recorder a, b, none;
    const Machine ma = runblocks(withg10, a, lathe());
    const Machine mb = runblocks(cut, b, file);
    const Machine mn = runblocks(cut, none, lathe());
    EXPECT_EQ(ma.notices(), "");
    EXPECT_EQ(a.moves, b.moves) << "G10 and the offsets file give the same radius";
    // The programmed contour is drawn beside the nose centre's path, 0.8 outside it.
    EXPECT_NE(std::find(a.moves.begin(), a.moves.end(), "C 10,0,-20"), a.moves.end());
    EXPECT_NE(std::find(a.moves.begin(), a.moves.end(), "L10 10.8,0,-19.2"), a.moves.end()) << "the inner corner, 0.8 from both sides";
    EXPECT_NE(mn.notices().find("whose radius is not known"), std::string::npos) << mn.notices();
}

}  // namespace

namespace {

// Random blocks of the lathe's words, cycles among them: every move ends at a finite point, the reading
// ends, and a cycle whose pecks would run to billions of moves is a notice, not a hang.
TEST(Lathe, RandomBlocksStaySound) {
    const char *codes[] = {"G00", "G01", "G02", "G03", "G32", "G50", "G70", "G71", "G72", "G73", "G74", "G75",
                           "G76", "G90", "G92", "G94", "G28", "G41", "G42", "G40", "G10", ""};
    const char *letters = "XZUWIKRPQDF";
    const char *values[] = {"0", "1.", "-2.5", "10.", "-40.", "1000", "0.001", "99999.", "3", "P10", "-0.", "250."};
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int program = 0; program < 200; program++) {
        std::vector<std::string> lines = {"G00 X50. Z5."};
        for (int k = 0; k < 40; k++) {
            std::string l;
            if (next() % 3 == 0) {  // in steps: g++ 12 warns falsely on "N" + std::string here
                l += 'N';
                l += std::to_string(next() % 6 * 10);
                l += ' ';
            }
            l += codes[next() % (sizeof codes / sizeof *codes)];
            for (int w = static_cast<int>(next() % 4); w > 0; w--) {
                const char *v = values[next() % (sizeof values / sizeof *values)];
                if (v[0] == 'P') continue;
                l += ' ';
                l += letters[next() % 11];
                l += v;
            }
            lines.push_back(l);
        }
        Recorder r;
        runblocks(lines, r, lathe());
        for (const std::string &m : r.moves) {
            EXPECT_EQ(m.find("nan"), std::string::npos) << m;
            EXPECT_EQ(m.find("inf"), std::string::npos) << m;
        }
    }
    Recorder r;
    const Machine m = runblocks({"G00 X100. Z5.", "G75 R0.1", "G75 X0 Z-1000. P1 Q1 F0.1"}, r, lathe());
    EXPECT_NE(m.notices().find("turning cycles of over a million moves"), std::string::npos) << m.notices();
}

}  // namespace

namespace {

// G42 along a shaft of diameter 20 with a nose radius of 0.8: the nose centre runs 0.8 above the
// programmed line (X 10.8 as a radius), and with a tip direction the drawn path is that of the
// imaginary tip, the centre's moved by the tip's vector. The start-up runs from the programmed start,
// the cancel to the programmed end, neither of them moved.
TEST(Lathe, ToolNoseTipDirections) {
    const struct {
        int tip;
        const char *startup, *along;  // the start-up's end and the turned line's end, X radius, Y, Z
    } cases[] = {
        {0, "10.8,0,0", "10.8,0,-20"},      // the nose centre is programmed
        {1, "11.6,0,0.8", "11.6,0,-19.2"},  // up and right: +0.8 in X and Z
        {2, "11.6,0,-0.8", "11.6,0,-20.8"}, // up and left
        {3, "10,0,-0.8", "10,0,-20.8"},     // down and left, an outside turning tool: on the programmed X
        {4, "10,0,0.8", "10,0,-19.2"},      // down and right
        {5, "10.8,0,0.8", "10.8,0,-19.2"},  // right
        {6, "11.6,0,0", "11.6,0,-20"},      // up
        {7, "10.8,0,-0.8", "10.8,0,-20.8"}, // left
        {8, "10,0,0", "10,0,-20"},          // down
        {9, "10.8,0,0", "10.8,0,-20"},      // the nose centre, as 0
    };
    const std::vector<std::string> cut = {"G00 X30. Z2.", "T0101", "G42 G01 X20. Z0 F0.1", "Z-20.", "G40 G00 X30. Z2."};
    for (const auto &c : cases) {
        const std::string tip = std::to_string(c.tip);
        const std::vector<std::string> want = {"J 15,0,2",  "C 10,0,0", std::string("L10 ") + c.startup, "C 10,0,-20",
                                               std::string("L10 ") + c.along, "L14 15,0,2", "C 15,0,2"};
        ControlSetup file = lathe();
        std::string error;
        ASSERT_TRUE(readoffsets("D1 0.8 T" + tip, file, error)) << error;
        Recorder a, b;
        const Machine ma = runblocks(cut, a, file);
        EXPECT_EQ(a.moves, want) << "tip " << c.tip << " from the offsets file";
        EXPECT_EQ(ma.notices(), "");
        // G10 P R Q sets the same: the geometry of offset 1, radius 0.8, tip Q.
        std::vector<std::string> g10 = {"G10 P10001 R0.8 Q" + tip};
        g10.insert(g10.end(), cut.begin(), cut.end());
        runblocks(g10, b, lathe());
        EXPECT_EQ(b.moves, want) << "tip " << c.tip << " from G10";
    }
    // An arc moves whole, its centre with it. From diameter 20 at Z-20 to 36 at Z-28, R8, cut on its
    // outside with G42, tip 3 (-0.8 in X and Z). G03 turns up about (Z-28, X10): the nose centre's arc
    // is 8.8 about it and meets the line X10.8 at Z -28 + sqrt(8.8^2 - 0.8^2) = -19.2364, so the arc
    // sweeps 1.5708 - atan(0.8 / 8.7636) = 1.48 to (Z-28, X18.8). G02 is a fillet about (Z-20, X18),
    // tangent to the line: the nose's arc 7.2 about it, a quarter, ending at (Z-27.2, X18).
    ControlSetup file = lathe();
    std::string error;
    ASSERT_TRUE(readoffsets("D1 0.8 T3", file, error)) << error;
    for (const auto &arc : {std::pair<const char *, const char *>{"G03", "A c-28.8,9.2 r8.8 s1.48 18,0,-28.8"},
                            {"G02", "A c-20.8,17.2 r7.2 s-1.571 17.2,0,-28"}}) {
        Recorder r;
        runblocks({"G00 X30. Z2.", "T0101", "G42 G01 X20. Z0 F0.1", "Z-20.", std::string(arc.first) + " X36. Z-28. R8.",
                   "G40 G00 X40. Z2."},
                  r, file);
        EXPECT_NE(std::find(r.moves.begin(), r.moves.end(), arc.second), r.moves.end()) << ::testing::PrintToString(r.moves);
    }
    // The mill's cutter has no tip: a T on a D line of the mill's offsets moves nothing there.
    ControlSetup mill;
    ASSERT_TRUE(readoffsets("D1 5. T3", mill, error)) << error;
    Recorder m1, m2;
    ControlSetup plain;
    ASSERT_TRUE(readoffsets("D1 5.", plain, error)) << error;
    const std::vector<std::string> square = {"G17 G00 X0 Y-20.", "G41 D1 G01 X0 Y0", "Y40.", "X40.", "G40 X60. Y40."};
    runblocks(square, m1, mill);
    runblocks(square, m2, plain);
    EXPECT_EQ(m1.moves, m2.moves);
}

TEST(Lathe, TipDirectionsInTheOffsetsFile) {
    const struct {
        const char *text;
        const char *error;  // "" when the text reads
        int tip;
    } cases[] = {
        {"D1 0.8 T3", "", 3},
        {"D1 0.8 -0.02 T2", "", 2},
        {"d1 0.8 t8", "", 8},
        {"D1 0.8 T0", "", 0},
        {"D1 0.8", "", 0},
        {"D1 0.8 -0.02", "", 0},
        {"D1 0.8 T10", "line 1: a tip direction runs from T0 to T9", 0},
        {"D1 0.8 T", "line 1: a tip direction runs from T0 to T9", 0},
        {"D1 0.8 T-1", "line 1: a tip direction runs from T0 to T9", 0},
        {"D1 0.8 T3 1", "line 1: a tool nose radius ends with its tip direction", 0},
        {"D1 0.8 T3 T4", "line 1: a tool nose radius ends with its tip direction", 0},
        {"D1 T3", "line 1: a value is not a number", 0},
        {"H1 120. T3", "line 1: a tip direction (T) belongs to a tool nose radius (D)", 0},
    };
    for (const auto &c : cases) {
        ControlSetup s;
        std::string error;
        const bool ok = readoffsets(c.text, s, error);
        EXPECT_EQ(ok, c.error[0] == 0) << c.text;
        EXPECT_EQ(ok ? "" : error, c.error) << c.text;
        if (ok) {
            EXPECT_EQ(s.tip[1], c.tip) << c.text;
        }
    }
    // G10 with a tip direction outside 0 to 9 sets nothing and is a notice.
    Recorder r;
    const Machine m = runblocks({"G10 P1 R0.8 Q12"}, r, lathe());
    EXPECT_EQ(m.setup().tip[1], 0);
    EXPECT_FALSE(m.setup().radiusset[1]);
    EXPECT_NE(m.notices().find("offset numbers out of range"), std::string::npos) << m.notices();
}

}  // namespace

namespace {

struct FileRecorder : Recorder {
    void block(std::uint64_t, std::string_view) {}
};

struct DrawnFile {
    std::vector<std::string> moves;
    std::string notices;
};

// A lathe program drawn from its file with the run of programs, which finds contours by sequence number.
DrawnFile drawlathe(const std::string &path) {
    DrawnFile d;
    LineReader r;
    EXPECT_TRUE(r.open(path)) << path;
    Machine m(lathe());
    FileRecorder rec;
    Programs programs(path);
    programs.draw(r, m, rec, [](std::string_view) { return true; });
    d.moves = std::move(rec.moves);
    d.notices = m.notices() + programs.notices();
    EXPECT_EQ(contoursource(), nullptr) << "the run lends its text only while it draws";
    return d;
}

std::string text(const std::vector<std::string> &lines) {
    std::string t;
    for (const auto &l : lines) t += l + "\n";
    return t;
}

// A cycle's contour anywhere in its program: after the end, before the cycle, in a called program's
// own text; the moves are those of the contour that follows its cycle.
TEST(Lathe, ContourFoundAnywhereInTheProgram) {
    const std::string parts = std::string(BACKPLOT_SOURCE_DIR) + "/tests/parts/";
    const DrawnFile follows = drawlathe(parts + "shaft.nc");
    ASSERT_EQ(follows.notices, "");
    ASSERT_GT(follows.moves.size(), 40u);
    for (const char *f : {"shaftafter.nc", "shaftbefore.nc"}) {
        const DrawnFile d = drawlathe(parts + f);
        EXPECT_EQ(d.notices, "") << f;
        EXPECT_EQ(d.moves, follows.moves) << f;
    }

    const std::vector<std::string> contour = {"N10 G00 X20.", "N20 G01 Z-20.", "N30 X30."};
    // G73 by a contour after the end of a called program in its own file: the cycle runs, then the
    // next block. Relief 4 (a radius) in 2 divisions: the passes at 14 and 10, back to the start each time.
    TempDir dir;
    std::vector<std::string> sub = {"O1000", "G73 U4. W0 R2", "G73 P10 Q30 U0 W0 F0.2", "G00 X60.", "M99"};
    sub.insert(sub.end(), contour.begin(), contour.end());
    dir.file("O1000.nc", text(sub));
    const DrawnFile called = drawlathe(dir.file("main.nc", text({"G00 X52. Z2.", "M98 P1000", "M30"})));
    EXPECT_EQ(called.notices, "");
    const std::vector<std::string> g73 = {"J 26,0,2",      "L14 14,0,2", "L10 14,0,-20", "L10 19,0,-20",
                                          "L14 26,0,2",    "L14 10,0,2", "L10 10,0,-20", "L10 15,0,-20",
                                          "L14 26,0,2",    "L14 30,0,2"};
    EXPECT_EQ(called.moves, g73);

    // G70 on a contour no roughing read: the contour first run as it is, then finished from X52. Z2.
    std::vector<std::string> plain = {"G00 X52. Z2."};
    plain.insert(plain.end(), contour.begin(), contour.end());
    for (const char *l : {"G00 X52. Z2.", "G70 P10 Q30", "M30"}) plain.push_back(l);
    const DrawnFile g70 = drawlathe(dir.file("g70.nc", text(plain)));
    EXPECT_EQ(g70.notices, "");
    const std::vector<std::string> twice = {"J 26,0,2",   "L14 10,0,2", "L10 10,0,-20", "L10 15,0,-20", "L14 26,0,2",
                                            "L14 10,0,2", "L10 10,0,-20", "L10 15,0,-20", "L14 26,0,2"};
    EXPECT_EQ(g70.moves, twice);

    // A contour whose N P is nowhere, whose N Q never comes before the program ends, and one in another
    // program of the same file (a sequence number belongs to its program): notices, and the program
    // goes on.
    const struct {
        const char *what;
        std::vector<std::string> lines;
    } missing[] = {
        {"no N P", {"G00 X52. Z2.", "G71 U2. R0.5", "G71 P10 Q30", "G00 X60.", "M30"}},
        {"no N Q", {"G00 X52. Z2.", "G71 U2. R0.5", "G71 P10 Q40", "G00 X60.", "M30", "N10 G00 X20.", "N20 G01 Z-20.", "%"}},
        {"in another program",
         {"O1", "G00 X52. Z2.", "G71 U2. R0.5", "G71 P10 Q20", "G00 X60.", "M30", "O2", "N10 G00 X20.", "N20 G01 Z-20."}},
    };
    for (const auto &c : missing) {
        const DrawnFile d = drawlathe(dir.file("missing.nc", text(c.lines)));
        const std::string notice = "1 turning cycles whose contour blocks (P to Q) are nowhere in the program, not drawn from line ";
        EXPECT_NE(d.notices.find(notice + (c.lines[0] == "O1" ? "5" : "4")), std::string::npos)
            << c.what << ": " << d.notices;
        ASSERT_FALSE(d.moves.empty()) << c.what;
        EXPECT_EQ(d.moves.back(), "L14 30,0,2") << c.what;
    }
    // A contour found elsewhere is bounded as one that follows: over 256 blocks, a notice.
    std::vector<std::string> longer = {"M99 P100", "N1 G00 X20."};
    for (int k = 0; k < 300; k++) longer.push_back("G01 W-0.1");
    for (const char *l : {"N2 X52.", "N100 G00 X52. Z2.", "G71 U2. R0.5", "G71 P1 Q2", "G00 X60.", "M30"}) longer.push_back(l);
    const DrawnFile d = drawlathe(dir.file("long.nc", text(longer)));
    EXPECT_NE(d.notices.find("1 turning cycle contours over 256 blocks, not drawn"), std::string::npos) << d.notices;
    EXPECT_EQ(d.moves.back(), "L14 30,0,2");
}

}  // namespace

namespace {

// G71 type II: the contour's first block names X and Z, and it rises to a crest at Z-20 (X44), falls into
// a pocket at X24 from Z-30 to Z-40, and rises to X52 at Z-45. Layers of 3 (radius) from X26: 23, 20,
// 17, 14, 11 (10, A', is the deepest). Worked out by hand, X as a radius:
//   N30 (10,-10)-(22,-20) crosses X at u = (X-10)/12, Z = -10 - 10u; N40 (22,-20)-(12,-30) at
//   u = (22-X)/10, Z = -20 - 10u; N60 (12,-40)-(26,-45) at u = (X-12)/14, Z = -40 - 5u.
// Each stretch is cut along its layer to where the contour leaves it, up the contour to the layer
// before, 0.5 back at 45 degrees; a pocket is entered from the start's X, down to the layer before
// at rapid, fed in to the layer; a rise lower than the layer before is followed over into the next
// stretch.
TEST(Lathe, StockRemovalTypeTwoRoughsThePockets) {
    const std::vector<std::string> program = {"G00 X52. Z2.", "G71 U3. R0.5", "G71 P10 Q60 U0 W0 F0.2",
                                              "N10 G00 X20. Z2.", "N20 G01 Z-10.", "N30 X44. Z-20.", "N40 X24. Z-30.",
                                              "N50 Z-40.", "N60 X52. Z-45."};
    const std::vector<std::string> want = {
        "J 26,0,2",
        // X23: only N60 crosses it (u 11/14), up N60 to X26, its end.
        "L14 23,0,2", "L10 23,0,-43.9286", "L10 26,0,-45", "L14 26.5,0,-44.5", "L14 26.5,0,2",
        // X20: to N30 (u 10/12), over the crest (22 is under 23) down N40 to X20 (u .2), on along X20
        // to N60 (u 8/14), up N60 to X23; out of the pocket at X26.
        "L14 20,0,2", "L10 20,0,-18.3333", "L10 22,0,-20", "L10 20,0,-22", "L10 20,0,-42.8571", "L10 23,0,-43.9286",
        "L14 23.5,0,-43.4286", "L14 26,0,-43.4286", "L14 26,0,2",
        // X17: to N30 (u 7/12), up to X20 (u 10/12), out; into the pocket at N40 (u .5, Z-25) from X20;
        // to N60 (u 5/14), up to X20.
        "L14 17,0,2", "L10 17,0,-15.8333", "L10 20,0,-18.3333", "L14 20.5,0,-17.8333", "L14 26,0,-17.8333",
        "L14 26,0,-25", "L14 20,0,-25", "L10 17,0,-25", "L10 17,0,-41.7857", "L10 20,0,-42.8571",
        "L14 20.5,0,-42.3571", "L14 26,0,-42.3571", "L14 26,0,2",
        // X14: the same at u 4/12 up to 7/12; the pocket at N40 u .8 (Z-28), N60 u 2/14 up to 5/14.
        "L14 14,0,2", "L10 14,0,-13.3333", "L10 17,0,-15.8333", "L14 17.5,0,-15.3333", "L14 26,0,-15.3333",
        "L14 26,0,-28", "L14 17,0,-28", "L10 14,0,-28", "L10 14,0,-40.7143", "L10 17,0,-41.7857",
        "L14 17.5,0,-41.2857", "L14 26,0,-41.2857", "L14 26,0,2",
        // X11: under the pocket's bottom (12): N30 alone (u 1/12), up to X14 (u 4/12).
        "L14 11,0,2", "L10 11,0,-10.8333", "L10 14,0,-13.3333", "L14 14.5,0,-12.8333", "L14 14.5,0,2",
        // The contour, and back to the start.
        "L14 10,0,2", "L10 10,0,-10", "L10 22,0,-20", "L10 12,0,-30", "L10 12,0,-40", "L10 26,0,-45", "L14 26,0,2"};
    check({"type II", program, want});

    // The same contour with X alone in its first block is type I: a notice, and no stretch after the
    // first at any layer.
    std::vector<std::string> type1 = program;
    type1[3] = "N10 G00 X20.";
    Recorder r;
    const Machine m = runblocks(type1, r, lathe());
    EXPECT_NE(m.notices().find("stock removal contours that turn back (type II), roughed as type I"), std::string::npos);
    EXPECT_EQ(std::find(r.moves.begin(), r.moves.end(), "L10 17,0,-25"), r.moves.end());

    // A pocket deeper than A': a half circle of radius 10 about (Z-20, X10) down to the axis. The layer
    // at X8 lies under A' (X10): no stretch from the start; the pocket's, between the circle's
    // crossings at Z -20 +- sqrt(10^2 - 2^2) = -10.202 and -29.798, entered from X11 above it.
    Recorder pr;
    const Machine pm = runblocks({"G00 X52. Z2.", "G71 U3. R0.5", "G71 P10 Q50 U0 W0 F0.2", "N10 G00 X20. Z2.",
                                  "N20 G01 Z-10.", "N30 G02 X20. Z-30. R10.", "N40 G01 Z-35.", "N50 X52. Z-50."},
                                 pr, lathe());
    EXPECT_EQ(pm.notices(), "");
    const auto at = std::find(pr.moves.begin(), pr.moves.end(), "L14 26,0,-10.202");
    ASSERT_NE(at, pr.moves.end()) << ::testing::PrintToString(pr.moves);
    const std::vector<std::string> layer = {"L14 26,0,-10.202", "L14 11,0,-10.202", "L10 8,0,-10.202", "L10 8,0,-29.798"};
    ASSERT_LE(layer.size(), static_cast<std::size_t>(pr.moves.end() - at));
    EXPECT_EQ(std::vector<std::string>(at, at + 4), layer);
    for (const std::string &mv : pr.moves) EXPECT_EQ(mv.rfind("L10 8,0,", 0) == 0 && mv != "L10 8,0,-10.202" && mv != "L10 8,0,-29.798", false) << mv;
}

}  // namespace

namespace {

// G76 in one block: K the thread's height, D the first depth, A the tool's angle, P the infeed. The
// thread of the two-block case (diameter 28 from 32, Z5 to Z-20, height 1, first depth 0.5), here with
// a 60-degree tool: pass n is fed along the flank, tan 30 = 0.57735 per depth past the first, back
// toward the start (+Z); the finishing pass at the full height.
TEST(Lathe, ThreadingInOneBlock) {
    auto pass = [](const char *x, const char *z) {
        std::vector<std::string> v;
        if (std::string(z) != "5") v.push_back(std::string("L14 16,0,") + z);
        for (std::string m : {std::string("L14 ") + x + ",0," + z, std::string("L10 ") + x + ",0,-20",
                              std::string("L14 16,0,-20"), std::string("L14 16,0,5")})
            v.push_back(m);
        return v;
    };
    auto passes = [&](std::vector<std::pair<const char *, const char *>> ps) {
        std::vector<std::string> v = {"J 16,0,5"};
        for (const auto &p : ps)
            for (const std::string &m : pass(p.first, p.second)) v.push_back(m);
        return v;
    };
    const Case cases[] = {
        // Depths 0.5 sqrt(n): 0.5, 0.70711, 0.86603, then 1; Z 5 + (depth - 0.5) * 0.57735.
        {"P1: one flank, each pass as much as the first",
         {"G00 X32. Z5.", "G76 X28. Z-20. K1. D0.5 A60 P1 F1.5"},
         passes({{"14.5", "5"}, {"14.2929", "5.11957"}, {"14.134", "5.21132"}, {"14", "5.28868"}})},
        {"P2: the flanks by turns",
         {"G00 X32. Z5.", "G76 X28. Z-20. K1. D0.5 A60 P2 F1.5"},
         passes({{"14.5", "5"}, {"14.2929", "4.88043"}, {"14.134", "5.21132"}, {"14", "4.71132"}})},
        // Depths 0.3 n: 0.3, 0.6, 0.9, then 1; Z 5 + (depth - 0.3) * 0.57735.
        {"P3: one flank, every pass 0.3 deeper",
         {"G00 X32. Z5.", "G76 X28. Z-20. K1. D0.3 A60 P3 F1.5"},
         passes({{"14.7", "5"}, {"14.4", "5.1732"}, {"14.1", "5.34641"}, {"14", "5.40415"}})},
        {"without A the angle of the last two-block first block (0 here): straight in",
         {"G76 P010000 Q0 R0", "G00 X32. Z5.", "G76 X28. Z-20. K1. D0.5 F1.5"},
         passes({{"14.5", "5"}, {"14.2929", "5"}, {"14.134", "5"}, {"14", "5"}})},
    };
    for (const Case &c : cases) check(c);
    Recorder r;
    const Machine m = runblocks({"G00 X32. Z5.", "G76 X28. Z-20. K1. D0.5 P7 F1.5"}, r, lathe());
    EXPECT_NE(m.notices().find("1 G76 threading cycles of neither form (P Q R, or K D A P) not drawn from line 2"), std::string::npos)
        << m.notices();
}

}  // namespace
