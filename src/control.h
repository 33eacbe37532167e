// The control model of the machine drawing: the modal state of a Fanuc mill control and what one block
// does to it (motion, planes, absolute and incremental values, arcs, canned cycles, reference returns),
// handed on as moves.
#pragma once

#include <cstdint>
#include <string_view>

#include "block.h"
#include "extents.h"
#include "moves.h"
#include "reader.h"

// The moves of the control, through a virtual call: a block costs far more than the call here, and
// one compiled control serves every sink.
struct PathSink {
    virtual ~PathSink() = default;
    virtual void line(Move kind, const float *from, const float *to) = 0;
    virtual void arc(const Arc &a) = 0;
    // The position changed without a drawn move: a move from or to a position that is not known.
    virtual void jump(const float *to) = 0;
};

// The modal state of the control and what one block does to it.
struct Machine {
    float pos[3] = {0, 0, 0};  // X, Y, Z in program units; an axis the program never gives stands at 0
    unsigned known = 0;        // bit per axis (0 X, 1 Y, 2 Z): given an absolute value since the last
                               // reference return or machine-coordinate move
    int motion = 0;            // the motion code in force: 0 rapid, 1 linear, 2 clockwise, 3 counter-clockwise
    int plane = 17;            // the arc and cycle plane: 17 X-Y, 18 Z-X, 19 Y-Z
    bool absolute = true;      // G90 (true) or G91 (false)
    int cycle = 80;            // 80: no canned cycle; else the cycle code in force (73, 74, 76, 81 to 89)
    bool initialreturn = true; // G98 (true: back to the initial level) or G99 (to the R level)
    float cycr = 0;            // the cycle's R value as given, program units (a level, or in G91 a distance)
    float cycz = 0;            // the cycle's hole bottom as given on the plane's normal axis
    float cycq = 0;            // the peck depth, program units, kept positive
    float initial = 0;         // the normal axis's position when the cycle began: the initial level
    bool hasr = false, hasz = false;  // R and the hole bottom have been given since the cycle began
    float feed = 0;            // the last F given, as the value rule reads it (wholevalue gives the feed)
    bool feedpoint = true;     // that F was written with a decimal point
    long tool = 0;             // the last T given, a whole number
    std::uint64_t lineno = 0;  // the line number of the block being run, from 1
    Tally macros;              // blocks with macro words, not evaluated
    Tally badarcs;             // arcs whose radius does not fit, drawn as straight chords
    Tally bigrepeats;          // repeat counts over 9999, cut to 9999

    // One block; lineno is the block's line number.
    void run(const Block &b, PathSink &sink);
    // The next line of the program, as rdline hands it out (its line feed and padding after it):
    // counted, read into b, run, and its end handed on.
    template <class Sink>
    void runline(std::string_view line, Block &b, Sink &sink) {
        lineno++;
        readpadded(line.data(), line.size(), b);
        if (!b.empty) run(b, sink);
        sink.block(lineno, line);
    }
    // The notices of what the machine drawing could not show.
    std::string notices() const;

private:
    void go(PathSink &sink, Move kind, const float *to, unsigned touched, unsigned setknown, bool drawn = true);
    void arcmove(const Block &b, PathSink &sink, const float *to, unsigned given, unsigned setknown);
    void cyclemove(const Block &b, PathSink &sink, const float *to, unsigned given, unsigned setknown);
};
