// The extent scan: one read of the part program before graphics, for the box of the cutting moves.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "reader.h"
#include "words.h"

// Lowest and highest value of one axis, and whether there has been any.
struct Range {
    // Starting from the infinities, the first value replaces both bounds: until then min > max.
    float min = std::numeric_limits<float>::infinity(), max = -std::numeric_limits<float>::infinity();
    void add(float v) {
        if (!(v - v == 0)) return;  // an overflowing value gives no extent
        min = v < min ? v : min;
        max = v > max ? v : max;
    }
    bool set() const { return min <= max; }
};

// How many lines showed one kind of thing and the first of them; a line counts once.
struct Tally {
    std::uint64_t n = 0, first = 0, last = 0;
    void add(std::uint64_t line) {
        if (line == last) return;
        last = line;
        if (n++ == 0) first = line;
    }
};
// "backplot: <n> <what> from line <first><tail>" and a line feed, or nothing when there were none.
std::string noticeline(const Tally &t, const char *what, const char *tail = "");
// The notices of the last scan: a line for each kind of thing the drawing in force cannot show exactly.
extern std::string notices;

struct ScanState {
    LineReader in;
    int rcode = 0;  // 0 rapid, 1 cutting
    float xx = -999.0f, yy = -999.0f, zz = -999.0f;
    // The axes given a value since the last line in cutting mode (bit 0 X, 1 Y, 2 Z): their positions
    // are not in the cutting ranges yet. An axis no line has given is in none.
    unsigned fresh = 0;
    Range xcut, ycut, zcut;  // positions at the end of lines in cutting mode
    Range xall, yall, zall;  // the values given on lines that end in rapid mode: for axes without cutting ones
    std::uint64_t lines = 0;  // the lines the scan has finished
    bool arcmode = false;     // the motion mode is G02 or G03
    Tally arcs, incremental, cycles;  // what the classic drawing shows otherwise than the control moves
};

// The G codes that set no motion mode, off the hot path: the notices count the ones the drawing
// does not follow.
[[gnu::cold, gnu::noinline]] void scanotherg(ScanState &ss, char c0, char c1);

// A G word of the scan sets the motion mode.
struct ScanG {
    ScanState &ss;
    void operator()(char c0, char c1) const {
        switch (gmotion(c0, c1)) {
        case grapid:
        case grefpoint: ss.rcode = 0, ss.arcmode = false; break;
        case glinear: ss.rcode = 1, ss.arcmode = false; break;
        case gcw:
        case gccw: ss.rcode = 1, ss.arcmode = true; break;
        case gnone: scanotherg(ss, c0, c1); break;
        }
    }
};

// Parses one line, for tests and tools (the scan itself walks whole blocks): G words set rcode,
// coordinate words the current position; a line that leaves the mode at cutting counts its end position.
void scanwords(ScanState &ss, std::string_view line);
// The extent of one axis by the fit's rule: the range of its cutting positions; without any, the range of
// all its positions; without those, flat at `none`.
void axisextent(const Range &cut, const Range &all, float &lo, float &hi, float none);
// The extents the scan found: the cutting box of each axis; an axis without cutting positions takes the
// range of all its values, and an axis the file never gives is flat at -999, where the drawing keeps it.
void scanextents(const ScanState &ss, float &xmin, float &xmax, float &ymin, float &ymax, float &zmin,
                 float &zmax);

// Walks the rest of ss.in as the scan does, every line counted; for a scan of part of a file.
void scanrest(ScanState &ss);

// The extent scan: reads f once and leaves the extents in xvmin ... zvmax. Ends the program when f
// can't be opened or read.
void ffxyz();
