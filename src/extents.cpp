// Extents by the fit's rule, and the notice lines of the tallies.
#include "extents.h"

#include <cstdio>

void axisextent(const Range &cut, const Range &all, float &lo, float &hi, float none) {
    const Range &r = cut.set() ? cut : all;
    if (r.set()) lo = r.min, hi = r.max;
    else lo = hi = none;
}

std::string noticeline(const Tally &t, const char *what, const char *tail) {
    if (!t.n) return "";
    char s[200];
    std::snprintf(s, sizeof s, "backplot: %llu %s from line %llu%s\n", static_cast<unsigned long long>(t.n), what,
                  static_cast<unsigned long long>(t.first), tail);
    return s;
}
