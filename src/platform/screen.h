// The palette framebuffer that both platforms draw into: 16 colours, viewports with optional clipping,
// a current position, exact one-pixel lines and 8 x 8 bitmap text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The standard VGA values of the 16 palette entries, as 0xRRGGBB.
extern const std::uint32_t vgapalette[16];

// 8 x 8 glyphs for codes 0 to 255: one byte a row, top row first, the most significant bit leftmost.
extern const std::uint8_t font8x8[256][8];

class Screen {
public:
    Screen(int width, int height);

    int width() const { return w; }
    int height() const { return h; }
    // Palette indices, row-major, width() * height() of them.
    const std::uint8_t *pixels() const { return fb.data(); }
    std::uint8_t pixel(int x, int y) const { return fb[static_cast<std::size_t>(y) * w + x]; }

    // Later positions are relative to (left, top); with clip set, lines and text are cut off at the
    // viewport's edges, without it only at the screen's. The current position goes to (0, 0).
    // The viewport is clamped to the screen; one that is inverted or lies off the screen draws nothing.
    void setviewport(int left, int top, int right, int bottom, bool clip);
    void clearviewport();  // the viewport to colour 0; current position to (0, 0)
    void cleardevice();    // the whole screen to colour 0; current position to (0, 0)

    void setcolor(int c) { colour = static_cast<std::uint8_t>(c & 15); }
    int getcolor() const { return colour; }

    // Positions are 64-bit so that a point far off the screen is held as it is, never wrapped.
    void moveto(std::int64_t x, std::int64_t y) { cpx = x; cpy = y; }
    // A solid line from the current position to (x, y), both end pixels drawn, clipped: the pixels lit
    // are exactly those the same line lights on an unbounded screen that fall inside the clip box.
    // (x, y) becomes the current position, also when it lies off the screen. The rule: one pixel for
    // every coordinate along the major axis (x when |dx| >= |dy|), the other coordinate the ideal line's
    // value there rounded to nearest, halves toward +infinity; so a line and its reverse are the same.
    void lineto(std::int64_t x, std::int64_t y);
    std::int64_t getx() const { return cpx; }
    std::int64_t gety() const { return cpy; }

    // Text in the current colour with the top-left corner of its first glyph at (x, y), 8 pixels a
    // character; clipped pixel by pixel like lines. The current position does not move.
    void outtextxy(int x, int y, std::string_view text);

    // Lays the pixels that `layer` (a screen of the same size) has drawn, those not 0, over this one, and
    // makes the layer blank again. Colour 0 is never drawn, so a picture drawn in parts, each part on a
    // layer of its own, comes out as if drawn in one go when the layers are laid over it in order.
    void overlay(Screen &layer);
    // The same, the layer left as it is.
    void overlaykept(const Screen &layer);

    // Counts changes of the pixels, so that a window shows a frame only when something is new.
    std::uint64_t generation() const { return gen; }

private:
    void clippedline(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);

    int w, h;
    std::vector<std::uint8_t> fb;
    int vl = 0, vt = 0, vr, vb;  // viewport, screen coordinates, inclusive, clamped to the screen
    bool vclip = true;
    bool vnone = false;  // the viewport holds no pixel (inverted, or off the screen): nothing is drawn
    // The box that lines and text are cut to, relative to (vl, vt), inclusive.
    std::int64_t cl = 0, ct = 0, cr, cb;
    std::uint8_t colour = 15;
    std::int64_t cpx = 0, cpy = 0;  // relative to the viewport
    std::uint64_t gen = 0;
};
