#include "platform/textfile.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A block for a read, on a page of its own: the kernel copies into a destination on a cache line
// boundary several times faster than into one a few bytes past it, where malloc puts large blocks.
// Mapped rather than allocated, so that a block given back leaves the resident set at once, whichever
// thread frees it.
constexpr std::size_t blockbytes = (TextFile::blocksize + TextFile::slack + 4095) / 4096 * 4096;

// Readers of parts of a file open and close a file for every part, many times a pass on each thread:
// a new mapping each time cost a page fault a page, and every unmapping stops the other threads of the
// program to flush their address translations. So a thread keeps the last two blocks it gave back (a
// file of CR LF lines reads through two). The threads that read are the program's own and its pool's,
// which live as long as the program, whose end gives the blocks back. Nothing here has a destructor:
// a thread-local object with one makes the C library register it at the thread's first use, and when
// memory has run out that registration aborts the program, past any handler.
struct BlockCache {
    char *kept[2];
};
thread_local BlockCache cache = {{nullptr, nullptr}};

char *newblock() {
    for (char *&p : cache.kept)
        if (p) return std::exchange(p, nullptr);
    void *p = mmap(nullptr, blockbytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}
void freeblock(char *p) {
    if (!p) return;
    for (char *&k : cache.kept)
        if (!k) {
            k = p;
            return;
        }
    munmap(p, blockbytes);
}

// A read, at `offset` when `positioned`, tried again when a signal interrupts it; a signal storm that
// interrupts every try would otherwise hold the program here for good, so more than maxinterrupts in a
// row count as a failed read.
ssize_t readretrying(int fd, char *out, std::size_t n, bool positioned, std::uint64_t offset) {
    for (int interrupted = 0;;) {
        const ssize_t r = positioned ? ::pread(fd, out, n, static_cast<off_t>(offset)) : ::read(fd, out, n);
        if (r >= 0 || errno != EINTR || ++interrupted > TextFile::maxinterrupts) return r;
    }
}

}  // namespace

bool TextFile::adopt(int descriptor) {
    close();
    buf = newblock();
    if (!buf) {
        ::close(descriptor);
        throw std::bad_alloc();
    }
    fd = descriptor;
    pos = len = 0;
    ended = failed = ctrlz = false;
    done = at = 0;
    stop = UINT64_MAX;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    total = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    changed = regular ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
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

bool TextFile::openrange(const std::string &name, std::uint64_t from, std::uint64_t to) {
    if (!open(name)) return false;
    at = from;
    stop = to > from ? to : from;
    return true;
}

std::size_t TextFile::readat(std::uint64_t offset, char *out, std::size_t n) {
    std::size_t got = 0;
    while (got < n && fd >= 0) {
        const ssize_t r = readretrying(fd, out + got, n - got, true, offset + got);
        if (r < 0) {
            failed = true;
            return 0;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

void TextFile::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    freeblock(buf);
    freeblock(raw);
    buf = raw = nullptr;
    pos = len = 0;
}

namespace {

// Copies [in, end) to out without its carriage returns and returns the end of the copy. Both buffers
// have room for 32 bytes past their ends. In a CR LF file a line holds one CR, so most stretches of 16
// characters hold none or one: they are copied whole, and one with a CR once more from just after it,
// over it. Only a stretch with more goes character by character.
char *copywithoutcr(const char *in, const char *end, char *out) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - in >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        if (m == 0) {
            out += 16;
        } else if ((m & (m - 1)) == 0) {
            const unsigned k = static_cast<unsigned>(std::countr_zero(m));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k + 1)));
            out += 15;
        } else {
            for (int k = 0; k < 16; k++) {
                *out = in[k];
                out += in[k] != '\r';
            }
        }
        in += 16;
    }
#endif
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
        char *in = raw ? raw : buf;
        if (at >= stop) {
            ended = true;
            return false;
        }
        // A range reads at its own positions; a whole file reads on from where its descriptor stands.
        const std::uint64_t left = stop - at;
        const std::size_t want = left < blocksize ? static_cast<std::size_t>(left) : blocksize;
        const ssize_t n = readretrying(fd, in, want, stop != UINT64_MAX, at);
        if (n < 0) {
            failed = true;
            return false;
        }
        if (n == 0) {
            ended = true;
            return false;
        }
        done += static_cast<std::uint64_t>(n);
        at += static_cast<std::uint64_t>(n);
        std::size_t got = static_cast<std::size_t>(n);
        // Ctrl-Z ends the text: nothing after it is ever read.
        if (void *z = std::memchr(in, 26, got)) {
            got = static_cast<std::size_t>(static_cast<char *>(z) - in);
            ended = ctrlz = true;
        }
        // Carriage returns vanish wherever they stand.
        if (raw) {
            got = static_cast<std::size_t>(copywithoutcr(raw, raw + got, buf) - buf);
        } else if (char *cr = static_cast<char *>(std::memchr(buf, '\r', got))) {
            // The first CR of the file: from here on blocks go through raw.
            raw = newblock();
            if (!raw) throw std::bad_alloc();
            const std::size_t before = static_cast<std::size_t>(cr - buf);
            std::memcpy(raw, cr, got - before);
            got = static_cast<std::size_t>(copywithoutcr(raw, raw + (got - before), cr) - buf);
        }
        if (got > 0) {
            // What lies past the text is the same whatever the block held before: a block is reused.
            std::memset(buf + got, 0, slack);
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
