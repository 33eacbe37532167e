// What a scan counts: the range of each axis, the box the fit is made to, and the tallies of what a
// drawing cannot show exactly, with the notice lines made of them.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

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
    // Takes in the values of b, as if they had been added after these.
    void join(const Range &b) {
        // Strictly lower and higher only, as add: of equal values (0 and -0) the first one stays.
        if (b.min < min) min = b.min;
        if (b.max > max) max = b.max;
    }
};

// The box the view is fitted to, in program units. An axis without data keeps minimum 999 and
// maximum -999 until a scan sets it.
struct Extents {
    float xvmin = 999.0f, xvmax = -999.0f;
    float yvmin = 999.0f, yvmax = -999.0f;
    float zvmin = 999.0f, zvmax = -999.0f;
};

// The extent of one axis by the fit's rule: the range of its cutting positions; without any, the range of
// all its positions; without those, flat at `none`.
void axisextent(const Range &cut, const Range &all, float &lo, float &hi, float none);

// How many lines showed one kind of thing and the first of them; a line counts once.
struct Tally {
    std::uint64_t n = 0, first = 0, last = 0;
    void add(std::uint64_t line) {
        if (line == last) return;
        last = line;
        if (n++ == 0) first = line;
    }
    // Takes in the tally of a stretch whose line numbers count from `base` + 1.
    void join(const Tally &t, std::uint64_t base) {
        if (!t.n) return;
        if (!n) first = base + t.first;
        n += t.n;
        last = base + t.last;
    }
};
// "backplot: <n> <what> from line <first><tail>" and a line feed, or nothing when there were none.
std::string noticeline(const Tally &t, const char *what, const char *tail = "");
