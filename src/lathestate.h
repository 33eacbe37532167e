// The lathe dialect's state inside the control model: the modal cutting cycle, the multiple repetitive
// cycles' values and the contours a stock removal cycle reads. Kept apart from the dialect (lathe.h) so
// that the control's state can hold it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extents.h"

// One block of a cycle's contour, kept small: its motion code and the words a contour block uses.
struct ContourBlock {
    static constexpr const char *letters = "XZUWIKR";
    int motion = -1;          // the motion code given in the block (0 to 3), -1 none
    int comp = -1;            // the tool nose radius compensation given in it (40, 41, 42), -1 none
    unsigned has = 0;         // bit per letter of `letters`
    unsigned pointed = 0;     // the same letters written with a point
    float v[7] = {};
    std::uint64_t line = 0;
};

// A contour read for a cycle, by its first and last sequence numbers.
struct Contour {
    long p = -1, q = -1;
    std::vector<ContourBlock> blocks;
};

// Where a cycle finds its contour blocks when they do not follow it: the text of the program being
// run, by sequence number, as a control finds N P anywhere in its program. The run of programs offers
// it; without one, such a contour is a notice.
struct ContourSource {
    virtual ~ContourSource() = default;
    // Opens the program's text at its block N p, for the block being run at `line`; false when the
    // program has none. `line` becomes the line N p counts as.
    virtual bool open(long p, std::uint64_t &line) = 0;
    // The next line from there (the first: N p's own), as the line reader hands it out: valid until
    // the next call; false at the end of the text. Each line read counts one on from `line`, except in
    // a program in a file of its own, whose lines all count as its call's.
    virtual bool next(std::string_view &text, std::uint64_t &line) = 0;
};
// The source the lathe searches on this thread: the run of programs drawing on it, while it does.
// Per thread, so that the copies of a machine that other threads run (chunks of a drawing, a scan's
// guesses) never reach another thread's reader.
ContourSource *&contoursource();

struct LatheState {
    // A contour holds at most this many blocks and the last `kept` contours (of distinct P and Q) are
    // kept for G70, shared by the copies of a machine (a drawing keeps one at every chunk start): at
    // most (kept + 1) * maxblocks * 48 bytes, and a copy adds nothing but the contour being read.
    static constexpr std::size_t maxblocks = 256;
    static constexpr int kept = 4;
    bool started = false;     // the first block has set the Z-X plane
    int cycle = 0;            // the modal cutting cycle in force: 90, 92, 94, or 0
    double cyclex = 0, cyclez = 0, cycler = 0;  // its end point (radius, Z) and taper, program units
    // The multiple repetitive cycles' first-block values, in program units (radius values on X).
    double depth = 1, retract = 1;              // G71 U / G72 W, R
    double reliefx = 0, reliefz = 0;            // G73 U W
    long divisions = 1;                         // G73 R
    double peckretract = 0;                     // G74 / G75 R
    long threadfinish = 1, threadangle = 60;    // G76 P: finishing passes and tool angle
    double threadmin = 0, threadallow = 0;      // G76 Q, R
    // A stock removal cycle waiting for its contour.
    int waiting = 0;          // 71, 72, 73 or 0
    bool reading = false;     // its first block (N P) has come
    double allowx = 0, allowz = 0;  // its U W finishing allowances (X radius)
    double at[3] = {};        // where the tool stood at the cycle block
    Contour contour;          // the contour being read
    std::shared_ptr<const Contour> contours[kept];  // the last contours read, for G70; never changed
    int nextkept = 0;

    Tally nocontour;          // cycles whose contour blocks do not follow them, with no program text to search
    Tally unfound;            // cycles whose contour blocks are nowhere in the program (or N Q never comes)
    Tally longcontour;        // contours over maxblocks blocks
    Tally notype1;            // stock removal contours that are not monotonic (type II), drawn as type I
    Tally oneblock76;         // G76 blocks of neither form (an infeed P outside 1 to 4), not drawn
    Tally toomany;            // cycles of over a million moves (a peck or depth far too small), not drawn
};
