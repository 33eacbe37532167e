// The control model of the machine drawing: the modal state of a Fanuc mill control and what one block
// does to it (motion, planes, absolute and incremental values, arcs, canned cycles, reference returns),
// handed on as moves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "block.h"
#include "cutcomp.h"
#include "extents.h"
#include "lathestate.h"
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
    // The programmed contour of a block cut with cutter compensation, whose tool path comes through
    // line() and arc(): drawn in a colour of its own where pixels are drawn, nothing to the others.
    virtual void contourline(const float *, const float *) {}
    virtual void contourarc(const Arc &) {}
};

// What the control is set to before the program runs: the offsets a machinist keeps in the control
// (an offsets file gives them) and how it reads values without a decimal point. A program's G10 blocks
// change the control's copy.
struct ControlSetup {
    static constexpr int works = 1 + 6 + 48;   // the external offset, G54 to G59, G54.1 P1 to P48
    static constexpr int tools = 100;          // H and D numbers 0 to 99
    double work[works][3] = {};                // X Y Z of each work offset, in machine coordinates
    double length[tools][2] = {};              // tool length offsets by H: geometry and wear
    double radius[tools][2] = {};              // cutter radius offsets by D: geometry and wear
    bool radiusset[tools] = {};                // the radius of D was given: without, compensation is not drawn
    // The lathe's imaginary tool tip direction of each offset, 1 to 8 (0 and 9: the nose centre is
    // programmed); the compensated path is then drawn as the path of that tip.
    unsigned char tip[tools] = {};
    double reference[2][3] = {};               // the first and second reference points, machine coordinates
    // The offsets and reference points were given: a move in machine coordinates or to a reference point
    // ends at a known place in the drawing's coordinates.
    bool known = false;
    // The control reads values without a decimal point as whole units (X10 is 10 mm), not thousandths.
    bool wholeinput = false;
    // The program is read as a lathe control reads it (lathe.h): X diameters, U W, the turning cycles.
    bool lathe = false;
    // The moves after which a drawing stops: calls, repeats and jumps may run a block of many moves (a
    // drilling cycle's thousands of holes and pecks) over and over, and such blocks alone, in file
    // order, may take days to draw.
    std::uint64_t movebound = UINT64_MAX;
};

// What the machine drawing could not show exactly, counted by line as the blocks run.
struct MachineNotes {
    Tally macros;              // blocks with macro words, not evaluated
    Tally badarcs;             // arcs whose radius does not fit, drawn as straight chords
    Tally bigrepeats;          // repeat counts over 9999, cut to 9999
    Tally mixedpoints;         // values without a decimal point on axes that also have values with one
    Tally nooffset;            // offset numbers out of range (G10 P, G54.1 P, H, D)
    Tally noradius;            // compensation asked for with a D whose radius is not known
    Tally outofplane;          // arcs that a rotation turns out of their plane, drawn as chords
    Tally overrun;             // the drawing stopped at the bound of its moves, before this block
    // The G codes that change the path and that the drawing does not follow, by code, in the order met.
    static constexpr int maxskipped = 12;
    struct Skipped {
        int code = 0, sub = 0;
        Tally t;
    };
    Skipped skipped[maxskipped];
    int nskipped = 0;
    Tally otherskipped;        // beyond maxskipped distinct codes
    void skip(int code, int sub, std::uint64_t line);
    // Takes in the notes of a stretch whose line numbers count from `base` + 1, as if its blocks had
    // been run after these.
    void join(const MachineNotes &o, std::uint64_t base);
};

// The modal state of the control and what one block does to it.
struct Machine {
    // A machine without offsets shares one untouched setup with every other: the states a drawing
    // keeps by the hundred start so, and copy it only when the program changes it.
    Machine() : shared(defaultsetup()) {}
    explicit Machine(const ControlSetup &s) : shared(std::make_shared<ControlSetup>(s)), movelimit(s.movebound) {}

    double pos[3] = {0, 0, 0};  // X, Y, Z of the tool in the drawing's coordinates; an axis the program
                                // never gives stands at 0
    float fpos[3] = {0, 0, 0};  // pos as the view takes it
    double prog[3] = {0, 0, 0}; // the same point in the program's own coordinates, before the offsets and
                                // transforms: what an incremental value adds to
    unsigned known = 0;        // bit per axis (0 X, 1 Y, 2 Z): given an absolute value since the last
                               // reference return or machine-coordinate move
    unsigned lost = 0;         // bit per axis: a move in machine coordinates or to a reference point left
                               // it where the drawing's coordinates do not say; no move is drawn until
                               // the program gives it again
    int motion = 0;            // the motion code in force: 0 rapid, 1 linear, 2 clockwise, 3 counter-clockwise
    int plane = 17;            // the arc and cycle plane: 17 X-Y, 18 Z-X, 19 Y-Z
    bool absolute = true;      // G90 (true) or G91 (false)
    int cycle = 80;            // 80: no canned cycle; else the cycle code in force (73, 74, 76, 81 to 89)
    bool initialreturn = true; // G98 (true: back to the initial level) or G99 (to the R level)
    double cycr = 0;           // the cycle's R value as given, program units (a level, or in G91 a distance)
    double cycz = 0;           // the cycle's hole bottom as given on the plane's normal axis
    double cycq = 0;           // the peck depth, program units, kept positive
    double initial = 0;        // the normal axis's position when the cycle began: the initial level
    bool hasr = false, hasz = false;  // R and the hole bottom have been given since the cycle began
    float feed = 0;            // the last F given, as the value rule reads it (wholevalue gives the feed)
    bool feedpoint = true;     // that F was written with a decimal point
    long tool = 0;             // the last T given, a whole number
    std::uint64_t lineno = 0;  // the line number of the block being run, from 1
    std::uint64_t moves = 0;   // the moves made so far

    // Coordinate systems: a point of the program is at work[wcs] + ext + local + shift + T(point) in
    // machine coordinates, T the transforms below; the drawing shows it less `frame`.
    // The offsets as the program has left them (G10 changes them), shared by the copies of a machine
    // until one changes them: the scan keeps a machine at the start of every chunk of the file.
    std::shared_ptr<ControlSetup> shared;
    std::uint64_t movelimit = UINT64_MAX;  // the setup's bound of moves
    bool overran = false;  // the moves reached it: no block runs any more
    const ControlSetup &setup() const { return *shared; }
    int wcs = 1;               // the work offset in force: 1 to 6 G54 to G59, 7 to 54 G54.1 P1 to P48
    double local[3] = {};      // the G52 local shift
    double shift[3] = {};      // the G92 shift
    double frame[3] = {};      // the machine coordinates of the drawing's origin: the first work offset in force
    double org[3] = {};        // where the program's origin is drawn, besides the transforms, the tool tip in Z
    bool shifted = false;      // org is not all zero
    bool framed = false;       // frame is fixed: the first move has been made
    // Transforms in the program's coordinates, mirror and scaling first, then rotation: a point p is
    // drawn at lin * p + off. Identity (the common case) is never multiplied out.
    bool transformed = false;
    double lin[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double off[3] = {};
    bool mirrored[3] = {};     // G51.1: the axis is mirrored about mirrorat
    double mirrorat[3] = {};
    bool scaling = false;      // G51: scale by scale[] about scaleat[]
    double scale[3] = {1, 1, 1}, scaleat[3] = {};
    bool rotating = false;     // G68: rotate by angle degrees about rotateat in rotateplane
    double angle = 0, rotateat[3] = {};
    int rotateplane = 17;
    // Polar input (G16): in the plane's two axes, the first value a radius, the second an angle in degrees.
    bool polar = false;
    double polarr = 0, polara = 0;  // the last radius and angle
    double polarc[2] = {};     // the centre, in the plane's two axes: the origin, or where a G91 radius began
    // Tool length: the drawing shows the tip, taking each H value as the length of the tool it is given
    // with. In G43 the tip is at the programmed Z, in G44 two lengths below, after G49 one length below.
    int lengthmode = 49;
    double lengthh = 0;        // the H value of the G43 or G44 in force
    double toollength = 0;     // the length of the tool in the spindle: the last H value applied
    // Cutter radius compensation: G41 or G42 with the radius of D, 40 off; the engine holds the
    // blocks it reads ahead.
    int comp = 40;
    long compd = 0;
    CutterComp cutter;
    bool uncompensated = false;  // a canned cycle's moves, a reference return's: not compensated
    bool detour = false;       // moves were made around the compensation: its next starts afresh
    // Units: the first G20 or G21 is the drawing's unit; values after a change are converted to it.
    int units = 0;             // 20 inch, 21 mm, 0 not said
    double unitscale = 1;
    // Values without a decimal point on the axes: bit per axis X Y Z for values with one and without one
    // (zero aside), for the notice that the program may be written for whole-unit input.
    unsigned withpoint = 0;

    LatheState lathe;          // the lathe dialect's own state, when setup().lathe
    bool millstep = false;     // the lathe hands a block to the mill's handling: run it as the mill does

    MachineNotes notes;        // what could not be shown (the compensation keeps its own alarms)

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
    // Clears what has been counted for the notices, and takes in another machine's count of a stretch
    // whose line numbers count from `base` + 1.
    void clearnotes();
    void joinnotes(const Machine &o, std::uint64_t base);
    // Whether every block from here on does the same with this machine as with `o`: every part of the
    // modal state but the line number and the counts for the notices is the same.
    bool sameflow(const Machine &o) const;

private:
    friend struct LatheRun;
    void go(PathSink &sink, Move kind, const double *to, unsigned touched, unsigned setknown, bool drawn = true);
    // The tool to program point `to`, drawn at `at`: the axes of setknown become known, and the move
    // (a straight one of `kind`, or `arc` with its ends filled in) is drawn when `draw`, else jumped.
    void arrive(PathSink &sink, Move kind, const double *to, const double *at, unsigned setknown, bool draw, Arc *arc);
    // A drawn move from `from` to pos (a line, or arc when not null), through the compensation when it is on.
    void drawn(PathSink &sink, Move kind, const float *from, const double *dfrom, const Arc *arc);
    // The compensation's moves held back, put out: where it cannot read ahead.
    void flushcomp(PathSink &sink);
    void arcmove(const Block &b, PathSink &sink, const double *to, unsigned given, unsigned setknown);
    void cyclemove(const Block &b, PathSink &sink, const double *to, unsigned given, unsigned setknown);
    // The value of letter c as the control reads it: units converted, whole units when set.
    // An increment is taken as the decimal it was written as, not the float nearest to it.
    double length(const Block &b, char c, bool increment = false) {
        if (!increment && unitscale == 1 && !shared->wholeinput) [[likely]]
            return b.v(c);
        return convert(b, c, increment);
    }
    double convert(const Block &b, char c, bool increment);
    // The drawing's point of a program point.
    void place(const double *p, double *out) const {
        if (!transformed && !shifted) [[likely]] {
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
            return;
        }
        transform(p, out);
    }
    void transform(const double *p, double *out) const;
    // The program point of a drawing's point.
    void unplace(const double *d, double *out) const;
    // What the program's origin is in the drawing, per axis, besides the transforms; org made anew.
    double origin(int k) const;
    double tipz() const;
    void reorigin();
    void retransform();
    void setframe();
    void offsetdata(const Block &b);
    // The rare requests of a block (tool length, dwell, G92, G53, G28 and G30...): true when the block
    // is done with.
    bool special(const Block &b, PathSink &sink, unsigned act, unsigned given, unsigned setknown, const double *to, int refnumber);
    void setjump(unsigned axes);
    // The tool stays where it is while the program's coordinates change under it.
    void rebase();
    ControlSetup &ownsetup();
    static const std::shared_ptr<ControlSetup> &defaultsetup();
};

// The vector (X Y Z, X a radius) from a lathe tool's nose centre to its imaginary tip of direction
// `tip` (1 to 8; 0 and 9 none) for a nose radius r, as the tip numbers lie on the Z-X plane seen with
// X up and Z to the right.
void tipvector(int tip, double r, double *v);

// The lathe dialect (lathe.h), which the control hands every block to when setup().lathe.
void runlathe(Machine &m, const Block &b, PathSink &sink);
std::string lathenotices(const Machine &m);
