// The lines of a part program, handed out in place in the blocks that the text reader fills: the
// only code that moves a LineReader through its file.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "platform/platform.h"

// Lines longer than this are parsed up to it; the rest, up to the line feed, is passed over.
constexpr std::size_t linemax = 64 * 1024;
// Readable bytes after a line's line feed, wherever the line lies: the word walker reads whole windows
// of 16 and 64 bytes past the end of a line.
constexpr std::size_t linepad = 64;
static_assert(linepad <= TextFile::slack, "a line in a block must have its padding after it");

// Lines of a part program as DOS text. A line is handed out without its line feed, straight from the
// file's block when it lies within one and is no longer than linemax, else from `b`, cut there. Either
// way its line feed follows it, and then at least linepad - 1 readable bytes. A last line without a
// line feed is never handed out.
struct LineReader {
    TextFile ff;
    std::string_view line;  // the current line, valid until the next read
    std::string_view rest;  // what the current block still holds after the line
    std::vector<char> b;    // a line over the end of a block or over linemax, at most linemax characters

    bool open(const std::string &name);
    void close();
};

// Where the first line feed stands among the n bytes at p, or n when there is none.
inline std::size_t linefeedin(const char *p, std::size_t n) {
    const void *nl = n ? std::memchr(p, '\n', n) : nullptr;
    return nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - p) : n;
}

// Reads the next complete line into r.line; false at the end of the text or on a read error
// (r.ff.error() tells which).
inline bool rdline(LineReader &r);
// rdline for a line that runs over the end of the current block or over linemax, and at the end of the
// text.
bool rdlinespan(LineReader &r);

// linefeedin for the n > 0 bytes at p followed by at least 63 more readable ones: the first 64 bytes
// by their class, as most lines are shorter than that and the library's search costs more to set up
// than to run on them.
inline std::size_t linefeedahead(const char *p, std::size_t n) {
    const std::uint64_t m = linefeeds64(p);
    if (m) {
        const std::size_t at = static_cast<std::size_t>(std::countr_zero(m));
        return at < n ? at : n;
    }
    return n <= 64 ? n : 64 + linefeedin(p + 64, n - 64);
}

[[gnu::always_inline]] inline bool rdline(LineReader &r) {
    // The common case: the whole line lies in the current block, which has slack after it.
    const std::size_t len = r.rest.empty() ? 0 : linefeedahead(r.rest.data(), r.rest.size());
    if (len < r.rest.size() && len <= linemax) [[likely]] {
        r.line = r.rest.substr(0, len);
        r.rest.remove_prefix(len + 1);
        return true;
    }
    return rdlinespan(r);
}

// The complete lines that the current block still holds, up to and including the last line feed in
// it, for a walker that takes many lines at once; empty when no line ends in the block. The lines are
// not cut at linemax: the walker cuts them itself.
inline std::string_view rdrun(const LineReader &r) {
    const std::size_t last = r.rest.rfind('\n');
    return last == std::string_view::npos ? std::string_view() : r.rest.substr(0, last + 1);
}
// The walker has taken the lines of the run up to `to`, a point just after a line feed in r.rest.
inline void rdtaken(LineReader &r, const char *to) {
    r.rest.remove_prefix(static_cast<std::size_t>(to - r.rest.data()));
}

// The window a backward reader reads the file through.
constexpr std::size_t backwindow = 64 * 1024;

// The lines of a stretch of raw bytes, from its end backwards, each as the text reader hands it out:
// carriage returns dropped, cut at linemax.
struct BackwardReader {
    BackwardReader(TextFile &file, std::uint64_t from) : raw(file), lo(from) {}
    TextFile &raw;
    std::uint64_t lo;
    std::vector<char> win = std::vector<char>(backwindow);
    std::uint64_t wlo = 0, whi = 0;  // the window holds the raw bytes [wlo, whi)
    std::string text;

    bool load(std::uint64_t from, std::uint64_t to) {
        wlo = from;
        const std::size_t want = static_cast<std::size_t>(to - from);
        const std::size_t got = raw.readat(from, win.data(), want);
        whi = from + got;
        return got == want;
    }
    // Where the line whose line feed stands at e starts.
    bool linestart(std::uint64_t e, std::uint64_t &start) {
        std::uint64_t p = e;
        for (;;) {
            if (p == lo) {
                start = lo;
                return true;
            }
            if (!(wlo < p && p <= whi) && !load(p - lo > backwindow ? p - backwindow : lo, p)) return false;
            const char *b = win.data();
            for (std::uint64_t q = p; q > wlo; q--) {
                if (b[q - 1 - wlo] == '\n') {
                    start = q;
                    return true;
                }
            }
            p = wlo;
        }
    }
    // The text of the line [start, e).
    bool gather(std::uint64_t start, std::uint64_t e) {
        text.clear();
        std::uint64_t p = start;
        while (p < e && text.size() < linemax) {
            if (!(wlo <= p && p < whi) && !load(p, e - p > backwindow ? p + backwindow : e)) return false;
            const std::uint64_t q = std::min(e, whi);
            for (; p < q && text.size() < linemax; p++) {
                const char c = win[static_cast<std::size_t>(p - wlo)];
                if (c != '\r') text.push_back(c);
            }
        }
        return true;
    }
};
