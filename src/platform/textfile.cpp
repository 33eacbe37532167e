#include "platform/textfile.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


bool TextFile::adopt(int descriptor) {
    close();
    buf = static_cast<char *>(std::calloc(blocksize + slack, 1));
    if (!buf) {
        ::close(descriptor);
        return false;
    }
    fd = descriptor;
    pos = len = 0;
    ended = failed = false;
    done = 0;
    struct stat st;
    total = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

bool TextFile::open(const std::string &name) {
    close();
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    // O_NONBLOCK so that a FIFO without a writer is refused instead of waited on.
    int d = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (d < 0) return false;
    struct stat st;
    if (fstat(d, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(d);
        return false;
    }
    int flags = fcntl(d, F_GETFL);
    if (flags >= 0) fcntl(d, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(d, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return adopt(d);
}

void TextFile::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::free(buf);
    buf = nullptr;
    pos = len = 0;
}

namespace {

// Moves [from, end) down over the carriage returns in it, starting at the one at `from`; returns the new
// end. In a CR LF file every line has one, so the text goes 8 characters at a time, and a word with one
// CR is closed up in place with shifts; only a word with more goes character by character. The output
// never overtakes the input, and every word is loaded before anything is stored over it.
char *dropcr(char *from, char *end) {
    static_assert(std::endian::native == std::endian::little, "words are taken apart in memory order");
    constexpr std::uint64_t ones = 0x0101010101010101ull, low = 0x7F7F7F7F7F7F7F7Full;
    char *out = from, *in = from;
    while (end - in >= 8) {
        std::uint64_t w;
        std::memcpy(&w, in, 8);
        const std::uint64_t x = w ^ ('\r' * ones);
        const std::uint64_t crs = ~(((x & low) + low) | x | low);  // the high bit of every CR
        if (crs & (crs - 1)) {
            for (int k = 0; k < 8; k++) {
                *out = in[k];
                out += in[k] != '\r';
            }
        } else {
            // At most one CR, at byte k (8 when there is none): the bytes after it move down by one.
            const unsigned k = static_cast<unsigned>(std::countr_zero(crs)) >> 3;
            const std::uint64_t keep = k == 8 ? ~0ull : (1ull << (8 * k)) - 1;
            const std::uint64_t closed = (w & keep) | ((w >> 8) & ~keep);
            std::memcpy(out, &closed, 8);
            out += 8 - (k < 8);
        }
        in += 8;
    }
    for (; in < end; in++) {
        *out = *in;
        out += *in != '\r';
    }
    return out;
}

}  // namespace

bool TextFile::refill() {
    pos = len = 0;
    while (!ended && !failed && fd >= 0) {
        ssize_t n = ::read(fd, buf, blocksize);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            return false;
        }
        if (n == 0) {
            ended = true;
            return false;
        }
        done += static_cast<std::uint64_t>(n);
        std::size_t got = static_cast<std::size_t>(n);
        // Ctrl-Z ends the text: nothing after it is ever read.
        if (void *z = std::memchr(buf, 26, got)) {
            got = static_cast<std::size_t>(static_cast<char *>(z) - buf);
            ended = true;
        }
        // Carriage returns vanish wherever they stand.
        if (char *cr = static_cast<char *>(std::memchr(buf, '\r', got))) got = static_cast<std::size_t>(dropcr(cr, buf + got) - buf);
        if (got > 0) {
            len = got;
            return true;
        }
    }
    return false;
}

std::string_view TextFile::chunk() {
    if (pos == len && !refill()) return {};
    std::string_view s(buf + pos, len - pos);
    pos = len;
    return s;
}
