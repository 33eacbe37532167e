// The run: what the program knows of the file it draws and how, handed down from the program to the
// drivers as one record. The drivers write the scan's findings into it; nothing in the core keeps a run
// anywhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classic.h"
#include "control.h"
#include "extents.h"

// Which reading of the part program is drawn.
enum class Drawing {
    classic,  // one straight chord a line, every value absolute
    machine,  // the path the control cuts
};

// The control's state at the start of each chunk of the file, as the last machine scan found it, for a
// pass on several threads: the state of the control can't be found from a few lines before a chunk, as
// an incremental move depends on every move before it.
struct MachineChunks {
    std::string name;           // the file as the scan read it: a pass of another file, or of this one
    std::uint64_t size = 0;     // changed since, draws on one thread
    std::int64_t modified = 0;
    std::vector<std::uint64_t> starts;  // where each chunk starts, in bytes; empty: none kept
    std::vector<Machine> at;            // the state each chunk starts in
};

// The lines before each chunk of the file, as the classic scan counted them on several threads: the
// pass cuts the file the same way, and its chunks can then know where their lines stand.
struct ChunkLines {
    std::string name;            // the file as the scan read it
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::vector<std::uint64_t> starts;  // where each chunk starts, in bytes
    std::vector<std::uint64_t> base;    // the lines before it
};

// Whether what a scan kept (MachineChunks, ChunkLines) was found on the file f as it is now: the same
// name, size and time of its last change.
template <class Kept>
bool keptfor(const Kept &k, const std::string &f, std::uint64_t size, std::int64_t modified) {
    return k.name == f && k.size == size && k.modified == modified;
}

struct Run {
    std::string f;                   // the part-program file name as typed
    Drawing drawing = Drawing::classic;
    int threads = 0;                 // threads to read and draw on: 0 one a core, 1 the one-thread code
    std::uint64_t parallelfrom = 4u << 20;  // files smaller than this stay on one thread, in bytes
    std::uint64_t chunkbytes = 4u << 20;    // the length of a chunk before it is stretched to a line feed
    // On several threads the machine scan reads the file in stretches of chunkbytes / machinegroup
    // bytes, and a chunk of its pass is machinegroup stretches.
    int machinegroup = 16;
    // The moves of a machine drawing after which it stops, less one a byte of the file.
    std::uint64_t movebase = 20000000;
    // Of each such stretch the program's thread runs this many blocks before it looks whether a worker's
    // reading from a guessed state can be taken for the rest; machinetaken counts those taken.
    std::size_t machinecheck = 256;
    std::size_t machinetaken = 0;
    Extents box;                     // the extents of the path as the last scan found them
    std::uint64_t lines = 0;         // the lines of the file, as the last scan read them
    // The inspect mode (--inspect): after "End", keys step the drawing block by block and a pick finds
    // the line behind a pixel.
    bool inspect = false;
    std::vector<std::uint64_t> warnlines;  // the lines with a warning move, increasing, for the inspect mode
    int whichh = -1, whichv = -1;    // the pixel a tool asks the line of (whichkey): column, row
    std::string notices;             // a line for each kind of thing the drawing cannot show exactly
    ControlSetup control;            // the control's offsets and value reading, for the machine drawing
    bool lathemirror = false;        // the lathe view draws the profile's mirror image below the axis too
    MachineChunks kept;              // the machine scan's chunk states
    ChunkLines classiclines;         // the classic scan's lines before each chunk
    double rapid = 5000;             // the rapid rate of the time estimate, program units a minute
    // The warnings: read for only when asked, as their reading costs more than the scan itself.
    bool warnings = false;           // look for them after the scan, and count them in the notices
    float safez = 0;                 // rapid moves below this Z warn
    Range limits[3];                 // the travel limits of X, Y, Z; an axis not set has none

    // The threads to use on a file of `size` bytes: 1 when it is small or one is asked for.
    int threadsfor(std::uint64_t size) const;
};

// The classic drawing's state at the start of the file, reading values as the run says.
inline ClassicState classicstart(const Run &r) {
    ClassicState s;
    s.nopoint = r.control.wholeinput ? 0 : 3;
    return s;
}

// Writes the failure line (printf-style) while graphics are still up, then ends graphics and the
// program with status 1; open files close as the program unwinds.
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
