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
