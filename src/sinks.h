// What moves become: the extents the fit is made to, and pixels, drawn through a pen on the screen or
// in a layer of a pass on several threads, by each drawing's rules for the graphics position.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "chords.h"
#include "classic.h"
#include "control.h"
#include "extents.h"
#include "moves.h"
#include "platform/platform.h"
#include "view.h"

// Where a pass draws: the screen.
struct ScreenPen {
    static constexpr bool layer = false;
    void colour(int c) const { setcolor(c); }
    void move(std::int64_t h, std::int64_t v) const { moveto(h, v); }
    void line(std::int64_t h, std::int64_t v) const { lineto(h, v); }
};
// The pen of a thread of a parallel pass: its own layer, which nothing else touches meanwhile.
struct LayerPen {
    static constexpr bool layer = true;
    Screen *screen = nullptr;
    void colour(int c) const { layercolor(screen, c); }
    void move(std::int64_t h, std::int64_t v) const { layermoveto(screen, h, v); }
    void line(std::int64_t h, std::int64_t v) const { layerlineto(screen, h, v); }
};

// The classic drawing's pixels: every move is a line from the graphics position, wherever that is (the
// top-left corner at the start of a pass, the projected point after a readout), to the projection of
// its end. A point that no pixel coordinate can hold (an overflowing value, a scale driven to infinity)
// draws nothing, and the line after it starts afresh from the next point that can be held.
template <class Pen>
struct ClassicPixels {
    ViewState &vs;
    Pen out{};
    int colour = -1;     // the colour last set on the pen, -1: not known
    bool lost = false;   // the graphics position lies beyond what a pixel coordinate can hold
    // Where the graphics position was last set, for the merge of a layer: the screen keeps its own.
    bool moved = false;  // it was set, to (lasth, lastv) as it ends
    std::int64_t lasth = 0, lastv = 0;

    explicit ClassicPixels(ViewState &v, Pen p = Pen{}) : vs(v), out(p) {}
    void line(Move kind, const float *, const float *to) {
        // The kind, not its colour, is held against the last one: a compare a line, the colour only
        // when it changes.
        if (kind != last) {
            last = kind;
            out.colour(colour = colours[static_cast<int>(kind)]);
        }
        projxyz(vs, to[0], to[1], to[2]);
        std::int64_t h, v;
        if (topixel(vs.dh, h) && topixel(vs.dv, v)) {
            if (lost) out.move(h, v);
            else out.line(h, v);
            lost = false;
            if constexpr (Pen::layer) moved = true, lasth = h, lastv = v;
            return;
        }
        lost = true;
    }
    void arc(const Arc &) {}
    void jump(const float *) {}
    void block(std::uint64_t, std::string_view) {}
    void flush() {}
    // A chunk of the pass entered with state s, its colour set: the pass starts from the top-left
    // corner, and from the first line drawn on it is the last point drawn to.
    void enter(const ClassicState &s, bool first) {
        last = s.kind;
        out.colour(colour = colourof(s.kind));
        std::int64_t h = 0, v = 0;
        lost = false;
        if (!first && s.ptline) {
            ViewState w = vs;
            projxyz(w, s.pos[0], s.pos[1], s.pos[2]);
            lost = !(topixel(w.dh, h) && topixel(w.dv, v));
        }
        out.move(h, v);
    }
    // After a readout, which set light green and moved the graphics position to the current point's
    // pixel if it has one.
    void afterreadout(bool ok) {
        last = Move::feed;
        colour = lightgreen;
        lost = !ok;
    }
    // The moves from here on in colour c (the block stepped to, a warning), or in their own (c < 0).
    void tint(int c) {
        for (int k = 0; k < 3; k++) colours[k] = c >= 0 ? c : colourof(static_cast<Move>(k));
        last = Move::none;
    }

private:
    // The kind whose colour the pen holds; none at first, as the pen's colour is not known.
    Move last = Move::none;
    int colours[4] = {colourof(Move::rapid), colourof(Move::feed), colourof(Move::chord), lightgreen};
};

// The machine scan's sink: positions of cutting moves, arc extremes included, and the known positions of the others.
struct MachineExtents : PathSink {
    const Machine &m;
    Range cut[3], all[3];
    explicit MachineExtents(const Machine &mm) : m(mm) {}
    void addall(const float *p) {
        for (int k = 0; k < 3; k++)
            if (m.known & (1u << k)) all[k].add(p[k]);
    }
    // A cutting move's positions go to the cutting ranges alone: the ranges of all positions stand in
    // only for an axis without cutting ones, which then had no cutting move (none with a number there).
    void line(Move kind, const float *from, const float *to) override {
        Range *r = kind != Move::rapid ? cut : all;
        for (int k = 0; k < 3; k++) r[k].add(from[k]), r[k].add(to[k]);
    }
    void arc(const Arc &a) override {
        auto add = [&](const double *p) {
            for (int k = 0; k < 3; k++) cut[k].add(static_cast<float>(p[k]));
        };
        const double f[3] = {a.from[0], a.from[1], a.from[2]}, t[3] = {a.to[0], a.to[1], a.to[2]};
        add(f), add(t);
        // The extremes of the circle lie at the quarter turns that the sweep passes, where the direction
        // from the centre is along an axis: no sine or cosine is needed for them.
        const double t0 = fastatan2(a.uy, a.ux), q = 1.5707963267948966;
        const double lo = a.sweep < 0 ? t0 + a.sweep : t0, hi = a.sweep < 0 ? t0 : t0 + a.sweep;
        static constexpr double cosq[] = {1, 0, -1, 0};
        for (double k = std::ceil(lo / q); k * q <= hi && k <= std::ceil(lo / q) + 4; k++) {
            const double u = (k * q - t0) / a.sweep, r = a.r0 + u * (a.r1 - a.r0);
            const int turn = static_cast<int>(k - 4 * std::floor(k / 4));  // k mod 4, also below 0
            double p[3];
            p[a.a] = a.ca + r * cosq[turn];
            p[a.b] = a.cb + r * cosq[(turn + 3) % 4];
            p[a.n] = a.from[a.n] + u * (static_cast<double>(a.to[a.n]) - a.from[a.n]);
            add(p);
        }
    }
    void jump(const float *to) override { addall(to); }
    void block(std::uint64_t, std::string_view) {}
};

// The machine pass's sink: lines in the colours of the moves, never from a position not known, drawn with a
// Pen: on the screen, or in a layer of a pass on several threads.
template <class Pen>
struct MachinePixels final : PathSink {
    ViewState &vs;
    Pen out;
    int colour = -1;
    bool pen = false;  // the graphics position is the current point's pixel
    std::int64_t lasth = 0, lastv = 0;  // the pixel the last line ended on, in colour lastc
    int lastc = -1;
    bool moved = false;  // the graphics position was set, to (lasth, lastv) as it ends
    double stretch[3];  // planestretch of each plane in the pass's view, by its normal axis
    // The view as a map of the part to the screen in double precision, h = resh + dot(hx, p - centre)
    // and v = resv + dot(vx, p - centre): arcs find the pixels of their chords' inner ends with it, off
    // the single precision projection that the ends of moves take.
    double hx[3], vx[3], centre[3];
    explicit MachinePixels(ViewState &v, Pen p = Pen{}) : vs(v), out(p) {
        stretch[2] = planestretch(vs, 0, 1), stretch[1] = planestretch(vs, 2, 0), stretch[0] = planestretch(vs, 1, 2);
        const double s = vs.scf;
        hx[0] = s * vs.xaxisdh, hx[1] = s * vs.yaxisdh, hx[2] = 0;
        vx[0] = -s * vs.xaxisdv, vx[1] = -s * vs.yaxisdv, vx[2] = -static_cast<double>(vs.scfzz);
        centre[0] = vs.xc, centre[1] = vs.yc, centre[2] = vs.zc;
        if (vs.lathe) {
            hx[0] = 0, hx[1] = 0, hx[2] = s, vx[0] = -s * vs.lathesign, vx[1] = 0, vx[2] = 0;
            centre[0] = vs.lathesign * vs.xc;
        }
    }
    bool pixel(double x, double y, double z, std::int64_t &h, std::int64_t &v) {
        projxyz(vs, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        return topixel(vs.dh, h) && topixel(vs.dv, v);
    }
    // A line in colour c to the pixel (h, v), ok false when the end has none: from the pen, or when the
    // pen is up, from the pixel that from(h, v) gives, if it gives one.
    int tinted = -1;  // the colour of every move from here on (the block stepped to, a warning); -1: their own
    void tint(int c) { tinted = c; }
    template <class From>
    void penline(int c, bool ok, std::int64_t h, std::int64_t v, From &&from) {
        if (tinted >= 0) c = tinted;
        if (!pen) {
            std::int64_t fh, fv;
            if (!from(fh, fv)) return;
            out.move(fh, fv);
            pen = moved = true;
            lasth = fh, lastv = fv, lastc = -1;
        }
        if (!ok) {
            pen = false;
            return;
        }
        if (c != colour) out.colour(colour = c);
        // A chord that ends on the pixel it starts from lights nothing new.
        if (h == lasth && v == lastv && c == lastc) return;
        out.line(h, v);
        lasth = h, lastv = v, lastc = c;
    }
    void line(Move kind, const float *from, const float *p) override {
        flush();
        const int c = colourof(kind);
        std::int64_t h, v;
        const bool ok = pixel(p[0], p[1], p[2], h, v);
        penline(c, ok, h, v, [&](std::int64_t &fh, std::int64_t &fv) { return pixel(from[0], from[1], from[2], fh, fv); });
    }
    // An arc is drawn when the next move comes, or at flush(): its chord count and step, which wait on
    // the sweep's arctangent, are found as it comes, and the next block is read while they are. Drawn
    // at once, every arc held the pass up for the whole of that chain.
    struct Held {
        Arc a;
        Chords c;
        bool on = false;
        int colour = lightcyan;
    } held;
    void arc(const Arc &a) override {
        flush();
        held.a = a, held.c = chordsfor(a, stretch[a.n]), held.on = true, held.colour = lightcyan;
    }
    // The programmed contour beside a compensated path: drawn from its own start, and the path goes on
    // from its own.
    void contourline(const float *from, const float *p) override {
        flush();
        pen = false;
        std::int64_t h, v;
        const bool ok = pixel(p[0], p[1], p[2], h, v);
        penline(lightblue, ok, h, v, [&](std::int64_t &fh, std::int64_t &fv) { return pixel(from[0], from[1], from[2], fh, fv); });
        pen = false;
    }
    void contourarc(const Arc &a) override {
        flush();
        pen = false;
        held.a = a, held.c = chordsfor(a, stretch[a.n]), held.on = true, held.colour = lightblue;
        flush();
        pen = false;
    }
    // Draws the arc held back, if there is one: before anything reads the pen, the colour or the screen.
    void flush() {
        if (!held.on) return;
        held.on = false;
        const Arc &a = held.a;
        const int n = held.c.n;
        // A chord starts from the pixel the last one ended on, the first from the arc's start.
        bool first = true, pok = false;
        std::int64_t ph = 0, pv = 0;
        auto chord = [&](bool ok, std::int64_t h, std::int64_t v) {
            penline(held.colour, ok, h, v, [&](std::int64_t &fh, std::int64_t &fv) {
                if (first) return pixel(a.from[0], a.from[1], a.from[2], fh, fv);
                fh = ph, fv = pv;
                return pok;
            });
            first = false, pok = ok, ph = h, pv = v;
        };
        if (n > 1) {
            // The chords' inner ends by turning one unit vector a step at a time: two products a chord
            // instead of a sine and a cosine; over at most maxchords steps the drift stays far below a
            // pixel. On the screen the point at fraction u is the centre's image, plus the radius there
            // times the unit vector's image, plus the normal axis's move so far.
            const double cs = held.c.cs, sn = held.c.sn, du = held.c.du;
            const double ca = a.ca - centre[a.a], cb = a.cb - centre[a.b], cn = a.from[a.n] - centre[a.n];
            const double hc = vs.resh + hx[a.a] * ca + hx[a.b] * cb + hx[a.n] * cn;
            const double vc = vs.resv + vx[a.a] * ca + vx[a.b] * cb + vx[a.n] * cn;
            const double dn = static_cast<double>(a.to[a.n]) - a.from[a.n], hn = hx[a.n] * dn, vn = vx[a.n] * dn;
            const double ha = hx[a.a], hb = hx[a.b], va = vx[a.a], vb = vx[a.b], dr = a.r1 - a.r0;
            double ux = a.ux, uy = a.uy;
            for (int k = 1; k < n; k++) {
                const double x = ux * cs - uy * sn;
                uy = ux * sn + uy * cs, ux = x;
                const double u = k * du, r = a.r0 + u * dr;
                std::int64_t h = 0, v = 0;
                const bool ok = topixel(hc + u * hn + r * (ux * ha + uy * hb), h) && topixel(vc + u * vn + r * (ux * va + uy * vb), v);
                chord(ok, h, v);
            }
        }
        std::int64_t h = 0, v = 0;
        const bool ok = pixel(a.to[0], a.to[1], a.to[2], h, v);
        chord(ok, h, v);
    }
    void jump(const float *) override {
        flush();
        pen = false;
    }
    void block(std::uint64_t, std::string_view) {}
    // A chunk drawn from its own start: the pen is up until the first move that can be drawn.
    void enter(const Machine &, bool) {}
    // After a readout, which set light green and moved the graphics position: the next move starts
    // afresh from its own start.
    void afterreadout(bool) {
        colour = lightgreen;
        pen = false;
    }
};
