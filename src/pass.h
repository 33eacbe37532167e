// The pass driver: one drawing pass of the part program, for either drawing, on one thread or several,
// with the keys of a pass (Esc ends the program, Space shows the readout, any other key stops the pass).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "classic.h"
#include "control.h"
#include "reader.h"
#include "run.h"
#include "view.h"

// Key codes the program acts on itself; the view commands are viewkey's.
constexpr int esc = 27;        // ends the program, during a pass or as the command key
constexpr int space = 32;      // during a pass: the coordinate readout
constexpr int startkey = 'i';  // the key the first pass is drawn as if after: the isometric view

struct StepCache;

// What lives from pass to pass: the open file and the classic drawing's state, whose current point and
// drawing flag carry over (the machine drawing starts every pass afresh).
struct ReadState {
    LineReader in;         // the part program, opened again for every pass; open during the view commands
    ClassicState classic;  // where the last classic pass stopped
    // The inspect mode's:
    std::uint64_t stepto = 0;  // the line the drawing is stepped to, its moves marked (0: the whole file)
    ClassicState passfrom;     // where the last classic pass started
    std::uint64_t drawn = 0;   // the line of the last block the last pass ran: where it stopped
    std::uint64_t runs = 0;    // the blocks it ran: its lines, or more where it called programs
    std::string marked;        // the text of the line stepped to, once the pass has drawn it
    float at[3] = {0, 0, 0};   // the position where the last pass stopped
    std::string modal;         // the machine drawing's modal state there (motion, plane, G90/G91, feed, tool)
    // What the inspect mode keeps from pass to pass so that a step draws little: the pictures of the
    // chunks before a few chunks near the block stepped to, with all they depend on; drawfile keeps it.
    std::shared_ptr<StepCache> steps;
};

// One pass over the file: opens run.f again into rs.in (the program ends when it can't be opened),
// writes `title`, and draws the whole file from colour 10 on, until its end or a key that stops it
// (left in keypress); Esc ends the program. The file stays open for the view commands.
void drawfile(Run &run, ReadState &rs, ViewState &vs, int &keypress, const std::string &title);

// Reads the file as a classic pass draws it, drawing nothing, for the state that pass leaves behind.
// A failing read shows in the pass that follows.
void readpass(const Run &run, ReadState &rs);

// The last line of the last pass (up to where it stopped) that drew pixel (h, v) under vs, found by
// drawing the pass again, on several threads where the pass could be, without a screen: false when no
// line drew it. Its text goes to `text`.
bool pickline(Run &run, const ReadState &rs, const ViewState &vs, std::int64_t h, std::int64_t v, std::uint64_t &line,
              std::string &text);

// The classic drawing's parser on one line, for tests and tools: G words set ptline and the colour on
// the screen, X, Y, Z the current point.
void pwords(ClassicState &s, std::string_view line);

// The top strip (rows 0 to 16) cleared, then `top` at (0, 0) in topcolour and `below` at (0, 9) in
// belowcolour, each where given; the whole screen is the viewport again after.
void showstrip(const ViewState &vs, const char *top, int topcolour, const char *below = nullptr, int belowcolour = 0);

// The readout of position pos (X, Y, Z) in the top strip, until a key is pressed; then light green, and
// the graphics position at pos's pixel if it has one, which it returns.
bool showcoord(ViewState &vs, const float *pos);
// A key taken during a pass: Esc ends graphics and the program, any other key is the caller's.
void quitonesc(int key);
