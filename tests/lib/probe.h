// The drawing parser with the colour handed back instead of set on the screen, for tests, fuzzers and
// benchmarks that read lines without graphics.
#pragma once

#include <string_view>

#include "torvi.h"

// The colour the line's G words leave, or `colour` unchanged; the coordinates and ptline as pwords sets them.
inline int pwordscolour(ReadState &rs, std::string_view line, int colour) {
    walkwords(line, rs.xx, rs.yy, rs.zz, [&](char c0, char c1) {
        rs.ptline = 1;
        colour = colourof(gmotion(c0, c1), colour);
    });
    return colour;
}
