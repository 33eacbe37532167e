// The palette framebuffer. Lines follow one rasterisation rule, and clipping is exact against it:
//
//   The major axis is x when |dx| >= |dy|, else y. Every major coordinate u from one end to the other
//   gets one pixel, whose minor coordinate is the ideal line's value at u rounded to the nearest
//   integer, halves rounded toward +infinity (right or down on the screen).
//
// The rule speaks of the ideal line only, so a line and its reverse light the same pixels, and both end
// pixels are always lit. A clipped line lights exactly the pixels of the unclipped one that fall inside
// the box: the first and last visible steps are computed in closed form, never by walking off-screen
// pixels, which keeps a line from -2^62 to 2^62 as cheap as a short one.
#include "platform/screen.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const std::uint32_t vgapalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Walks n pixels (n >= 1) of a line in the framebuffer. `e` is the error term, kept in [-dec, 0)
// between steps; the minor step is taken when it reaches 0.
template <typename T>
inline void walk(std::uint8_t *fb, std::ptrdiff_t i, std::ptrdiff_t major, std::ptrdiff_t minor,
                 std::int64_t n, T e, T inc, T dec, std::uint8_t c) {
    for (;;) {
        fb[i] = c;
        if (--n == 0) return;
        e += inc;
        const T step = static_cast<T>(e >= 0);
        i += major + (minor & -static_cast<std::ptrdiff_t>(step));
        e -= dec & -step;
    }
}

#if defined(__SSE2__)
// Short lines, the bulk of a dense tool path, take no walk: every step's minor offset k(t) (see Steps
// below) is looked up for du < 16, with steps past du repeating the last pixel, and the 16 pixels'
// offsets t * major + k * minor come from one multiply-add each.
struct ShortSteps {
    std::uint8_t k[16][16][2][16] = {};  // [du][a][b][t]
    std::uint8_t t[16][16] = {};         // [du][t]: t, no further than du
    constexpr ShortSteps() {
        for (int du = 0; du < 16; du++)
            for (int t = 0; t < 16; t++) {
                const int tc = t < du ? t : du;
                this->t[du][t] = static_cast<std::uint8_t>(tc);
                for (int a = 0; a <= du; a++)
                    for (int b = 0; b < 2; b++)
                        k[du][a][b][t] = static_cast<std::uint8_t>(du ? (2 * tc * a + du - b) / (2 * du) : 0);
            }
    }
};
alignas(16) constexpr ShortSteps shortsteps;

// The line of du + 1 pixels (du < 16) from fb[i]; major and minor must fit 16 bits.
inline void walkshort(std::uint8_t *fb, std::ptrdiff_t i, std::ptrdiff_t major, std::ptrdiff_t minor, int du, int a,
                      int b, std::uint8_t c) {
    const __m128i z = _mm_setzero_si128();
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(shortsteps.k[du][a][b]));
    const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i *>(shortsteps.t[du]));
    const __m128i klo = _mm_unpacklo_epi8(k, z), khi = _mm_unpackhi_epi8(k, z);
    const __m128i tlo = _mm_unpacklo_epi8(t, z), thi = _mm_unpackhi_epi8(t, z);
    const __m128i steps = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(minor) << 16) |
                                                          (static_cast<std::uint32_t>(major) & 0xFFFFu)));
    std::uint8_t *p = fb + i;
    auto put4 = [&](__m128i tk) {
        const __m128i o = _mm_madd_epi16(tk, steps);
        p[_mm_cvtsi128_si32(o)] = c;
        p[_mm_cvtsi128_si32(_mm_shuffle_epi32(o, 1))] = c;
        p[_mm_cvtsi128_si32(_mm_shuffle_epi32(o, 2))] = c;
        p[_mm_cvtsi128_si32(_mm_shuffle_epi32(o, 3))] = c;
    };
    put4(_mm_unpacklo_epi16(tlo, klo));
    put4(_mm_unpackhi_epi16(tlo, klo));
    put4(_mm_unpacklo_epi16(thi, khi));
    put4(_mm_unpackhi_epi16(thi, khi));
}
#endif

// A line in its canonical direction: the major coordinate grows by one a step, du steps in all
// (du >= 1), and the minor one moves by a in total (0 <= a <= du), by one step at a time in its own
// direction. At step t the minor offset is k(t) = floor((2 t a + du - b) / (2 du)), with b = 0 when
// the minor coordinate grows and b = 1 when it shrinks: that is the rule's rounding, halves toward
// +infinity, seen from the start. r(t) = 2 t a + du - b - 2 du k(t), in [0, 2 du), is the walk's
// error term plus 2 du.
struct Steps {
    std::uint64_t du, a;
    unsigned b;

    // k(t) and r(t) for 0 <= t <= du, in 128 bits all through: t a < 2^128, and splitting it by du
    // first keeps 2 t a from overflowing when the endpoints span the whole int64 range.
    void at(u128 t, u128 &k, u128 &r) const {
        const u128 p = t * a, q = p / du, rem = p % du;
        const u128 x = 2 * rem + du - b, d2 = 2 * static_cast<u128>(du);  // x < 3 du
        if (x >= d2) {
            k = q + 1;
            r = x - d2;
        } else {
            k = q;
            r = x;
        }
    }

    // The first step in [lo, hi] whose offset is at least kk, or hi + 1 when there is none.
    // hi - lo is at most the clip box's extent, which keeps the products here in range.
    i128 firstatleast(i128 lo, i128 hi, u128 kk) const {
        u128 k0, r0;
        at(static_cast<u128>(lo), k0, r0);
        if (k0 >= kk) return lo;
        const u128 dk = kk - k0;
        // k grows by at most one a step.
        if (a == 0 || dk > static_cast<u128>(hi - lo)) return hi + 1;
        // Smallest j with r0 + 2 j a >= 2 du dk.
        const u128 need = 2 * static_cast<u128>(du) * dk - r0, a2 = 2 * static_cast<u128>(a);
        const i128 t = lo + static_cast<i128>((need + a2 - 1) / a2);
        return t > hi ? hi + 1 : t;
    }
};

std::uint64_t absdiff(std::int64_t p, std::int64_t q) {
    // Unsigned arithmetic wraps by definition, and the true difference fits in 64 bits.
    return p >= q ? static_cast<std::uint64_t>(p) - static_cast<std::uint64_t>(q)
                  : static_cast<std::uint64_t>(q) - static_cast<std::uint64_t>(p);
}

}  // namespace

Screen::Screen(int width, int height)
    : w(std::max(width, 0)), h(std::max(height, 0)),
      fb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
    setviewport(0, 0, w - 1, h - 1, true);
}

void Screen::setviewport(int left, int top, int right, int bottom, bool clip) {
    vl = std::max(left, 0);
    vt = std::max(top, 0);
    vr = std::min(right, w - 1);
    vb = std::min(bottom, h - 1);
    vclip = clip;
    vnone = vl > vr || vt > vb;
    if (vnone) {
        cl = ct = 0;
        cr = cb = -1;
    } else if (clip) {
        cl = ct = 0;
        cr = vr - vl;
        cb = vb - vt;
    } else {
        cl = -vl;
        ct = -vt;
        cr = w - 1 - vl;
        cb = h - 1 - vt;
    }
    cpx = cpy = 0;
}

void Screen::clearviewport() {
    cpx = cpy = 0;
    if (vnone) return;
    for (int y = vt; y <= vb; y++)
        std::fill_n(fb.begin() + static_cast<std::ptrdiff_t>(y) * w + vl, vr - vl + 1, std::uint8_t{0});
    ++gen;
}

namespace {

// The lit pixels of layer s over d, n bytes each; `blank`, the same layer to write or null, is left
// blank after.
void laidover(std::uint8_t *d, const std::uint8_t *s, std::size_t n, std::uint8_t *blank) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i none = _mm_cmpeq_epi8(v, zero);
        if (_mm_movemask_epi8(none) == 0xFFFF) continue;
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_or_si128(_mm_and_si128(none, old), _mm_andnot_si128(none, v)));
        if (blank) _mm_storeu_si128(reinterpret_cast<__m128i *>(blank + i), zero);
    }
#endif
    for (; i < n; i++) {
        if (s[i]) d[i] = s[i];
        if (blank) blank[i] = 0;
    }
}

}  // namespace

void Screen::overlay(Screen &layer) {
    if (layer.w != w || layer.h != h) return;
    laidover(fb.data(), layer.fb.data(), fb.size(), layer.fb.data());
    ++gen;
}

void Screen::overlaykept(const Screen &layer) {
    if (layer.w != w || layer.h != h) return;
    laidover(fb.data(), layer.fb.data(), fb.size(), nullptr);
    ++gen;
}

void Screen::cleardevice() {
    std::fill(fb.begin(), fb.end(), std::uint8_t{0});
    cpx = cpy = 0;
    ++gen;
}

void Screen::lineto(std::int64_t x, std::int64_t y) {
    const std::int64_t x0 = cpx, y0 = cpy;
    cpx = x;
    cpy = y;
    if (!(x0 >= cl && x0 <= cr && y0 >= ct && y0 <= cb && x >= cl && x <= cr && y >= ct && y <= cb)) {
        clippedline(x0, y0, x, y);
        return;
    }
    // Both ends inside the box, which is convex: no pixel needs a check. This is the drawing pass's
    // common case, millions of segments of a few pixels each, so masks stand in for branches: a tool
    // path turns every way, and a mispredicted branch costs more than drawing a short segment.
    // A mask is all ones for true, zero for false.
    const int x0s = static_cast<int>(x0) + vl, y0s = static_cast<int>(y0) + vt;
    int dx = static_cast<int>(x - x0), dy = static_cast<int>(y - y0);
    const int negx = dx >> 31, negy = dy >> 31;
    const int adx = (dx ^ negx) - negx, ady = (dy ^ negy) - negy;
    const int xmajor = -static_cast<int>(adx >= ady);
    const int flip = (xmajor & negx) | (~xmajor & negy);  // start from the other end: the major coordinate grows
    const int sx = x0s + (dx & flip), sy = y0s + (dy & flip);
    dx = (dx ^ flip) - flip;
    dy = (dy ^ flip) - flip;
    const int down = ((xmajor & dy) | (~xmajor & dx)) >> 31;  // the minor coordinate shrinks
    const std::int64_t du = (adx & xmajor) | (ady & ~xmajor), a = (ady & xmajor) | (adx & ~xmajor), b = -down;
    const std::ptrdiff_t major = (1 & xmajor) | (w & ~xmajor);
    const std::ptrdiff_t minor = (((w & xmajor) | (1 & ~xmajor)) ^ down) - down;
#if defined(__SSE2__)
    if (du < 16 && w < 32768) {
        walkshort(fb.data(), static_cast<std::ptrdiff_t>(sy) * w + sx, major, minor, static_cast<int>(du),
                  static_cast<int>(a), static_cast<int>(b), colour);
        ++gen;
        return;
    }
#endif
    walk<std::int64_t>(fb.data(), static_cast<std::ptrdiff_t>(sy) * w + sx, major, minor, du + 1, -du - b,
                       2 * a, 2 * du, colour);
    ++gen;
}

void Screen::clippedline(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    if (vnone || std::max(x0, x1) < cl || std::min(x0, x1) > cr || std::max(y0, y1) < ct || std::min(y0, y1) > cb)
        return;
    const bool xmajor = absdiff(x0, x1) >= absdiff(y0, y1);
    // u the major coordinate, v the minor one, in the canonical direction (u growing).
    std::int64_t u0, v0, u1, v1, ulo, uhi, vlo, vhi;
    if (xmajor) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        u0 = x0, v0 = y0, u1 = x1, v1 = y1;
        ulo = cl, uhi = cr, vlo = ct, vhi = cb;
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        u0 = y0, v0 = x0, u1 = y1, v1 = x1;
        ulo = ct, uhi = cb, vlo = cl, vhi = cr;
    }
    const bool down = v1 < v0;
    const Steps st{absdiff(u0, u1), absdiff(v0, v1), down ? 1u : 0u};
    if (st.du == 0) return;  // a single point, and the box test above found it outside

    // The steps whose major coordinate lies in the box...
    const i128 tlo = std::max<i128>(0, static_cast<i128>(ulo) - u0);
    const i128 thi = std::min<i128>(st.du, static_cast<i128>(uhi) - u0);
    if (tlo > thi) return;
    // ...and the offsets k whose minor coordinate does.
    i128 kmin = down ? static_cast<i128>(v0) - vhi : static_cast<i128>(vlo) - v0;
    i128 kmax = down ? static_cast<i128>(v0) - vlo : static_cast<i128>(vhi) - v0;
    if (kmax < 0 || kmin > static_cast<i128>(st.a)) return;
    kmin = std::max<i128>(kmin, 0);
    kmax = std::min<i128>(kmax, st.a);
    // k never falls as t grows, so the visible steps are one run.
    const i128 ts = st.firstatleast(tlo, thi, static_cast<u128>(kmin));
    if (ts > thi) return;
    const i128 te = st.firstatleast(ts, thi, static_cast<u128>(kmax) + 1) - 1;
    if (te < ts) return;

    u128 k, r;
    st.at(static_cast<u128>(ts), k, r);
    const i128 u = u0 + ts, v = down ? v0 - static_cast<i128>(k) : v0 + static_cast<i128>(k);
    const std::int64_t sx = static_cast<std::int64_t>(xmajor ? u : v) + vl;
    const std::int64_t sy = static_cast<std::int64_t>(xmajor ? v : u) + vt;
    const std::ptrdiff_t major = xmajor ? 1 : w;
    const std::ptrdiff_t minor = xmajor ? (down ? -w : w) : (down ? -1 : 1);
    const i128 d2 = 2 * static_cast<i128>(st.du);
    walk<i128>(fb.data(), static_cast<std::ptrdiff_t>(sy) * w + sx, major, minor,
               static_cast<std::int64_t>(te - ts + 1), static_cast<i128>(r) - d2, 2 * static_cast<i128>(st.a),
               d2, colour);
    ++gen;
}

void Screen::outtextxy(int x, int y, std::string_view text) {
    if (vnone) return;
    // The clip box in screen coordinates, and the text's origin there; 64 bits, as x + 8 n may pass
    // the range of int.
    const std::int64_t left = cl + vl, right = cr + vl, top = ct + vt, bottom = cb + vt;
    const std::int64_t ox = static_cast<std::int64_t>(vl) + x, oy = static_cast<std::int64_t>(vt) + y;
    const int r0 = static_cast<int>(std::max<std::int64_t>(0, top - oy));
    const int r1 = static_cast<int>(std::min<std::int64_t>(7, bottom - oy));
    if (r0 > r1) return;
    bool drawn = false;
    for (std::size_t n = 0; n < text.size(); n++) {
        const std::int64_t gx = ox + 8 * static_cast<std::int64_t>(n);
        if (gx > right) break;
        if (gx + 7 < left) continue;
        const int c0 = static_cast<int>(std::max<std::int64_t>(0, left - gx));
        const int c1 = static_cast<int>(std::min<std::int64_t>(7, right - gx));
        const std::uint8_t *glyph = font8x8[static_cast<unsigned char>(text[n])];
        for (int r = r0; r <= r1; r++) {
            const unsigned bits = glyph[r];
            if (bits == 0) continue;
            // An index, not a pointer: a glyph cut at the left edge starts before the row.
            const std::int64_t row = (oy + r) * w + gx;
            for (int c = c0; c <= c1; c++)
                if (bits & (0x80u >> c)) {
                    fb[static_cast<std::size_t>(row + c)] = colour;
                    drawn = true;
                }
        }
    }
    if (drawn) ++gen;
}
