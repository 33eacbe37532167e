// PNG files through libpng. libpng reports errors by longjmp back to a setjmp: the functions holding the
// setjmp (encode, decode) keep only trivially destructible locals, and everything with a destructor lives
// in their callers, so the jump never skips a destructor.
#include "platform/png.h"

#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/screen.h"

namespace {

// Larger than any screen or screenshot; a corrupt header can't make us allocate gigabytes.
constexpr png_uint_32 maxside = 16384;

struct Failure {
    char msg[200] = "";
};

void onerror(png_structp png, png_const_charp msg) {
    auto *f = static_cast<Failure *>(png_get_error_ptr(png));
    std::snprintf(f->msg, sizeof f->msg, "%s", msg);
    png_longjmp(png, 1);
}

void onwarning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error"; this one fails with the system's reason (a full device,
// a reader gone away).
void onwrite(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<std::FILE *>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, n, out) != n) png_error(png, errno ? std::strerror(errno) : "Write Error");
}

void onflush(png_structp png) {
    auto *out = static_cast<std::FILE *>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(out) != 0) png_error(png, errno ? std::strerror(errno) : "Write Error");
}

// Two pixels a byte, the first in the high nibble: PNG's packing of 4-bit samples. libpng's own packing
// walks the row a pixel at a time and took a quarter of the encoder's time; this loop the compiler
// vectorises.
void pack4(const std::uint8_t *in, png_bytep out, std::size_t width) {
    const std::size_t pairs = width / 2;
    for (std::size_t i = 0; i < pairs; i++)
        out[i] = static_cast<png_byte>((in[2 * i] & 15) << 4 | (in[2 * i + 1] & 15));
    if (width % 2) out[pairs] = static_cast<png_byte>((in[2 * pairs] & 15) << 4);
}

// `row` has room for one packed row.
bool encode(png_structp png, png_infop info, std::FILE *out, const Screen &s, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, onwrite, onflush);
    // 16 colours fit 4 bits a pixel.
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width()), static_cast<png_uint_32>(s.height()), 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; i++) {
        palette[i].red = static_cast<png_byte>(vgapalette[i] >> 16);
        palette[i].green = static_cast<png_byte>(vgapalette[i] >> 8);
        palette[i].blue = static_cast<png_byte>(vgapalette[i]);
    }
    png_set_PLTE(png, info, palette, 16);
    // A drawing is mostly background with thin lines: runs of one byte, which zlib's run-length mode
    // finds at a fraction of the cost of its general search (and, on a busy picture, in a smaller file).
    // Filters make the runs shorter, and rarely help indexed images anyway.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    const auto width = static_cast<std::size_t>(s.width());
    for (int y = 0; y < s.height(); y++) {
        pack4(s.pixels() + static_cast<std::size_t>(y) * width, row, width);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

bool decode(png_structp png, png_infop info, std::FILE *in) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, in);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, maxside, maxside);
    png_read_png(png, info,
                 PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND |
                     PNG_TRANSFORM_GRAY_TO_RGB | PNG_TRANSFORM_STRIP_ALPHA,
                 nullptr);
    return true;
}

std::string oserror() { return std::strerror(errno); }

}  // namespace

namespace {

// Encodes the screen into `out` and flushes it; false with the reason in f.
bool encodeto(const Screen &s, std::FILE *out, Failure &f) {
    std::vector<png_byte> row((static_cast<std::size_t>(s.width()) + 1) / 2);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &f, onerror, onwarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && encode(png, info, out, s, row.data());
    if (!png || !info) std::snprintf(f.msg, sizeof f.msg, "out of memory");
    png_destroy_write_struct(&png, &info);
    if (ok && std::fflush(out) != 0) {
        ok = false;
        std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(errno));
    }
    return ok;
}

// Encodes into the descriptor and closes it.
bool encodeclose(const Screen &s, int fd, Failure &f) {
    std::FILE *out = fdopen(fd, "wb");
    if (!out) {
        std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(errno));
        close(fd);
        return false;
    }
    bool ok;
    try {
        ok = encodeto(s, out, f);
    } catch (...) {
        std::fclose(out);
        throw;
    }
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(errno));
    }
    return ok;
}

bool haspixels(const Screen &s, const std::string &name, std::string &error) {
    if (s.width() >= 1 && s.height() >= 1) return true;
    error = "can't write " + name + ": the screen has no pixels";
    return false;
}

// Where a picture for `path` goes: written to directly (direct), or a regular file `target`, which
// exists when `exists` (its status in `st`), in directory `dir`.
struct Destination {
    bool direct = false, exists = false;
    std::string target, dir;
    struct stat st {};
};

std::string dirof(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool maywrite(const std::string &path, int how) { return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0; }

// What a redirection of the shell would allow decides: a file that exists must be one the user may
// write (its directory does not matter, the file can be written in place), a new name must be in a
// directory the user may write.
bool locate(const std::string &path, Destination &d, std::string &error) {
    auto failed = [&](const char *why) {
        error = "can't write " + path + ": " + why;
        return false;
    };
    if (path.empty()) return failed("the name is empty");
    if (path.find('\0') != std::string::npos) return failed("the name holds a NUL");
    if (path.back() == '/') return failed(std::strerror(EISDIR));
    d = Destination{};
    d.target = path;
    if (stat(path.c_str(), &d.st) == 0) {
        if (S_ISDIR(d.st.st_mode)) return failed(std::strerror(EISDIR));
        d.direct = !S_ISREG(d.st.st_mode);
        d.exists = !d.direct;
        if (!maywrite(path, W_OK)) return failed(std::strerror(errno));
        if (d.direct) return true;
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // Replacing the link would leave the file it names as it was.
            char real[PATH_MAX];
            if (!realpath(path.c_str(), real)) return failed(std::strerror(errno));
            d.target = real;
        }
        d.dir = dirof(d.target);
        return true;
    }
    if (errno != ENOENT) return failed(std::strerror(errno));
    struct stat link;
    if (lstat(path.c_str(), &link) == 0) return failed("a symbolic link to nothing");
    d.dir = dirof(d.target);
    struct stat dst;
    if (stat(d.dir.c_str(), &dst) != 0) return failed(std::strerror(errno));
    if (!S_ISDIR(dst.st_mode)) return failed(std::strerror(ENOTDIR));
    if (!maywrite(d.dir, W_OK | X_OK)) return failed(std::strerror(errno));
    return true;
}

// A new file of a random name in dir, created exclusively: no file or link already there is ever
// opened. Short, so that it fits wherever the name it stands in for fits. With room for it reserved in
// `name`, nothing is allocated.
int createbeside(const std::string &dir, std::string &name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char r[12];
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
            // Without the random source the clock and the process still make a name worth trying.
            struct timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            std::uint64_t v = static_cast<std::uint64_t>(ts.tv_nsec) * 2654435761u ^
                              static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(attempt);
            for (unsigned char &c : r) c = static_cast<unsigned char>(v >>= 5);
        }
        name.assign(dir).append("/.png-");
        for (unsigned char c : r) name.push_back(letters[c % (sizeof letters - 1)]);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool writepng(const Screen &s, int fd, const std::string &name, std::string &error) {
    if (!haspixels(s, name, error)) return false;
    Failure f;
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(errno));
    if (own < 0 || !encodeclose(s, own, f)) {
        error = "can't write " + name + ": " + f.msg;
        return false;
    }
    return true;
}

namespace {

// The temporary file is removed when SIGINT, SIGTERM or SIGHUP ends the program while it exists, and
// the program then ends as the signal would have ended it. Signals the program was started to ignore
// stay ignored. While the file is made or renamed the handler only notes the signal, and the step that
// ends sees to it: a signal then neither misses the file nor removes a file of that name that is not
// ours, in whichever thread it runs.
namespace guard {

constexpr int idle = 0, busy = 1, havefile = 2;  // below 0: the signal that came while busy, negated
std::atomic<int> state{idle};
static_assert(std::atomic<int>::is_always_lock_free);
std::string file;  // the temporary file, while havefile
constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved[std::size(signals)];
bool caught[std::size(signals)];

// Ends the program by the signal: at once outside the handler, as the handler returns inside it.
void die(int sig, bool inhandler) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (!inhandler) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    }
    raise(sig);
    if (!inhandler) _exit(128 + sig);
}

extern "C" void onsignal(int sig) {
    const int e = errno;
    int s = state.load();
    while (s == busy && !state.compare_exchange_weak(s, -sig)) {
    }
    if (s == havefile) unlink(file.c_str());
    if (s == havefile || s == idle) die(sig, true);
    errno = e;
}

void arm() {
    state.store(busy);
    struct sigaction act {};
    act.sa_handler = onsignal;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    for (int sig : signals) sigaddset(&act.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(signals); i++) {
        caught[i] = sigaction(signals[i], nullptr, &saved[i]) == 0 && saved[i].sa_handler != SIG_IGN;
        if (caught[i]) sigaction(signals[i], &act, nullptr);
    }
}

// From busy to `to`; a signal that came meanwhile ends the program here, removing `leftover` first.
void settle(int to, const char *leftover) {
    int s = busy;
    if (state.compare_exchange_strong(s, to)) return;
    if (leftover) unlink(leftover);
    die(-s, false);
}

void enter() {
    int s = havefile;
    state.compare_exchange_strong(s, busy);
}

void disarm() {
    for (std::size_t i = 0; i < std::size(signals); i++)
        if (caught[i]) sigaction(signals[i], &saved[i], nullptr);
    state.store(idle);
}

}  // namespace guard

enum class Replaced { yes, failed, no };

// Writes the picture to a new file beside d's target and renames it into place, so that a reader never
// sees half a file. An existing target is replaced only in a directory that may be written and where
// the replacement keeps its owner and group (the user is its owner, or may give files away); no when
// it can't be, to be written in place as a redirection of the shell would write it.
Replaced replace(const Screen &s, const Destination &d, Failure &f) {
    if (d.exists && !maywrite(d.dir, W_OK | X_OK)) return Replaced::no;
    // Nothing may throw while the handlers only note a signal: the names' room is had first.
    std::string part;
    part.reserve(d.dir.size() + 32);
    guard::file.reserve(part.capacity());
    guard::arm();
    const int fd = createbeside(d.dir, part);
    const int made = errno;
    if (fd < 0) {
        guard::settle(guard::idle, nullptr);
        guard::disarm();
        if (d.exists) return Replaced::no;
        std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(made));
        return Replaced::failed;
    }
    guard::file = part;
    guard::settle(guard::havefile, part.c_str());
    auto drop = [&] {
        guard::enter();
        unlink(part.c_str());
        guard::settle(guard::idle, nullptr);
        guard::disarm();
    };
    if (d.exists) {
        if (fchown(fd, d.st.st_uid, d.st.st_gid) != 0) {
            close(fd);
            drop();
            return Replaced::no;
        }
        // After the owner, which may clear the set-id bits.
        fchmod(fd, d.st.st_mode & 07777);
    }
    bool encoded;
    try {
        encoded = encodeclose(s, fd, f);
    } catch (...) {
        drop();
        throw;
    }
    if (!encoded) {
        drop();
        return Replaced::failed;
    }
    guard::enter();
    const int renamed = std::rename(part.c_str(), d.target.c_str()), e = errno;
    if (renamed != 0) unlink(part.c_str());
    guard::settle(guard::idle, nullptr);
    guard::disarm();
    if (renamed == 0) return Replaced::yes;
    // In a directory with the sticky bit only the owner may replace a file.
    if (d.exists && (e == EPERM || e == EACCES)) return Replaced::no;
    std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(e));
    return Replaced::failed;
}

}  // namespace

bool writepng(const Screen &s, const std::string &path, std::string &error) {
    if (!haspixels(s, path, error)) return false;
    Destination d;
    if (!locate(path, d, error)) return false;
    Failure f;
    const Replaced r = d.direct ? Replaced::no : replace(s, d, f);
    if (r == Replaced::yes) return true;
    if (r == Replaced::failed) {
        error = "can't write " + path + ": " + f.msg;
        return false;
    }
    // A device, a FIFO or a terminal as it is; a file that can't be replaced truncated and written over.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (d.direct ? 0 : O_TRUNC));
    if (fd < 0 || !encodeclose(s, fd, f)) {
        error = "can't write " + path + ": " + (fd < 0 ? std::strerror(errno) : f.msg);
        return false;
    }
    return true;
}

bool checkpngpath(const std::string &path, std::string &error) {
    Destination d;
    return locate(path, d, error);
}

bool readpng(const std::string &path, int &w, int &h, std::vector<std::uint32_t> &rgb, std::string &error) {
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) {
        error = "can't read " + path + ": " + oserror();
        return false;
    }
    png_byte sig[8];
    if (std::fread(sig, 1, sizeof sig, in) != sizeof sig || png_sig_cmp(sig, 0, sizeof sig) != 0) {
        std::fclose(in);
        error = "can't read " + path + ": not a PNG file";
        return false;
    }
    Failure f;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &f, onerror, onwarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && decode(png, info, in);
    if (!png || !info) std::snprintf(f.msg, sizeof f.msg, "out of memory");
    if (ok && (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8)) {
        ok = false;
        std::snprintf(f.msg, sizeof f.msg, "unsupported pixel format");
    }
    if (ok) {
        const png_uint_32 pw = png_get_image_width(png, info), ph = png_get_image_height(png, info);
        png_bytepp rows = png_get_rows(png, info);
        rgb.resize(static_cast<std::size_t>(pw) * ph);
        for (png_uint_32 y = 0; y < ph; y++)
            for (png_uint_32 x = 0; x < pw; x++) {
                const png_bytep p = rows[y] + 3 * static_cast<std::size_t>(x);
                rgb[static_cast<std::size_t>(y) * pw + x] =
                    static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
            }
        w = static_cast<int>(pw);
        h = static_cast<int>(ph);
    } else {
        error = "can't read " + path + ": " + f.msg;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return ok;
}
