// The extent scan: one read of the part program before graphics, for the box of the cutting moves.
#pragma once

#include <limits>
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

struct ScanState {
    LineReader in;
    int rcode = 0;  // 0 rapid, 1 cutting
    float xx = -999.0f, yy = -999.0f, zz = -999.0f;
    // The axes given a value since the last line in cutting mode (bit 0 X, 1 Y, 2 Z): their positions
    // are not in the cutting ranges yet. An axis no line has given is in none.
    unsigned fresh = 0;
    Range xcut, ycut, zcut;  // positions at the end of lines in cutting mode
    Range xall, yall, zall;  // every value the file gives, rapid moves included
};

// A G word of the scan sets the motion mode.
struct ScanG {
    ScanState &ss;
    void operator()(char c0, char c1) const {
        switch (gmotion(c0, c1)) {
        case grapid:
        case grefpoint: ss.rcode = 0; break;
        case glinear:
        case gcw:
        case gccw: ss.rcode = 1; break;
        case gnone: break;
        }
    }
};

// Parses one line, for tests and tools (the scan itself walks whole blocks): G words set rcode,
// coordinate words the current position; a line that leaves the mode at cutting counts its end position.
void scanwords(ScanState &ss, std::string_view line);
// The extents the scan found: the cutting box of each axis; an axis without cutting positions takes the
// range of all its values, and an axis the file never gives is flat at -999, where the drawing keeps it.
void scanextents(const ScanState &ss, float &xmin, float &xmax, float &ymin, float &ymax, float &zmin,
                 float &zmax);

// Walks the rest of ss.in as the scan does, every line counted; for a scan of part of a file.
void scanrest(ScanState &ss);

// The extent scan: reads f once and leaves the extents in xvmin ... zvmax. Ends the program when f
// can't be opened or read.
void ffxyz();
