// The drawing parser with the colour handed back instead of set on the screen, for tests, fuzzers and
// benchmarks that read lines without graphics.
#pragma once

#include <string_view>

#include "classic.h"

// The colour the line's G words leave, or `colour` unchanged; the coordinates and ptline as pwords sets them.
inline int pwordscolour(ClassicState &rs, std::string_view line, int colour) {
    walkwords(line, rs.pos[0], rs.pos[1], rs.pos[2], [&](char c0, char c1) {
        rs.ptline = true;
        const ClassicG e = classicg(gmotion(c0, c1));
        if (e.kinded) colour = colourof(e.kind);
    });
    return colour;
}
