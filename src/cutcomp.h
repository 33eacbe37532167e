// Cutter radius compensation (G41 / G42 / G40) as a Fanuc mill control cuts it, compensation C with
// start-up and cancel of type A, the control's default.
//
// The control keeps an offset vector of the tool's radius from the programmed path to the tool centre,
// on the left of the path for G41 and on its right for G42, in the plane of axes a and b; the normal
// axis n is carried along unchanged. The vector at the end of a block depends on the next block, so the
// engine holds the block back until the next one that moves in the plane arrives (the control's read
// ahead), then makes the corner:
//   - start-up (the first move with a side and a radius after none): the tool runs from the programmed
//     start point straight to the vector perpendicular to the next block at its start (type A, at inner
//     and outer corners alike);
//   - the next block runs on in the same direction: the vector perpendicular to the block at its end;
//   - an inner corner, and an outer corner of 90 degrees and more on the workpiece side: the
//     intersection of the two offset paths (line and line, line and arc, arc and arc; of two points the
//     one nearest the programmed corner);
//   - an outer corner under 90 degrees: the vector perpendicular to the first block at its end, a
//     straight move of the radius on along its end direction, a straight move to the point a radius back
//     from the perpendicular vector at the next block's start, and a straight move to that vector: the
//     control's three extra moves, which belong to the first block;
//   - cancel (the first move without a side or a radius after one): the block before it ends with the
//     vector perpendicular to it at its end, and the cancel move runs from there straight to its
//     programmed end (type A).
// A lathe tool with an imaginary tip direction is programmed by that tip, not by its nose centre: the
// engine works on the centre as above and puts out every centre point moved by the tip's vector, the
// programmed ends of the start-up and cancel as they are.
// A radius change takes effect from the block that carries it: the corner before it is made with the
// old radius, so that block runs from the old vector to the new one (an arc then spirals). A change of
// side makes its corner at the intersection of the old side's path and the new side's. A negative
// radius swaps the sides, as on the control.
//
// Moves without motion in the plane (a Z plunge between two contour moves) wait in a small queue behind
// the held block, so the corner between the in-plane moves around them is made as if they were not
// there and they are made at the compensated corner point. When the queue is full, the held block ends
// with the vector perpendicular to it, as the control does when it cannot read ahead further.
//
// What the control stops with an alarm for is drawn as the compensated path comes out and counted by
// the block's line, for a notice:
//   `interference`  a compensated move that runs against its programmed direction (the control's
//                   interference check: a move shorter than the radius between inner corners, which
//                   would gouge), and an inner corner whose offset paths do not meet (drawn from the
//                   vector perpendicular to the first block straight to the one of the next);
//   `reversed`      an arc whose radius is smaller than the tool's on the inner side: its offset arc
//                   would turn inside out, drawn as a straight move between its offset ends;
//   `arcends`       a start-up or cancel on an arc (the control takes only G00 / G01 there): the arc is
//                   drawn as programmed, a start-up on it waits for the next straight move, and a cancel
//                   on it first runs straight from the offset point to the arc's start.
//
// Wiring it into a control model, per block that moves:
//   - the plane in force: plane(a, b, n, out) (it flushes when the plane changes);
//   - a CompMove with the move's kind, its programmed ends (double, drawn frame), for an arc the Arc
//     exactly as the uncompensated drawing would draw it, the block's line number, and the side and
//     radius in force for the block (side off, or radius 0 when no radius is known for the D: a
//     notice of the caller's, and the moves come through unchanged); then push(m, out);
//   - a G40 block without motion: a move of no length at the programmed position with side off, which
//     is the cancel: the tool runs from the offset point back to the programmed one;
//   - flush(out) at the end of the program, and wherever the control cannot read ahead (a block that
//     stops the buffering, a jump to an unknown position); compensation stays on across a flush, the
//     next move runs from the vector the flush left. A flush where the program goes on changes the
//     corner there, so a stretch of the parallel pass that ends with pending() true should read on
//     until it is false rather than flush;
//   - the programmed contour is the caller's to draw (its own colour): the engine draws only the tool
//     centre path.
// With side off or radius 0 outside compensation every move comes out at once, unchanged, in the same
// call: plain programs cost one test a move and change no pixel. Compensated output may come out when a
// later move is pushed; each output move carries the line of the block it belongs to. The whole state is
// trivially copyable (no heap, no virtual), so a control model holding it can be copied into the
// per-chunk states of the parallel pass.
//
// The sink is any type with
//   void line(Move kind, const double *from, const double *to, std::uint64_t line);
//   void arc(const Arc &a, std::uint64_t line);
// Arcs come out in the convention of Arc (moves.h): sweep negative clockwise, a full circle +-2 pi.
#pragma once

#include <cstdint>
#include <type_traits>

#include "extents.h"
#include "moves.h"

enum class CompSide : unsigned char { off, left, right };  // G40, G41, G42

// One programmed move, as the control would cut it without compensation.
struct CompMove {
    Move kind = Move::feed;  // rapid or feed; the kind of every move the block makes
    bool isarc = false;
    double from[3] = {}, to[3] = {};  // X Y Z
    Arc arc;                          // when isarc: centre, radii, start direction and sweep
    std::uint64_t line = 0;
    CompSide side = CompSide::off;
    double r = 0;  // the radius of the D in force (geometry plus wear)
    // A lathe tool's imaginary tip from its nose centre (X Y Z), zero for a mill's cutter: the
    // programmed path is that tip's, so every tool centre point the engine makes is put out moved by it.
    double tip[3] = {};
};

class CutterComp {
public:
    static constexpr int queuecap = 8;  // normal-only moves held behind one block

    Tally interference, reversed, arcends;

    // The plane of compensation: in-plane axes a, b and the normal axis n (indices into X Y Z).
    template <class Out> void plane(int na, int nb, int nn, Out &out) {
        if (na == a && nb == b && nn == n) return;
        flush(out);
        a = na, b = nb, n = nn;
    }
    template <class Out> void push(const CompMove &m, Out &out) {
        if (!on && (m.side == CompSide::off || m.r == 0)) {  // the common case: no delay, no copy
            put(m, out);
            return;
        }
        Emit buf[maxemit];
        drain(buf, step(m, buf), out);
    }
    template <class Out> void flush(Out &out) {
        Emit buf[maxemit];
        drain(buf, finish(buf), out);
    }
    // Whether compensation is on (a start-up seen and no cancel since).
    bool active() const { return on; }
    // Whether a move is held back.
    bool pending() const { return held; }
    // The tool's drawn point (its centre, moved by the tip) after the last move put out, in offset mode.
    void toolat(double *out) const {
        for (int k = 0; k < 3; k++) out[k] = tool[k] + hold.tip[k];
    }

    // One output move, for the template calls above.
    struct Emit {
        bool isarc;
        Move kind;
        double from[3], to[3];
        Arc arc;
        std::uint64_t line;
    };
    static constexpr int maxemit = queuecap + 10;

private:
    int a = 0, b = 1, n = 2;
    bool on = false;        // offset mode
    bool held = false;      // hold is a block whose end vector waits for the next move
    bool startup = false;   // hold is the start-up block
    CompMove hold;
    double start[3] = {};   // the tool centre at the held block's start
    double tool[3] = {};    // the tool centre after the last move put out (in offset mode)
    // A move of the normal axis alone waiting behind the held block: all the corner needs of it.
    struct Normal {
        Move kind;
        double to;  // the normal axis at its end
        std::uint64_t line;
    };
    int nq = 0;
    Normal queue[queuecap];

    int step(const CompMove &m, Emit *e);
    int finish(Emit *e);
    // Ends the held block at the corner with next (none: the vector perpendicular to it), with the
    // queued moves after it; returns the moves put out and sets s to the tool centre after them.
    int corner(const CompMove *next, Emit *e, double *s);
    int emitheld(const double *end, Emit *e);
    static Emit lineof(Move kind, const double *from, const double *to, std::uint64_t line);
    // Moves the tool centre ends of e (its start when `from`, its end when `to`; an arc both) by tip.
    void totip(Emit &e, bool from, bool to, const double *tip) const;

    template <class Out> static void put(const CompMove &m, Out &out) {
        if (m.isarc) out.arc(m.arc, m.line);
        else out.line(m.kind, m.from, m.to, m.line);
    }
    template <class Out> static void drain(const Emit *e, int k, Out &out) {
        for (int i = 0; i < k; i++) {
            if (e[i].isarc) out.arc(e[i].arc, e[i].line);
            else out.line(e[i].kind, e[i].from, e[i].to, e[i].line);
        }
    }
};
static_assert(std::is_trivially_copyable_v<CutterComp>);
