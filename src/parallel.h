// The parallel engine, knowing no drawing: a pool of threads, work on the chunks of a file handed back
// in file order, layers for the pictures of chunks drawn on several threads, and the cutting of a file
// into chunks just after line feeds. Whatever a worker throws is thrown again on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform.h"
#include "reader.h"

// Runs work() on n threads at once, this one among them (fewer when the system gives no more), and
// returns when every run is over.
void runonthreads(int n, const std::function<void()> &work);

// Where the chunks of a file of `size` bytes start: 0 first, then each just after a line feed at or
// after the previous start plus `chunk`. False on a read error.
bool cutfile(TextFile &raw, std::uint64_t size, std::uint64_t chunk, std::vector<std::uint64_t> &starts);
// Where chunk k of those starting at `starts` ends, for TextFile::openrange: at the next one's start;
// the last one reads on to the end of the file, wherever that is by then (an end of UINT64_MAX would
// read the whole file as an unranged one).
inline std::uint64_t chunkend(const std::vector<std::uint64_t> &starts, std::size_t k) {
    return k + 1 < starts.size() ? starts[k + 1] : UINT64_MAX - 1;
}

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
