// rdline and pwords: a line of the part program into its G, X, Y and Z words.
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
            r.line = std::string_view(r.b.data(), r.b.size());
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

// The standard conversion of a value text, where a comma stands for a period. Texts of up to 15 significant
// digits with at most 22 after the point take the exact path: both operands are exact doubles, so
// one correctly rounded division gives what strtod gives. Everything else goes to strtod itself.
double convert(const char *s, std::size_t n) {
    std::size_t i = 0;
    while (i < n && s[i] == ' ') i++;
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    std::uint64_t m = 0;
    int digits = 0, frac = 0;
    bool any = false, point = false;
    for (; i < n; i++) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (m == 0 && c == '0') {
                if (point) frac++;
                continue;
            }
            if (++digits > 15) break;
            m = m * 10 + static_cast<unsigned>(c - '0');
            if (point) frac++;
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits <= 15 && frac <= 22) {
        if (!any) return 0.0;  // no number at all: strtod converts nothing
        double v = static_cast<double>(m) / exact10[frac];
        return neg ? -v : v;
    }
    // The slow path, for long texts: strtod on a copy, cut at the word's letter so that a text such as
    // "0X1" is never read as a hexadecimal number.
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

}  // namespace

float wordvalue(const char *text, std::size_t n) {
    float d = static_cast<float>(convert(text, n));
    // Part programs write whole thousandths without a decimal point.
    if (!std::memchr(text, '.', n) && !std::memchr(text, ',', n)) d = static_cast<float>(d / 1000.0);
    return d;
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

void pwords(ReadState &rs, std::string_view line) {
    walkwords(line, rs.xx, rs.yy, rs.zz, [&](char c0, char c1) {
        rs.ptline = 1;
        GMotion g = gmotion(c0, c1);
        if (g != gnone && g != grefpoint) setcolor(colourof(g, 0));
    });
}

int pwordscolour(ReadState &rs, std::string_view line, int colour) {
    walkwords(line, rs.xx, rs.yy, rs.zz, [&](char c0, char c1) {
        rs.ptline = 1;
        colour = colourof(gmotion(c0, c1), colour);
    });
    return colour;
}
