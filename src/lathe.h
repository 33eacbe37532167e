// The lathe dialect of the control model: a Fanuc lathe control of G code system A. X is a diameter
// (drawn as a radius), U and W are incremental X and Z, the plane is Z-X, G90 and G94 are cutting cycles
// and G92 a threading cycle, G50 sets coordinates, and the multiple repetitive cycles G70 to G76 are
// drawn as the tool moves. The stock removal cycles read their contour (blocks N P to N Q) as it comes
// after the cycle block and draw their passes when N Q has come; a contour elsewhere in the program is
// read from its text by sequence number (LatheState::source).
#pragma once

#include <string>

#include "block.h"
#include "control.h"

// The lathe's reading of one block of machine m (the control calls it for every block when
// m.setup().lathe).
void runlathe(Machine &m, const Block &b, PathSink &sink);
// The lathe's own notices, a line each.
std::string lathenotices(const Machine &m);
