// The statistics of a part program, found only when asked for: the number of blocks, the path lengths
// in feed and in rapid, the extents of the cutting moves and of all moves, the tools named and the time
// the program takes at its feeds, the rapid rate and its dwells. A reading of its own of the whole file
// on one thread, with the drawing in force: what that drawing shows is what is counted. It keeps no
// path, only sums and ranges, so it stays small on a file of any size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extents.h"
#include "run.h"

struct Stats {
    std::string f;                   // the file read
    Drawing drawing = Drawing::classic;
    std::string error;               // why the file could not be read ("Can't open file ..."); empty: read
    std::uint64_t lines = 0;         // lines read
    std::uint64_t blocks = 0;        // lines with at least one word: no blank, comment or % line
    double feedlength = 0;           // cutting moves, arcs included, program units
    double rapidlength = 0;          // rapid moves, program units
    double untimedlength = 0;        // of feedlength, what was cut with no feed rate known (F0, no F,
                                     // or a feed per revolution without a spindle speed)
    double rapidrate = 0;            // program units a minute
    // Seconds: cutting at the feeds, rapids at rapidrate, and the dwells (G04 in either drawing, the
    // dwell at the bottom of each hole of G82, G88 and G89 in the machine drawing, which drills them).
    double feedtime = 0, rapidtime = 0, dwelltime = 0;
    Range cut[3], all[3];            // X Y Z of the cutting moves, and of all moves
    static constexpr std::size_t maxtools = 1000;
    std::vector<double> tools;       // the tools named by T words, each once, in the order first named
    bool moretools = false;          // more than maxtools were named; the rest are not listed

    double time() const { return feedtime + rapidtime + dwelltime; }
};

// Reads run.f with run.drawing in force; rapids take run.rapid units a minute.
Stats gatherstats(const Run &run);

// The statistics as a JSON object, with a line feed after it.
std::string statsjson(const Stats &s);
// The extents, lengths and time on one line of at most 79 characters, without a line feed.
std::string statsline(const Stats &s);

