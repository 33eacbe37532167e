// The machine drawing: blocks read as a Fanuc control reads them, its modal state, arcs and canned
// cycles, the scan that fits the view to the path so found, and the pass that draws it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ffxyz.h"
#include "view.h"

// The words of one block. Values follow the classic value rule (readvalue); `count` holds the
// whole-number reading of K and L, the repeat counts.
struct Block {
    std::uint32_t has = 0;          // bit k: the letter 'A' + k was given
    float value[26] = {};           // the letter's value as a coordinate
    long count[26] = {};            // the letter's value as a whole number, saturated
    static constexpr int maxg = 16;
    int g[maxg] = {};               // the G codes in the order written, at most maxg
    int ng = 0;
    bool macro = false;             // #, [ ], IF, WHILE, GOTO and the like: not evaluated
    bool empty = true;              // no word at all: a blank line, a comment, a % line
    bool given(char c) const { return (has >> (c - 'A')) & 1; }
    float v(char c) const { return value[c - 'A']; }
};

// Reads one line into b: upper-cases, skips comments in parentheses and after ';', passes over '%'
// lines, O and N numbers and a leading '/'. Values are read as the classic drawing reads them.
void readblock(std::string_view line, Block &b);
// The same on the n characters at s, followed by their line feed and linepad - 1 more readable bytes,
// as rdline hands lines out.
void readpadded(const char *s, std::size_t n, Block &b);

// One arc of the path, as the control cuts it: in the plane of axes a and b (n the normal one), about
// (ca, cb), from the unit direction (ux, uy) through sweep radians (negative: clockwise), the radius
// going linearly from r0 to r1 and the normal axis linearly from its start to its end.
struct Arc {
    int a = 0, b = 1, n = 2;
    double ca = 0, cb = 0, r0 = 0, r1 = 0, ux = 1, uy = 0, sweep = 0;
    float from[3] = {}, to[3] = {};
    // The point at fraction u of the way.
    void at(double u, double p[3]) const;
};

// What the path is drawn with: colours as in the classic drawing.
struct PathSink {
    virtual ~PathSink() = default;
    virtual void line(int colour, const float *from, const float *to) = 0;
    virtual void arc(const Arc &a) = 0;
    // The position changed without a drawn move: a move from or to a position that is not known.
    virtual void jump(const float *to) = 0;
};

// The modal state of the control and what one block does to it.
struct Machine {
    float pos[3] = {0, 0, 0};  // an axis the program never gives stands at 0
    unsigned known = 0;        // bit per axis: given an absolute value since the last reference return
    int motion = 0;            // 0 to 3
    int plane = 17;
    bool absolute = true;
    int cycle = 80;            // 80: none; else the canned cycle in force
    bool initialreturn = true; // G98 (true) or G99
    float cycr = 0, cycz = 0, cycq = 0, initial = 0;
    bool hasr = false, hasz = false;
    std::uint64_t lineno = 0;
    Tally macros, badarcs, bigrepeats;

    // One block; lineno is the block's line number.
    void run(const Block &b, PathSink &sink);
    // The next line of the program, as rdline hands it out (its line feed and padding after it):
    // counted, read into b and run.
    void runline(std::string_view line, Block &b, PathSink &sink) {
        lineno++;
        readpadded(line.data(), line.size(), b);
        if (!b.empty) run(b, sink);
    }

private:
    void go(PathSink &sink, int colour, const float *to, unsigned touched, unsigned setknown, bool drawn = true);
    void arcmove(const Block &b, PathSink &sink, const float *to, unsigned given, unsigned setknown);
    void cyclemove(const Block &b, PathSink &sink, const float *to, unsigned given, unsigned setknown);
};

// The angle of (x, y) from the x axis, in [-pi, pi], as atan2 gives it, signed zeros included, to within
// a few units of 1e-15 and in a fraction of its time: every arc needs one in the scan and one in the
// pass, and the library's took a third of the time of the scan's machine. Not for infinite arguments,
// which differences of float coordinates never give.
double angleof(double y, double x);

// The chords an arc is drawn with in the view in force: none strays more than a quarter pixel from it.
// The inner ends, k = 1 to n - 1, lie at the turn k * step from the start, (cs, sn) the cosine and sine
// of the step, the fraction k * du of the way along for the radius and the normal axis; the last chord
// ends at the arc's end point and may be shorter than the others.
struct Chords {
    int n = 1;
    double cs = 1, sn = 0, du = 1;
};
Chords chordsof(const Arc &a, const ViewState &vs);
// How far the view stretches a unit length, at most, in the plane of axes a and b: pixels a unit.
double planestretch(const ViewState &vs, int a, int b);
// chordsof for a plane of that stretch.
Chords chordsfor(const Arc &a, double stretch);
// The greatest number of chords of one arc.
constexpr int maxchords = 1024;

// On several threads the scan reads the file in stretches of chunkbytes / machinegroup bytes, and a
// chunk of the pass is machinegroup stretches: a stretch's blocks wait in memory for their turn.
extern int machinegroup;

struct ReadState;
// The scan for the fit: reads f once, leaves the extents of the path in xvmin ... zvmax and the
// notices of what the drawing cannot show in `notices`.
void machinescan();
// One pass of the machine drawing over the open file, as drawpass.
void machinepass(ReadState &rs, ViewState &vs, int &keypress);
