// The control beyond plain moves: coordinate systems and their offsets, local shifts and G92, machine
// coordinates and reference returns, rotation, scaling, mirror, polar input, tool length, units,
// whole-unit input, the offsets file, and the notices for what the drawing does not follow. Every
// expected move is worked out by hand in the case.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/fixture.h"
#include "lib/recorder.h"
#include "offsets.h"

namespace {

const std::string home = "G90 G17 G00 X0 Y0 Z0";

// Program zero at machine (-100, -50, -200) in G54, G55 100 further along X; reference point machine 0.
ControlSetup shop() {
    ControlSetup s;
    s.work[1][0] = -100, s.work[1][1] = -50, s.work[1][2] = -200;
    s.work[2][0] = 0, s.work[2][1] = -50, s.work[2][2] = -200;
    s.length[1][0] = 100;
    s.known = true;
    return s;
}

TEST(Control, CoordinateSystemsAndTransforms) {
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        std::vector<std::string> moves;
        bool shop = false;
    } cases[] = {
        {"two parts at two G52 shifts are two parts",
         {home, "G52 X50. Y0", "G00 X0 Y0", "G01 X10.", "Y10.", "G52 X0 Y50.", "G00 X0 Y0", "G01 X10."},
         {"J 0,0,0", "L14 50,0,0", "L10 60,0,0", "L10 60,10,0", "L14 0,50,0", "L10 10,50,0"}},
        {"G92 names the tool's place: the program's zero moves under it, G92.1 puts it back",
         {home, "G01 X10.", "G92 X0", "X5.", "G92.1", "X5."},
         {"J 0,0,0", "L10 10,0,0", "J 10,0,0", "L10 15,0,0", "L10 5,0,0"}},
        {"G92 on an axis not yet known makes it known where it is named",
         {"G92 X1. Y2. Z3.", "G01 X4."},
         {"J 1,2,3", "L10 4,2,3"}},
        {"G55 with its offset from the shop's file is 100 along X from G54", {home, "G55 G00 X0 Y0", "G54 X0"},
         {"J 0,0,0", "L14 100,0,0", "L14 0,0,0"}, true},
        {"G10 L2 sets an offset in the program",
         {home, "G10 L2 P2 X-80. Y-50. Z-200.", "G55 G00 X0", "G91 G10 L2 P2 X10.", "G90 X0"},
         {"J 0,0,0", "L14 20,0,0", "L14 30,0,0"}, true},
        {"G54.1 P with G10 L20",
         {home, "G10 L20 P3 X-90. Y-50. Z-200.", "G54.1 P3 G00 X0"},
         {"J 0,0,0", "L14 10,0,0"}, true},
        {"rotation by 45 degrees about the origin, then off: the tool stays where it was",
         {home, "G68 X0 Y0 R45.", "G01 X10.", "G69", "X0"},
         {"J 0,0,0", "L10 7.07107,7.07107,0", "L10 0,7.07107,0"}},
        {"G91 R adds to the rotation in force",
         {home, "G68 X0 Y0 R30.", "G91 G68 R15.", "G90 G01 X10."},
         {"J 0,0,0", "L10 7.07107,7.07107,0"}},
        {"rotation about a centre of its own",
         {home, "G68 X10. Y0 R45.", "G01 X20."},
         {"J 0,0,0", "L10 12.0711,12.0711,0"}},
        {"a mirrored arc turns the other way about the mirrored centre",
         {home, "G51.1 X0", "G02 X10. Y0 R5.", "G50.1 X0", "G01 X0"},
         {"J 0,0,0", "A c-5,0 r5 s3.142 -10,0,0", "L10 0,0,0"}},
        {"scaling by P2000 (2.0) about the origin; G50 leaves the tool where it is",
         {home, "G51 X0 Y0 P2000", "G01 X10. Y5.", "G50", "X0"},
         {"J 0,0,0", "L10 20,10,0", "L10 0,10,0"}},
        {"scaling by axis with I J K",
         {home, "G51 X0 Y0 I2. J.5 K1.", "G01 X10. Y10."},
         {"J 0,0,0", "L10 20,5,0"}},
        {"polar input: radius and angle about the origin, in G91 the angle added",
         {home, "G16", "G01 X10. Y30.", "Y150.", "G91 Y-120.", "G90 G15 X0 Y0"},
         {"J 0,0,0", "L10 8.66025,5,0", "L10 -8.66025,5,0", "L10 8.66025,5,0", "L10 0,0,0"}},
        {"polar input with a G91 radius measures from where the tool stands",
         {home, "G01 X5.", "G16", "G91 X10. Y90.", "G90 G15 X0"},
         {"J 0,0,0", "L10 5,0,0", "L10 5,10,0", "L10 0,10,0"}},
        {"after G53 nothing is drawn until the lost axis is given again",
         {home, "G01 X10.", "G53 G00 Z0", "X20.", "Z-1.", "G01 X30."},
         {"J 0,0,0", "L10 10,0,0", "J 10,0,0", "J 20,0,0", "J 20,0,-1", "L10 30,0,-1"}},
        {"after G91 G28 Z0 too, until Z is given",
         {home, "G01 X10.", "G91 G28 Z0", "G90 G00 X20.", "Z5.", "X30."},
         {"J 0,0,0", "L10 10,0,0", "L14 10,0,0", "J 10,0,0", "J 20,0,0", "J 20,0,5", "L14 30,0,5"}},
        {"with the shop's offsets, G53 and G28 end at known places",
         {home, "G53 G00 Z0", "X10.", "G91 G28 Z0", "G28 X0 Y0"},
         {"J 0,0,0", "L14 0,0,200", "L14 10,0,200", "L14 10,0,200", "L14 10,0,200", "L14 10,0,200", "L14 100,50,200"},
         true},
        {"tool length: the tip at the programmed Z in G43, two lengths below in G44, one after G49",
         {home, "G43 H1 Z50.", "G49", "G44 H1 Z50."},
         {"J 0,0,0", "L14 0,0,50", "L14 0,0,-50", "L14 0,0,-150"}, true},
        {"units: the first one said is the drawing's, later values converted to it",
         {home, "G21", "G01 X10.", "G20", "X1.", "G21 X5."},
         {"J 0,0,0", "L10 10,0,0", "L10 25.4,0,0", "L10 5,0,0"}},
        {"blanks inside a value are passed over", {home, "G01 X1 2 3 4 . Y 5 . 5"}, {"J 0,0,0", "L10 1234,5.5,0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        runblocks(c.lines, r, c.shop ? shop() : ControlSetup{});
        EXPECT_EQ(r.moves, c.moves);
    }
}

// 10^6 increments of a thousandth end at 1000, as a control's exact units do; in single precision
// they ended at 991.142.
TEST(Control, IncrementsAddUpExactly) {
    Recorder r;
    Machine m = runblocks({home}, r);
    Block b;
    readblock("G91 G01 X.001", b);
    struct Count : PathSink {
        void line(Move, const float *, const float *) override {}
        void arc(const Arc &) override {}
        void jump(const float *) override {}
    } none;
    for (int k = 0; k < 1000000; k++) m.run(b, none);
    EXPECT_NEAR(m.pos[0], 1000.0, 1e-6);
    EXPECT_EQ(m.fpos[0], 1000.0f);
}

TEST(Control, WholeUnitInput) {
    ControlSetup whole;
    whole.wholeinput = true;
    Recorder r;
    Machine m = runblocks({home, "G01 X10 Y2.5 Z-1", "G02 X20 Y2.5 R5"}, r, whole);
    EXPECT_EQ(r.moves, (std::vector<std::string>{"J 0,0,0", "L10 10,2.5,-1", "A c15,2.5 r5 s-3.142 20,2.5,-1"}));
    EXPECT_EQ(m.notices(), "");
    // Without it, values with and without a point on one axis are named, with the option.
    Recorder r2;
    Machine mixed = runblocks({home, "G01 X10. Y5.", "X20", "Y3", "X0"}, r2);
    EXPECT_NE(mixed.notices().find("2 values without a decimal point on axes that have values with one from line 3"),
              std::string::npos)
        << mixed.notices();
    EXPECT_NE(mixed.notices().find("--whole-units"), std::string::npos);
    // Zero without a point is zero either way: no notice.
    Recorder r3;
    EXPECT_EQ(runblocks({home, "G01 X10. Y5.", "X0 Y0"}, r3).notices(), "");
}

TEST(Control, NoticesNameWhatIsNotFollowed) {
    Recorder r;
    Machine m = runblocks({home, "G12.1", "G01 X1. C2.", "G13.1", "G65 P9000 A1.", "G12.1", "G07.1 C10.", "G10 L50"}, r);
    const std::string n = m.notices();
    EXPECT_NE(n.find("2 blocks with G12.1 not followed from line 2"), std::string::npos) << n;
    EXPECT_NE(n.find("1 blocks with G13.1 not followed from line 4"), std::string::npos) << n;
    EXPECT_NE(n.find("1 blocks with G65 not followed from line 5"), std::string::npos) << n;
    EXPECT_NE(n.find("1 blocks with G07.1 not followed from line 7"), std::string::npos) << n;
    EXPECT_NE(n.find("1 blocks with G10 not followed from line 8"), std::string::npos) << n;
    // Modes that leave the path as it is say nothing.
    Recorder quiet;
    EXPECT_EQ(runblocks({home, "G94 G97 G40.1 G61 G64 G08 P1", "G05.1 Q1", "G09 G01 X1.", "G21 G40 G49 G80 G15 G69 G50 G50.1 G54"}, quiet)
                  .notices(),
              "");
}

// The lines of a program in tests/parts.
std::vector<std::string> partlines(const std::string &name) {
    std::ifstream in(std::string(BACKPLOT_SOURCE_DIR) + "/tests/parts/" + name);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// A 40 mm square cut outside with G41 and a 5 mm radius, approached along its left side and left along
// its bottom one. Start-up (type A): from the programmed start straight to the vector perpendicular to
// the next block at its start, (-5, 0); the corners of 90 degrees outside at the intersections of the
// offset sides, (-5, 45), (45, 45), (45, -5); the last side ends perpendicular to itself at (0, -5), as
// the cancel block runs on in its direction, and the cancel runs straight to its programmed end.
TEST(Control, CutterCompensationOfASquare) {
    ControlSetup d1;
    d1.radius[1][0] = 5, d1.radiusset[1] = true;
    Recorder r;
    Machine m = runblocks(partlines("comp.nc"), r, d1);
    const std::vector<std::string> want = {
        "J 0,0,5",     "L14 0,-20,5",  "L10 0,-20,-1", "C 0,0,-1",     "L10 -5,0,-1",   "C 0,40,-1",
        "L10 -5,45,-1", "C 40,40,-1",  "L10 45,45,-1", "C 40,0,-1",    "L10 45,-5,-1",  "C 0,0,-1",
        "L10 0,-5,-1", "L10 -20,0,-1", "C -20,0,-1",   "L14 -20,0,5",
    };
    EXPECT_EQ(r.moves, want);
    EXPECT_EQ(m.notices(), "");
    // G42 on the same square cuts inside it: the 30 mm square.
    std::vector<std::string> inside = partlines("comp.nc");
    for (auto &l : inside)
        if (l.rfind("G41", 0) == 0) l.replace(0, 3, "G42");
    Recorder r2;
    runblocks(inside, r2, d1);
    const std::vector<std::string> want2 = {
        "J 0,0,5",    "L14 0,-20,5", "L10 0,-20,-1", "C 0,0,-1",    "L10 5,0,-1",   "C 0,40,-1",
        "L10 5,35,-1", "C 40,40,-1", "L10 35,35,-1", "C 40,0,-1",   "L10 35,5,-1",  "C 0,0,-1",
        "L10 0,5,-1", "L10 -20,0,-1", "C -20,0,-1",  "L14 -20,0,5",
    };
    EXPECT_EQ(r2.moves, want2);
    // No radius known for D1: the programmed path, and a notice naming the first line.
    Recorder r3;
    Machine unknown = runblocks(partlines("comp.nc"), r3);
    const std::vector<std::string> programmed = {"J 0,0,5",   "L14 0,-20,5", "L10 0,-20,-1", "L10 0,0,-1", "L10 0,40,-1",
                                                 "L10 40,40,-1", "L10 40,0,-1", "L10 0,0,-1",  "L10 -20,0,-1", "L14 -20,0,5"};
    EXPECT_EQ(r3.moves, programmed);
    EXPECT_NE(unknown.notices().find("5 blocks compensated with a D whose radius is not known drawn as programmed from line 7"),
              std::string::npos)
        << unknown.notices();
}

// The picture of the compensated square: the tool's path as the plain program of its hand-worked moves
// draws it, pixel for pixel, and the programmed square in light blue beside it.
TEST(Control, CutterCompensationPicture) {
    TempDir d;
    ::Run comp = machinerun();
    comp.control.radius[1][0] = 5, comp.control.radiusset[1] = true;
    const std::string dir = std::string(BACKPLOT_SOURCE_DIR) + "/tests/parts/";
    ProgramRun a = runheadless(dir + "comp.nc\n", "", 640, 480, comp);
    ProgramRun b = runheadless(dir + "comp.flat.nc\n", "", 640, 480, machinerun());
    ASSERT_TRUE(a.frame && b.frame);
    int contour = 0, path = 0;
    // Below the title, which names each file.
    for (int y = 24; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const int pa = a.frame->pixel(x, y), pb = b.frame->pixel(x, y);
            if (pa == lightblue) {
                contour++;
                continue;
            }
            path += pb == lightgreen;
            ASSERT_EQ(pa, pb) << "at " << x << ", " << y;
        }
    EXPECT_GT(contour, 400);
    EXPECT_GT(path, 400);
}

TEST(Control, OffsetsFile) {
    ControlSetup s;
    std::string error;
    ASSERT_TRUE(readoffsets("# shop\nG54 X-300. Y-200.5 Z-400\r\n\nG54.1 P48 X1\nEXT Z2.\nH1 120.5 -0.02\nd7 5.  # radius\nG28 X1 Y2 Z3\n", s,
                            error))
        << error;
    EXPECT_EQ(s.work[1][0], -300.0);
    EXPECT_EQ(s.work[1][1], -200.5);
    EXPECT_EQ(s.work[1][2], -400.0);
    EXPECT_EQ(s.work[54][0], 1.0);
    EXPECT_EQ(s.work[0][2], 2.0);
    EXPECT_EQ(s.length[1][0], 120.5);
    EXPECT_EQ(s.length[1][1], -0.02);
    EXPECT_EQ(s.radius[7][0], 5.0);
    EXPECT_TRUE(s.radiusset[7]);
    EXPECT_FALSE(s.radiusset[1]);
    EXPECT_EQ(s.reference[0][2], 3.0);
    EXPECT_TRUE(s.known);
    struct Bad {
        const char *text, *error;
    } bad[] = {
        {"G54 X1 Q2", "line 1: an offset wants X, Y and Z values"},
        {"\nH100 5.", "line 2: an offset number runs from 0 to 99"},
        {"G54.1 P49 X1", "line 1: G54.1 wants P1 to P48"},
        {"G60 X1", "line 1: not an offset: G54 to G59, G54.1 P, EXT, G28, G30, H or D"},
        {"D1 abc", "line 1: a value is not a number"},
        {"D1 5. 0.1 7", "line 1: a tool offset is a number and a wear"},
        {"G55 X1e999", "line 1: a value is not a number"},
        {"G55", "line 1: an offset wants X, Y and Z values"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        ControlSetup t;
        EXPECT_FALSE(readoffsets(b.text, t, error));
        EXPECT_EQ(error, b.error);
    }
}

}  // namespace
