// The line-feed finder against the obvious search, for every length and position around its windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader.h"

namespace {

std::size_t obvious(const char *p, std::size_t n) {
    for (std::size_t i = 0; i < n; i++)
        if (p[i] == '\n') return i;
    return n;
}

}  // namespace

TEST(LineFeeds, EveryLengthAndPosition) {
    for (std::size_t n = 0; n <= 100; n++) {
        // No line feed within n, though one stands just after it.
        std::string text(n, 'X');
        text += '\n';
        EXPECT_EQ(linefeedin(text.data(), n), n) << n;
        for (std::size_t at = 0; at < n; at++) {
            std::string t(n, 'a');
            t[at] = '\n';
            if (at + 7 < n) t[at + 7] = '\n';  // only the first counts
            EXPECT_EQ(linefeedin(t.data(), n), obvious(t.data(), n)) << n << " " << at;
            EXPECT_EQ(linefeedin(t.data(), n), at) << n << " " << at;
        }
    }
}

TEST(LineFeeds, SearchAheadAgreesWithTheObviousOne) {
    // The search that reads 64 bytes whatever the length: line feeds past n must not count, and bytes
    // next to a line feed's code (one above it, its high-bit twin) must not pass for one, nor hide one.
    const char fillers[] = {'a', '\x0b', '\x8a', '\x09', '\0', '\xff'};
    for (const char filler : fillers)
        for (std::size_t n = 1; n <= 140; n++)
            for (std::size_t at = 0; at <= n; at++)
                for (const std::size_t past : {0, 3}) {
                    std::string t(n + 64, filler);
                    t[n + past] = '\n';  // past the n bytes: no line feed of theirs
                    if (at < n) t[at] = '\n';
                    if (at + 1 < n) t[at + 1] = '\x0b';  // a borrow's false flag lands just above
                    ASSERT_EQ(linefeedahead(t.data(), n), obvious(t.data(), n))
                        << int(filler) << " " << n << " " << at << " " << past;
                }
}
