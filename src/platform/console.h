// The console on standard input and output, shared by the window program and backplot-snap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void stdwrite(std::string_view text);
// The first word on standard input; the rest of its line is left unread.
std::string stdword();
// A percentage on standard error while a long scan runs, erased when done reaches total; shown only
// when standard error is a terminal and the scan has run for more than half a second.
void stdprogress(std::uint64_t done, std::uint64_t total);
