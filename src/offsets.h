// The offsets file: the offsets a machinist keeps in the control, read into its setup before the
// program runs.
#pragma once

#include <string>
#include <string_view>

#include "control.h"

// A text of offsets, a line each: "G54 X-300. Y-200. Z-400." (G54 to G59, G54.1 P1 to P48, EXT for the
// external offset, G28 and G30 for the reference points), "H1 120.5" (a tool length, a wear after it:
// "H1 120.5 -0.02"), "D1 5." (a cutter radius, and its wear; on the lathe a tool nose radius, its
// imaginary tip direction last: "D1 0.8 T3" or "D1 0.8 -0.02 T3"); '#' starts a comment. Values are plain
// numbers in the program's units. False with a message naming the line on an error.
bool readoffsets(std::string_view text, ControlSetup &setup, std::string &error);
// readoffsets on the file `name`; the message names the file.
bool loadoffsets(const std::string &name, ControlSetup &setup, std::string &error);
