// The byte classes of part-program text: which bytes start or end a word, make a value, end a line.
// The word walker finds words by them and the line reader lines; vector code where the machine has
// SSE2, and the plain forms, one byte at a time, that it must agree with.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Which of the 32 bytes at p start a word of a part-program line or end it: bit k is set when p[k] is
// G, X, Y, Z, NUL or a line feed. All 32 bytes must be readable.
inline std::uint32_t wordmarks32(const char *p);
// The same for the 64 bytes at p: bit k for p[k].
inline std::uint64_t wordmarks64(const char *p) {
    return wordmarks32(p) | static_cast<std::uint64_t>(wordmarks32(p + 32)) << 32;
}

// What the 16 bytes at p are to the value text of a word whose letter is `letter`: bit k of digits is
// set when p[k] is a decimal digit, of points when it is a period or a comma, and of text when it may
// stand in the text (a digit, point, blank, sign or the letter itself). All 16 bytes must be readable.
struct ValueMasks {
    unsigned digits, points, text;
};
inline ValueMasks valuemasks16(const char *p, char letter);

// Which of the 64 bytes at p are line feeds: bit k for p[k]. All 64 bytes must be readable.
inline std::uint64_t linefeeds64(const char *p);

// What each of the 64 bytes at p is to the block reader's plain lines: bit k of `letter` is set when
// p[k] is a letter of either case, of digit, point, sign and blank when it is a decimal digit, a period
// or comma, '+' or '-', a blank. All 64 bytes must be readable.
struct LineMasks {
    std::uint64_t letter, digit, point, sign, blank;
};
inline LineMasks linemasks64(const char *p);

// How many of the 8 bytes of w, as they lie in memory (the first in the low byte), are decimal digits in
// a row from the first (0 to 8). One word at a time: codes and line numbers are short runs of digits.
inline unsigned digitrun8(std::uint64_t w) {
    // A byte is a digit when its top bit is clear and, with it cleared, adding 0x50 carries it over 0x7f
    // (it is at least '0') and adding 0x46 does not (it is below ':'). No sum carries into the next byte.
    const std::uint64_t top = 0x8080808080808080ull, low = w & ~top;
    const std::uint64_t digit = (low + 0x5050505050505050ull) & ~(low + 0x4646464646464646ull) & ~w & top;
    return static_cast<unsigned>(std::countr_zero(~digit & top)) / 8;
}

// The plain forms, one byte at a time: what the vector forms must give, and the code on machines
// without SSE2.
inline std::uint32_t wordmarks32plain(const char *p) {
    std::uint32_t m = 0;
    for (unsigned k = 0; k < 32; k++) {
        const char c = p[k];
        if (c == '\0' || c == '\n' || c == 'G' || c == 'X' || c == 'Y' || c == 'Z') m |= 1u << k;
    }
    return m;
}

inline ValueMasks valuemasks16plain(const char *p, char letter) {
    ValueMasks m{0, 0, 0};
    for (unsigned k = 0; k < 16; k++) {
        const char c = p[k];
        const bool digit = c >= '0' && c <= '9', point = c == '.' || c == ',';
        m.digits |= static_cast<unsigned>(digit) << k;
        m.points |= static_cast<unsigned>(point) << k;
        m.text |= static_cast<unsigned>(digit || point || c == ' ' || c == '-' || c == '+' || c == letter) << k;
    }
    return m;
}

inline LineMasks linemasks64plain(const char *p) {
    LineMasks m{0, 0, 0, 0, 0};
    for (unsigned k = 0; k < 64; k++) {
        const char c = p[k];
        const std::uint64_t bit = 1ull << k;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) m.letter |= bit;
        if (c >= '0' && c <= '9') m.digit |= bit;
        if (c == '.' || c == ',') m.point |= bit;
        if (c == '+' || c == '-') m.sign |= bit;
        if (c == ' ') m.blank |= bit;
    }
    return m;
}

inline std::uint64_t linefeeds64plain(const char *p) {
    std::uint64_t m = 0;
    for (unsigned k = 0; k < 64; k++) m |= static_cast<std::uint64_t>(p[k] == '\n') << k;
    return m;
}

// Inline: the scan and the drawing pass ask for every word, and most lines are shorter than one window.
#if defined(__SSE2__)
namespace byteclass {
inline unsigned marks16(__m128i v) {
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('G')));
    // X, Y and Z are the bytes whose distance above X, taken without sign, is below 3.
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('X'));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(2)), d));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
}  // namespace byteclass

inline std::uint32_t wordmarks32(const char *p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    return byteclass::marks16(lo) | byteclass::marks16(hi) << 16;
}

inline ValueMasks valuemasks16(const char *p, char letter) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i point = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    // '+', ',', '-' and '.' are the four bytes from '+' on.
    const __m128i s = _mm_sub_epi8(v, _mm_set1_epi8('+'));
    __m128i text = _mm_or_si128(digit, _mm_cmpeq_epi8(_mm_min_epu8(s, _mm_set1_epi8(3)), s));
    text = _mm_or_si128(text, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    text = _mm_or_si128(text, _mm_cmpeq_epi8(v, _mm_set1_epi8(letter)));
    return {static_cast<unsigned>(_mm_movemask_epi8(digit)), static_cast<unsigned>(_mm_movemask_epi8(point)),
            static_cast<unsigned>(_mm_movemask_epi8(text))};
}

inline std::uint64_t linefeeds64(const char *p) {
    std::uint64_t m = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        m |= static_cast<std::uint64_t>(lf) << (16 * k);
    }
    return m;
}
inline LineMasks linemasks64(const char *p) {
    LineMasks m{0, 0, 0, 0, 0};
    for (int k = 0; k < 4; k++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        // Either case: a letter with the case bit set is one of the 26 bytes from 'a' on.
        const __m128i l = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(25)), l);
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
        const __m128i point = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
        const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
        const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        const unsigned at = 16 * static_cast<unsigned>(k);
        m.letter |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(letter))) << at;
        m.digit |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digit))) << at;
        m.point |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(point))) << at;
        m.sign |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(sign))) << at;
        m.blank |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(blank))) << at;
    }
    return m;
}
#else
inline std::uint64_t linefeeds64(const char *p) { return linefeeds64plain(p); }
inline std::uint32_t wordmarks32(const char *p) { return wordmarks32plain(p); }
inline ValueMasks valuemasks16(const char *p, char letter) { return valuemasks16plain(p, letter); }
inline LineMasks linemasks64(const char *p) { return linemasks64plain(p); }
#endif
