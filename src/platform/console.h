// The console on standard input and output, shared by the window program and backplot-snap.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The longest word read from the console. A name this long can never be opened, and reading on would
// only grow with the input, however long it runs.
constexpr std::size_t wordmax = PATH_MAX;

// At the start of a program: any of descriptors 0 to 2 that is closed gets /dev/null, so that no file
// opened later takes its number and receives the console text (a closed standard output counts as a
// failed write), and SIGPIPE is ignored, so that a reader gone away fails the write instead of ending
// the program before its work is done.
void stdstart();
// Where the console text goes: standard output unless told otherwise.
void stdconsole(std::FILE *to);
// Flushes the console text; false when any of it could not be written, with a one-line reason.
bool stdfinish(std::string &why);

void stdwrite(std::string_view text);
// The first word on standard input, cut at wordmax characters; the rest of its line is left unread.
std::string stdword();
// A percentage on standard error while a long scan runs, erased when done reaches total; shown only
// when standard error is a terminal and the scan has run for more than half a second.
void stdprogress(std::uint64_t done, std::uint64_t total);
