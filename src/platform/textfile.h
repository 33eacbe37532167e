// Reading a part program as DOS text: every carriage return dropped wherever it stands, and a byte 26
// (Ctrl-Z) ends the file. Reads in large blocks; the file is never written.
#pragma once

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>

class TextFile {
public:
    TextFile() = default;
    ~TextFile() { close(); }
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    // Opens a regular file for reading; refuses directories, devices and FIFOs (without waiting on them).
    bool open(const std::string &name);
    void close();
    bool isopen() const { return fd >= 0; }
    // Takes over an open descriptor as it is, without the checks of open (for tests and tools that already
    // hold one). When no buffer can be had the descriptor is closed and std::bad_alloc thrown: a file
    // that could not be read for want of memory must not look like one that does not exist.
    bool adopt(int descriptor);

    // Opens the file to read only the bytes from `from` up to `to` as text, for one of several readers
    // that read parts of the file side by side, each with a TextFile of its own.
    bool openrange(const std::string &name, std::uint64_t from, std::uint64_t to);
    // The file's raw bytes at `offset`, carriage returns and all, into out; the text reading does not
    // move. Returns how many were read: fewer than n only at the end of the file, 0 also on a read
    // error, which error() then tells.
    std::size_t readat(std::uint64_t offset, char *out, std::size_t n);
    // Whether the text ended at a Ctrl-Z.
    bool atctrlz() const { return ctrlz; }

    // The next stretch of text, CRs already gone, valid until the next call. Empty at the end of the text
    // (end of file or Ctrl-Z) and after a read error, which error() then tells; a read interrupted
    // more than maxinterrupts times in a row is one. Throws std::bad_alloc when memory runs out. At least `slack` bytes
    // after it may be read, so that a scanner can read whole words past the end of a line.
    std::string_view chunk();

    // One character at a time, for callers that want it; -1 at the end or on error.
    int getc() {
        if (pos == len && !refill()) return -1;
        return static_cast<unsigned char>(buf[pos++]);
    }

    bool error() const { return failed; }
    std::uint64_t consumed() const { return done; }  // bytes of the file taken so far
    std::uint64_t size() const { return total; }     // size at open
    std::int64_t modified() const { return changed; }  // last change at open, in ns since 1970

    // A fuzz build makes the block tiny (BACKPLOT_READ_BLOCK), so that small inputs cross many.
#ifdef BACKPLOT_READ_BLOCK
    static constexpr std::size_t blocksize = BACKPLOT_READ_BLOCK;
#else
    static constexpr std::size_t blocksize = 256 * 1024;
#endif
    static_assert(blocksize >= 1);
    static constexpr std::size_t slack = 64;
    static constexpr int maxinterrupts = 64;

private:
    bool refill();

    int fd = -1;
    char *buf = nullptr;
    // Once a file has shown a carriage return, blocks are read here and copied into buf without them.
    char *raw = nullptr;
    std::size_t pos = 0, len = 0;
    bool ended = false, failed = false, ctrlz = false;
    std::uint64_t done = 0, total = 0;
    std::int64_t changed = 0;
    // Where the next read starts and where the text stops (a range's end, or never).
    std::uint64_t at = 0, stop = UINT64_MAX;
};
