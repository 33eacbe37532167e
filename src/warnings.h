// The warnings: moves a machinist wants to see before the program runs. A rapid move below the safe
// height, a rapid move through the volume the cutting moves have already swept, any move beyond the
// travel limits. Found by a reading of the whole file of its own, in file order, as what is already
// swept depends on the order of the moves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control.h"
#include "extents.h"
#include "moves.h"
#include "run.h"

// The swept volume's grid: at most this many cells along each axis of the cutting moves' extents.
constexpr int sweptcells = 128;
// The warning lines kept for drawing, at most: the first ones in file order.
constexpr std::size_t warnlinemax = 1000000;

// What the warnings found in a file.
struct Warnings {
    Tally below;   // lines with a rapid move whose end or path lies below the safe height
    Tally swept;   // lines with a rapid move through a cell already swept by a cutting move
    Tally beyond;  // lines with a move beyond the travel limits
    // The lines that hold a warning move, increasing, at most warnlinemax of them; `more`: some
    // were left out after the last one kept.
    std::vector<std::uint64_t> lines;
    bool more = false;
    // One notice line for each kind found, "backplot: ..." as the other notices; empty without any.
    std::string notices;
    bool any() const { return below.n || swept.n || beyond.n; }
};

// The grid of cells that cutting moves have passed through, over a box: sweptcells cells along each
// axis of the box (one along an axis the box is flat on), a bit a cell.
class SweptGrid {
public:
    // A grid over the box; off (nothing swept, nothing found) when the box is empty or not finite.
    explicit SweptGrid(const Extents &box);
    bool on() const { return !bits.empty(); }
    // Marks the cells a straight cutting move from a to b passes through; with `skipstart`, not the
    // cell it starts in.
    void mark(const double *a, const double *b, bool skipstart);
    // Whether a rapid move from a to b passes through a marked cell other than the one it starts in.
    bool crosses(const double *a, const double *b) const;
    // The cell of the box a point lies in, or -1 for a point outside it.
    long cellof(const double *p) const;
    // Marks cell c (from cellof), and every cell another grid over the same box marks.
    void set(long c) { bits[static_cast<std::size_t>(c) >> 6] |= std::uint64_t{1} << (c & 63); }
    void join(const SweptGrid &o);
    // The length of a cell along axis k.
    double cell(int k) const { return size[k]; }
    void clear() { std::fill(bits.begin(), bits.end(), 0); }

private:
    double lo[3] = {}, hi[3] = {}, size[3] = {1, 1, 1};
    int n[3] = {1, 1, 1};
    std::vector<std::uint64_t> bits;
    bool isset(long c) const { return (bits[static_cast<std::size_t>(c) >> 6] >> (c & 63)) & 1; }
    // Calls f(cell) for points along the part of a -> b inside the box, at most a cell apart along
    // every axis, from a's end; stops when f returns true and returns true then.
    template <class F>
    bool walk(const double *a, const double *b, F &&f) const;
};

// What the judge of one chunk of the file, read on a thread of its own, leaves for the judge that takes
// the chunks in file order: what is already cut depends on every chunk before, so the chunk's rapids
// that miss the chunk's own cuts wait to be tried against those.
struct WarnChunk {
    enum : std::uint8_t { belowbit = 1, sweptbit = 2, beyondbit = 4 };
    struct Entry {
        std::uint64_t line;
        std::uint8_t found;     // the bits above
        std::uint32_t pending;  // the rapids of the block still to be tried, the next ones in `rapids`
    };
    std::vector<Entry> entries;           // the blocks with a finding or a rapid to try, in file order
    std::vector<double> rapids;           // six values a rapid: from X Y Z, to X Y Z
    long firstcell = -1;  // the cell the chunk's first cut starts in, left unmarked as if after a rapid
    int cuttingend = -1;  // whether the tool is in the cut after the chunk: -1 when no move said
    bool error = false;
    SweptGrid grid;       // the chunk's own cuts
    explicit WarnChunk(const Extents &box) : grid(box) {}
};

// The judge of the moves, both drawings alike: each move with the axes known at its two ends (bit k:
// axis k has a value there), the end of each block with its line number.
class WarnJudge {
public:
    explicit WarnJudge(const Run &run);
    // The judge of one chunk, into `out`: whether the tool is in the cut at the chunk's start is not
    // known, and what is cut before the chunk neither.
    WarnJudge(const Run &run, WarnChunk &out);
    // A straight move; `from` and `to` hold X Y Z, known where fromknown and toknown say.
    void line(Move kind, const float *from, const float *to, unsigned fromknown, unsigned toknown);
    // A cutting arc, every axis known where `known` says, in-plane ones always.
    void arc(const Arc &a, unsigned known);
    // The position changed without a move.
    void jump() { setcutting(false); }
    // The end of block `line`: its moves' findings counted against it.
    void block(std::uint64_t line);
    // Takes in the chunks' findings, each after the one before it in the file.
    void take(WarnChunk &c);
    Warnings finish();

private:
    float safez;
    Range limits[3];
    bool haslimits;
    SweptGrid own;
    SweptGrid &grid;
    WarnChunk *chunk = nullptr;
    bool cutting = false;  // the last move was a cutting move, the tool still in the cut
    bool entered = true;   // whether `cutting` is known: in a chunk, not before its first move
    bool below = false, swept = false, beyond = false;  // found in the block being read
    std::uint32_t pending = 0;                          // the block's rapids left to try
    Warnings w;
    bool outside(const float *p, unsigned known) const;
    void cutchord(const double *a, const double *b);
    void setcutting(bool c) { cutting = c, entered = true; }
    // A cut's start cell is left unmarked after a rapid; at a chunk's start that is not known yet.
    void markcut(const double *a, const double *b);
    void count(std::uint64_t line, bool b, bool s, bool o);
};

// The classic drawing's sink: a straight move a line, G00 lines rapids. An axis no line has given a
// value stands at -999, which is no place: an axis is known where it stands elsewhere.
struct ClassicWarnings {
    WarnJudge &judge;
    static unsigned knownat(const float *p) {
        return (p[0] != -999.0f ? 1u : 0) | (p[1] != -999.0f ? 2u : 0) | (p[2] != -999.0f ? 4u : 0);
    }
    void line(Move kind, const float *from, const float *to) { judge.line(kind, from, to, knownat(from), knownat(to)); }
    void arc(const Arc &) {}
    void jump(const float *) { judge.jump(); }
    void block(std::uint64_t line, std::string_view) { judge.block(line); }
};

// The machine drawing's sink: the control draws a move only from a known position, and an axis it does
// not move keeps what it was, so the axes the machine knows hold at both ends of every move it hands on.
struct MachineWarnings final : PathSink {
    WarnJudge &judge;
    const Machine &m;
    MachineWarnings(WarnJudge &j, const Machine &mm) : judge(j), m(mm) {}
    void line(Move kind, const float *from, const float *to) override { judge.line(kind, from, to, m.known, m.known); }
    void arc(const Arc &a) override { judge.arc(a, m.known | 1u << a.a | 1u << a.b); }
    void jump(const float *) override { judge.jump(); }
    void block(std::uint64_t line, std::string_view) { judge.block(line); }
};

// Reads run.f once, on several threads where the file is cut into chunks whose entry states the pass
// also has (else on this thread), with run.drawing, its settings (run.safez, run.limits) and the
// cutting moves' extents the scan left in run.box, and returns what the warnings found. A file that
// can't be read gives what was found up to there.
Warnings findwarnings(const Run &run);
