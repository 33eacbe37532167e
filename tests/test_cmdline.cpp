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
    {forwindow, {"a.nc", "b.nc"}, 2, {}, "too many arguments"},
    {forwindow, {"--bogus"}, 2, {}, "Try 'backplot --help'"},
    {forsnap, {"a.nc", "out.png"}, -1, {"a.nc", "out.png"}, ""},
    {forsnap, {"--size", "320x240", "--keys", "t", "a.nc", "out.png"}, -1, {"a.nc", "out.png"}, ""},
    {forsnap, {"a.nc", "--size=16x4096", "out.png"}, -1, {"a.nc", "out.png"}, ""},
    {forsnap, {"--size", "320X240", "a.nc", "out.png"}, -1, {"a.nc", "out.png"}, ""},  // either x
    {forsnap, {"my part.nc", "my out.png"}, -1, {"my part.nc", "my out.png"}, ""},
    {forsnap, {}, 2, {}, "PART and OUT.png are needed\nusage: backplot-snap [--size WxH] [--keys KEYS] PART OUT.png"},
    {forsnap, {"a.nc"}, 2, {}, "PART and OUT.png are needed"},
    {forsnap, {"a", "b", "c"}, 2, {}, "too many arguments"},
    {forsnap, {"--size", "15x480", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size", "640x4097", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size", "640", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size", "640x480x", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size", "99999999999999999999x480", "a", "b"}, 2, {}, "--size wants WxH"},
    {forsnap, {"--size"}, 2, {}, "--size needs a value"},
    {forsnap, {"--watch", "a", "b"}, 2, {}, "unknown option --watch"},
    {forsnap, {"--help"}, 0, {}, "usage: backplot-snap [--size WxH] [--keys KEYS] PART OUT.png\n"},
    {forsnap, {"--version"}, 0, {}, "backplot-snap 3.1\n"},
};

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

// The help names every option the program takes, and only those.
TEST(CommandLine, HelpListsTheOptions) {
    for (Tool t : {forwindow, forsnap}) {
        CommandLine cl;
        cl.tool = t;
        Parsed p = parseargs({"--help"}, cl);
        for (std::size_t i = 0; i < optioncount; i++) {
            SCOPED_TRACE(options[i].name);
            bool listed = p.text.find(std::string("--") + options[i].name) != std::string::npos;
            EXPECT_EQ(listed, (options[i].tools & t) != 0);
        }
    }
}

}  // namespace
