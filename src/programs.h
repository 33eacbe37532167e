// The programs of the machine drawing: the main program run block by block with its subprogram calls
// (M98, the local call M97), returns (M99, M99 P to a sequence number) and ends (M30, M02), as a Fanuc
// control runs them. Programs are found in the part program's own file by their O numbers and, failing
// that, in the part program's folder as a file named by the number. The drawing streams: where each
// program and sequence number starts is indexed (bounded) the first time a call or jump needs it, and a
// call reads its program through a reader of its own opened there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "block.h"
#include "control.h"
#include "extents.h"
#include "reader.h"

// The word a line leads with, as both the index and the run read it: O (or ':') or N with its digits,
// after blanks and a block-delete slash; or a '%' line. Carriage returns are passed over, as the text
// reader drops them.
struct LeadWord {
    char kind = 0;  // 'O', 'N', '%', or 0: none
    long number = 0;
    // The scan of a line, a character at a time.
    int state = 0;  // 0 at the line's start, 1 in O's digits, 2 in N's digits, 3 done
    int digits = 0;
    void step(char c) {
        if (c == '\r' || state == 3) return;
        if (state == 0) {
            if (c == ' ' || c == '\t' || c == '/') return;
            if (c == 'O' || c == 'o' || c == ':') state = 1, kind = 'O', number = 0, digits = 0;
            else if (c == 'N' || c == 'n') state = 2, kind = 'N', number = 0, digits = 0;
            else if (c == '%') kind = '%', state = 3;
            else state = 3;
            return;
        }
        if (c >= '0' && c <= '9') {
            number = number < 1000000000L ? number * 10 + (c - '0') : number;
            digits++;
            return;
        }
        done();
    }
    void done() {
        if ((state == 1 || state == 2) && digits == 0) kind = 0;
        state = 3;
    }
    void reset() { *this = LeadWord{}; }
};
LeadWord leadword(std::string_view line);

// What a run of programs needs of a line's lead word, at the cost of a look at its first characters:
// 'O' for a program number, '%' for a '%' line, else 0. As leadword, on a line as rdline hands it out
// (its line feed after it).
[[gnu::always_inline]] inline char leadkind(std::string_view line) {
    const char *s = line.data();
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '/' || s[i] == '\r')) i++;
    if (i == n) return 0;
    const char c = s[i];
    if (c == '%') return '%';
    if (c != 'O' && c != 'o' && c != ':') return 0;
    // The digits may follow carriage returns, which the index passes over as the text reader drops them.
    i++;
    while (i < n && s[i] == '\r') i++;
    return i < n && s[i] >= '0' && s[i] <= '9' ? 'O' : 0;
}

// Where a program or a sequence number starts: the raw byte offset of its line, its line number, and
// the count of O lines up to and including it (a sequence number belongs to the program of the O line
// before it).
struct Place {
    std::uint64_t at = 0, line = 0;
    std::uint32_t ordinal = 0;
};

// The starts of the programs and sequence numbers of one file, the first of each, at most `bound` of
// them; a look-up past a full index reads the file again for the number.
struct ProgramIndex {
    std::string file;
    std::size_t bound = 0;
    bool built = false, full = false;
    std::unordered_map<long, Place> programs;
    std::unordered_map<std::uint64_t, Place> sequences;  // by ordinal << 32 | number
    bool findprogram(long number, Place &p);
    bool findsequence(std::uint32_t ordinal, long number, Place &p);
    // The count of O lines up to line `line`, as far as the index holds them.
    std::uint32_t ordinalat(std::uint64_t line);

private:
    void build();
};

class Programs;
// Lends the lathe's contour search on this thread to a run of programs while it lives: within its
// draw(), by the frame being run; outside it (a reading of the part program's blocks in file order),
// in the part program by the block's line.
class ContourLend {
public:
    explicit ContourLend(Programs &p);
    ~ContourLend() { contoursource() = was; }
    ContourLend(const ContourLend &) = delete;
    ContourLend &operator=(const ContourLend &) = delete;

private:
    ContourSource *was;
};

class Programs {
public:
    static constexpr int maxnest = 4;                    // subprogram levels below the main program
    static constexpr std::uint64_t maxjumps = 100000;    // calls, repeats and jumps in one drawing
    static constexpr std::size_t mainbound = 32768;      // index entries of the part program
    static constexpr std::size_t otherbound = 4096;      // of each file of its own
    static constexpr std::size_t otherfiles = 8;         // files of their own indexed at once

    // `file`: the part program, which r reads; empty: calls can only be noticed.
    explicit Programs(std::string file = {});

    Tally unfound;     // calls to programs that are nowhere
    Tally noseq;       // M97 and M99 P to sequence numbers that are nowhere
    Tally mainreturn;  // M99 in the main program
    Tally deep;        // calls beyond the nesting levels
    Tally runaway;     // the drawing stopped at the bound of calls and jumps
    // The drawing ran blocks out of file order (a call, a return, a jump): its lines are not in order.
    bool flowed = false;
    // The calls, repeats and jumps after which the drawing stops (a test may want fewer).
    std::uint64_t jumpbound = maxjumps;

    // The drawing of the rest of r by machine m, with its calls, to sink; after each block,
    // onblock(text) or onblock(text, line, next) (line: the block's line counted from where the drawing
    // started; next: the line after which the next block comes) returns false to stop there. After
    // the end of the program (M30, M02, M99 in the main program, an alarm) the rest of r's lines are
    // handed on without being run. Returns false when stopped, true at the end of the text or on a
    // read error.
    template <class Sink, class OnBlock>
    bool draw(LineReader &r, Machine &m, Sink &sink, OnBlock &&onblock);
    // The notices of what the calls could not show.
    std::string notices() const;

private:
    struct Frame {
        LineReader *in = nullptr;
        std::unique_ptr<LineReader> own;  // the reader of a called program
        std::string file;                 // the file it reads
        Place start;                      // where a repeat starts again
        long left = 0;                    // repeats still to run after this one
        std::uint64_t back = 0;           // the caller's line, the line count after the return
        std::uint64_t as = 0;             // a program in a file of its own: the line all its blocks count as
        std::uint32_t ordinal = 0;        // the O lines read up to here: the program sequence numbers belong to
        bool body = false;                // a block other than its O line has run in this run of it
        bool local = false;               // a local call (M97): it runs within the caller's program
    };
    // What a block does to the run of programs: nothing; a call of a program (or a local call) `times`
    // times at `to` in `file`; the called program's next repeat; the return to the caller (to `to` in
    // the caller's program where `to.line` is set); a jump to `to` in the same program; the end.
    enum class Act { none, call, repeat, back, jump, end };
    struct Step {
        Act act = Act::none;
        std::string file;
        Place to;
        long times = 0;
        std::uint64_t as = 0;  // the line the blocks of a program in a file of its own count as
        bool local = false;
    };
    std::string main;
    std::string folder;
    std::vector<Frame> stack;
    std::uint64_t jumps = 0;
    ProgramIndex mainindex;
    std::vector<std::unique_ptr<ProgramIndex>> others;
    std::unordered_map<long, std::string> beside;  // program number: its file beside the part program ("" none)

    // The lathe's cycles' contours where they do not follow the cycle, read from the program being run.
    struct Contours final : ContourSource {
        Programs *of = nullptr;
        std::unique_ptr<LineReader> in;
        std::uint64_t at = 0, as = 0;  // the line read last, and the line all count as (0: none)
        bool started = false;
        bool open(long p, std::uint64_t &line) override;
        bool next(std::string_view &text, std::uint64_t &line) override;
    };
    Contours contours;
    bool drawing = false;  // within draw()

    friend class ContourLend;
    ProgramIndex *indexof(const std::string &file);
    bool findcall(long number, std::string &file, Place &p);
    // The step of the block at `line`, which has M codes.
    Step decide(const Block &b, std::uint64_t line, Machine &m);
    // The step of M99 (with P `to` when `jump`) at `line`, or of the end of a called program's text.
    Step ret(std::uint64_t line, bool jump, long to);
    // One more call, repeat or jump at `line`: false past the bound.
    bool count(std::uint64_t line);
    // Carries out s; false when the drawing ends.
    bool act(const Step &s, Machine &m);
    bool seek(Frame &f, const Place &p);
    // The frame's state at the start of a run of its program.
    void startrun(Frame &f);
};

template <class Sink, class OnBlock>
bool Programs::draw(LineReader &r, Machine &m, Sink &sink, OnBlock &&onblock) {
    stack.clear();
    jumps = 0;
    // The lathe finds a cycle's contour through this run while it draws, and not after.
    ContourLend lent(*this);
    struct Drawing {
        bool &on;
        ~Drawing() { on = false; }
    } drawingnow{drawing};
    drawing = true;
    stack.emplace_back();
    stack.back().in = &r;
    stack.back().file = main;
    const std::uint64_t first = m.lineno;
    auto handon = [&](std::string_view line, std::uint64_t at, std::uint64_t next) {
        if constexpr (std::is_invocable_v<OnBlock &, std::string_view, std::uint64_t, std::uint64_t>) {
            return onblock(line, at - first, next - first);
        } else {
            return onblock(line);
        }
    };
    // The program has ended: the rest of the part program's lines are read on from where its main
    // program stands, counted and handed on, and run only where called.
    auto end = [&] {
        while (stack.size() > 1) {
            m.lineno = stack.back().back;
            stack.pop_back();
        }
        LineReader &in = *stack.back().in;
        while (rdline(in)) {
            m.lineno++;
            sink.block(m.lineno, in.line);
            if (!handon(in.line, m.lineno, m.lineno)) return false;
        }
        return true;
    };
    // The machine reached the bound of its moves before the block just read, which it did not run:
    // the block is handed on and the drawing ends there, unless the caller stops it first.
    auto overran = [&](std::string_view line) { return handon(line, m.lineno, m.lineno) && end(); };
    Block b;
    // After a block with M codes at line `ran`: its step. False when the drawing stopped there;
    // `ended` when the program ended.
    bool ended = false;
    auto stepped = [&](std::string_view line, std::uint64_t ran) {
        const Step s = decide(b, ran, m);
        // The line after which the next block comes, known before the step is taken: the step may
        // close the reader that holds the text.
        std::uint64_t next = ran;
        if (s.act == Act::call || s.act == Act::jump || s.act == Act::repeat) next = s.as ? s.as - 1 : s.to.line - 1;
        else if (s.act == Act::back) next = s.to.line ? (s.as ? s.as - 1 : s.to.line - 1) : stack.back().back;
        if (!handon(line, ran, next)) return false;
        ended = s.act != Act::none && !act(s, m);
        return true;
    };
    for (;;) {
        if (stack.size() == 1) {
            // The main program: a line costs a look at its lead and at its M codes until one has some.
            Frame &f = stack.front();
            LineReader &in = *f.in;
            bool more;
            while ((more = rdline(in))) {
                if (leadkind(in.line) == 'O') f.ordinal++;
                m.runline(in.line, b, sink);
                if (b.nm || m.overran) [[unlikely]] break;
                if (!handon(in.line, m.lineno, m.lineno)) return false;
            }
            if (!more) return true;
            if (m.overran) return overran(in.line);
            if (!stepped(in.line, m.lineno)) return false;
            if (ended) return end();
            continue;
        }
        Frame &f = stack.back();
        if (!rdline(*f.in)) {
            // The end of a called program's text returns as M99 does.
            if (!act(ret(m.lineno, false, 0), m)) return end();
            continue;
        }
        const std::string_view line = f.in->line;
        const char lead = leadkind(line);
        // A called program ends at the next program's O line or a '%' line.
        if (lead && f.body) {
            if (!act(ret(m.lineno, false, 0), m)) return end();
            continue;
        }
        if (lead == 'O') f.ordinal++;
        if (f.as) m.lineno = f.as - 1;
        m.runline(line, b, sink);
        if (m.overran) [[unlikely]]
            return overran(line);
        if (!b.empty && lead != 'O') f.body = true;
        if (!b.nm) {
            if (!handon(line, m.lineno, m.lineno)) return false;
            continue;
        }
        if (!stepped(line, m.lineno)) return false;
        if (ended) return end();
    }
}

// The drawing of the rest of r by machine m with the calls it can find without the file's name:
// none. As Programs::draw.
template <class Sink, class OnBlock>
inline bool machinedraw(LineReader &r, Machine &m, Sink &sink, OnBlock &&onblock) {
    Programs p;
    return p.draw(r, m, sink, onblock);
}
