#include "platform/textfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool TextFile::adopt(int descriptor) {
    close();
    buf = static_cast<char *>(std::malloc(blocksize));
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
    buf = static_cast<char *>(std::malloc(blocksize));
    if (!buf) {
        ::close(d);
        return false;
    }
    fd = d;
    pos = len = 0;
    ended = failed = false;
    done = 0;
    total = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return true;
}

void TextFile::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::free(buf);
    buf = nullptr;
    pos = len = 0;
}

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
        if (char *cr = static_cast<char *>(std::memchr(buf, '\r', got))) {
            char *out = cr, *in = cr + 1, *end = buf + got;
            while (in < end) {
                char *next = static_cast<char *>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
                std::size_t run = static_cast<std::size_t>((next ? next : end) - in);
                std::memmove(out, in, run);
                out += run;
                in += run + 1;
                if (!next) break;
            }
            got = static_cast<std::size_t>(out - buf);
        }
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
