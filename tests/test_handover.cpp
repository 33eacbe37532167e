// A file handed over while the program runs (dropped on the window, or saved anew while watched): the
// program starts again on it as a start with it would, or keeps the picture when it can't be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/fixture.h"

namespace {

const std::string first = "G00X0.Y0.Z0.\nG01X10.Y0.Z0.\nG01X10.Y10.Z-2.\n";
// Its first line draws to the point before it: -999s in a first pass, the end of the file in a later one.
const std::string second = "G17\nG00X-50.Y20.Z5.\nG01X80.Y-30.Z0.\nG02X20.Y40.Z-8.\n";

int differing(const Screen &a, const Screen &b) {
    int n = 0;
    for (int i = 0; i < a.width() * a.height(); i++) n += a.pixels()[i] != b.pixels()[i];
    return n;
}

TEST(Handover, StartsAgainOrKeepsThePicture) {
    TempDir d;
    const std::string a = d.file("a.nc", first), b = d.file("b.nc", second), gone = d / "gone.nc";
    mkdir((d / "dir.nc").c_str(), 0755);
    struct Step {
        const char *keys;  // a key script, or none when `code` hands over `file`
        int code;
        std::string file;
        long after = -1;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::string file;  // the file and keys of a plain run that must draw the same last picture
        const char *keys;
        std::string console;  // what the console shows after the first run's scan
        std::string title;    // the name the window shows at the end
    };
    const std::string scanned = "Processing.....\n";
    const Case cases[] = {
        {"a drop after End", {{nullptr, filekey, b}}, b, "", givendialogue(b) + scanned, b},
        {"a drop gives the start view", {{"t+", 0, ""}, {nullptr, filekey, b}}, b, "", givendialogue(b) + scanned, b},
        {"a drop, then keys on the new file", {{nullptr, filekey, b}, {"f-", 0, ""}}, b, "f-",
         givendialogue(b) + scanned, b},
        {"a save keeps the view chosen", {{"t", 0, ""}, {nullptr, filesaved, b}}, b, "t", givendialogue(b) + scanned, b},
        {"a save keeps the view, not the pan and zoom", {{"s+<Left>7", 0, ""}, {nullptr, filesaved, b}}, b, "s",
         givendialogue(b) + scanned, b},
        {"a save after the start view", {{"+", 0, ""}, {nullptr, filesaved, b}}, b, "", givendialogue(b) + scanned, b},
        {"a drop stops the pass", {{nullptr, filekey, b, 1}}, b, "", givendialogue(b) + scanned, b},
        {"a missing file keeps the picture", {{nullptr, filekey, gone}}, a, "",
         givendialogue(gone) + "Can't open file " + gone + "\n", a},
        {"a directory keeps the picture", {{"t", 0, ""}, {nullptr, filekey, d / "dir.nc"}}, a, "t",
         givendialogue(d / "dir.nc") + "Can't open file " + d / "dir.nc" + "\n", a},
        {"after a refused drop, keys go on with the file", {{nullptr, filekey, gone}, {"t", 0, ""}}, a, "t",
         givendialogue(gone) + "Can't open file " + gone + "\n", a},
        {"a saved file that is gone keeps the picture", {{"f", 0, ""}, {nullptr, filesaved, gone}}, a, "f",
         givendialogue(gone) + "Can't open file " + gone + "\n", a},
        {"two drops, the first refused", {{nullptr, filekey, gone}, {nullptr, filekey, b}}, b, "",
         givendialogue(gone) + "Can't open file " + gone + "\n" + givendialogue(b) + scanned, b},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessPlatform p;
        std::string error;
        for (const Step &s : c.steps) {
            if (s.keys) ASSERT_TRUE(p.script(s.keys, error)) << error;
            else p.handover(s.code, s.file, s.after);
        }
        ProgramRun r = runheadless(p, a);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, dialogue(a) + scanned + c.console);
        EXPECT_EQ(p.title, c.title);
        ProgramRun want = runheadless(c.file, c.keys);
        ASSERT_TRUE(r.frame);
        ASSERT_TRUE(want.frame);
        EXPECT_EQ(differing(*r.frame, *want.frame), 0);
    }
}

// A drop in the machine drawing scans the new file as the machine drawing does (an arc's extremes in the
// fit) and says what that drawing has to say about it, as a start on it would.
TEST(Handover, MachineDrawingStartsAgainInItsOwnWay) {
    TempDir d;
    // A half circle below the X axis: the classic fit would see only its end points, flat in Y.
    const std::string a = d.file("a.nc", first), arc = d.file("arc.nc", "G00X0Y0Z0\nG01X10.\nG02X-10.Y0I-10.J0\n#1=5\n");
    HeadlessPlatform p;
    p.handover(filekey, arc, -1);
    ProgramRun r = runheadless(p, a, machinerun());
    HeadlessPlatform plain;
    ProgramRun want = runheadless(plain, arc, machinerun());
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.frame);
    ASSERT_TRUE(want.frame);
    EXPECT_EQ(differing(*r.frame, *want.frame), 0);
    EXPECT_FALSE(plain.notices.empty());
    EXPECT_EQ(p.notices, plain.notices);
}

// A readout's wait takes any key, a handed-over file's code too; the file is still taken afterwards.
TEST(Handover, ReadoutLeavesTheFileWaiting) {
    TempDir d;
    const std::string a = d.file("a.nc", first), b = d.file("b.nc", second);
    HeadlessPlatform p;
    std::string error;
    ASSERT_TRUE(p.script("[1]<Space>", error));
    p.handover(filekey, b);
    ProgramRun r = runheadless(p, a);
    EXPECT_EQ(r.console, dialogue(a) + "Processing.....\n" + givendialogue(b) + "Processing.....\n");
    ProgramRun want = runheadless(b);
    ASSERT_TRUE(r.frame);
    EXPECT_EQ(differing(*r.frame, *want.frame), 0);
}

}  // namespace
