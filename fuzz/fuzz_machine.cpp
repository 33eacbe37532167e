// The machine drawing's block reader and modal state on arbitrary bytes, line by line.
//
// Every block must end, and with a bounded number of moves; every move starts where the last one
// ended; arcs turn at most a full circle and get a bounded number of chords in any view; a line reads
// as its upper-case copy does, and as the character-at-a-time reference reads it. Then the whole text as
// a part program with its subprogram calls, returns and jumps: the run must end within its bound of
// jumps, every move still starting where the last one ended, every block handed on with a line of the
// text, the same line reading the same text wherever it was read from.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "lib/reference.h"
#include "block.h"
#include "chords.h"
#include "control.h"
#include "programs.h"
#include "scratch.h"

namespace {

[[noreturn]] void finding(const char *what) { fuzzfail("fuzz_machine", what); }

bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Checker : PathSink {
    float at[3] = {0, 0, 0};
    std::uint64_t moves = 0;
    ViewState vs;
    void from(const float *p) {
        for (int k = 0; k < 3; k++)
            if (!same(p[k], at[k])) finding("a move starts away from where the last one ended");
    }
    void to(const float *p) { std::memcpy(at, p, sizeof at); }
    void line(Move kind, const float *f, const float *t) override {
        const int colour = colourof(kind);
        if (colour != 10 && colour != 11 && colour != 14) finding("a colour the drawing has not");
        from(f), to(t), moves++;
    }
    void arc(const Arc &a) override {
        from(a.from), to(a.to), moves++;
        if (!(std::fabs(a.sweep) <= 6.2831854)) finding("an arc of more than a full turn");
        if (!(a.r0 > 0 && a.r1 > 0)) finding("an arc without a radius");
        for (float zoom : {1e-30f, 1.0f, 1e30f}) {
            vs.scf = vs.scfzz = zoom;
            const int n = chordsof(a, vs).n;
            if (n < 1 || n > maxchords) finding("chords out of bounds");
        }
    }
    void jump(const float *t) override { to(t); }
};

// The blocks a run of programs hands on: each line of the text, read by the lines the text holds.
struct Lines : Checker {
    const std::vector<std::string_view> *text = nullptr;
    std::uint64_t blocks = 0;
    void block(std::uint64_t line, std::string_view t) {
        blocks++;
        if (line < 1 || line > text->size()) finding("a block handed on with a line the text has not");
        if ((*text)[line - 1] != t) finding("a block handed on with another line's number");
    }
};

bool sameblock(const Block &a, const Block &b) {
    if (a.has != b.has || a.pointed != b.pointed || a.ng != b.ng || a.nm != b.nm || a.macro != b.macro || a.empty != b.empty ||
        a.seq != b.seq)
        return false;
    for (int k = 0; k < a.ng; k++)
        if (a.g[k] != b.g[k] || a.gsub[k] != b.gsub[k]) return false;
    for (int k = 0; k < a.nm; k++)
        if (a.m[k] != b.m[k]) return false;
    for (int k = 0; k < 26; k++)
        if ((a.has >> k & 1) && (!same(a.value[k], b.value[k]) || a.count[k] != b.count[k])) return false;
    return true;
}

}  // namespace

// The moves after which a drawing stops, as the programs' bound does but far sooner: blocks of
// thousands of holes and pecks, run again and again, would hold one input up for minutes.
constexpr std::uint64_t movebound = 2000000;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // A shop with cutter radii, a work offset, a tool length and known reference points, so that the
    // compensation, the offsets and the transforms all run.
    static const ControlSetup shop = [] {
        ControlSetup s;
        s.radius[1][0] = 0.5, s.radius[2][0] = 2, s.radius[3][0] = 10, s.radius[3][1] = -0.1;
        s.radiusset[1] = s.radiusset[2] = s.radiusset[3] = true;
        s.work[2][0] = 100, s.work[2][2] = -50;
        s.length[1][0] = 120;
        s.known = true;
        s.movebound = movebound;
        return s;
    }();
    static const ControlSetup plain = [] {
        ControlSetup s;
        s.movebound = movebound;
        return s;
    }();
    Machine m(size % 2 ? shop : plain);
    Checker c;
    c.vs.xaxisdh = 0.8f, c.vs.xaxisdv = -0.6f, c.vs.yaxisdh = 0.8f, c.vs.yaxisdv = 0.6f;
    // The same blocks read as a lathe reads them.
    ControlSetup lathe;
    lathe.lathe = true;
    lathe.movebound = movebound;
    Machine lm(lathe);
    Checker lc;
    lc.vs = c.vs;
    Block b, u;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        m.lineno++;
        readblock(line, b);
        std::string upper(line);
        for (char &ch : upper)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        readblock(upper, u);
        if (!sameblock(b, u)) finding("lower case reads otherwise than upper case");
        refblock(line, u);
        if (!sameblock(b, u)) finding("a block reads otherwise than the reference reads it");
        if (b.ng > Block::maxg) finding("too many G codes kept");
        const std::uint64_t before = c.moves;
        if (!b.empty) m.run(b, c);
        // A cycle repeated 9999 times with pecks is the most one block makes.
        if (c.moves - before > 9999u * 1005u) finding("a block made too many moves");
        // The compensation hands its moves on a block late: the position is the sink's once it holds none.
        if (!m.cutter.active() && !m.cutter.pending())
            for (int k = 0; k < 3; k++)
                if (!same(c.at[k], m.fpos[k])) finding("the sink lost the position");
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(m.pos[k]) && std::isfinite(m.fpos[k])) finding("a position lost its value");
        lm.lineno = m.lineno;
        const std::uint64_t lathebefore = lc.moves;
        if (!b.empty) lm.run(b, lc);
        // G73 repeats a contour of at most 256 blocks 9999 times; the pecking cycles stop at 10^6 pecks.
        if (lc.moves - lathebefore > 9999u * 260u + 4000000u) finding("a lathe block made too many moves");
        if (!lm.cutter.active() && !lm.cutter.pending())
            for (int k = 0; k < 3; k++)
                if (!same(lc.at[k], lm.fpos[k])) finding("the sink lost the lathe's position");
    }
    // The whole text as a part program with its calls. The file's text as the reader hands it out:
    // carriage returns dropped, up to a Ctrl-Z, lines cut at linemax.
    static Scratch scratch("fuzz_machine");
    scratch.write(text);
    std::string clean;
    for (char ch : text) {
        if (ch == 26) break;
        if (ch != '\r') clean.push_back(ch);
    }
    std::vector<std::string_view> lines;
    for (std::size_t at = 0, nl; (nl = clean.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(std::string_view(clean).substr(at, std::min(nl - at, linemax)));
    LineReader r;
    if (!r.open(scratch.name)) finding("the scratch file does not open");
    Machine pm(plain);
    Lines seen;
    seen.text = &lines;
    Programs programs(scratch.name);
    programs.jumpbound = 200;
    programs.draw(r, pm, seen, [](std::string_view) { return true; });
    // Each jump runs at most every line once more before the next, each call as deep as the levels go.
    const std::uint64_t most = (lines.size() + 1) * (programs.jumpbound + 2) * (Programs::maxnest + 1);
    if (seen.blocks > most) finding("a run of programs handed on too many blocks");
    if (!programs.flowed && seen.blocks != lines.size()) finding("a program without calls left lines out");
    return 0;
}
