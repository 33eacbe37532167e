// The program: the start-up dialogue, the redraw loop and the switch to another file. Knows nothing of
// windows; every service comes through platform/platform.h, and the drawing through the drivers.
#pragma once

#include <string>

#include "pass.h"
#include "run.h"
#include "view.h"

// The start-up dialogue: banner, credit line and prompt; the name typed goes into run.f.
void dialogue(Run &run);
// Starts graphics, fits the view to the screen and run.box, and makes the whole screen the clipped
// viewport; ends the program with the graphics error when graphics can't start.
void startgraphics(const Run &run, ViewState &vs);
// The start-up of a run: the dialogue, the extent scan, graphics and the fit.
void startup(Run &run, ViewState &vs);

// Starts again on the file handed over by the platform (readword gives its name), as a start with it
// would, graphics staying up: the dialogue, a fresh scan and fit, then `view` (a view key, startkey
// for the start view) applied. A name that can't be opened gets its line and changes nothing; false
// then.
bool switchfile(Run &run, ReadState &rs, ViewState &vs, int view);

// The whole program on run (its drawing and threads set, the rest found): start-up, then the redraw
// loop until Esc. Returns the exit status.
int torvi(Run &run);
