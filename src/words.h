// The grammar of a part-program line: G motion codes, value texts and the word walker that the
// drawing pass and the extent scan share, with the byte classes it finds words by. Knows no colours
// and no screen: a walk hands G words and values to its caller.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "reader.h"

// The motion codes of a G word, from the two characters after the G.
enum GMotion { gnone = -1, grapid = 0, glinear = 1, gcw = 2, gccw = 3, grefpoint = 28 };
inline GMotion gmotion(char c0, char c1) {
    // The motion that the digits 0 to 3 name, as the one digit of G0 to G3 or after the 0 of G00 to G03.
    auto motiondigit = [](char c) {
        const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
        return d <= 3 ? static_cast<GMotion>(d) : gnone;
    };
    // A pair of digits is one two-digit code; else the first character stands alone.
    if (c1 >= '0' && c1 <= '9') {
        if (c0 == '0') return motiondigit(c1);
        return c0 == '2' && c1 == '8' ? grefpoint : gnone;
    }
    return motiondigit(c0);
}

// The value of a coordinate word's text: a comma reads as a period, and a text without a period is
// in thousandths, or with `nopoint` 0 in whole units (a control set to whole-unit input). The result is
// what the standard conversion gives, stored in single precision.
float wordvalue(const char *text, std::size_t n, unsigned nopoint = 3);
// Reads the value text of a coordinate word that starts at s[q], just after the word's letter, into out;
// returns where the text ends: at the first character that is no digit, blank, sign, period, comma or
// the word's own letter. The line must be followed by its line feed, which ends the text at the latest,
// and then at least linepad - 1 more readable bytes, as walkwords leaves it.
inline std::size_t readvalue(const char *s, std::size_t q, char letter, float &out);
// What a value text holds beside its number, for the control's reader: whether it has a point, and
// whether a blank stands between characters of its number (X1 2 3).
struct ValueShape {
    bool point = false, spaced = false;
};
// readvalue that also tells the text's shape when `shape` is not null.
// A value without a point is in 10^-nopoint units: 3, thousandths, or 0, whole units.
inline std::size_t readvalue(const char *s, std::size_t q, char letter, float &out, ValueShape *shape, unsigned nopoint = 3);
inline std::size_t readvalue(const char *s, std::size_t q, char letter, float &out) { return readvalue(s, q, letter, out, nullptr); }
// Any value text, however long, with the same contract: readvalue's way out for the rare long numbers.
[[gnu::noinline, gnu::cold]] std::size_t readvaluelong(const char *s, std::size_t q, char letter, float &out, ValueShape *shape = nullptr,
                                                       unsigned nopoint = 3);

// Walks the words of one line in the order G, X, Y, Z at each place, handing each G word's two
// characters to g and storing coordinate values through x, y, z. Shared by the drawing and the scan.
// Returns which coordinates the line wrote: bit 0 X, bit 1 Y, bit 2 Z. walkpadded walks the n
// characters at s in place, as rdline hands them out: followed by their line feed and at least
// linepad - 1 more readable bytes; walkwords takes a line from anywhere. `nopoint` is readvalue's.
template <class OnG>
inline unsigned walkpadded(const char *s, std::size_t n, float &x, float &y, float &z, OnG &&g, unsigned nopoint = 3);
template <class OnG>
inline unsigned walkwords(std::string_view line, float &x, float &y, float &z, OnG &&g, unsigned nopoint = 3);
// Walks every line of the text in place, from where r stands to the end, as walkpadded walks one,
// and calls online(written, text) at the end of each line with what it wrote and the line's text (in
// the read buffer, without its line feed; cut at linemax as rdline cuts it only for a line that runs
// over the end of a block); returns true at the end of
// the text or on a read error (r.ff.error() tells which), false when online returned false, which
// stops it after that line.
template <class OnG, class OnLine>
inline bool walkfile(LineReader &r, float &x, float &y, float &z, OnG &&g, OnLine &&online, unsigned nopoint = 3);

// ---- the value reader, inline in the walker: most words are a short number, and a call costs about
// as much as reading one

namespace valuetext {

// Powers of ten that a double holds exactly.
inline constexpr double exact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The doubles nearest to the negative powers of ten.
inline constexpr double inverse10[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                       1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};

// m / 10^k (m < 2^53, k < 16) as strtod gives it, then stored in single precision. The product by the
// nearest inverse lies within 3 units of the last place of the double that the division would give, so
// it rounds to the same float unless its 29 bits that the float drops lie that close to a halfway point:
// only then is the division worth its time.
inline float quotient(std::uint64_t m, unsigned k) {
    const double d = static_cast<double>(m);
    double v = d * inverse10[k];
    const std::uint64_t dropped = std::bit_cast<std::uint64_t>(v) & 0x1FFFFFFFu;
    if (dropped - (0x10000000u - 8) <= 16) [[unlikely]]
        v = d / exact10[k];
    return static_cast<float>(v);
}

inline constexpr std::uint64_t pow10int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

inline std::uint64_t load8(const char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The number that the first k (0 to 8) characters of w spell, all of them digits. Whatever stands after
// them is shifted out, in two halves so that k = 0 shifts everything out; its borrows in the subtraction
// only run away from the digits.
inline std::uint64_t digitsvalue(std::uint64_t w, unsigned k) {
    const unsigned half = 4 * (8 - k);
    w = ((w - 0x3030303030303030ull) << half) << half;
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFull;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFull;
    return (w * 10000 + (w >> 32)) & 0xFFFFFFFFull;
}

}  // namespace valuetext

// The value of the number whose digits start at p: k1 of them (at most 7), then, after a point, k2 more
// (at most 8), negative with `neg`; with `period` the text had a point somewhere, else it is in
// 10^-nopoint units. At least 16 bytes from p must be readable.
[[gnu::always_inline]] inline float numbervalue(const char *p, bool neg, unsigned k1, unsigned k2, bool period, unsigned nopoint) {
    using namespace valuetext;
    const std::uint64_t w = load8(p), after = load8(p + k1 + 1);
    std::uint64_t m;
    if (k1 + k2 <= 8) [[likely]] {
        // The point closed up: the digits after it moved down to follow those before it, one word.
        m = digitsvalue((w & ((1ull << (8 * k1)) - 1)) | (after << (8 * k1)), k1 + k2);
    } else {
        m = digitsvalue(w, k1) * pow10int[k2] + digitsvalue(after, k2);
    }
    // Without a period the text is in thousandths: m / 1000 rounded to a double is what the stored
    // float of m (exact, as m < 2^24) divided by 1000 gives. No digit at all is no number: strtod
    // converts nothing and gives +0.
    const float v = quotient(m, period ? k2 : nopoint);
    return k1 + k2 == 0 ? 0.0f : neg ? -v : v;
}

[[gnu::always_inline]] inline std::size_t readvalue(const char *s, std::size_t q, char letter, float &out, ValueShape *shape, unsigned nopoint) {
    using namespace valuetext;
    // The text, its digits and its points, 16 characters at a time. The number that strtod reads is a
    // sign, up to 7 digits, a point and up to 8 digits; leading blanks, longer numbers and texts that
    // run on past 15 characters go to readvaluelong.
    const ValueMasks mk = valuemasks16(s + q, letter);
    const unsigned end = static_cast<unsigned>(std::countr_zero(~mk.text));
    const char c0 = s[q];
    const bool neg = c0 == '-';
    const unsigned st = neg | (c0 == '+');
    const unsigned k1 = static_cast<unsigned>(std::countr_zero(~(mk.digits >> st)));
    const bool point = (mk.points >> (st + k1)) & 1;
    const unsigned k2 = point ? static_cast<unsigned>(std::countr_zero(~(mk.digits >> (st + k1 + 1)))) : 0;
    // A period anywhere in the text counts, also one past the number.
    const unsigned in = (1u << end) - 1;
    const bool period = (mk.points & in) != 0;
    if (shape) {
        // A blank or sign after the text's first character and before its last digit or point: the
        // text may hold blanks to pass over (or a sign inside, which reading again changes nothing of).
        const unsigned number = (mk.digits | mk.points) & in;
        const unsigned below = number ? (1u << (31 - std::countl_zero(number))) - 1 : 0;
        shape->point = period;
        shape->spaced = (in & ~number & below & ~1u) != 0;
    }
    if (end > 15 || c0 == ' ' || k1 > 7 || k2 > 8) [[unlikely]]
        return readvaluelong(s, q, letter, out, shape, nopoint);
    out = numbervalue(s + q + st, neg, k1, k2, period, nopoint);
    return q + end;
}

// ---- the word walker

template <class OnG>
inline unsigned walkwords(std::string_view line, float &x, float &y, float &z, OnG &&g, unsigned nopoint) {
    // A line from anywhere is walked in a copy that holds its line feed and then NULs.
    const std::size_t n = line.size();
    char local[256];
    // Long lines, rare here (the walk of a file walks them in place): a copy of their own. Not kept
    // from call to call in a thread-local buffer, which the C library would have to register for the
    // thread's end, and which aborts the program when memory has run out.
    std::vector<char> big;
    char *s = local;
    if (n + linepad > sizeof local) {
        big.resize(n + linepad);
        s = big.data();
    }
    if (n) std::memcpy(s, line.data(), n);
    std::memset(s + n, 0, linepad);
    s[n] = '\n';
    return walkpadded(s, n, x, y, z, g, nopoint);
}

// The complete lines from s up to e, where e - 1 is a line feed and at least 63 more readable bytes
// follow it: one stream of word marks across the lines, so that no line costs a search of its own for
// its end. False when online returned false; s is then just after that line.
// With `cut`, lines may be longer than linemax: words this far into a line are walked on a copy cut at
// linemax, as rdline cuts it; below it, nothing the walk looks at can lie past the cut. Without, no line
// may be longer than linemax.
template <bool cut, class OnG, class OnLine>
[[gnu::always_inline]] inline bool walklines(const char *&s, const char *e, float &x, float &y, float &z, OnG &&g, OnLine &&online,
                                             unsigned nopoint = 3) {
    constexpr std::ptrdiff_t guard = linemax - 64;
    const char *line = s, *p = s, *base = s;
    std::uint64_t marks = wordmarks64(s);
    unsigned written = 0;
    // The rest of a long line from `from` on, by the copy. Walking the whole line again is harmless:
    // each word only sets what it sets. Returns the line's line feed.
    auto cutline = [&](const char *from) {
        const char *nl = from + linefeedin(from, static_cast<std::size_t>(e - from));
        const std::size_t n = static_cast<std::size_t>(nl - line);
        written |= walkwords(std::string_view(line, n < linemax ? n : linemax), x, y, z, g, nopoint);
        return nl;
    };
    for (;;) {
        std::uint64_t r;
        for (;;) {
            const std::size_t off = static_cast<std::size_t>(p - base);
            if (off < 64 && (r = marks >> off) != 0) break;
            // No mark before base + 64: the next window starts there, or at p when p is further on.
            base = p = off < 64 ? base + 64 : p;
            marks = wordmarks64(base);
        }
        const char *q = p + std::countr_zero(r);
        const char c = *q;
        if (c == '\n') {
            const char *start = line;
            p = line = q + 1;
            if (!online(written, std::string_view(start, static_cast<std::size_t>(q - start)))) {
                s = p;
                return false;
            }
            if (p == e) {
                s = e;
                return true;
            }
            written = 0;
            continue;
        }
        if (cut && q - line > guard) [[unlikely]] {
            p = cutline(q);
            continue;
        }
        if (c == '\0') [[unlikely]] {
            // A NUL ends what is read of the line.
            p = q + linefeedin(q, static_cast<std::size_t>(e - q));
            continue;
        }
        const char *j = q;
        if (c == 'G') {
            if (q[1] == '\n') {
                g('\n', '\0');
                p = q + 1;
                continue;
            }
            g(q[1], q[2]);
            j = q + 2;
            if (*j == '\n') {
                p = j;
                continue;
            }
        }
        if (*j == 'X') j += readvalue(j, 1, 'X', x, nullptr, nopoint), written |= 1;
        if (*j == 'Y') j += readvalue(j, 1, 'Y', y, nullptr, nopoint), written |= 2;
        if (*j == 'Z') j += readvalue(j, 1, 'Z', z, nullptr, nopoint), written |= 4;
        if (cut && j - line > guard) [[unlikely]] {
            p = cutline(j);
            continue;
        }
        // The character that ended the words is passed over, unless it ends the line.
        p = j + (*j != '\n');
    }
}

template <class OnG>
inline unsigned walkpadded(const char *s, std::size_t n, float &x, float &y, float &z, OnG &&g, unsigned nopoint) {
    unsigned written = 0;
    walklines<false>(
        s, s + n + 1, x, y, z, g,
        [&](unsigned w, std::string_view) {
            written = w;
            return true;
        },
        nopoint);
    return written;
}

template <class OnG, class OnLine>
[[gnu::always_inline]] inline bool walkfile(LineReader &r, float &x, float &y, float &z, OnG &&g, OnLine &&online, unsigned nopoint) {
    for (;;) {
        const std::string_view run = rdrun(r);
        if (!run.empty()) {
            const char *s = run.data();
            const bool on = walklines<true>(s, run.data() + run.size(), x, y, z, g, online, nopoint);
            rdtaken(r, s);
            if (!on) return false;
        }
        // The line that runs over the end of the block, or the end of the text.
        if (!rdlinespan(r)) return true;
        if (!online(walkpadded(r.line.data(), r.line.size(), x, y, z, g, nopoint), r.line)) return false;
    }
}
