// PNG files through libpng. libpng reports errors by longjmp back to a setjmp: the functions holding the
// setjmp (encode, decode) keep only trivially destructible locals, and everything with a destructor lives
// in their callers, so the jump never skips a destructor.
#include "platform/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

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

bool writepng(const Screen &s, const std::string &path, std::string &error) {
    if (s.width() < 1 || s.height() < 1) {
        error = "can't write " + path + ": the screen has no pixels";
        return false;
    }
    // Written beside the target and renamed into place, so a reader never sees half a file.
    const std::string part = path + ".part" + std::to_string(getpid());
    std::FILE *out = std::fopen(part.c_str(), "wb");
    if (!out) {
        error = "can't write " + path + ": " + oserror();
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(s.height()));
    for (std::size_t y = 0; y < rows.size(); y++)
        rows[y] = const_cast<png_bytep>(s.pixels() + y * static_cast<std::size_t>(s.width()));

    Failure f;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &f, onerror, onwarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && encode(png, info, out, s, rows.data());
    if (!png || !info) std::snprintf(f.msg, sizeof f.msg, "out of memory");
    png_destroy_write_struct(&png, &info);
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(errno));
    }
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
        ok = false;
        std::snprintf(f.msg, sizeof f.msg, "%s", std::strerror(errno));
    }
    if (!ok) {
        std::remove(part.c_str());
        error = "can't write " + path + ": " + f.msg;
    }
    return ok;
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
