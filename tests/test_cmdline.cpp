// The command line of backplot and backplot-snap: what each argument vector asks for.
#include <gtest/gtest.h>

#include "platform/cmdline.h"

namespace {

struct Case {
    Tool tool;
    std::vector<std::string> args;
    int status;                  // -1: runs
    std::vector<std::string> operands;  // when it runs
    const char *says;            // in the text printed, when it does not run
};

const Case cases[] = {
    {forwindow, {}, -1, {}, ""},
    {forwindow, {"part.nc"}, -1, {"part.nc"}, ""},
    {forwindow, {"/tmp/my part.nc"}, -1, {"/tmp/my part.nc"}, ""},
    {forwindow, {" lead"}, -1, {" lead"}, ""},
    {forwindow, {""}, -1, {""}, ""},
    {forwindow, {"-"}, -1, {"-"}, ""},
    {forwindow, {"--", "-h"}, -1, {"-h"}, ""},
    {forwindow, {"--", "--"}, -1, {"--"}, ""},
    {forwindow, {"--watch", "a.nc"}, -1, {"a.nc"}, ""},
    {forwindow, {"a.nc", "--watch"}, -1, {"a.nc"}, ""},
    {forwindow, {"--keys", "t+", "a.nc"}, -1, {"a.nc"}, ""},
    {forwindow, {"--keys=t+", "a.nc"}, -1, {"a.nc"}, ""},
    {forwindow, {"-h"}, 0, {}, "usage: backplot [OPTIONS] [FILE]"},
    {forwindow, {"--help"}, 0, {}, "i t f s views  arrows pan  + - zoom  7 9 turn  Space coords  Esc quit"},
    {forwindow, {"a.nc", "--help", "--bogus"}, 0, {}, "--watch"},
    {forwindow, {"--version"}, 0, {}, "backplot 3.1\n"},
    {forwindow, {"--bogus"}, 2, {}, "backplot: unknown option --bogus\n"},
    {forwindow, {"-x", "a.nc"}, 2, {}, "unknown option -x\n"},
    {forwindow, {"--bogus=1"}, 2, {}, "unknown option --bogus\n"},
    {forwindow, {"--size", "320x240"}, 2, {}, "unknown option --size"},  // the window picks its mode
    {forwindow, {"--keys"}, 2, {}, "--keys needs a value\n"},
    {forwindow, {"--keys", "<Nope>"}, 2, {}, "unknown key name at 1 of the key script"},
    {forwindow, {"--keys", "[12"}, 2, {}, "bad line number"},
    {forwindow, {"--watch=yes"}, 2, {}, "--watch takes no value"},
    {forwindow, {"--help=x"}, 2, {}, "--help takes no value"},
    {forwindow, {"a.nc", "b.nc"}, 2, {}, "backplot: too many arguments: 'b.nc'\n"},
    {forwindow, {"a.nc", ""}, 2, {}, "too many arguments: ''\n"},
    {forwindow, {"my", "part.nc", "x", "y"}, 2, {}, "too many arguments: 'part.nc' and 2 more\n"},
    {forwindow, {"--threads", "4", "a.nc"}, -1, {"a.nc"}, ""},
    {forwindow, {"--threads=1024", "a.nc"}, -1, {"a.nc"}, ""},
    {forwindow, {"--threads", "", "a.nc"}, 2, {}, "backplot: --threads wants a whole number from 1 to 1024\n"},
    {forwindow, {"--threads=", "a.nc"}, 2, {}, "--threads wants a whole number"},
    {forwindow, {"--threads", "0"}, 2, {}, "--threads wants a whole number"},
    {forwindow, {"--threads", "1025"}, 2, {}, "--threads wants a whole number"},
    {forwindow, {"--threads", "99999999999999999999"}, 2, {}, "--threads wants a whole number"},
    {forwindow, {"--threads", "-1"}, 2, {}, "--threads wants a whole number"},
    {forwindow, {"--threads", " 4"}, 2, {}, "--threads wants a whole number"},
    {forwindow, {"--threads", "4x"}, 2, {}, "--threads wants a whole number"},
    {forwindow, {"--threads"}, 2, {}, "--threads needs a value"},
    {forwindow, {"--threads", "", "a.nc"}, 2, {}, "Try 'backplot --help'"},
    {forwindow, {"--bogus"}, 2, {}, "Try 'backplot --help'"},
    {forsnap, {"a.nc", "out.png"}, -1, {"a.nc", "out.png"}, ""},
    {forsnap, {"--size", "320x240", "--keys", "t", "a.nc", "out.png"}, -1, {"a.nc", "out.png"}, ""},
    {forsnap, {"a.nc", "--size=16x4096", "out.png"}, -1, {"a.nc", "out.png"}, ""},
    {forsnap, {"--size", "320X240", "a.nc", "out.png"}, -1, {"a.nc", "out.png"}, ""},  // either x
    {forsnap, {"my part.nc", "my out.png"}, -1, {"my part.nc", "my out.png"}, ""},
    {forsnap, {}, 2, {}, "PART and OUT.png are needed\nusage: backplot-snap [--size WxH] [--keys KEYS] [--threads N] [--machine] [--lathe] [--lathe-mirror] [--offsets FILE] [--whole-units] [--rapid RATE] [--report FILE] [--warnings] [--safe-z Z] [--limits X0,X1,Y0,Y1,Z0,Z1] [--inspect] [--which H,V] PART OUT.png"},
    {forsnap, {"a.nc"}, 2, {}, "PART and OUT.png are needed"},
    {forsnap, {"a", "b", "c"}, 2, {}, "backplot-snap: too many arguments: 'c'\n"},
    {forsnap, {"a", "b", "c", "d"}, 2, {}, "too many arguments: 'c' and 1 more\n"},
    {forsnap, {"--threads=", "a", "b"}, 2, {}, "backplot-snap: --threads wants a whole number from 1 to 1024\n"},
    {forsnap, {"--threads", "", "a", "b"}, 2, {}, "--threads wants a whole number"},
    {forsnap, {"--threads", "16", "a", "b"}, -1, {"a", "b"}, ""},
    {forsnap, {"--size", "15x480", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size", "640x4097", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size", "640", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size", "640x480x", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size", "99999999999999999999x480", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size"}, 2, {}, "--size needs a value"},
    {forsnap, {"--watch", "a", "b"}, 2, {}, "unknown option --watch"},
    {forsnap, {"--help"}, 0, {}, "usage: backplot-snap [--size WxH] [--keys KEYS] [--threads N] [--machine] [--lathe] [--lathe-mirror] [--offsets FILE] [--whole-units] [--rapid RATE] [--report FILE] [--warnings] [--safe-z Z] [--limits X0,X1,Y0,Y1,Z0,Z1] [--inspect] [--which H,V] PART OUT.png\n"},
    {forsnap, {"--version"}, 0, {}, "backplot-snap 3.1\n"},
    {forsnap, {"--report", "r.json", "--rapid", "12000", "a", "b"}, -1, {"a", "b"}, ""},
    {forsnap, {"--report=-", "a", "b"}, -1, {"a", "b"}, ""},
    {forsnap, {"--report=", "a", "b"}, 2, {}, "backplot-snap: --report wants a file name, or - for standard output\n"},
    {forsnap, {"--report"}, 2, {}, "--report needs a value"},
    {forwindow, {"--report", "r.json", "a.nc"}, 2, {}, "unknown option --report"},
    {forwindow, {"--rapid", "2500.5", "a.nc"}, -1, {"a.nc"}, ""},
    {forwindow, {"--rapid", "0", "a.nc"}, 2, {}, "backplot: --rapid wants a rate in units a minute, above 0 and at most 1000000000: '0'\n"},
    {forsnap, {"--rapid=", "a", "b"}, 2, {}, "--rapid wants a rate"},
    {forsnap, {"--rapid", "-5", "a", "b"}, 2, {}, "--rapid wants a rate"},
    {forsnap, {"--rapid", "1e3", "a", "b"}, 2, {}, "--rapid wants a rate"},
    {forsnap, {"--rapid", "5000x", "a", "b"}, 2, {}, "--rapid wants a rate"},
    {forsnap, {"--rapid", "1.2.3", "a", "b"}, 2, {}, "--rapid wants a rate"},
    {forsnap, {"--rapid", ".", "a", "b"}, 2, {}, "--rapid wants a rate"},
    {forsnap, {"--rapid", "1000000001", "a", "b"}, 2, {}, "--rapid wants a rate"},
    {forsnap, {"--rapid", "nan", "a", "b"}, 2, {}, "--rapid wants a rate"},
    {forsnap, {"--rapid"}, 2, {}, "--rapid needs a value"},
};

TEST(CommandLine, RapidRateAndReport) {
    struct Case {
        std::vector<std::string> args;
        double rapid;
        bool report;
        std::string file;
    } cases[] = {
        {{"a", "b"}, 5000, false, ""},
        {{"--rapid", "12000", "a", "b"}, 12000, false, ""},
        {{"--rapid=.5", "a", "b"}, 0.5, false, ""},
        {{"--rapid", "1000000000", "--report", "-", "a", "b"}, 1e9, true, "-"},
        {{"--report", "out dir/r.json", "a", "b"}, 5000, true, "out dir/r.json"},
    };
    for (const Case &c : cases) {
        CommandLine cl;
        cl.tool = forsnap;
        ASSERT_TRUE(parseargs(c.args, cl).run);
        EXPECT_EQ(cl.rapid, c.rapid);
        EXPECT_EQ(cl.report, c.report);
        EXPECT_EQ(cl.reportfile, c.file);
    }
}

TEST(CommandLine, ArgumentVectors) {
    for (const Case &c : cases) {
        std::string shown;
        for (auto &a : c.args) shown += "'" + a + "' ";
        SCOPED_TRACE((c.tool == forsnap ? "backplot-snap " : "backplot ") + shown);
        CommandLine cl;
        cl.tool = c.tool;
        Parsed p = parseargs(c.args, cl);
        EXPECT_EQ(p.run ? -1 : p.status, c.status);
        if (p.run) {
            EXPECT_EQ(cl.operands, c.operands);
        } else {
            EXPECT_NE(p.text.find(c.says), std::string::npos) << p.text;
            // Bad arguments: the line naming the fault first, then the usage.
            if (p.status == 2) {
                EXPECT_EQ(p.text.rfind(c.tool == forsnap ? "backplot-snap: " : "backplot: ", 0), 0u);
            }
        }
    }
}

TEST(CommandLine, ValuesReachTheProgram) {
    CommandLine cl;
    cl.tool = forsnap;
    ASSERT_TRUE(parseargs({"--size", "320x200", "--keys", "[3]<Space>x", "p", "o"}, cl).run);
    EXPECT_EQ(cl.width, 320);
    EXPECT_EQ(cl.height, 200);
    ASSERT_EQ(cl.keys.size(), 2u);
    EXPECT_EQ(cl.keys[0].code, 32);
    EXPECT_EQ(cl.keys[0].after, 3);
    EXPECT_EQ(cl.keys[1].code, 'x');
    EXPECT_EQ(cl.keys[1].after, -1);

    CommandLine w;
    ASSERT_TRUE(parseargs({"--keys=<Left>", "--watch", "--keys", "+"}, w).run);
    EXPECT_TRUE(w.watch);
    ASSERT_EQ(w.keys.size(), 3u);  // a second --keys goes on where the first ended
    EXPECT_EQ(w.keys[0].code, 0);
    EXPECT_EQ(w.keys[1].code, 75);
    EXPECT_TRUE(w.keys[1].second);
    EXPECT_EQ(w.keys[2].code, '+');
    CommandLine plain;
    ASSERT_TRUE(parseargs({"a.nc"}, plain).run);
    EXPECT_FALSE(plain.watch);
    EXPECT_FALSE(plain.machine);

    // --machine for both programs, anywhere among the names.
    for (Tool t : {forwindow, forsnap}) {
        CommandLine m;
        m.tool = t;
        ASSERT_TRUE(parseargs(t == forsnap ? std::vector<std::string>{"a.nc", "--machine", "o.png"}
                                           : std::vector<std::string>{"a.nc", "--machine"},
                              m)
                        .run);
        EXPECT_TRUE(m.machine);
        CommandLine v;
        v.tool = t;
        EXPECT_EQ(parseargs({"--machine=1", "a.nc", "o.png"}, v).status, 2);
    }
}

// The help names every option the program takes, and only those; backplot-snap's usage line names each
// of its options that change a run, with its value.
TEST(CommandLine, HelpListsTheOptions) {
    for (Tool t : {forwindow, forsnap}) {
        CommandLine cl;
        cl.tool = t;
        Parsed p = parseargs({"--help"}, cl);
        const std::string usage = p.text.substr(0, p.text.find('\n'));
        for (std::size_t i = 0; i < optioncount; i++) {
            const Option &o = options[i];
            SCOPED_TRACE(o.name);
            bool listed = p.text.find(std::string("--") + o.name) != std::string::npos;
            EXPECT_EQ(listed, (o.tools & t) != 0);
            if (t != forsnap || std::string(o.name) == "help" || std::string(o.name) == "version") continue;
            const std::string shown = std::string("[--") + o.name + (o.arg ? std::string(" ") + o.arg : "") + "]";
            EXPECT_EQ(usage.find(shown) != std::string::npos, (o.tools & t) != 0) << usage;
        }
    }
}

TEST(CommandLine, ThreadsGiven) {
    for (auto [args, n] : {std::pair<std::vector<std::string>, int>{{"a.nc"}, 0},
                           {{"--threads", "1", "a.nc"}, 1},
                           {{"--threads=0007", "a.nc"}, 7},
                           {{"--threads", "3", "--threads", "1024"}, 1024}}) {
        CommandLine cl;
        ASSERT_TRUE(parseargs(args, cl).run) << args[0];
        EXPECT_EQ(cl.threads, n) << args[0];
    }
}

// The thread count from --threads and BACKPLOT_THREADS: the option wins, and a variable it overrides is
// never judged.
TEST(CommandLine, ChooseThreads) {
    struct Case {
        int option;
        const char *env;
        bool ok;
        int n;
    };
    const Case cases[] = {
        {0, nullptr, true, 0},    {0, "", true, 0},           {0, "8", true, 8},      {0, "1024", true, 1024},
        {0, "0004", true, 4},     {0, "garbage", false, 0},   {0, "0", false, 0},     {0, "1025", false, 0},
        {0, " 4", false, 0},      {0, "4 ", false, 0},        {0, "-4", false, 0},    {0, "+4", false, 0},
        {0, "99999999999999999999", false, 0},                {4, nullptr, true, 4},  {4, "", true, 4},
        {4, "garbage", true, 4},  {4, "0", true, 4},          {4, "8", true, 4},      {1, "16", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + " " + (c.env ? c.env : "(unset)"));
        int n = -1;
        std::string why;
        EXPECT_EQ(choosethreads(c.option, c.env, n, why), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.n);
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(why, "BACKPLOT_THREADS wants a whole number from 1 to 1024");
        }
    }
}

}  // namespace
