// The seam between the interpreters and what their moves become: every drawing's interpreter hands on
// what it finds as these few calls, to a sink (extents for the fit, pixels on the screen or in a layer,
// a recording in a test). The calls are made on a template parameter: through a virtual call for the
// move and one for the block's end, the classic pass ran 4.6 % more instructions (measured on 10^5
// lines), and the inlined sink costs nothing. The control model, whose blocks cost far more than a
// call, hands its moves through the virtual PathSink (control.h) and its block ends statically.
//
// A sink is any type with
//   void line(Move kind, const float *from, const float *to);  a straight move, X Y Z at each end
//   void arc(const Arc &a);                                     an arc, as the control cuts it
//   void jump(const float *to);      the position changed without a drawn move (to or from a position
//                                    that is not known)
//   void block(std::uint64_t line, std::string_view text);     the end of a block: its line number
//                                    (from 1, counted from where the reading started) and its text, a
//                                    view into the read buffer, valid until the next block
// and every move is followed, before the next block is read, by the block() call of the block it
// belongs to.
#pragma once

#include <cstdint>
#include <string_view>

// The palette colours the program draws with.
constexpr int darkgray = 8;     // the spindle axis of the lathe view
constexpr int lightblue = 9;    // the programmed contour of a block cut with cutter compensation
constexpr int lightgreen = 10;  // the start of every pass, linear cutting moves
constexpr int lightcyan = 11;   // circular cutting moves, drawn as chords
constexpr int lightred = 12;    // moves a warning is about
constexpr int yellow = 14;      // the title, rapid moves
constexpr int lightmagenta = 13;  // the block stepped to, in the inspect mode
constexpr int white = 15;       // the coordinate readout

// The kind of a straight move, which gives its colour.
enum class Move : int {
    rapid,  // G00: yellow
    feed,   // G01, canned cycle feeds, and every classic move after a readout: light green
    chord,  // a classic arc block, drawn as its straight chord: light cyan
    none,   // no move's kind: what a sink holds before the first move
};
constexpr int colourof(Move m) { return m == Move::rapid ? yellow : m == Move::chord ? lightcyan : lightgreen; }

// One arc of the path, as the control cuts it: in the plane of axes a and b (n the normal one), about
// (ca, cb), from the unit direction (ux, uy) through sweep radians (negative: clockwise), the radius
// going linearly from r0 to r1 and the normal axis linearly from its start to its end.
struct Arc {
    int a = 0, b = 1, n = 2;
    double ca = 0, cb = 0, r0 = 0, r1 = 0, ux = 1, uy = 0, sweep = 0;
    float from[3] = {}, to[3] = {};
    // The point at fraction u of the way.
    void at(double u, double p[3]) const;
};

template <class S>
concept MoveSink = requires(S &s, const float *p, const Arc &a, std::uint64_t n, std::string_view t) {
    s.line(Move::feed, p, p);
    s.arc(a);
    s.jump(p);
    s.block(n, t);
};

// A sink that drops everything: for a reading whose moves nobody wants.
struct NoSink {
    void line(Move, const float *, const float *) {}
    void arc(const Arc &) {}
    void jump(const float *) {}
    void block(std::uint64_t, std::string_view) {}
};
