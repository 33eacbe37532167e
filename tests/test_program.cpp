// The whole program in-process on the headless platform: dialogue, passes, keys, pixels, exits.
#include <cstring>
#include <gtest/gtest.h>

#include "lib/fixture.h"

namespace {

// Its cutting moves span a box of X 0 to 100, Y 0 to 50, Z -10 to 5.
const std::string box = "G01X0.Y0.Z-10.\n"
                           "G00X100.Y0.Z-10.\n"
                           "G01X0.Y50.Z5.\n"
                           "G02X100.Y50.Z5.\n";

const std::string title(const std::string &name, const char *view) {
    return "File: " + name + ", " + view + " view (Press space to display coord.)";
}

bool blank(const Screen &s, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            if (s.pixel(x, y) != 0) return false;
    return true;
}

TEST(Program, DialogueAndFirstPass) {
    TempDir d;
    std::string name = d.file("box.nc", box);
    ProgramRun r = runheadless("  \n " + name + " ignored words\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, dialogue(name) + "Processing.....\n");
    ASSERT_TRUE(r.frame);
    const Screen &s = *r.frame;
    EXPECT_TRUE(showstext(s, 10, 10, title(name, "ISO"), 14, 600));
    EXPECT_TRUE(showstext(s, 500, 0, "End", 11));  // "End" takes the colour of the last motion word
    // Every segment starts where the one before ended, and takes its line's colour.
    EXPECT_EQ(s.pixel(0, 0), 10);      // the first segment starts at the top-left corner
    EXPECT_EQ(s.pixel(72, 208), 14);   // (0, 0, -10): start of the rapid
    EXPECT_EQ(s.pixel(401, 454), 10);  // (100, 0, -10): start of the feed
    EXPECT_EQ(s.pixel(236, 23), 11);   // (0, 50, 5): start of the arc's chord
}

TEST(Program, TitleOfEachPassFollowsTheKey) {
    TempDir d;
    std::string name = d.file("empty.nc", "");
    struct {
        const char *keys;
        const char *view;
    } cases[] = {{"", "ISO"},    {"t", "TOP"},  {"T", "TOP"},   {"f", "FRONT"}, {"F", "FRONT"}, {"s", "SIDE"},
                 {"S", "SIDE"},  {"I", "ISO"},  {"t+", "TOP"},  {"s7", "SIDE"}, {"f<Left>", "FRONT"},
                 {"<PgUp>", "ISO"}, {"t<Del>", "SIDE"}, {"tq", "TOP"}};
    for (auto &c : cases) {
        ProgramRun r = runheadless(name, c.keys);
        ASSERT_TRUE(r.frame) << c.keys;
        EXPECT_TRUE(showstext(*r.frame, 10, 10, title(name, c.view), 14, 630)) << c.keys;
        EXPECT_TRUE(showstext(*r.frame, 500, 0, "End", 10)) << c.keys;  // no motion word: still colour 10
        EXPECT_TRUE(blank(*r.frame, 0, 18, 639, 479)) << c.keys;      // an empty file draws nothing
    }
}

TEST(Program, EscEndsTheProgram) {
    TempDir d;
    std::string name = d.file("box.nc", box);
    ProgramRun atend = runheadless(name, "t<Esc>");
    EXPECT_EQ(atend.status, 0);
    ASSERT_TRUE(atend.frame);
    EXPECT_TRUE(blank(*atend.frame, 0, 0, 639, 479));  // the screen was cleared before graphics ended

    ProgramRun drawing = runheadless(name, "[2]<Esc>");
    EXPECT_EQ(drawing.status, 0);
    ASSERT_TRUE(drawing.frame);
    EXPECT_TRUE(blank(*drawing.frame, 500, 0, 530, 7));  // no "End"
    EXPECT_EQ(drawing.frame->pixel(72, 208), 14);        // lines 1 and 2 were drawn
    EXPECT_EQ(drawing.frame->pixel(236, 23), 0);         // line 3 was not
}

TEST(Program, KeysDuringThePass) {
    TempDir d;
    std::string name = d.file("box.nc", box);
    ProgramRun early = runheadless(name, "[1]q");
    ASSERT_TRUE(early.frame);
    EXPECT_TRUE(showstext(*early.frame, 500, 0, "End", 10));
    EXPECT_EQ(early.frame->pixel(72, 208), 10);  // the pass stopped after its first line
    EXPECT_EQ(early.frame->pixel(401, 454), 0);

    // Space shows the position; the next key, Esc included, resumes the pass in colour 10.
    ProgramRun readout = runheadless(name, "[2]<Space>");
    ASSERT_TRUE(readout.frame);
    EXPECT_TRUE(showstext(*readout.frame, 0, 0, "X100.000 Y0.000 Z-10.000*", 15, 640, 17));
    ProgramRun resumed = runheadless(name, "[2]<Space><Esc>");
    EXPECT_EQ(resumed.status, 0);
    ASSERT_TRUE(resumed.frame);
    EXPECT_TRUE(showstext(*resumed.frame, 0, 0, "X100.000 Y0.000 Z-10.000*", 15, 480, 8));
    EXPECT_TRUE(showstext(*resumed.frame, 500, 0, "End", 11));
    EXPECT_EQ(resumed.frame->pixel(401, 454), 10);
    EXPECT_EQ(resumed.frame->pixel(236, 23), 11);

    // An arrow pressed while drawing ends the pass and pans once, without waiting for another key.
    ProgramRun arrow = runheadless(name, "[1]<Left>");
    ProgramRun k = runheadless(name, "K");
    ASSERT_TRUE(arrow.frame && k.frame);
    EXPECT_EQ(0, std::memcmp(arrow.frame->pixels(), k.frame->pixels(), 640 * 480));
}

TEST(Program, ReadoutBeforeAnyCoordinate) {
    TempDir d;
    std::string name = d.file("late.nc", "(START)\nM3\nG0X1.\n");
    ProgramRun r = runheadless(name, "[1]<Space>");
    ASSERT_TRUE(r.frame);
    EXPECT_TRUE(showstext(*r.frame, 0, 0, "X-999.000 Y-999.000 Z-999.000*", 15, 640, 17));
}

TEST(Program, LinesBeforeTheFirstGWordAndLaterPasses) {
    TempDir d;
    std::string name = d.file("late.nc", "X50.Y25.Z5.\n" + box);  // lands on (319, 208)
    ProgramRun first = runheadless(name);
    ASSERT_TRUE(first.frame);
    EXPECT_EQ(first.frame->pixel(319, 208), 0);  // the line before any G word draws nothing...
    EXPECT_EQ(first.frame->pixel(0, 0), 10);     // ...and the G01 line starts from the corner
    ProgramRun second = runheadless(name, "i");
    ASSERT_TRUE(second.frame);
    EXPECT_EQ(second.frame->pixel(319, 208), 10);  // in later passes it draws, from the corner
}

TEST(Program, FileFormsReadAlike) {
    TempDir d;
    std::string lf = d.file("lf.nc", box);
    std::string crlf;
    for (char c : box) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    std::string withcrlf = d.file("crlf.nc", crlf + "\x1aG00X0.Y50.Z-10.\n");
    std::string nolf = d.file("nolf.nc", box + "G00X0.Y50.Z-10.");
    ProgramRun a = runheadless(lf), b = runheadless(withcrlf), c = runheadless(nolf);
    ASSERT_TRUE(a.frame && b.frame && c.frame);
    auto below = [](const Screen &s) { return std::vector<std::uint8_t>(s.pixels() + 640 * 18, s.pixels() + 640 * 480); };
    EXPECT_EQ(below(*a.frame), below(*b.frame));
    EXPECT_EQ(below(*a.frame), below(*c.frame));  // the unfinished last line is never drawn
}

// Deletes or changes the part program at the command key after the first pass.
class Meddler : public HeadlessPlatform {
public:
    std::function<void()> meddle;
    int readkey() override {
        if (meddle) {
            meddle();
            meddle = nullptr;
            return 'i';
        }
        return HeadlessPlatform::readkey();
    }
};

TEST(Program, FileGoneBetweenPasses) {
    TempDir d;
    std::string name = d.file("gone.nc", box);
    Meddler p;
    p.meddle = [&] { std::remove(name.c_str()); };
    ProgramRun r = runheadless(p, name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, dialogue(name) + "Processing.....\nCan't open file " + name + "\n");
    ASSERT_TRUE(r.frame);  // the line came while graphics were still up
}

TEST(Program, FileChangedBetweenPassesIsDrawnWithTheFirstFit) {
    TempDir d;
    std::string name = d.file("changed.nc", box);
    Meddler p;
    p.meddle = [&] { d.file("changed.nc", "G01X0.Y0.Z-10.\nX50.Y25.Z-2.5\n"); };
    ProgramRun r = runheadless(p, name);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.frame);
    EXPECT_EQ(r.frame->pixel(319, 239), 10);  // the new end point, where the old fit puts it
    EXPECT_EQ(r.frame->pixel(401, 454), 0);
}

TEST(Program, GraphicsFailure) {
    TempDir d;
    std::string name = d.file("box.nc", box);
    HeadlessPlatform p;
    p.failgraph = grNotDetected;
    ProgramRun r = runheadless(p, name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, dialogue(name) + "Processing.....\nGraphic error: no graphics display\n");
}

TEST(Program, LongNamesAreHeldWhole) {
    TempDir d;
    std::string dir = d.path + "/" + std::string(100, 'd');
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::string name = dir + "/" + std::string(60, 'n') + ".nc";
    std::ofstream(name) << box;
    ProgramRun r = runheadless(name);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.frame);
    std::string shown = "File: " + name;
    shown.resize(79);  // the screen's edge cuts the title in the 79th character
    EXPECT_TRUE(showstext(*r.frame, 10, 10, shown, 14, 630));
}

}  // namespace
