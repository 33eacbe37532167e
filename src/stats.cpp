// The statistics: a sink that sums the moves of each block, and at the block's end reads the words
// that time it (F, S, T, G94, G95, G04) with the control's block reader, for either drawing: the
// classic word walker reads only G, X, Y and Z.
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "block.h"
#include "classic.h"
#include "control.h"
#include "programs.h"
#include "reader.h"
#include "sinks.h"
#include "words.h"

namespace {

double distance(const float *p, const float *q) {
    const double dx = static_cast<double>(q[0]) - p[0], dy = static_cast<double>(q[1]) - p[1],
                 dz = static_cast<double>(q[2]) - p[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct StatsSink final : PathSink {
    Stats &st;
    const bool classic;
    // The classic drawing's: whether it has drawn its first move, the axes given a value so far, and the
    // move of the line being read.
    bool drawn = false;
    unsigned known = 0;
    bool pending = false;
    Move pendkind = Move::feed;
    float pendfrom[3] = {}, pendto[3] = {};
    double feed = 0, rapid = 0;  // the lengths of the block's moves so far
    // The modal words of the time estimate.
    double f = 0, s = 0;
    int feedmode = 94;  // G94: F a minute; G95: F a revolution; G93: F the blocks a minute (inverse time)
    // The machine drawing's control, and what its dwell cycles (G82, G88, G89) need: the bottom dwell
    // in force, and the feeds of the block, one or two a hole.
    const Machine *control = nullptr;
    double cycledwell = 0;
    int feeds = 0;
    Block b;
    std::vector<char> copy;
    Machine none;
    MachineExtents arcs{none};  // the arcs' extremes, which are cutting positions

    StatsSink(Stats &stats, const Machine *m) : st(stats), classic(!m), control(m) {}
    static void add(Range *r, const float *p) {
        for (int k = 0; k < 3; k++) r[k].add(p[k]);
    }
    void line(Move kind, const float *from, const float *to) override {
        if (classic) {
            // Which axes the line gives is known at its end; the move waits for it.
            pending = true, pendkind = kind;
            for (int k = 0; k < 3; k++) pendfrom[k] = from[k], pendto[k] = to[k];
            return;
        }
        if (kind != Move::rapid) feeds++;
        move(kind, from, to, 7, 7);
    }
    // A move whose ends are known on the axes `fromknown` and `toknown`: only known positions go into
    // the extents, and a move from a position not known has no length.
    void move(Move kind, const float *from, const float *to, unsigned fromknown, unsigned toknown) {
        const bool cutting = kind != Move::rapid;
        for (int k = 0; k < 3; k++) {
            if ((toknown >> k) & 1) st.all[k].add(to[k]);
            if (((toknown >> k) & 1) && cutting) st.cut[k].add(to[k]);
            if ((fromknown >> k) & 1) st.all[k].add(from[k]);
            if (((fromknown >> k) & 1) && cutting) st.cut[k].add(from[k]);
        }
        if ((toknown & ~fromknown) != 0) return;
        const double d = distance(from, to);
        if (!std::isfinite(d)) return;  // an overflowing value: no length to add
        (cutting ? feed : rapid) += d;
    }
    // The classic drawing's move of the line just read. Its first move runs from the graphics position,
    // a corner of the screen, not from a point of the program; an axis no line has given yet stands at
    // -999 there, which is no position of the program either: a move from it has an end but no length.
    void classicmove(unsigned written) {
        const unsigned before = known;
        known |= written;
        if (!pending) return;
        pending = false;
        move(pendkind, pendfrom, pendto, drawn ? before : 0u, known);
        drawn = true;
    }
    void arc(const Arc &a) override {
        arcs.arc(a);
        add(st.all, a.from), add(st.all, a.to);
        // The radius goes linearly from r0 to r1 over the sweep, the normal axis linearly too: the length
        // in the plane is the mean radius times the sweep, to within the square of their small difference.
        const double plane = std::fabs(a.sweep) * (a.r0 + a.r1) / 2;
        const double dn = static_cast<double>(a.to[a.n]) - a.from[a.n];
        const double d = std::sqrt(plane * plane + dn * dn);
        if (std::isfinite(d)) feed += d;
    }
    void jump(const float *) override {}
    void block(std::uint64_t line, std::string_view text) {
        st.lines = line;
        // Read in a copy of its own with the padding the reader wants, wherever the drawing's text lies.
        copy.resize(text.size() + linepad);
        if (!text.empty()) std::memcpy(copy.data(), text.data(), text.size());
        std::memset(copy.data() + text.size(), 0, linepad);
        copy[text.size()] = '\n';
        readpadded(copy.data(), text.size(), b);
        if (classic) {
            float x = 0, y = 0, z = 0;
            classicmove(walkpadded(copy.data(), text.size(), x, y, z, [](char, char) {}));
        }
        bool dwell = false;
        if (!b.empty) {
            st.blocks++;
            for (int k = 0; k < b.ng; k++) {
                const int g = b.g[k];
                if (g == 93 || g == 94 || g == 95) feedmode = g;
                else if (g == 4) dwell = true;
            }
            if (b.given('F')) f = b.whole('F');
            if (b.given('S')) s = b.whole('S');
            if (b.given('T')) tool(static_cast<double>(b.count['T' - 'A']));
        }
        if (dwell) {
            // X and U in seconds, P in milliseconds: as the coordinates' value rule reads them, each
            // comes out in seconds (P1000 and X1. are one second, X1 a thousandth).
            const double t = b.given('X') ? b.v('X') : b.given('U') ? b.v('U') : b.given('P') ? b.v('P') : 0.0;
            if (t > 0 && std::isfinite(t)) st.dwelltime += t;
        } else if (control) {
            // The dwell of a cycle at the bottom of each hole: P, kept until G80.
            const int c = control->cycle;
            if (c == 80) cycledwell = 0;
            else if (!b.empty && b.given('P')) cycledwell = b.v('P');
            if ((c == 82 || c == 88 || c == 89) && cycledwell > 0 && std::isfinite(cycledwell))
                st.dwelltime += cycledwell * (c == 89 ? feeds / 2 : feeds);
        }
        feeds = 0;
        if (feed > 0) {
            // In inverse time the block's moves take 1 / F minutes, whatever their length.
            const double rate = feedmode == 95 ? f * s : f;
            if (!(rate > 0 && std::isfinite(rate))) st.untimedlength += feed;
            else if (feedmode == 93) st.feedtime += 60 / rate;
            else st.feedtime += feed / rate * 60;
            st.feedlength += feed;
        }
        if (rapid > 0) {
            st.rapidlength += rapid;
            st.rapidtime += rapid / st.rapidrate * 60;
        }
        feed = rapid = 0;
    }
    void tool(double t) {
        if (std::find(st.tools.begin(), st.tools.end(), t) != st.tools.end()) return;
        if (st.tools.size() < Stats::maxtools) st.tools.push_back(t);
        else st.moretools = true;
    }
    void finish() {
        for (int k = 0; k < 3; k++) st.cut[k].join(arcs.cut[k]), st.all[k].join(arcs.cut[k]);
    }
};

// A number for JSON: fixed to four places, with the zeros after the point dropped; null when it is none.
std::string number(double v, int places = 4) {
    if (!std::isfinite(v)) return "null";
    char t[64];
    // Beyond 10^15 the places say nothing and the digits run long: a float's digits with an exponent.
    if (std::fabs(v) >= 1e15) {
        std::snprintf(t, sizeof t, "%.8e", v);
        return t;
    }
    std::snprintf(t, sizeof t, "%.*f", places, v);
    std::string s = t;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

// A JSON string: quotes, backslashes and control characters escaped; a byte that is not part of a UTF-8
// sequence is taken as the Latin-1 character it would be, so that the text stays valid JSON.
std::string jsonstring(std::string_view in) {
    std::string o = "\"";
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '"' || c == '\\') {
            o += '\\', o += static_cast<char>(c), i++;
        } else if (c < 0x20 || c == 0x7f) {
            char t[8];
            std::snprintf(t, sizeof t, "\\u%04x", c);
            o += t, i++;
        } else if (c < 0x80) {
            o += static_cast<char>(c), i++;
        } else {
            // The length of a well-formed sequence starting here, 0 when there is none.
            std::size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
            if (n && i + n <= in.size()) {
                for (std::size_t k = 1; k < n; k++)
                    if ((static_cast<unsigned char>(in[i + k]) & 0xc0) != 0x80) n = 0;
                const unsigned char d = n ? static_cast<unsigned char>(in[i + 1]) : 0;
                // No overlong forms, no surrogates, nothing past U+10FFFF.
                if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d > 0x9f) || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d > 0x8f))
                    n = 0;
            } else {
                n = 0;
            }
            if (n) {
                o.append(in.substr(i, n));
                i += n;
            } else {
                char t[8];
                std::snprintf(t, sizeof t, "\\u%04x", c);
                o += t, i++;
            }
        }
    }
    return o + "\"";
}

std::string box(const Range *r) {
    std::string o = "[";
    for (int k = 0; k < 3; k++) {
        if (k) o += ", ";
        o += r[k].set() ? number(r[k].min) + ", " + number(r[k].max) : "null, null";
    }
    return o + "]";
}

// A time as a person reads it: 12.3s, 4m05s, 2h03m.
std::string clock(double t) {
    if (!std::isfinite(t)) return "?";
    char b[48];
    if (t < 60) std::snprintf(b, sizeof b, "%.1fs", t);
    else if (t < 3600) std::snprintf(b, sizeof b, "%dm%02ds", static_cast<int>(t / 60), static_cast<int>(std::fmod(t, 60)));
    else if (t < 1e12) std::snprintf(b, sizeof b, "%.0fh%02dm", std::floor(t / 3600), static_cast<int>(std::fmod(t, 3600) / 60));
    else std::snprintf(b, sizeof b, "%.3gh", t / 3600);
    return b;
}

std::string shortnumber(double v, bool tight) {
    char b[48];
    if (!std::isfinite(v)) return "?";
    if (tight || std::fabs(v) >= 1e7) std::snprintf(b, sizeof b, "%.4g", v);
    else std::snprintf(b, sizeof b, "%.1f", v);
    std::string s = b;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    if (s == "-0") s = "0";
    return s;
}

std::string line(const Stats &s, bool tight) {
    const bool cut = s.cut[0].set() || s.cut[1].set() || s.cut[2].set();
    const Range *r = cut ? s.cut : s.all;
    std::string o;
    if (!r[0].set() && !r[1].set() && !r[2].set()) {
        o = "no moves";
    } else {
        for (int k = 0; k < 3; k++) {
            if (k) o += ' ';
            o += "XYZ"[k];
            o += r[k].set() ? shortnumber(r[k].min, tight) + ".." + shortnumber(r[k].max, tight) : "?";
        }
        if (!cut) o += " (rapid)";
    }
    o += "  feed " + shortnumber(s.feedlength, tight) + "  rapid " + shortnumber(s.rapidlength, tight);
    o += "  " + clock(s.time());
    if (s.untimedlength > 0) o += '+';
    return o;
}

}  // namespace


Stats gatherstats(const Run &run) {
    Stats st;
    st.f = run.f;
    st.drawing = run.drawing;
    st.rapidrate = run.rapid;
    LineReader in;
    if (!in.open(run.f)) {
        st.error = "Can't open file " + run.f;
        return st;
    }
    Machine m(run.control);
    StatsSink sink(st, run.drawing == Drawing::machine ? &m : nullptr);
    if (run.drawing == Drawing::machine) {
        Programs programs(run.f);
        programs.draw(in, m, sink, [](std::string_view) { return true; });
    } else {
        ClassicState s = classicstart(run);
        std::uint64_t lineno = 0;
        classicdraw(in, s, sink, lineno, [](std::string_view) { return true; });
    }
    sink.finish();
    if (in.ff.error()) st.error = "Can't read file " + run.f;
    return st;
}

std::string statsjson(const Stats &s) {
    std::string o = "{\n";
    o += "  \"file\": " + jsonstring(s.f) + ",\n";
    o += std::string("  \"drawing\": \"") + (s.drawing == Drawing::machine ? "machine" : "classic") + "\",\n";
    o += "  \"lines\": " + std::to_string(s.lines) + ",\n";
    o += "  \"blocks\": " + std::to_string(s.blocks) + ",\n";
    o += "  \"feed_length\": " + number(s.feedlength) + ",\n";
    o += "  \"rapid_length\": " + number(s.rapidlength) + ",\n";
    o += "  \"untimed_feed_length\": " + number(s.untimedlength) + ",\n";
    o += "  \"rapid_rate\": " + number(s.rapidrate) + ",\n";
    o += "  \"feed_time_s\": " + number(s.feedtime, 3) + ",\n";
    o += "  \"rapid_time_s\": " + number(s.rapidtime, 3) + ",\n";
    o += "  \"dwell_s\": " + number(s.dwelltime, 3) + ",\n";
    o += "  \"time_s\": " + number(s.time(), 3) + ",\n";
    o += "  \"extents\": {\"cut\": " + box(s.cut) + ", \"all\": " + box(s.all) + "},\n";
    o += "  \"tools\": [";
    for (std::size_t k = 0; k < s.tools.size(); k++) o += (k ? ", " : "") + number(s.tools[k]);
    o += "]";
    if (s.moretools) o += ",\n  \"more_tools\": true";
    return o + "\n}\n";
}

std::string statsline(const Stats &s) {
    std::string o = line(s, false);
    if (o.size() > 79) o = line(s, true);
    if (o.size() > 79) o.resize(79);
    return o;
}
