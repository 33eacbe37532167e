// rdline and pwords: a line of the part program into its G, X, Y and Z words.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "torvi.h"

bool LineReader::open(const std::string &name) {
    line = rest = {};
    return ff.open(name);
}

void LineReader::close() {
    ff.close();
    line = rest = {};
}

bool rdline(LineReader &r) {
    // The common case: the whole line lies in the current block.
    const void *nl = r.rest.empty() ? nullptr : std::memchr(r.rest.data(), '\n', r.rest.size());
    if (nl) {
        std::size_t len = static_cast<std::size_t>(static_cast<const char *>(nl) - r.rest.data());
        r.line = r.rest.substr(0, len < linemax ? len : linemax);
        r.rest.remove_prefix(len + 1);
        return true;
    }
    // The line runs over the end of the block: gather it, keeping at most linemax characters.
    r.b.clear();
    for (;;) {
        std::size_t keep = linemax - r.b.size();
        if (!r.rest.empty())
            r.b.insert(r.b.end(), r.rest.data(), r.rest.data() + (r.rest.size() < keep ? r.rest.size() : keep));
        r.rest = r.ff.chunk();
        if (r.rest.empty()) {
            // The end of the text, or an error: an unfinished last line is dropped.
            r.line = {};
            return false;
        }
        if (const void *nl = std::memchr(r.rest.data(), '\n', r.rest.size())) {
            std::size_t len = static_cast<std::size_t>(static_cast<const char *>(nl) - r.rest.data());
            keep = linemax - r.b.size();
            r.b.insert(r.b.end(), r.rest.data(), r.rest.data() + (len < keep ? len : keep));
            r.rest.remove_prefix(len + 1);
            // Its line feed and padding after it, as in a block.
            const std::size_t size = r.b.size();
            r.b.push_back('\n');
            r.b.resize(size + linepad, '\0');
            r.line = std::string_view(r.b.data(), size);
            return true;
        }
    }
}

GMotion gmotion(char c0, char c1) {
    if (c1 >= '0' && c1 <= '9') {
        if (c0 == '0') {
            switch (c1) {
            case '0': return grapid;
            case '1': return glinear;
            case '2': return gcw;
            case '3': return gccw;
            default: return gnone;
            }
        }
        return c0 == '2' && c1 == '8' ? grefpoint : gnone;
    }
    switch (c0) {
    case '0': return grapid;
    case '1': return glinear;
    case '2': return gcw;
    case '3': return gccw;
    default: return gnone;
    }
}

namespace {

// Powers of ten that a double holds exactly.
constexpr double exact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number at the start of a value text, read as strtod reads it, with a comma for a period: blanks,
// a sign, digits with one point. Up to 15 significant digits with at most 22 after the point it is
// exact: both operands of the division are exact doubles, so its one rounding is strtod's. Longer
// numbers clear `exact` and are left to strtod. `i` ends where the reading stopped, and `point` tells
// whether it took a point.
inline double leadnumber(const char *s, std::size_t n, std::size_t &i, bool &point, bool &exact) {
    while (i < n && s[i] == ' ') i++;
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    std::uint64_t m = 0;
    int digits = 0, frac = 0;
    bool any = false;
    for (; i < n; i++) {
        const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(s[i])) - '0';
        if (d <= 9) {
            any = true;
            frac += point;
            if (m == 0 && d == 0) continue;  // leading zeros are not significant
            if (++digits > 15) {
                exact = false;
                return 0;
            }
            m = m * 10 + d;
        } else if ((s[i] == '.' || s[i] == ',') && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (frac > 22) {
        exact = false;
        return 0;
    }
    if (!any) return 0.0;  // no number at all: strtod converts nothing
    double v = static_cast<double>(m) / exact10[frac];
    return neg ? -v : v;
}

// strtod itself, on a copy with commas made periods, cut at an axis letter so that a text such as
// "0X1" is never read as a hexadecimal number.
double slowconvert(const char *s, std::size_t n) {
    static thread_local std::string copy;
    copy.assign(s, n);
    for (char &c : copy) {
        if (c == ',') c = '.';
        else if (c == 'X' || c == 'Y' || c == 'Z') {
            copy.resize(static_cast<std::size_t>(&c - copy.data()));
            break;
        }
    }
    return std::strtod(copy.c_str(), nullptr);
}

// Part programs write whole thousandths without a decimal point.
inline float stored(double v, bool period) {
    float d = static_cast<float>(v);
    if (!period) d = static_cast<float>(d / 1000.0);
    return d;
}

}  // namespace

float wordvalue(const char *text, std::size_t n) {
    std::size_t i = 0;
    bool point = false, exact = true;
    double v = leadnumber(text, n, i, point, exact);
    if (!exact) v = slowconvert(text, n);
    // A period anywhere in the text counts, also one after the number; before i there is none but its own.
    return stored(v, point || std::memchr(text + i, '.', n - i) || std::memchr(text + i, ',', n - i));
}

namespace {

std::uint64_t load8(const char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// How many of the 8 characters of w, from the first in memory, are decimal digits.
unsigned digitrun(std::uint64_t w) {
    const std::uint64_t x = w ^ 0x3030303030303030ull;  // digits become 0 to 9
    const std::uint64_t other = (x & 0xF0F0F0F0F0F0F0F0ull) |
                                (((x & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull);
    return static_cast<unsigned>(std::countr_zero(other)) >> 3;
}

// The number that the first k (0 to 8) characters of w spell, all of them digits. Whatever stands after
// them is shifted out, in two halves so that k = 0 shifts everything out; its borrows in the subtraction
// only run away from the digits.
std::uint64_t digitsvalue(std::uint64_t w, unsigned k) {
    const unsigned half = 4 * (8 - k);
    w = ((w - 0x3030303030303030ull) << half) << half;
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFull;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFull;
    return (w * 10000 + (w >> 32)) & 0xFFFFFFFFull;
}

constexpr std::uint64_t pow10int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// What each character is to a value text: 1 for digits, blanks and signs, 2 for a period or a comma,
// 0 for anything that ends it (but the word's own letter, which the reader tests itself).
constexpr struct ValueChars {
    std::uint8_t of[256] = {};
    constexpr ValueChars() {
        for (int c = '0'; c <= '9'; c++) of[c] = 1;
        of[' '] = of['-'] = of['+'] = 1;
        of['.'] = of[','] = 2;
    }
} valuechars;

// Where the value text ends, from i on, and whether a period or comma stands in it there.
inline std::size_t textend(const char *s, std::size_t i, char letter, unsigned &period) {
    for (;; i++) {
        const char c = s[i];
        const unsigned t = valuechars.of[static_cast<unsigned char>(c)];
        if (t == 0 && c != letter) return i;
        period |= t;
    }
}

// Any value text, however long: leadnumber, and strtod where that is not exact.
[[gnu::noinline, gnu::cold]] std::size_t readlong(const char *s, std::size_t n, std::size_t q, char letter,
                                                   float &out) {
    std::size_t i = q;
    bool point = false, exact = true;
    double v = leadnumber(s, n, i, point, exact);
    // What the number did not take may still belong to the value text, periods included.
    unsigned period = point ? 2 : 0;
    i = textend(s, i, letter, period);
    if (!exact) v = slowconvert(s + q, i - q);
    out = stored(v, period & 2);
    return i;
}

}  // namespace

std::size_t readvalue(const char *s, std::size_t n, std::size_t q, char letter, float &out) {
    std::size_t i = q;
    while (s[i] == ' ') [[unlikely]] i++;
    const bool neg = s[i] == '-';
    i += neg | (s[i] == '+');
    // Up to 7 digits before the point and 7 after it, the numbers that programs write, are read 8
    // characters at a time; anything longer goes to readlong.
    std::uint64_t w = load8(s + i);
    const unsigned k1 = digitrun(w);
    if (k1 == 8) [[unlikely]]
        return readlong(s, n, q, letter, out);
    i += k1;
    std::uint64_t m;
    unsigned k2 = 0, period = 0;
    if (s[i] == '.' || s[i] == ',') {
        period = 2;
        // The point closed up: the digits after it moved down to follow those before it, so that a
        // number of up to 7 digits in all is one word.
        const std::uint64_t after = load8(s + i + 1);
        const std::uint64_t closed = (w & ((1ull << (8 * k1)) - 1)) | (after << (8 * k1));
        const unsigned kk = digitrun(closed);
        if (kk < 8) {
            k2 = kk - k1;
            m = digitsvalue(closed, kk);
        } else {
            k2 = digitrun(after);
            if (k2 == 8) [[unlikely]]
                return readlong(s, n, q, letter, out);
            m = digitsvalue(w, k1) * pow10int[k2] + digitsvalue(after, k2);
        }
        i += 1 + k2;
    } else {
        m = digitsvalue(w, k1);
    }
    // Both operands are exact doubles, so the division's one rounding is strtod's. No digit at all is no
    // number: strtod converts nothing and gives +0.
    const double v = static_cast<double>(m) / exact10[k2];
    const double sv = neg ? -v : v;
    const double r = k1 + k2 == 0 ? 0.0 : sv;
    i = textend(s, i, letter, period);
    out = stored(r, period & 2);
    return i;
}

namespace {
int colourof(GMotion g, int colour) {
    switch (g) {
    case grapid: return 14;
    case glinear: return 10;
    case gcw:
    case gccw: return 11;
    default: return colour;
    }
}
}  // namespace

namespace {
// A G word of the drawing: it starts the drawing, and a motion code sets the colour at once.
struct DrawG {
    ReadState &rs;
    void operator()(char c0, char c1) const {
        rs.ptline = 1;
        GMotion g = gmotion(c0, c1);
        if (g != gnone && g != grefpoint) setcolor(colourof(g, 0));
    }
};
}  // namespace

void pwords(ReadState &rs, std::string_view line) { walkwords(line, rs.xx, rs.yy, rs.zz, DrawG{rs}); }

void pwords(ReadState &rs) {
    walkpadded(rs.in.line.data(), rs.in.line.size(), rs.xx, rs.yy, rs.zz, DrawG{rs});
}

int pwordscolour(ReadState &rs, std::string_view line, int colour) {
    walkwords(line, rs.xx, rs.yy, rs.zz, [&](char c0, char c1) {
        rs.ptline = 1;
        colour = colourof(gmotion(c0, c1), colour);
    });
    return colour;
}
