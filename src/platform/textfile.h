// Reading a part program as DOS text: every carriage return dropped wherever it stands, and a byte 26
// (Ctrl-Z) ends the file. Reads in large blocks; the file is never written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class TextFile {
public:
    TextFile() = default;
    ~TextFile() { close(); }
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    // Opens a regular file for reading; refuses directories, devices and FIFOs (without waiting on them).
    bool open(const std::string &name);
    void close();
    bool isopen() const { return fd >= 0; }
    // Takes over an open descriptor as it is, without the checks of open (for tests and tools that already
    // hold one). When no buffer can be had the descriptor is closed and std::bad_alloc thrown: a file
    // that could not be read for want of memory must not look like one that does not exist.
    bool adopt(int descriptor);

    // The next stretch of text, CRs already gone, valid until the next call. Empty at the end of the text
    // (end of file or Ctrl-Z) and after a read error, which error() then tells; a read interrupted
    // more than maxinterrupts times in a row is one. Throws std::bad_alloc when memory runs out. At least `slack` bytes
    // after it may be read, so that a scanner can read whole words past the end of a line.
    std::string_view chunk();

    // One character at a time, for callers that want it; -1 at the end or on error.
    int getc() {
        if (pos == len && !refill()) return -1;
        return static_cast<unsigned char>(buf[pos++]);
    }

    bool error() const { return failed; }
    std::uint64_t consumed() const { return done; }  // bytes of the file taken so far
    std::uint64_t size() const { return total; }     // size at open

    // A fuzz build makes the block tiny (BACKPLOT_READ_BLOCK), so that small inputs cross many.
#ifdef BACKPLOT_READ_BLOCK
    static constexpr std::size_t blocksize = BACKPLOT_READ_BLOCK;
#else
    static constexpr std::size_t blocksize = 256 * 1024;
#endif
    static_assert(blocksize >= 1);
    static constexpr std::size_t slack = 64;
    static constexpr int maxinterrupts = 64;

private:
    bool refill();

    int fd = -1;
    char *buf = nullptr;
    // Once a file has shown a carriage return, blocks are read here and copied into buf without them.
    char *raw = nullptr;
    std::size_t pos = 0, len = 0;
    bool ended = false, failed = false;
    std::uint64_t done = 0, total = 0;
};

// Which of the 32 bytes at p start a word of a part-program line or end it: bit k is set when p[k] is
// G, X, Y, Z, NUL or a line feed. All 32 bytes must be readable.
inline std::uint32_t wordmarks32(const char *p);
// The same for the 64 bytes at p: bit k for p[k].
inline std::uint64_t wordmarks64(const char *p) {
    return wordmarks32(p) | static_cast<std::uint64_t>(wordmarks32(p + 32)) << 32;
}
// Where the first line feed stands among the n bytes at p, or n when there is none.
inline std::size_t linefeedin(const char *p, std::size_t n);

// What the 16 bytes at p are to the value text of a word whose letter is `letter`: bit k of digits is
// set when p[k] is a decimal digit, of points when it is a period or a comma, and of text when it may
// stand in the text (a digit, point, blank, sign or the letter itself). All 16 bytes must be readable.
struct ValueMasks {
    unsigned digits, points, text;
};
inline ValueMasks valuemasks16(const char *p, char letter);

// Inline: the scan and the drawing pass ask once or more for every line, and most lines are shorter
// than one window.
#if defined(__SSE2__)
namespace textfiledetail {
inline unsigned marks16(__m128i v) {
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('G')));
    // X, Y and Z are the bytes whose distance above X, taken without sign, is below 3.
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('X'));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(2)), d));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
inline std::uint32_t linefeeds32(const char *p) {
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, nl))) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, nl))) << 16;
}
}  // namespace textfiledetail

inline std::uint32_t wordmarks32(const char *p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    return textfiledetail::marks16(lo) | textfiledetail::marks16(hi) << 16;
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

inline std::size_t linefeedin(const char *p, std::size_t n) {
    std::size_t b = 0;
    for (; n - b >= 32; b += 32)
        if (const std::uint32_t m = textfiledetail::linefeeds32(p + b))
            return b + static_cast<std::size_t>(std::countr_zero(m));
    // The last few bytes of a block, rarely met.
    const void *nl = b < n ? std::memchr(p + b, '\n', n - b) : nullptr;
    return nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - p) : n;
}
#else
inline std::uint32_t wordmarks32(const char *p) {
    std::uint32_t m = 0;
    for (unsigned k = 0; k < 32; k++) {
        const char c = p[k];
        if (c == '\0' || c == '\n' || c == 'G' || c == 'X' || c == 'Y' || c == 'Z') m |= 1u << k;
    }
    return m;
}

inline ValueMasks valuemasks16(const char *p, char letter) {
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

inline std::size_t linefeedin(const char *p, std::size_t n) {
    const void *nl = std::memchr(p, '\n', n);
    return nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - p) : n;
}
#endif
