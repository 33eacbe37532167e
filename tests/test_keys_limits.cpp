// Keys at their limits: thousands of command keys, every code there is, extended pairs, zooms far past the
// float range, and readouts cut short by extended keys. After every pass the picture must be the drawing of
// the part under the view that the keys so far give.
//
// What "the view the keys give" is: the fitted start view, with each command applied through applykey and an
// extended arrow applied twice (it pans once for its second code and once more as the letter that code
// also is). The drawing under that view is made here from the core's parser and projection onto a Screen
// of our own. Exact pictures are sound only so: a zoom in and out by 1.3 is not an exact round trip in
// single precision, so 300 '+' and 300 '-' need not give back the start picture bit for bit. Where a start
// picture is known exactly (every preset resets scale, centre and axes), the pass after a preset must
// equal the same preset's pass in a fresh run, title and all, which needs no model at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "lib/fixture.h"
#include "lib/probe.h"
#include "platform/headless.h"
#include "scan.h"
#include "torvi.h"

namespace {

constexpr int band = 18;  // rows 0 to 17: title, "End" and readout

// The first line sets a G word and all three coordinates, so every full pass starts from the same
// point and a pass is the same picture whatever came before it, once the view is the same.
const std::string part =
    "G00X0.Y0.Z5.\n"
    "G01Z-2.\n"
    "X60.\n"
    "Y40.\n"
    "G02X30.Y50.\n"
    "G03X0.Y40.\n"
    "G01Y0.\n"
    "G00Z5.\n"
    "X30.Y20.\n"
    "G01Z-1.\n";

// The part program above in a file of its own.
struct PartFile {
    TempDir dir;
    std::string name = dir.file("keys.nc", part);
};

std::vector<std::string> partlines() {
    std::vector<std::string> lines;
    for (std::size_t i = 0, nl; (nl = part.find('\n', i)) != std::string::npos; i = nl + 1)
        lines.push_back(part.substr(i, nl - i));
    return lines;
}

// A command key after "End": one code, or an extended key's 0 and second code.
struct Command {
    int first, second = -1;
    int code() const { return first == 0 ? second : first; }
};

// Hands the screen to `onwait` whenever the program waits for a key.
class Recorder : public HeadlessPlatform {
public:
    using HeadlessPlatform::HeadlessPlatform;
    std::function<void(const Screen &)> onwait;
    int readkey() override {
        if (screen && onwait) onwait(*screen);
        return HeadlessPlatform::readkey();
    }
};

// The fitted start view of `name` on a w x h screen, from the core's own scan and fit.
ViewState fittedview(const std::string &name, int w, int h) {
    ViewState vs;
    HeadlessPlatform p(w, h);
    int status = runprogram(p, [&] {
        ::Run run;
        run.f = name;
        scanfile(run);
        startgraphics(run, vs);
        closegraph();
        return 0;
    });
    if (status != 0) throw std::runtime_error("the fit did not run");
    return vs;
}

void applycommand(ViewState &vs, const Command &c) {
    int code = c.code();
    if (c.first == 0 && (code == 0x4B || code == 0x4D || code == 0x50 || code == 0x48)) applykey(vs, code);
    applykey(vs, code);
}

// Draws passes as the program draws them, line by line from the parsed words, carrying the current point
// from pass to pass.
class Pen {
public:
    Pen(int w, int h) : w(w), h(h) {}
    // One pass under vs; a readout after line `readout` (1-based), and the pass stopped after line `stop`.
    std::unique_ptr<Screen> pass(const ViewState &view, long readout = -1, long stop = -1) {
        auto s = std::make_unique<Screen>(w, h);
        s->setviewport(0, 0, w - 1, h - 1, true);
        ViewState vs = view;
        ClassicState rs;
        rs.pos[0] = xx, rs.pos[1] = yy, rs.pos[2] = zz, rs.ptline = ptline;
        int colour = 10;
        bool lost = false;
        long n = 0;
        for (const std::string &line : lines) {
            n++;
            colour = pwordscolour(rs, line, colour);
            projxyz(vs, rs.pos[0], rs.pos[1], rs.pos[2]);
            std::int64_t x, y;
            bool held = topixel(vs.dh, x) && topixel(vs.dv, y);
            if (rs.ptline) {
                s->setcolor(colour);
                if (held && lost) s->moveto(x, y);
                else if (held) s->lineto(x, y);
                lost = !held;
            }
            if (n == readout) {
                colour = 10;
                s->moveto(0, 0);
                lost = !held;
                if (held) s->moveto(x, y);
                readx = rs.pos[0], ready = rs.pos[1], readz = rs.pos[2];
            }
            if (n == stop) break;
        }
        xx = rs.pos[0], yy = rs.pos[1], zz = rs.pos[2], ptline = rs.ptline;
        return s;
    }
    float readx = 0, ready = 0, readz = 0;  // the point of the last readout

private:
    int w, h;
    float xx = -999.0f, yy = -999.0f, zz = -999.0f;
    int ptline = 0;
    std::vector<std::string> lines = partlines();
};

// How many rows from `top` on differ; 0 for the same picture there.
int differentrows(const Screen &a, const Screen &b, int top, int bottom) {
    int rows = 0;
    for (int y = top; y <= bottom; y++)
        rows += std::memcmp(a.pixels() + static_cast<std::size_t>(y) * a.width(),
                            b.pixels() + static_cast<std::size_t>(y) * b.width(), static_cast<std::size_t>(a.width())) != 0;
    return rows;
}

std::unique_ptr<Screen> readouttext(int w, int h, float x, float y, float z) {
    char text[256];
    std::snprintf(text, sizeof text, "X%.3f Y%.3f Z%.3f*", x, y, z);
    auto s = std::make_unique<Screen>(w, h);
    s->setcolor(15);
    s->outtextxy(0, 0, text);
    return s;
}

// The pass after a preset key in a fresh run: the picture that key must always give.
std::unique_ptr<Screen> presetpicture(const std::string &name, int w, int h, char key) {
    Recorder p(w, h);
    p.input = name;
    if (key != 'i') p.press(key);
    std::unique_ptr<Screen> last;
    p.onwait = [&](const Screen &s) { last = std::make_unique<Screen>(s); };
    if (runprogram(p, [] { ::Run run; return torvi(run); }) != 0 || !last) throw std::runtime_error("no preset picture");
    return last;
}

struct Checked {
    int status = -1;
    long passes = 0;
    long wrongpasses = 0, firstwrong = -1;
    long presets = 0, wrongpresets = 0, firstwrongpreset = -1;
};

// Runs the program through `commands` (the last one Esc) and checks every pass against the model,
// and every pass after a preset against that preset's picture.
// Wide enough that the title shows the name of the view.
Checked runchecked(const std::vector<Command> &commands, int w = 320, int h = 160) {
    PartFile file;
    const ViewState start = fittedview(file.name, w, h);
    std::unique_ptr<Screen> presets[4];
    const char *names = "itfs";
    for (int i = 0; i < 4; i++) presets[i] = presetpicture(file.name, w, h, names[i]);
    static const char presetkeys[] = "iItTfFsS";
    auto presetof = [&](int code) -> const Screen * {
        const char *at = code > 0 ? std::strchr(presetkeys, code) : nullptr;
        return at ? presets[(at - presetkeys) / 2].get() : nullptr;
    };

    Recorder p(w, h);
    p.input = file.name;
    std::vector<std::size_t> starts;  // the index of each command's first code among all codes
    std::size_t codes = 0;
    for (const Command &c : commands) {
        starts.push_back(codes);
        if (c.first == 0) {
            p.pressext(c.second);
            codes += 2;
        } else {
            p.press(c.first);
            codes += 1;
        }
    }

    Checked out;
    ViewState view = start;
    Pen pen(w, h);
    std::size_t read = 0, next = 0;
    const Screen *wantpreset = nullptr;
    p.onwait = [&](const Screen &s) {
        if (next < starts.size() && read == starts[next]) {
            // A pass has just ended under the commands before this one.
            auto want = pen.pass(view);
            if (differentrows(s, *want, band, h - 1) != 0 && out.wrongpasses++ == 0) out.firstwrong = out.passes;
            if (wantpreset) {
                out.presets++;
                if (differentrows(s, *wantpreset, 0, h - 1) != 0 && out.wrongpresets++ == 0)
                    out.firstwrongpreset = out.passes;
            }
            out.passes++;
            applycommand(view, commands[next]);
            wantpreset = presetof(commands[next].code());
            next++;
        }
        read++;
    };
    out.status = runprogram(p, [] { ::Run run; return torvi(run); });
    return out;
}

void expectsound(const Checked &c, long passes) {
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.passes, passes);
    EXPECT_EQ(c.wrongpasses, 0) << "the first pass not drawn as its view says: " << c.firstwrong;
    EXPECT_EQ(c.wrongpresets, 0) << "the first preset pass unlike a fresh one: " << c.firstwrongpreset;
}

TEST(KeysAtLimits, TenThousandCommandKeysOfEveryCode) {
    std::vector<Command> commands;
    // Every code as a key of its own, and every code as the second code of an extended key; Esc only at
    // the end, as it would end the run there.
    for (int c = 1; c < 256; c++)
        if (c != 27) commands.push_back({c});
    for (int c = 0; c < 256; c++)
        if (c != 27) commands.push_back({0, c});
    std::mt19937 gen(20261222);
    auto code = [&] {
        int c = static_cast<int>(gen() % 255);  // 0 to 254, then 27 moved to 255
        return c == 27 ? 255 : c;
    };
    std::size_t codes = 254 + 2 * 255;
    while (codes < 9999) {
        if (gen() % 4 == 0) {
            commands.push_back({0, code()});
            codes += 2;
        } else {
            int c = code();
            commands.push_back({c == 0 ? 1 : c});
            codes += 1;
        }
    }
    for (std::size_t i = commands.size() - 1; i > 0; i--) std::swap(commands[i], commands[gen() % (i + 1)]);
    commands.push_back({27});

    Checked c = runchecked(commands);
    expectsound(c, static_cast<long>(commands.size()));
    EXPECT_GT(c.presets, 100);
}

std::vector<Command> repeated(std::vector<std::pair<std::string, int>> runs) {
    std::vector<Command> out;
    for (auto &[keys, times] : runs)
        for (int i = 0; i < times; i++)
            for (char k : keys) out.push_back({static_cast<unsigned char>(k)});
    out.push_back({27});
    return out;
}

TEST(KeysAtLimits, LongRunsOfOneKey) {
    struct Case {
        const char *label;
        std::vector<Command> commands;
    };
    std::vector<Command> arrows;
    for (int i = 0; i < 500; i++) arrows.push_back({0, i % 2 ? 0x4B : 0x48});
    arrows.push_back({27});
    const Case cases[] = {
        {"300 in, 300 out", repeated({{"+", 300}, {"-", 300}})},
        {"in past the float range and back", repeated({{"+", 400}, {"-", 400}, {"i", 1}})},
        {"out to nothing and back", repeated({{"-", 400}, {"+", 400}, {"t", 1}})},
        {"zoom in the top view", repeated({{"t", 1}, {"+", 200}, {"z", 50}})},
        {"pans by the thousand", repeated({{"x", 1000}, {"Y", 700}, {"Z", 300}})},
        {"extended arrows by the hundred", arrows},
        {"turns by the hundred", repeated({{"7", 400}, {"9", 150}, {"+", 3}})},
        {"turns in a plan view", repeated({{"7", 3}, {"s", 1}, {"9", 100}, {"I", 1}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        expectsound(runchecked(c.commands), static_cast<long>(c.commands.size()));
    }
}

// Keys found waiting during a pass, and a readout that an extended key cuts short.
TEST(KeysAtLimits, ExtendedKeysDuringAPass) {
    const int w = 640, h = 480;  // the fitted drawing keeps clear of the top strip
    const long lines = static_cast<long>(partlines().size());
    // Every read of a key shows the screen; `endat` is the read at the command key after the first pass
    // (-1: the pass ended the program, so its picture is the one left as graphics ended).
    struct Case {
        const char *label;
        std::function<void(HeadlessPlatform &)> keys;
        long readout;       // line after which the readout is taken (-1: none)
        long stop;          // line after which the first pass stops (-1: runs to the end)
        int endat;
        std::size_t reads;  // keys read in all
        int pan;            // a pan key that the second pass shows once (0: no second pass)
    };
    const Case cases[] = {
        // Space, the readout's wait takes the 0, the second code waits and stops the pass after line 4.
        {"readout cut short by Up", [](HeadlessPlatform &p) { p.press(' ', 3), p.pressext(0x48); }, 3, 4, 3, 4, 0},
        // The file ends before the second code is found waiting: the command key reads it as K.
        {"readout at the last line, then Left", [&](HeadlessPlatform &p) { p.press(' ', lines), p.pressext(0x4B); },
         lines, -1, 2, 4, 0x4B},
        {"readout cut short by an Esc second code", [](HeadlessPlatform &p) { p.press(' ', 2), p.pressext(27); }, 2,
         3, -1, 3, 0},
        {"Left during the pass", [](HeadlessPlatform &p) { p.pressext(0x4B, 2); }, -1, 2, 1, 3, 0x4B},
        {"Esc during the pass", [](HeadlessPlatform &p) { p.press(27, 5); }, -1, 5, -1, 1, 0},
    };
    PartFile file;
    const ViewState start = fittedview(file.name, w, h);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Recorder p(w, h);
        p.input = file.name;
        c.keys(p);
        std::vector<std::unique_ptr<Screen>> reads;
        p.onwait = [&](const Screen &s) { reads.push_back(std::make_unique<Screen>(s)); };
        EXPECT_EQ(runprogram(p, [] { ::Run run; return torvi(run); }), 0);
        ASSERT_EQ(reads.size(), c.reads);

        Pen pen(w, h);
        auto want = pen.pass(start, c.readout, c.stop);
        const Screen *got = c.endat >= 0 ? reads[static_cast<std::size_t>(c.endat)].get() : p.lastframe.get();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(differentrows(*got, *want, band, h - 1), 0) << "the first pass is not drawn to line " << c.stop;
        if (c.readout > 0) {
            auto text = readouttext(w, h, pen.readx, pen.ready, pen.readz);
            if (c.endat >= 0) {
                text->setcolor(10);  // no line after the readout here sets a colour
                text->outtextxy(500, 0, "End");
            }
            EXPECT_EQ(differentrows(*got, *text, 0, 16), 0) << "the top strip is not the readout alone";
        }
        bool end = false;
        for (int y = 0; y < 8; y++)
            for (int x = 500; x < 524; x++) end |= got->pixel(x, y) != 0;
        EXPECT_EQ(end, c.endat >= 0) << "\"End\"";

        if (c.pan) {
            ViewState view = start;
            applykey(view, c.pan);
            Pen twice = pen;  // the same point carried into the second pass
            EXPECT_EQ(differentrows(*reads.back(), *pen.pass(view), band, h - 1), 0) << "not panned once";
            applykey(view, c.pan);
            EXPECT_NE(differentrows(*reads.back(), *twice.pass(view), band, h - 1), 0) << "1 pan looks like 2";
        }
    }
}

}  // namespace
