// PNG files through libpng. libpng reports errors by longjmp back to a setjmp: the functions holding the
// setjmp (encode, decode) keep only trivially destructible locals, and everything with a destructor lives
// in their callers, so the jump never skips a destructor.
#include "platform/png.h"

#include <png.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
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

bool encode(png_structp png, png_infop info, std::FILE *out, const Screen &s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, out);
    // 16 colours fit 4 bits a pixel; the framebuffer's one byte a pixel is packed by libpng.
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
    // Filters rarely help indexed images and cost time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_set_packing(png);
    png_write_image(png, rows);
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
    std::vector<png_bytep> rows(static_cast<std::size_t>(s.height()));
    for (std::size_t y = 0; y < rows.size(); y++)
        rows[y] = const_cast<png_bytep>(s.pixels() + y * static_cast<std::size_t>(s.width()));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &f, onerror, onwarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && encode(png, info, out, s, rows.data());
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
    bool ok = encodeto(s, out, f);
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

// Where a picture for `path` goes: written to directly (direct), or a regular file `target` to be
// replaced, which exists when `exists` (its status in `st`), in directory `dir`.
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
        if (!S_ISREG(d.st.st_mode)) {
            d.direct = true;
            if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return failed(std::strerror(errno));
            return true;
        }
        d.exists = true;
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // Replacing the link would leave the file it names as it was.
            char real[PATH_MAX];
            if (!realpath(path.c_str(), real)) return failed(std::strerror(errno));
            d.target = real;
        }
    } else if (errno == ENOENT) {
        struct stat link;
        if (lstat(path.c_str(), &link) == 0) return failed("a symbolic link to nothing");
    } else {
        return failed(std::strerror(errno));
    }
    d.dir = dirof(d.target);
    struct stat dst;
    if (stat(d.dir.c_str(), &dst) != 0) return failed(std::strerror(errno));
    if (!S_ISDIR(dst.st_mode)) return failed(std::strerror(ENOTDIR));
    if (faccessat(AT_FDCWD, d.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return failed(std::strerror(errno));
    return true;
}

// A new file of a random name in dir, created exclusively: no file or link already there is ever
// opened. Short, so that it fits wherever the name it stands in for fits.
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
        name = dir + "/.png-";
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

bool writepng(const Screen &s, const std::string &path, std::string &error) {
    if (!haspixels(s, path, error)) return false;
    Destination d;
    if (!locate(path, d, error)) return false;
    Failure f;
    if (d.direct) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 || !encodeclose(s, fd, f)) {
            error = "can't write " + path + ": " + (fd < 0 ? std::strerror(errno) : f.msg);
            return false;
        }
        return true;
    }
    // Written beside the target and renamed into place, so a reader never sees half a file.
    std::string part;
    const int fd = createbeside(d.dir, part);
    if (fd < 0) {
        error = "can't write " + path + ": " + std::strerror(errno);
        return false;
    }
    if (d.exists) {
        // Only a user who may give files away keeps the owner; the picture is the writer's otherwise, as
        // a new file would be. The mode is kept always, after the owner, which may clear its set-id bits.
        [[maybe_unused]] const int owned = fchown(fd, d.st.st_uid, d.st.st_gid);
        fchmod(fd, d.st.st_mode & 07777);
    }
    bool ok = encodeclose(s, fd, f);
    if (ok && std::rename(part.c_str(), d.target.c_str()) != 0) {
        ok = false;
        std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(errno));
    }
    if (!ok) {
        unlink(part.c_str());
        error = "can't write " + path + ": " + f.msg;
    }
    return ok;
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
