// The block reader: a line of the part program read into its words as the control reads it, and the
// packed form of a block that a reader thread hands to the control's thread.
#include "block.h"

#include <bit>
#include <cstring>
#include <vector>

#include "words.h"

namespace {

bool isdigit(char c) { return c >= '0' && c <= '9'; }

template <class T>
T take(const char *&p) {
    T x;
    std::memcpy(&x, p, sizeof x);
    p += sizeof x;
    return x;
}

// The whole number that a count letter's value text s[i, e) begins with, saturated.
void readwhole(const char *s, std::size_t i, std::size_t e, int l, Block &b) {
    std::size_t k = i;
    while (k < e && s[k] == ' ') k++;
    const bool neg = k < e && s[k] == '-';
    if (k < e && (s[k] == '-' || s[k] == '+')) k++;
    long whole = 0;
    for (; k < e && isdigit(s[k]); k++) whole = whole < 1000000000L ? whole * 10 + (s[k] - '0') : whole;
    b.count[l] = neg ? -whole : whole;
}

// The value text s[i, e) with blanks between its characters: read again without them, as the control
// passes over blanks inside a number (X1 2 3 is X123, X 4 0 . is X40.), into v and, for a count
// letter l, its whole number. Rare, so a copy of its own; a number is far shorter than `most`.
[[gnu::noinline, gnu::cold]] std::size_t readspaced(const char *s, std::size_t i, std::size_t e, float &v, int l, Block &b) {
    constexpr std::size_t most = 256;
    char copy[most + linepad];
    std::size_t n = 0;
    for (std::size_t k = i; k < e && n < most; k++)
        if (s[k] != ' ') copy[n++] = s[k];
    copy[n] = '\n';
    std::memset(copy + n + 1, 0, linepad - 1);
    readvalue(copy, 0, '+', v);
    if ((countletters >> l) & 1) readwhole(copy, 0, n, l, b);
    return e;
}

}  // namespace

namespace {

// What a byte is to the block reader, one look-up for the dispatch of each word: a letter (either case)
// has `letterbit` and its index 0 to 25 below it; a letter, '#' and '[' have `unplainbit` (after a
// word's letter they make the word no plain value); the other classes are numbered below.
enum : std::uint8_t {
    letterbit = 0x80, unplainbit = 0x40, blankclass = 1, openclass = 2, semicolonclass = 3, macroclass = 4,
};
struct ByteClasses {
    std::uint8_t of[256] = {};
    constexpr ByteClasses() {
        for (int c = 'A'; c <= 'Z'; c++) of[c] = of[c - 'A' + 'a'] = static_cast<std::uint8_t>(letterbit | unplainbit | (c - 'A'));
        of[static_cast<unsigned char>(' ')] = blankclass;
        of[static_cast<unsigned char>('(')] = openclass;
        of[static_cast<unsigned char>(';')] = semicolonclass;
        of[static_cast<unsigned char>('#')] = of[static_cast<unsigned char>('[')] = unplainbit | macroclass;
        of[static_cast<unsigned char>(']')] = of[static_cast<unsigned char>('=')] = macroclass;
    }
};
constexpr ByteClasses classes;
inline unsigned classof(char c) { return classes.of[static_cast<unsigned char>(c)]; }

// The letters whose words are a code or a number of digits, not a value.
constexpr std::uint32_t codeletters = 1u << ('G' - 'A') | 1u << ('M' - 'A') | 1u << ('O' - 'A') | 1u << ('N' - 'A');

}  // namespace

namespace {

// Reads a plain line, the common one, into b and returns true: shorter than 64 characters, of letters,
// digits, points, signs and blanks only, no letter right after a letter, every value a sign or none,
// at most 7 digits, a point and at most 8 digits, then only blanks up to the next word, and at most
// 15 characters. Returns false for any other line, which readwords reads: this reads the same words from
// the byte classes of the whole line, found at once, with no look at a character of its own between
// the words.
[[gnu::always_inline]] inline bool plainblock(const char *s, std::size_t n, Block &b) {
    if (n >= 64) return false;
    const LineMasks mk = linemasks64(s);
    const std::uint64_t in = (1ull << n) - 1;
    const std::uint64_t letters = mk.letter & in;
    if (((mk.letter | mk.digit | mk.point | mk.sign | mk.blank) & in) != in || (letters & (letters >> 1)) != 0) return false;
    b.has = 0, b.pointed = 0, b.ng = 0, b.nm = 0, b.macro = false, b.empty = letters == 0, b.seq = -1;
    for (std::uint64_t rest = letters; rest;) {
        const unsigned at = static_cast<unsigned>(std::countr_zero(rest));
        rest &= rest - 1;
        const unsigned l = (static_cast<unsigned>(s[at]) | 0x20u) - 'a';
        const unsigned q = at + 1;  // at most n: the line feed
        if ((codeletters >> l) & 1) {
            // Its digits; what follows up to the next letter is passed over.
            const unsigned digits = static_cast<unsigned>(std::countr_zero(~(mk.digit >> q)));
            if (!digits) continue;
            const std::uint64_t w = valuetext::load8(s + q);
            if (l == 'G' - 'A' && b.ng < Block::maxg) {
                const char *after = s + q + digits;
                b.gsub[b.ng] = after[0] == '.' && isdigit(after[1]) ? static_cast<std::uint8_t>(after[1] - '0') : 0;
                b.g[b.ng++] = static_cast<int>(valuetext::digitsvalue(w, digits < 6 ? digits : 6));
            } else if (l == 'M' - 'A' && b.nm < Block::maxm) {
                b.m[b.nm++] = static_cast<int>(valuetext::digitsvalue(w, digits < 6 ? digits : 6));
            } else if (l == 'N' - 'A' && b.seq < 0) {
                b.seq = static_cast<long>(valuetext::digitsvalue(w, digits < 8 ? digits : 8));
            }
            continue;
        }
        const unsigned e = rest ? static_cast<unsigned>(std::countr_zero(rest)) : static_cast<unsigned>(n);
        const bool neg = s[q] == '-';
        const unsigned st = static_cast<unsigned>((mk.sign >> q) & 1);
        const unsigned k1 = static_cast<unsigned>(std::countr_zero(~(mk.digit >> (q + st))));
        const unsigned point = static_cast<unsigned>((mk.point >> (q + st + k1)) & 1);
        const unsigned k2 = point ? static_cast<unsigned>(std::countr_zero(~(mk.digit >> (q + st + k1 + 1)))) : 0;
        const unsigned end = q + st + k1 + point + k2;
        // Blanks only after the number: no blank inside it, no second point or sign.
        const std::uint64_t tail = ((1ull << e) - 1) & ~((1ull << end) - 1);
        if (e - q > 15 || k1 > 7 || k2 > 8 || (tail & ~mk.blank) != 0 || ((mk.blank >> q) & 1)) return false;
        const std::uint32_t bit = 1u << l;
        if (b.has & bit) b.pointed &= ~bit;
        b.has |= bit;
        b.value[l] = numbervalue(s + q + st, neg, k1, k2, point != 0, 3);
        b.pointed |= point << l;
        if (countletters & bit) [[unlikely]] {
            const long whole = static_cast<long>(valuetext::digitsvalue(valuetext::load8(s + q + st), k1));
            b.count[l] = neg ? -whole : whole;
        }
    }
    return true;
}

// Any line: one character at a time between the words.
void readwords(const char *s, std::size_t n, Block &b) {
    // Only what says which words there are is cleared: a value is read only under its bit in `has`.
    b.has = 0, b.pointed = 0, b.ng = 0, b.nm = 0, b.macro = false, b.empty = true, b.seq = -1;
    std::size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) i++;
    if (i < n && s[i] == '%') return;
    if (i < n && s[i] == '/') i++;  // block delete, drawn as if the switch were off
    while (i < n) {
        const unsigned k = classof(s[i]);
        if (k & letterbit) {
            const unsigned l = k & 31;
            i++;  // s[n] is the line feed, so s[i] may always be read
            if (classof(s[i]) & unplainbit) [[unlikely]] {
                // A letter followed by a letter is a word of the macro language (IF, WHILE, GOTO, END,
                // DO, EQ...); followed by '#' or '[', a value from an expression: the word says nothing plain.
                while (i < n && (classof(s[i]) & letterbit)) i++;
                b.macro = true, b.empty = false;
                continue;
            }
            b.empty = false;
            if ((codeletters >> l) & 1) {
                // A code or a number: its digits. A decimal part (G54.1) names a variant: its first digit
                // is kept for a G code, the rest passed over with the characters between words.
                // The line feed at s[n] ends the digits at the latest; a code is its first six.
                const std::uint64_t w = valuetext::load8(s + i);
                const unsigned digits = digitrun8(w);
                std::size_t end = i + digits;
                if (digits == 8)
                    while (isdigit(s[end])) end++;
                if (l == 'G' - 'A' && digits && b.ng < Block::maxg) {
                    // The variant after all the digits, however many there are.
                    const char *after = s + end;
                    b.gsub[b.ng] = after[0] == '.' && isdigit(after[1]) ? static_cast<std::uint8_t>(after[1] - '0') : 0;
                    b.g[b.ng++] = static_cast<int>(valuetext::digitsvalue(w, digits < 6 ? digits : 6));
                } else if (l == 'M' - 'A' && digits && b.nm < Block::maxm) {
                    b.m[b.nm++] = static_cast<int>(valuetext::digitsvalue(w, digits < 6 ? digits : 6));
                } else if (l == 'N' - 'A' && digits && b.seq < 0) {
                    // A sequence number has at most five digits on the control; eight are kept here.
                    b.seq = static_cast<long>(valuetext::digitsvalue(w, digits));
                }
                i = end;
                continue;
            }
            // Any letter ends the value, its own included: a sign stands for the word's letter, which
            // the classic reader lets run on into the text.
            float v;
            ValueShape shape;
            std::size_t e = readvalue(s, i, '+', v, &shape);
            // A number with a blank inside is read again without.
            if (shape.spaced) [[unlikely]]
                e = readspaced(s, i, e, v, static_cast<int>(l), b);
            const std::uint32_t bit = 1u << l;
            // A letter given twice in a block: the later word's point counts.
            if (b.has & bit) [[unlikely]]
                b.pointed &= ~bit;
            b.has |= bit;
            b.value[l] = v;
            b.pointed |= static_cast<std::uint32_t>(shape.point) << l;
            // One test a word for the few letters read a second way.
            if (countletters & bit) [[unlikely]] {
                if (!shape.spaced) readwhole(s, i, e, static_cast<int>(l), b);
            }
            i = e;
            continue;
        }
        if (k == blankclass) {
            i++;
            continue;
        }
        if (k == openclass) {
            while (i < n && s[i] != ')') i++;
            i++;
            continue;
        }
        if (k == semicolonclass) break;
        if (k & macroclass) b.macro = true, b.empty = false;
        i++;
    }
}

}  // namespace

void readpadded(const char *s, std::size_t n, Block &b) {
    if (!plainblock(s, n, b)) readwords(s, n, b);
}

void readblock(std::string_view line, Block &b) {
    // A line from anywhere is read in a copy followed by its line feed and padding, as rdline hands
    // lines out.
    const std::size_t n = line.size();
    std::vector<char> copy(n + linepad);
    if (n) std::memcpy(copy.data(), line.data(), n);
    std::memset(copy.data() + n, 0, linepad);
    copy[n] = '\n';
    readpadded(copy.data(), n, b);
}

void packblock(const Block &b, std::uint64_t lines, std::vector<char> &out) {
    // Laid out here and appended at once: the vector grows once a block, not once a word.
    char rec[sizeof lines + sizeof b.seq + sizeof b.has + sizeof b.pointed + 3 + sizeof b.value + std::popcount(countletters) * sizeof(long) + Block::maxg * 5 + Block::maxm * 4];
    char *p = rec;
    auto put = [&](const auto &x) {
        std::memcpy(p, &x, sizeof x);
        p += sizeof x;
    };
    put(lines);
    put(b.seq);
    put(b.has);
    put(b.pointed);
    put(static_cast<std::uint8_t>(b.ng));
    put(static_cast<std::uint8_t>(b.macro));
    put(static_cast<std::uint8_t>(b.nm));
    for (std::uint32_t rest = b.has; rest; rest &= rest - 1) {
        const int l = std::countr_zero(rest);
        put(b.value[l]);
        if ((countletters >> l) & 1) put(b.count[l]);
    }
    for (int k = 0; k < b.ng; k++) put(static_cast<std::int32_t>(b.g[k])), put(b.gsub[k]);
    for (int k = 0; k < b.nm; k++) put(static_cast<std::int32_t>(b.m[k]));
    out.insert(out.end(), rec, p);
}

const char *unpackblock(const char *p, Block &b, std::uint64_t &lines) {
    lines = take<std::uint64_t>(p);
    b.seq = take<long>(p);
    b.has = take<std::uint32_t>(p);
    b.pointed = take<std::uint32_t>(p);
    b.ng = take<std::uint8_t>(p);
    b.macro = take<std::uint8_t>(p) != 0;
    b.nm = take<std::uint8_t>(p);
    b.empty = false;
    for (std::uint32_t rest = b.has; rest; rest &= rest - 1) {
        const int l = std::countr_zero(rest);
        b.value[l] = take<float>(p);
        if ((countletters >> l) & 1) b.count[l] = take<long>(p);
    }
    for (int k = 0; k < b.ng; k++) b.g[k] = take<std::int32_t>(p), b.gsub[k] = take<std::uint8_t>(p);
    for (int k = 0; k < b.nm; k++) b.m[k] = take<std::int32_t>(p);
    return p;
}
