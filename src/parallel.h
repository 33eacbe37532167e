// The extent scan and the drawing pass on several threads, exact: the file is cut into chunks just after
// line feeds; each chunk's incoming state comes from a short walk backwards through the chunks before
// it, and the chunks' results are put together in file order, so that extents and pictures are bit for
// bit those of the one-thread code, which stays the reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ffxyz.h"
#include "torvi.h"

// How many threads the scan and the pass may use: 0 for one a core; 1 keeps the one-thread code.
extern int threads;
// Files smaller than this stay on one thread: threads would cost more than they save.
extern std::uint64_t parallelfrom;
// The length of a chunk, before it is stretched to the next line feed.
extern std::uint64_t chunkbytes;

// A thread count as a user writes it (--threads N, BACKPLOT_THREADS=N): a whole number from 1 to 1024.
bool parsethreads(const char *text, int &n);
// Takes BACKPLOT_THREADS from the environment into `threads`; false, with the message, on a bad value.
bool threadsfromenv(std::string &error);
// The threads to use on a file of `size` bytes: 1 when it is small or one is asked for.
int threadsfor(std::uint64_t size);

// Where the chunks of a file of `size` bytes start: 0 first, then each just after a line feed at or
// after the previous start plus `chunk`. False on a read error.
bool cutfile(TextFile &raw, std::uint64_t size, std::uint64_t chunk, std::vector<std::uint64_t> &starts);
// Where chunk k of those starting at `starts` ends, for TextFile::openrange: at the next one's start;
// the last one reads on to the end of the file, wherever that is by then (an end of UINT64_MAX would
// read the whole file as an unranged one).
inline std::uint64_t chunkend(const std::vector<std::uint64_t> &starts, std::size_t k) {
    return k + 1 < starts.size() ? starts[k + 1] : UINT64_MAX - 1;
}

// The state a line leaves that the next lines depend on, for the scan and the pass alike.
struct ChunkState {
    float xx = -999.0f, yy = -999.0f, zz = -999.0f;
    int rcode = 0;       // the scan's motion mode
    bool arcmode = false;  // the scan's motion mode is G02 or G03, for the notices
    unsigned fresh = 0;  // the scan's axes not yet in the cutting ranges
    int colour = lightgreen;
    int ptline = 0;
};

// What a chunk does to the state, found by walking its lines backwards from its end until each item is
// known: the last X, Y, Z given, the last motion mode and colour set, whether a G word was met and
// what the scan's fresh axes come to.
struct ChunkSummary {
    unsigned has = 0;  // axes given: bit 0 X, 1 Y, 2 Z
    float x = 0, y = 0, z = 0;
    int rcode = -1, colour = -1;  // -1: set by no line of the chunk
    int arc = -1;                 // with rcode: 1 when the motion mode set last is G02 or G03
    bool g = false;
    // fresh at the end: `fresh` once a line that sets cutting mode was met; else `rapid` (the axes given
    // on lines known to end in rapid mode) and `before` (those given on lines before every mode set).
    bool freshknown = false;
    unsigned fresh = 0, rapid = 0, before = 0;
};

// Walks the lines of the raw bytes [from, to) backwards; `to` must lie just after a line feed. False
// on a read error.
bool summarize(TextFile &raw, std::uint64_t from, std::uint64_t to, ChunkSummary &s);
// The state after a chunk entered with `in`.
ChunkState compose(const ChunkState &in, const ChunkSummary &s);

// The extent scan of the file on `n` threads: leaves in ss's ranges what the one-thread scan leaves.
// False on a read error.
bool scanparallel(const std::string &name, ScanState &ss, int n);
// The pen of a thread of a parallel pass: its own layer, which nothing else touches meanwhile.
struct LayerPen {
    Screen *layer = nullptr;
    void colour(int c) const { layercolor(layer, c); }
    void move(std::int64_t h, std::int64_t v) const { layermoveto(layer, h, v); }
    void line(std::int64_t h, std::int64_t v) const { layerlineto(layer, h, v); }
};

// Work on `count` chunks on up to n threads: work(k, slot) does chunk k on some thread, with one of
// the slots 0 to n (the caller's buffers) to itself, at most a slot a thread and one more in flight;
// merged(k, slot) gets the chunks on this thread in file order, each once it is done, and returns false
// to stop there: the chunks in work then are dropped. Returns once every thread has ended.
void inorder(std::size_t count, int n, const std::function<void(std::size_t, int)> &work,
             const std::function<bool(std::size_t, int)> &merged);
// The threads inorder starts for `count` chunks when n are asked for; it uses that many slots and one more.
int inorderthreads(std::size_t count, int n);

// A pass of `count` chunks on up to n threads: draw(k, layer) draws chunk k into a blank layer on some
// thread, at most a layer a thread and one more in flight; merged(k, layer) gets the chunks on this
// thread in file order, each once it is drawn, lays its layer over the screen or not, and returns false
// to end the pass there: the chunks being drawn then are dropped. Returns once every thread has ended.
void layered(std::size_t count, int n, const std::function<void(std::size_t, Screen *)> &draw,
             const std::function<bool(std::size_t, Screen *)> &merged);

// The keys of a pass on several threads: a live keyboard is tested after each chunk laid over the
// screen, as if after that chunk's last line; with a script, the chunk in which a key may come and the
// rest are drawn on the program's thread, with a test a line.
struct ChunkKeys {
    bool live = keyfreelines() < 0;
    std::size_t serialfrom;  // the chunk from which the program's thread draws the rest itself
    int key = -1;            // the key found after the last chunk laid over the screen
    explicit ChunkKeys(std::size_t count) : serialfrom(count) {}
    // Before chunk k, of `lines` lines, is laid over the screen: false when a key may come inside it.
    bool fits(std::size_t k, long lines) {
        if (live || lines <= keyfreelines()) return true;
        serialfrom = k;
        return false;
    }
    // After chunk k is laid: false when a key was found after its last line.
    bool after(std::size_t k, long lines) {
        if (!live) {
            untested(lines);
            return true;
        }
        if (lines <= 0) return true;
        untested(lines - 1);
        if (!kbhit()) return true;
        key = getch();
        serialfrom = k + 1;
        return false;
    }
};

// What a chunk drawn into a layer leaves for the merge: its lines, how its reading ended, and the
// graphics position it set, if it set one. On cache lines of its own: the thread drawing the chunk
// writes it line by line while others write the next chunks'.
struct alignas(64) DrawnChunk {
    long lines = 0;
    bool ctrlz = false, error = false;
    bool moved = false;
    std::int64_t h = 0, v = 0;
};

// Lays drawn chunks over the screen in file order, as far as the keys and the reads let it go.
template <class Chunk>
struct LayerMerge {
    ChunkKeys keys;
    bool ok = true;                // false once a chunk could not be read
    const Chunk *last = nullptr;   // the last chunk laid
    long lines = 0;                // the lines of the chunks laid
    explicit LayerMerge(std::size_t count) : keys(count) {}
    // Chunk k, drawn into `layer`: false when the merge ends before it or just after it.
    bool lay(std::size_t k, const Chunk &r, Screen *layer) {
        if (!keys.fits(k, r.lines)) return false;
        if (r.error) {
            ok = false;
            return false;
        }
        overlay(layer);
        last = &r, lines += r.lines;
        if (r.moved) moved = true, h = r.h, v = r.v;
        return keys.after(k, r.lines) && !r.ctrlz;
    }
    // The graphics position as the chunks laid leave it.
    void place() const {
        if (moved) moveto(h, v);
    }

private:
    bool moved = false;
    std::int64_t h = 0, v = 0;
};

// One drawing pass of the open file on `n` threads, from colour 10 and the top-left corner, as drawpass
// draws it: the screen, rs, keypress, the current colour and position and vs.dh, vs.dv end as the
// one-thread pass leaves them. Chunks are laid over the screen in order while keyfreelines allows; the
// chunk in which a key may come, and the rest of the file, are drawn on this thread by drawrest, key
// tests and all. False on a read error.
bool drawparallel(const std::string &name, ReadState &rs, ViewState &vs, int &keypress, int n);
