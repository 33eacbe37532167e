// The one slow, obvious reference for the reader, the word walk and the values, shared by the unit
// tests, the reference tests and the fuzzers: DOS text read straight from its definition, a line walked
// one character at a time, and every value text handed to strtod. The fast code must agree with it to
// the last bit.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "block.h"
#include "reader.h"

// The lines of DOS text: Ctrl-Z ends the text, carriage returns vanish wherever they stand, a line ends
// at its line feed and keeps at most linemax characters, and an unfinished last line is no line.
// (Built from find, which stays cheap under a fuzzer's comparison hooks on a file of a few blocks.)
inline std::vector<std::string> reflines(const std::string &bytes) {
    std::string text;
    const std::size_t end = std::min(bytes.find('\x1a'), bytes.size());
    for (std::size_t i = 0; i < end;) {
        const std::size_t cr = std::min(bytes.find('\r', i), end);
        text.append(bytes, i, cr - i);
        i = cr + 1;
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0, nl; (nl = text.find('\n', i)) != std::string::npos; i = nl + 1)
        lines.push_back(text.substr(i, std::min(nl - i, linemax)));
    return lines;
}

// The value of a value text as it stands in the line: strtod on a copy with commas made periods, cut
// at the first axis letter (so that "0X1" is never read as a hexadecimal number), stored as a float;
// in thousandths when the text holds no period or comma, also one the number did not reach.
inline float refvalue(std::string text) {
    const bool point = text.find_first_of(".,") != std::string::npos;
    std::replace(text.begin(), text.end(), ',', '.');
    const std::size_t cut = text.find_first_of("XYZ");
    if (cut != std::string::npos) text.resize(cut);
    float d = static_cast<float>(std::strtod(text.c_str(), nullptr));
    if (!point) d = static_cast<float>(d / 1000.0);
    return d;
}

// What both parsers keep, read the obvious way. The colour starts as a pass sets it.
struct RefWords {
    float xx = -999.0f, yy = -999.0f, zz = -999.0f;
    int ptline = 0;
    int colour = 10;
    int rcode = 0;
    unsigned written = 0;  // the axes that the last line walked wrote: bit 0 X, 1 Y, 2 Z
};

// The code table of a G word on its two characters: a digit second makes the pair a code, else the
// first character alone counts. G00 to G03 set the colour and the motion; G28 only the motion.
inline void refgword(RefWords &w, char c0, char c1) {
    w.ptline = 1;
    const bool digit = c1 >= '0' && c1 <= '9';
    const int code = digit ? (c0 == '0' && c1 <= '3' ? c1 - '0' : c0 == '2' && c1 == '8' ? 28 : -1)
                           : (c0 >= '0' && c0 <= '3' ? c0 - '0' : -1);
    static const int colours[] = {14, 10, 11, 11};
    if (code >= 0 && code <= 3) w.colour = colours[code], w.rcode = code == 0 ? 0 : 1;
    if (code == 28) w.rcode = 0;
}

// One line walked a character at a time: at each place a G word takes the next two characters; then
// X, Y and Z, in that order, each take a value text up to the first character that is no digit, blank,
// sign, period, comma or the word's own letter; then that character is passed over. A NUL where a word
// could start ends the line.
inline void refwords(RefWords &w, std::string_view line) {
    // The line buffer: the characters, the line feed, then nothing but NULs.
    std::string b(line);
    b += '\n';
    b.append(3, '\0');
    w.written = 0;
    std::size_t j = 0;
    auto coord = [&](char letter, float &out) {
        w.written |= 1u << (letter - 'X');
        std::string text;
        for (;;) {
            const char a = b[++j];
            if (!((a >= '0' && a <= '9') || std::strchr(" ,.-+", a) != nullptr || a == letter) || a == '\0') break;
            text.push_back(a);
        }
        out = refvalue(text);
    };
    while (b[j] != '\0') {
        if (b[j] == 'G') {
            refgword(w, b[j + 1], b[j + 2]);
            j += 2;
        }
        if (b[j] == 'X') coord('X', w.xx);
        if (b[j] == 'Y') coord('Y', w.yy);
        if (b[j] == 'Z') coord('Z', w.zz);
        j++;
    }
}

// A block of the machine drawing read one character at a time: letters of either case; a letter after
// a letter is a word of the macro language, as is a value that starts with # or [; G, O and N take
// their digits (the first six count) and the rest are values, each up to the first character that is
// no digit, blank, sign, period or comma, in strtod's reading; K and L also as whole numbers. A comment
// in parentheses is no words, ';' ends the block, # [ ] = anywhere else mark a macro, and a leading %
// makes the line no block, a leading / is passed over.
inline void refblock(std::string_view line, Block &b) {
    b = Block();
    const std::string s(line);
    const std::size_t n = s.size();
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = s.find_first_not_of(" \t\r");
    if (i == std::string::npos) return;
    if (s[i] == '%') return;
    if (s[i] == '/') i++;
    while (i < n) {
        const char c = s[i];
        if (letter(c)) {
            const char up = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
            i++;
            if (i < n && letter(s[i])) {
                while (i < n && letter(s[i])) i++;
                b.macro = true, b.empty = false;
            } else if (i < n && (s[i] == '#' || s[i] == '[')) {
                b.macro = true, b.empty = false;
            } else if (up == 'G' || up == 'M' || up == 'O' || up == 'N') {
                b.empty = false;
                long code = 0;
                int digits = 0;
                for (; i < n && digit(s[i]); i++, digits++)
                    if (digits < 6) code = code * 10 + (s[i] - '0');
                if (up == 'G' && digits > 0 && b.ng < Block::maxg) {
                    b.gsub[b.ng] = i + 1 < n && s[i] == '.' && digit(s[i + 1]) ? static_cast<std::uint8_t>(s[i + 1] - '0') : 0;
                    b.g[b.ng++] = static_cast<int>(code);
                }
                if (up == 'M' && digits > 0 && b.nm < Block::maxm) b.m[b.nm++] = static_cast<int>(code);
                if (up == 'N' && digits > 0 && b.seq < 0) {  // the first eight digits of the first N
                    long seq = 0;
                    for (std::size_t k = i - digits; k < i && k < i - digits + 8; k++) seq = seq * 10 + (s[k] - '0');
                    b.seq = seq;
                }
            } else {
                b.empty = false;
                std::size_t e = i;
                while (e < n && s[e] != '\0' && (digit(s[e]) || std::strchr(" ,.-+", s[e]) != nullptr)) e++;
                std::string text = s.substr(i, e - i);
                // Blanks inside a value are passed over, as the control passes over them.
                std::string packed;
                for (char ch : text)
                    if (ch != ' ') packed += ch;
                text = packed;
                const int l = up - 'A';
                b.has |= 1u << l;
                b.value[l] = refvalue(text);
                if (text.find_first_of(".,") != std::string::npos) b.pointed |= 1u << l;
                else b.pointed &= ~(1u << l);
                if (std::strchr("DHKLPT", up) != nullptr) {  // counts, offsets, P and the tool: whole numbers too
                    const std::size_t k = text.find_first_not_of(' ');
                    long whole = 0;
                    bool neg = false;
                    if (k != std::string::npos) {
                        std::size_t j = k;
                        neg = text[j] == '-';
                        if (text[j] == '-' || text[j] == '+') j++;
                        for (; j < text.size() && digit(text[j]); j++)
                            if (whole < 1000000000L) whole = whole * 10 + (text[j] - '0');
                    }
                    b.count[l] = neg ? -whole : whole;
                }
                i = e;
            }
            continue;
        }
        if (c == '(') {
            const std::size_t close = s.find(')', i);
            if (close == std::string::npos) break;
            i = close + 1;
            continue;
        }
        if (c == ';') break;
        if (std::strchr("#[]=", c) != nullptr && c != '\0') b.macro = true, b.empty = false;
        i++;
    }
}
