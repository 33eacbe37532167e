// The classic dialect: one straight move a line, every value absolute, the colour and the scan's motion
// mode from one table of G codes. Its two readings of a file (the drawing and the extent scan), its
// modal state, and the summaries that let a chunk of the file find its entry state from a few lines
// before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extents.h"
#include "moves.h"
#include "reader.h"
#include "words.h"

// What a G code does in the classic dialect: to the drawing's colour (the kind of the moves after it)
// and to the scan's motion mode. Every reading of the dialect asks this table and nothing else.
struct ClassicG {
    bool kinded;  // sets the kind of the moves after it
    Move kind;    // that kind, when kinded
    int scan;     // the scan's motion mode: 0 rapid, 1 cutting, -1 left as it is
    bool arc;     // with scan 1: the mode is G02 or G03, for the notices
};
constexpr ClassicG classicg(GMotion m) {
    switch (m) {
    case grapid: return {true, Move::rapid, 0, false};
    case glinear: return {true, Move::feed, 1, false};
    case gcw:
    case gccw: return {true, Move::chord, 1, true};
    case grefpoint: return {false, Move::feed, 0, false};  // G28: the scan's rapid, no colour of its own
    case gnone: break;
    }
    return {false, Move::feed, -1, false};
}

// The classic modal state: what a line leaves that the lines after it depend on. The drawing and the
// scan each use their part of it; the chunk summaries find all of it.
struct ClassicState {
    float pos[3] = {-999.0f, -999.0f, -999.0f};  // X, Y, Z last read; -999 until one is
    // The drawing's:
    Move kind = Move::feed;  // the kind, hence the colour, of the next move: feed (10) at a pass's start
    bool ptline = false;     // set by the first G word ever met; nothing clears it
    // The scan's:
    int rcode = 0;         // the motion mode: 0 rapid, 1 cutting
    bool arcmode = false;  // the motion mode is G02 or G03
    // The axes given a value since the last line in cutting mode (bit 0 X, 1 Y, 2 Z): their positions
    // are not in the cutting ranges yet. An axis no line has given is in none.
    unsigned fresh = 0;
    // Lines read so far by this reading; in a chunk read on its own, from the chunk's start.
    std::uint64_t lineno = 0;
    // How values without a decimal point read: 3, in thousandths; 0, in whole units (--whole-units).
    unsigned nopoint = 3;
};

// The drawing of the rest of r from state s: every line, once a G word has been met, hands one
// straight move of the kind in force from the point before it to the point after it, then its end
// (line numbers from lineno + 1 on; lineno ends at the last line read). Where the move is drawn from
// is the sink's business: the classic drawing draws from the graphics position. onblock(text) after
// each line returns false to stop there. Returns false when stopped, true at the end of the text or on a read
// error (r.ff.error() tells which).
template <class Sink, class OnBlock>
inline bool classicdraw(LineReader &r, ClassicState &s, Sink &sink, std::uint64_t &lineno, OnBlock &&onblock);

// A G word of the drawing: it starts the drawing, and a motion code sets the kind of the moves after it.
// True for a motion code.
struct ClassicDrawG {
    ClassicState &s;
    bool operator()(char c0, char c1) const {
        s.ptline = true;
        const ClassicG e = classicg(gmotion(c0, c1));
        if (e.kinded) s.kind = e.kind;
        return e.kinded;
    }
};

template <class Sink, class OnBlock>
inline bool classicdraw(LineReader &r, ClassicState &s, Sink &sink, std::uint64_t &lineno, OnBlock &&onblock) {
    float from[3] = {s.pos[0], s.pos[1], s.pos[2]};
    return walkfile(r, s.pos[0], s.pos[1], s.pos[2], ClassicDrawG{s}, [&](unsigned, std::string_view text) {
        if (s.ptline) sink.line(s.kind, from, s.pos);
        from[0] = s.pos[0], from[1] = s.pos[1], from[2] = s.pos[2];
        sink.block(++lineno, text);
        return onblock(text);
    }, s.nopoint);
}
// The drawing's state after a readout: the moves go on in light green until a motion word.
inline void classicreadout(ClassicState &s) { s.kind = Move::feed; }


// What the extent scan counts.
struct ClassicCount {
    Range cut[3];  // positions at the end of lines in cutting mode
    Range all[3];  // the values given on lines that end in rapid mode: for axes without cutting ones
    std::uint64_t lines = 0;          // the lines scanned
    Tally arcs, incremental, cycles;  // what the drawing shows otherwise than the control moves
    // Takes in the count of the stretch after these lines.
    void join(const ClassicCount &b);
};

// The G codes that set no motion mode, off the hot path: the notices count the ones the drawing
// does not follow.
[[gnu::cold, gnu::noinline]] void scanotherg(ClassicCount &c, std::uint64_t line, char c0, char c1);

// The extent scan of the rest of r from state s, every line counted into c; onblock(c) after each line.
// As classicdraw, but a line adds its end position to the cutting ranges by the scan's motion mode.
template <class OnBlock>
inline bool classicscan(LineReader &r, ClassicState &s, ClassicCount &c, OnBlock &&onblock);
// The same on one line, for tests and tools.
void scanwords(ClassicState &s, ClassicCount &c, std::string_view line);
// The extents of the count by the fit's rule; an axis the file never gives is flat at -999, where the
// drawing keeps it.
Extents classicextents(const ClassicCount &c);
// The notices of the count: what the classic drawing cannot show.
std::string classicnotices(const ClassicCount &c);

// What a chunk of the file does to the state, found by walking its lines backwards from its end until
// each item is known: the last X, Y, Z given, the last scan mode and kind set, whether a G word was met
// and what the scan's fresh axes come to.
struct ClassicSummary {
    unsigned has = 0;  // axes given: bit 0 X, 1 Y, 2 Z
    float x = 0, y = 0, z = 0;
    int rcode = -1;    // -1: set by no line of the chunk
    int arc = -1;      // with rcode: 1 when the motion mode set last is G02 or G03
    int kind = -1;     // the Move set last, -1: none
    bool g = false;
    // fresh at the end: `fresh` once a line that sets cutting mode was met; else `rapid` (the axes given
    // on lines known to end in rapid mode) and `before` (those given on lines before every mode set).
    bool freshknown = false;
    unsigned fresh = 0, rapid = 0, before = 0;
};
// Walks the lines of the raw bytes [from, to) backwards; `to` must lie just after a line feed. False
// on a read error.
bool summarize(TextFile &raw, std::uint64_t from, std::uint64_t to, ClassicSummary &s, unsigned nopoint = 3);
// The state after a chunk entered with `in`.
ClassicState compose(const ClassicState &in, const ClassicSummary &s);
// The entry state of each chunk of the file `name` that starts at `starts`, the first one's `first`,
// from the chunks' summaries found on up to n threads; failed[k] tells that the summary of chunk k
// could not be read, so that the states from chunk k + 1 on are not known. Line numbers count from each
// chunk's start.
void classicentries(const std::string &name, const std::vector<std::uint64_t> &starts, int n, const ClassicState &first,
                    std::vector<ClassicState> &in, std::vector<char> &failed);

// ---- the scan's walk, inline: it is the scan's whole work

namespace classicscanning {

[[gnu::always_inline]] inline void count(ClassicState &s, ClassicCount &c, unsigned written) {
    s.fresh |= written;
    if (s.rcode == 1) {
        // A line in cutting mode adds the position it ends at; what a range already holds needs no adding.
        if (!s.fresh) return;
        if (s.fresh & 1) c.cut[0].add(s.pos[0]);
        if (s.fresh & 2) c.cut[1].add(s.pos[1]);
        if (s.fresh & 4) c.cut[2].add(s.pos[2]);
        s.fresh = 0;
        if (s.arcmode) c.arcs.add(c.lines + 1);
        return;
    }
    // A value that is written counts as set, whatever it is; -999 is an ordinary coordinate here. Only
    // lines that end in rapid mode add to the ranges of all values: a value given on a line in cutting
    // mode is in its axis's cutting range (or is no number, which no range takes), and the range of all
    // values stands in for an axis only when that range is empty.
    if (written & 1) c.all[0].add(s.pos[0]);
    if (written & 2) c.all[1].add(s.pos[1]);
    if (written & 4) c.all[2].add(s.pos[2]);
}

// A G word of the scan sets the motion mode.
struct ScanG {
    ClassicState &s;
    ClassicCount &c;
    void operator()(char c0, char c1) const {
        const ClassicG e = classicg(gmotion(c0, c1));
        if (e.scan >= 0) s.rcode = e.scan, s.arcmode = e.arc;
        else scanotherg(c, c.lines + 1, c0, c1);
    }
};

}  // namespace classicscanning

template <class OnBlock>
inline bool classicscan(LineReader &r, ClassicState &s, ClassicCount &c, OnBlock &&onblock) {
    return walkfile(r, s.pos[0], s.pos[1], s.pos[2], classicscanning::ScanG{s, c}, [&](unsigned written, std::string_view) {
        classicscanning::count(s, c, written);
        ++c.lines;
        return onblock(c);
    }, s.nopoint);
}
