// The warnings: moves a machinist wants to see before the program runs. A rapid move below the safe
// height, a rapid move through the volume the cutting moves have already swept, any move beyond the
// travel limits. Found by a reading of the whole file of its own, in file order, as what is already
// swept depends on the order of the moves.
#pragma once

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
    // The length of a cell along axis k.
    double cell(int k) const { return size[k]; }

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

// The judge of the moves, both drawings alike: each move with the axes known at its two ends (bit k:
// axis k has a value there), the end of each block with its line number.
class WarnJudge {
public:
    explicit WarnJudge(const Run &run);
    // A straight move; `from` and `to` hold X Y Z, known where fromknown and toknown say.
    void line(Move kind, const float *from, const float *to, unsigned fromknown, unsigned toknown);
    // A cutting arc, every axis known where `known` says, in-plane ones always.
    void arc(const Arc &a, unsigned known);
    // The position changed without a move.
    void jump() { cutting = false; }
    // The end of block `line`: its moves' findings counted against it.
    void block(std::uint64_t line);
    Warnings finish();

private:
    float safez;
    Range limits[3];
    bool haslimits;
    SweptGrid grid;
    bool cutting = false;  // the last move was a cutting move, the tool still in the cut
    bool below = false, swept = false, beyond = false;  // found in the block being read
    Warnings w;
    bool outside(const float *p, unsigned known) const;
    void cutchord(const double *a, const double *b);
};

// The classic drawing's sink: a straight move a line, G00 lines rapids. An axis no line has given a
// value stands at -999 and is known from the first move that takes it elsewhere.
struct ClassicWarnings {
    WarnJudge &judge;
    unsigned known = 0;
    void line(Move kind, const float *from, const float *to) {
        const unsigned was = known;
        for (int k = 0; k < 3; k++)
            if (to[k] != -999.0f) known |= 1u << k;
        judge.line(kind, from, to, was, known);
    }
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

// Reads run.f once, on this thread, with run.drawing, its settings (run.safez, run.limits) and the
// cutting moves' extents the scan left in run.box, and returns what the warnings found. A file that
// can't be read gives what was found up to there.
Warnings findwarnings(const Run &run);
