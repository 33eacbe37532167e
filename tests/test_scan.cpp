// The extent scan: which positions count, and the box it leaves for the fit.
#include <gtest/gtest.h>

#include "classic.h"
#include "lib/fixture.h"

namespace {

struct Box {
    float xmin, xmax, ymin, ymax, zmin, zmax;
};

Box scan(const std::string &program) {
    ClassicState ss;
    ClassicCount count;
    std::size_t start = 0;
    // Lines as the reader hands them out: an unfinished last line never arrives.
    for (std::size_t nl; (nl = program.find('\n', start)) != std::string::npos; start = nl + 1)
        scanwords(ss, count, std::string_view(program).substr(start, nl - start));
    const Extents e = classicextents(count);
    return Box{e.xvmin, e.xvmax, e.yvmin, e.yvmax, e.zvmin, e.zvmax};
}

struct ScanCase {
    const char *what;
    const char *program;
    Box box;
};

const ScanCase cases[] = {
    {"cutting moves only", "G00X-50.Y-50.Z50.\nG01X0.Y0.Z0.\nX100.\nY50.Z-10.\nG00Z5.\n", {0, 100, 0, 50, -10, 0}},
    {"the rapid before a cut gives its X", "G00X100.\nG01Z-1.\n", {100, 100, -999, -999, -1, -1}},
    {"without decimal points, thousandths", "G01X10000Y-5000Z0\nX20000\n", {10, 20, -5, -5, 0, 0}},
    {"commas as decimal points", "G01X1,5Y2,25Z0\n", {1.5f, 1.5f, 2.25f, 2.25f, 0, 0}},
    {"beyond 999", "G01X1500.Y2000.Z-3000.\nX1800.Y2100.Z-2500.\n", {1500, 1800, 2000, 2100, -3000, -2500}},
    {"below -999", "G01X-1500.Y-2000.Z-3000.\nX-1200.\n", {-1500, -1200, -2000, -2000, -3000, -3000}},
    {"exactly -999 counts", "G01X-999.Y0.Z0.\nX5.\n", {-999, 5, 0, 0, 0, 0}},
    {"a lathe program: no Y at all", "G00X50.Z5.\nG01Z-20.\nX60.\n", {50, 60, -999, -999, -20, -20}},
    {"only rapids: the range of every value", "G00X10.Y20.Z30.\nG28X-5.\nG0Y40.\n", {-5, 10, 20, 40, 30, 30}},
    {"no coordinates at all", "G01\nM30\n", {-999, -999, -999, -999, -999, -999}},
    {"empty", "", {-999, -999, -999, -999, -999, -999}},
    {"an unfinished last line is not counted", "G01X1.Y1.Z1.\nX500.", {1, 1, 1, 1, 1, 1}},
    {"an axis cut nowhere takes its rapid range", "G00Z10.\nZ2.\nG01X1.Y1.\nX2.\n", {1, 2, 1, 1, 2, 2}},
    {"G28 ends cutting", "G01X1.\nG28X500.\n", {1, 1, -999, -999, -999, -999}},
    {"an overflowing value gives no extent", "G01X1.Y1.Z1.\nX1" "0000000000000000000000000000000000000000.\n",
     {1, 1, 1, 1, 1, 1}},
};

TEST(Scan, Extents) {
    for (const ScanCase &c : cases) {
        Box b = scan(c.program);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(b.xmin, c.box.xmin);
        EXPECT_EQ(b.xmax, c.box.xmax);
        EXPECT_EQ(b.ymin, c.box.ymin);
        EXPECT_EQ(b.ymax, c.box.ymax);
        EXPECT_EQ(b.zmin, c.box.zmin);
        EXPECT_EQ(b.zmax, c.box.zmax);
        EXPECT_LE(b.xmin, b.xmax);
        EXPECT_LE(b.ymin, b.ymax);
        EXPECT_LE(b.zmin, b.zmax);
    }
}

TEST(Scan, ReadsTheFileAndReportsFailures) {
    TempDir d;
    std::string ok = d.file("ok.nc", "G01X1.Y2.Z3.\r\nX4.\r\n\x1aX900.\n");
    ProgramRun r = runheadless(ok + "\n");
    EXPECT_EQ(r.console, dialogue(ok) + "Processing.....\n");
    EXPECT_EQ(r.run.box.xvmin, 1);
    EXPECT_EQ(r.run.box.xvmax, 4);  // Ctrl-Z ended the file before X900.

    ProgramRun missing = runheadless(d.path + "/nothere.nc");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.console, dialogue("") + "Can't open file " + d.path + "/nothere.nc\n");
    EXPECT_FALSE(missing.frame);  // graphics never started

    ProgramRun none = runheadless("   \n\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.console, dialogue("") + "Can't open file \n");
}

}  // namespace
