#include "ffxyz.h"

#include <cstdio>

#include "parallel.h"
#include "torvi.h"

std::string notices;

namespace {

[[gnu::always_inline]] inline void count(ScanState &ss, unsigned written) {
    ss.fresh |= written;
    if (ss.rcode == 1) {
        // A line in cutting mode adds the position it ends at; what a range already holds needs no adding.
        if (!ss.fresh) return;
        if (ss.fresh & 1) ss.xcut.add(ss.xx);
        if (ss.fresh & 2) ss.ycut.add(ss.yy);
        if (ss.fresh & 4) ss.zcut.add(ss.zz);
        ss.fresh = 0;
        if (ss.arcmode) ss.arcs.add(ss.lines + 1);
        return;
    }
    // A value that is written counts as set, whatever it is; -999 is an ordinary coordinate here. Only
    // lines that end in rapid mode add to the ranges of all values: a value given on a line in cutting
    // mode is in its axis's cutting range (or is no number, which no range takes), and the range of all
    // values stands in for an axis only when that range is empty.
    if (written & 1) ss.xall.add(ss.xx);
    if (written & 2) ss.yall.add(ss.yy);
    if (written & 4) ss.zall.add(ss.zz);
}

}  // namespace

void scanotherg(ScanState &ss, char c0, char c1) {
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return;
    const int g = (c0 - '0') * 10 + (c1 - '0');
    if (g == 91) ss.incremental.add(ss.lines + 1);
    else if (g == 73 || g == 74 || g == 76 || (g >= 81 && g <= 89)) ss.cycles.add(ss.lines + 1);
}

std::string noticeline(const Tally &t, const char *what, const char *tail) {
    if (!t.n) return "";
    char s[200];
    std::snprintf(s, sizeof s, "backplot: %llu %s from line %llu%s\n", static_cast<unsigned long long>(t.n), what,
                  static_cast<unsigned long long>(t.first), tail);
    return s;
}

void scanwords(ScanState &ss, std::string_view line) { count(ss, walkwords(line, ss.xx, ss.yy, ss.zz, ScanG{ss})); }

void axisextent(const Range &cut, const Range &all, float &lo, float &hi, float none) {
    const Range &r = cut.set() ? cut : all;
    if (r.set()) lo = r.min, hi = r.max;
    else lo = hi = none;
}

void scanextents(const ScanState &ss, float &xmin, float &xmax, float &ymin, float &ymax, float &zmin,
                 float &zmax) {
    axisextent(ss.xcut, ss.xall, xmin, xmax, -999.0f);
    axisextent(ss.ycut, ss.yall, ymin, ymax, -999.0f);
    axisextent(ss.zcut, ss.zall, zmin, zmax, -999.0f);
}

void scanrest(ScanState &ss) {
    walkfile(ss.in, ss.xx, ss.yy, ss.zz, ScanG{ss}, [&](unsigned written) {
        count(ss, written);
        ++ss.lines;
        return true;
    });
}

void ffxyz() {
    ScanState ss;
    if (!ss.in.open(f)) fail("Can't open file %s\n", f.c_str());
    cprintf("Processing.....\n");
    const std::uint64_t total = ss.in.ff.size();
    if (threadsfor(total) > 1) {
        ss.in.close();
        if (!scanparallel(f, ss, threadsfor(total))) fail("Can't read file %s\n", f.c_str());
        progress(total, total);
    } else {
        std::uint64_t &lines = ss.lines;
        walkfile(ss.in, ss.xx, ss.yy, ss.zz, ScanG{ss}, [&](unsigned written) {
            count(ss, written);
            if (++lines % 65536 == 0 && total > 0) {
                std::uint64_t done = ss.in.ff.consumed();
                progress(done < total ? done : total - 1, total);
            }
            return true;
        });
        progress(total, total);
        if (ss.in.ff.error()) fail("Can't read file %s\n", f.c_str());
        ss.in.close();
    }
    scanextents(ss, xvmin, xvmax, yvmin, yvmax, zvmin, zvmax);
    const char *use = "; use --machine to draw them";
    notices = noticeline(ss.arcs, "arcs drawn as chords", use) +
              noticeline(ss.incremental, "G91 blocks drawn as absolute", use) +
              noticeline(ss.cycles, "canned cycle blocks drawn as single moves", use);
}
