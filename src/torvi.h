// The program: its long-lived records, the start-up, the redraw loop, the drawing pass and the one way
// to fail. Knows nothing of windows; every service comes through platform/platform.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "view.h"
#include "words.h"

// The part-program file name as typed: opened by the scan and by every pass, shown in the title.
extern std::string f;
// The machine drawing (--machine) instead of the classic one: its own scan and pass.
extern bool machinemode;

// The palette colours the program draws with.
constexpr int lightgreen = 10;  // the start of every pass, linear cutting moves
constexpr int lightcyan = 11;   // circular cutting moves, drawn as chords
constexpr int yellow = 14;      // the title, rapid moves
constexpr int white = 15;       // the coordinate readout

// Key codes the program acts on itself; the view commands are viewkey's.
constexpr int esc = 27;        // ends the program, during a pass or as the command key
constexpr int space = 32;      // during a pass: the coordinate readout
constexpr int startkey = 'i';  // the key the first pass is drawn as if after: the isometric view

// The drawing pass's reading state; it lives for the whole run and carries from pass to pass.
struct ReadState {
    LineReader in;                             // the part program, opened again for every pass
    float xx = -999.0f, yy = -999.0f, zz = -999.0f;  // the last X, Y, Z read; -999 until one is
    int ptline = 0;                            // set by the first G word ever met; nothing clears it
    bool lost = false;  // the graphics position lies beyond what a pixel coordinate can hold
};

// The colour of a motion code's moves, or `colour` for a code that sets none.
inline int colourof(GMotion g, int colour) {
    switch (g) {
    case grapid: return yellow;
    case glinear: return lightgreen;
    case gcw:
    case gccw: return lightcyan;
    default: return colour;
    }
}
// Where a pass draws: the screen. A thread of a parallel pass draws into a layer of its own through a
// pen of the same shape, by the same rules.
struct ScreenPen {
    void colour(int c) const { setcolor(c); }
    void move(std::int64_t h, std::int64_t v) const { moveto(h, v); }
    void line(std::int64_t h, std::int64_t v) const { lineto(h, v); }
};

// A G word of the drawing: it starts the drawing, and a motion code sets the colour at once. Most G
// words repeat the colour in effect, which `colour` remembers (-1: not known) to spare the call.
template <class Pen = ScreenPen>
struct DrawG {
    ReadState &rs;
    int colour = -1;
    Pen pen{};
    void operator()(char c0, char c1) {
        rs.ptline = 1;
        const int c = colourof(gmotion(c0, c1), -1);
        if (c >= 0 && c != colour) pen.colour(colour = c);
    }
};

// Joins the pen's position to the projected current point (vs.dh, vs.dv), whose pixel goes to (h, v).
// A point that no pixel coordinate can hold (an overflowing value, a scale driven to infinity) draws
// nothing and gives false, and the segment after it starts afresh from the next point that can be held.
template <class Pen>
inline bool drawto(ReadState &rs, const ViewState &vs, const Pen &pen, std::int64_t &h, std::int64_t &v) {
    if (topixel(vs.dh, h) && topixel(vs.dv, v)) {
        if (rs.lost) pen.move(h, v);
        else pen.line(h, v);
        rs.lost = false;
        return true;
    }
    rs.lost = true;
    return false;
}

// The drawing parser on one line, for tests and tools: G words set ptline and the colour; X, Y, Z set the
// current point. The pass itself walks whole blocks (walkfile).
void pwords(ReadState &rs, std::string_view line);

// Writes the failure line (printf-style) while graphics are still up, then ends graphics and the
// program with status 1; open files close as the program unwinds.
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The start-up dialogue: banner, credit line and prompt; the name typed goes into f.
void dialogue();
// Starts graphics, fits the view to the screen and the extents, and makes the whole screen the
// clipped viewport; ends the program with the graphics error when graphics can't start.
void startgraphics(ViewState &vs);
// The start-up of a run: the dialogue, the extent scan, graphics and the fit.
void startup(ViewState &vs);
// One pass over the file: opens f again into rs.in (the program ends when it can't be opened), writes
// `title`, and draws the whole file from colour 10 on. The file stays open for the view commands.
void drawfile(ReadState &rs, ViewState &vs, int &keypress, const std::string &title);

// The drawing of the open file. Returns at its end or at a key that stops it (left in keypress); Esc
// ends the program.
void drawpass(ReadState &rs, ViewState &vs, int &keypress);
// The drawing of the rest of the open file, from where rs.in stands, the graphics position and rs.lost
// as they are; as drawpass.
void drawrest(ReadState &rs, ViewState &vs, int &keypress);
// The current point in the top strip, until a key is pressed.
void showcoord(ReadState &rs, ViewState &vs);
// A key taken during a pass: Esc ends graphics and the program, any other key is the caller's.
void quitonesc(int key);

// Starts again on the file handed over by the platform (readword gives its name), as a start with it
// would, graphics staying up: the dialogue, a fresh scan and fit, then `view` (a view key, startkey
// for the start view) applied. A name that can't be opened gets its line and changes nothing; false
// then.
bool switchfile(ReadState &rs, ViewState &vs, int view);

// The whole program: start-up, then the redraw loop until Esc. Returns the exit status.
int torvi();
