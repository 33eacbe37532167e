// The control's block reader: the words of one block by letter, read as a Fanuc control reads them
// (lower case as upper case, comments, '%' lines, O and N numbers, block delete, macro words counted),
// and a packed form of a block for handing read blocks from a reader thread to the control model.
#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

// The letters read both as a value and as a whole number: the repeat counts, the tool number, the
// offset numbers and P, which numbers programs, sequence numbers, offsets and dwell times.
constexpr std::uint32_t countletters = 1u << ('D' - 'A') | 1u << ('H' - 'A') | 1u << ('K' - 'A') | 1u << ('L' - 'A') |
                                       1u << ('P' - 'A') | 1u << ('T' - 'A');
// The letters whose values without a decimal point are whole units, not thousandths: feed and speed.
constexpr std::uint32_t wholeletters = 1u << ('F' - 'A') | 1u << ('S' - 'A');

// A value the block reader read as `v`, as a whole-unit word means it: as read when written with a point,
// else the whole number its text spells (v is then that number in thousandths).
inline double wholevalue(float v, bool point) { return point ? v : std::nearbyint(static_cast<double>(v) * 1000.0); }

// The words of one block. Values follow the classic value rule (readvalue), except that blanks inside a
// value are passed over as the control passes over them (X1 2 3 is X123); `count` holds the
// whole-number reading of countletters.
struct Block {
    std::uint32_t has = 0;          // bit k: the letter 'A' + k was given
    std::uint32_t pointed = 0;      // bit k: the letter's value was written with a point (or comma)
    float value[26] = {};           // the letter's value as a coordinate
    long count[26] = {};            // the letter's value as a whole number, saturated
    static constexpr int maxg = 16;
    int g[maxg] = {};               // the G codes in the order written, at most maxg
    // The digit after a G code's point, 0 without one: G54.1 is g 54, gsub 1.
    std::uint8_t gsub[maxg] = {};
    int ng = 0;
    static constexpr int maxm = 8;
    int m[maxm] = {};               // the M codes in the order written (their first six digits), at most maxm
    int nm = 0;
    long seq = -1;                  // the block's sequence number (N), -1 without one: what P and Q name
    bool macro = false;             // #, [ ], IF, WHILE, GOTO and the like: not evaluated
    bool empty = true;              // no word at all: a blank line, a comment, a % line
    bool given(char c) const { return (has >> (c - 'A')) & 1; }
    float v(char c) const { return value[c - 'A']; }
    // The value of one of wholeletters: as written with a point, else the whole number it spells
    // (F150 is 150, where the value rule reads it as thousandths, F150. and F0.15 as they stand).
    double whole(char c) const { return wholevalue(v(c), (pointed >> (c - 'A')) & 1); }
    bool haspoint(char c) const { return (pointed >> (c - 'A')) & 1; }
    bool hasg(int code, int sub = 0) const {
        for (int k = 0; k < ng; k++)
            if (g[k] == code && gsub[k] == sub) return true;
        return false;
    }
    bool hasm(int code) const {
        for (int k = 0; k < nm; k++)
            if (m[k] == code) return true;
        return false;
    }
};

// Reads one line into b: upper-cases, skips comments in parentheses and after ';', passes over '%'
// lines, O and N numbers and a leading '/'. Values are read as the classic drawing reads them.
void readblock(std::string_view line, Block &b);
// The same on the n characters at s, followed by their line feed and linepad - 1 more readable bytes,
// as rdline hands lines out.
void readpadded(const char *s, std::size_t n, Block &b);

// Appends block b, read `lines` lines after the block packed before it, to out: the letters given and
// their values in letter order, the G codes. A reader thread packs, the control's thread unpacks.
void packblock(const Block &b, std::uint64_t lines, std::vector<char> &out);
// Reads the block packed at p into b and the lines before it into `lines`; returns where the next starts.
const char *unpackblock(const char *p, Block &b, std::uint64_t &lines);
