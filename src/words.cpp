// The value texts that the inline reader leaves to the slow path: long numbers, odd texts, and every
// text handed in from outside a walk.
#include <cstdlib>
#include <cstring>

#include "words.h"

namespace {

using valuetext::exact10;

// The number at the start of a value text, read as strtod reads it, with a comma for a period: blanks,
// a sign, digits with one point. Up to 15 significant digits with at most 22 after the point it is
// exact: both operands of the division are exact doubles, so its one rounding is strtod's. Longer
// numbers clear `exact` and are left to strtod.
inline double leadnumber(const char *s, std::size_t n, bool &exact) {
    std::size_t i = 0;
    while (i < n && s[i] == ' ') i++;
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    std::uint64_t m = 0;
    int digits = 0, frac = 0;
    bool any = false, point = false;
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
    std::string copy(s, n);  // rare: a number too long to read exactly on the fast path
    for (char &c : copy) {
        if (c == ',') c = '.';
        else if (c == 'X' || c == 'Y' || c == 'Z') {
            copy.resize(static_cast<std::size_t>(&c - copy.data()));
            break;
        }
    }
    return std::strtod(copy.c_str(), nullptr);
}

// Where the value text from s[i] on ends: at the first character that is no digit, blank, sign, period,
// comma or the word's own letter.
std::size_t textend(const char *s, std::size_t i, char letter) {
    for (;; i++) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '+' || c == '.' || c == ',' || c == letter))
            return i;
    }
}

}  // namespace

float wordvalue(const char *text, std::size_t n, unsigned nopoint) {
    bool exact = true;
    double v = leadnumber(text, n, exact);
    if (!exact) v = slowconvert(text, n);
    const float d = static_cast<float>(v);
    // Part programs write whole thousandths without a decimal point. A period anywhere in the text
    // counts, also one that the number did not reach.
    if (std::memchr(text, '.', n) || std::memchr(text, ',', n) || nopoint == 0) return d;
    return static_cast<float>(d / 1000.0);
}

std::size_t readvaluelong(const char *s, std::size_t q, char letter, float &out, ValueShape *shape, unsigned nopoint) {
    const std::size_t i = textend(s, q, letter);
    out = wordvalue(s + q, i - q, nopoint);
    if (shape) {
        bool gap = false;
        *shape = ValueShape{};
        for (std::size_t k = q; k < i; k++) {
            const char c = s[k];
            if ((c >= '0' && c <= '9') || c == '.' || c == ',') {
                shape->point = shape->point || c == '.' || c == ',';
                shape->spaced = shape->spaced || gap;
            } else if (k > q) {
                gap = true;
            }
        }
    }
    return i;
}
