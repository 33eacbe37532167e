// The scan driver: one read of the part program before graphics, for the box the view is fitted to,
// for either drawing, on one thread or several.
#pragma once

#include "run.h"

// Reads run.f once with the drawing in force; leaves the extents in run.box, the notices of what the
// drawing cannot show in run.notices and, for the machine drawing on several threads, the control's
// state at each chunk in run.kept. Shows the progress on the console. Ends the program when the file
// can't be opened or read.
void scanfile(Run &run);
