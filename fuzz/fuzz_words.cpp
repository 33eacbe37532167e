// Arbitrary bytes as a part program: through the line reader, both word parsers and the value conversion.
//
// Input: byte 0 chooses where the text lands in the file (its low four bits: the mode, where 4 to 15 are
// mode 0), byte 1 is an offset k, the rest is the text.
//   mode 0  the text is the whole file
//   mode 1  complete filler lines come first, so that the end of the first read block falls k bytes
//           into the text (k modulo the block size, when the block is shorter: in a fuzz build, where it is
//           a few bytes, every input crosses many block ends anyway)
//   mode 2  the text continues a line that already holds linemax - k characters, so the cut of an
//           overlong line falls k characters into it
//   mode 3  both at once: the long line starts where its cut meets the end of a block
// Checked on every input: the lines handed out are exactly those of a plain model of DOS text; both
// parsers read every line as a plain character-by-character walk does (the scan differs only where a
// comma is involved, so it is compared on lines without one); the extents come out finite and ordered;
// and wordvalue agrees with strtod on texts of the value alphabet.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ffxyz.h"
#include "scratch.h"
#include "torvi.h"

namespace {

[[noreturn]] void fail(const char *what) { fuzzfail("fuzz_words", what); }


// Complete lines of harmless text, exactly n bytes in all: the end of a block of lines of 64 bytes.
std::string_view fillerlines(std::size_t n) {
    static const std::string lines = [] {
        // Counted from the end, so that any tail of it is complete lines whatever the block size.
        std::string s(TextFile::blocksize, ';');
        for (std::size_t i = s.size(); i > 0; i -= std::min<std::size_t>(i, 64)) s[i - 1] = '\n';
        return s;
    }();
    return std::string_view(lines).substr(lines.size() - n);
}
// How many lines fillerlines(n) holds.
std::size_t fillercount(std::size_t n) { return (n + 63) / 64; }

// The lines of DOS text, straight from their definition: Ctrl-Z ends the text, CRs vanish, a line
// ends at its line feed and keeps at most linemax characters, and an unfinished last line is no line.
// (Built from find, which stays cheap under the fuzzer's comparison hooks on a quarter-megabyte file.)
// The lines point into `text`.
std::vector<std::string_view> modellines(const std::string &file, std::string &text) {
    text.clear();
    const std::size_t end = std::min(file.find('\x1a'), file.size());
    for (std::size_t i = 0; i < end;) {
        std::size_t cr = std::min(file.find('\r', i), end);
        text.append(file, i, cr - i);
        i = cr + 1;
    }
    std::vector<std::string_view> lines;
    for (std::size_t i = 0, nl; (nl = text.find('\n', i)) != std::string::npos; i = nl + 1)
        lines.push_back(std::string_view(text).substr(i, std::min(nl - i, linemax)));
    return lines;
}

bool samebits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The word walk done the plain way, one character at a time as the walk is defined, with the value texts
// converted by wordvalue: the oracle for the fast walker. The line is a C string that its line feed and a
// NUL follow.
struct PlainWords {
    float x = -999.0f, y = -999.0f, z = -999.0f;
    int colour = 10, rcode = 0, ptline = 0;
    unsigned written = 0;  // the coordinates that the last line walked wrote: bit 0 X, 1 Y, 2 Z

    void walk(std::string_view line) {
        const char *s = line.data();
        const std::size_t n = line.size();
        auto at = [&](std::size_t j) -> char { return j < n ? s[j] : j == n ? '\n' : '\0'; };
        auto value = [&](std::size_t &j, char letter, float &out) {
            std::size_t q = j + 1;
            while (q < n && ((s[q] >= '0' && s[q] <= '9') || std::strchr(" ,.-+", s[q]) != nullptr || s[q] == letter) &&
                   s[q] != '\0')
                q++;
            out = wordvalue(s + j + 1, q - j - 1);
            written |= 1u << (letter - 'X');
            j = q;
        };
        std::size_t j = 0;
        written = 0;
        while (j < n && s[j] != '\0') {
            if (s[j] == 'G') {
                gword(at(j + 1), at(j + 2));
                j += 2;
            }
            if (at(j) == 'X') value(j, 'X', x);
            if (at(j) == 'Y') value(j, 'Y', y);
            if (at(j) == 'Z') value(j, 'Z', z);
            j++;
        }
    }

    // The code table: a digit second makes the pair a code, else the first character alone counts.
    void gword(char c0, char c1) {
        ptline = 1;
        int code = -1;
        if (c1 >= '0' && c1 <= '9') {
            if (c0 == '0' && c1 <= '3') code = c1 - '0';
            if (c0 == '2' && c1 == '8') code = 28;
        } else if (c0 >= '0' && c0 <= '3') {
            code = c0 - '0';
        }
        static const int colours[] = {14, 10, 11, 11};
        if (code >= 0 && code <= 3) colour = colours[code], rcode = code == 0 ? 0 : 1;
        if (code == 28) rcode = 0;
    }
};

// wordvalue against the standard conversion on a text of digits, blanks, signs, periods, commas and
// the word's letter: the letter ends the number, a comma is a period, and without either the value
// is in thousandths.
void checkvalue(const std::uint8_t *data, std::size_t n) {
    static const char alphabet[] = "0123456789 .,-+X";
    std::string text(n, ' ');
    for (std::size_t i = 0; i < n; i++) text[i] = alphabet[data[i] & 15];
    bool point = text.find_first_of(".,") != std::string::npos;
    std::string ref = text.substr(0, text.find('X'));
    for (char &c : ref)
        if (c == ',') c = '.';
    float want = static_cast<float>(std::strtod(ref.c_str(), nullptr));
    if (!point) want = static_cast<float>(want / 1000.0);
    float got = wordvalue(text.data(), text.size());
    if (!samebits(got, want)) {
        std::fprintf(stderr, "wordvalue(\"%s\") = %a, strtod gives %a\n", text.c_str(), got, want);
        fail("wordvalue differs from strtod");
    }
}

void checkextent(float lo, float hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) fail("extents not finite and ordered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Scratch scratch("fuzz_words");
    if (size < 2) return 0;
    const int mode = data[0] & 15;
    const std::size_t k = data[1];
    const std::uint8_t *body = data + 2;
    const std::size_t n = size - 2;

    std::string file;
    std::size_t filler = 0;  // lines of filler at the start: no words in them, so not worth parsing
    switch (mode) {
    case 1: {
        // With a block shorter than k the end of some later block falls there.
        const std::size_t n = TextFile::blocksize - k % TextFile::blocksize;
        file = fillerlines(n);
        filler = fillercount(n);
        break;
    }
    case 2: file.assign(linemax - k, 'A'); break;
    case 3: {
        // The filler that brings the cut of a line starting after it onto the end of a block.
        const std::size_t n = (TextFile::blocksize - linemax % TextFile::blocksize) % TextFile::blocksize;
        file = fillerlines(n);
        filler = fillercount(n);
        file.append(linemax - k, 'A');
        break;
    }
    default: break;
    }
    file.append(reinterpret_cast<const char *>(body), n);
    scratch.write(file);
    static std::string text;
    const std::vector<std::string_view> want = modellines(file, text);

    static ReadState rs;  // reopened for every input, as every pass reopens the part
    ScanState ss;
    rs.xx = rs.yy = rs.zz = -999.0f;
    rs.ptline = 0;
    if (!rs.in.open(scratch.name)) fail("the scratch file does not open");
    if (!ss.in.open(scratch.name)) fail("the scratch file does not open twice");

    int colour = 10;
    PlainWords plain;
    bool commas = false;
    std::size_t got = 0;
    while (rdline(rs.in)) {
        const std::string_view line = rs.in.line;
        if (got >= want.size() || line != want[got]) fail("rdline hands out a line that the text does not hold");
        if (!rdline(ss.in) || ss.in.line != line) fail("a second reader of the same file reads another line");
        if (got++ < filler) continue;

        colour = pwordscolour(rs, line, colour);
        scanwords(ss, line);
        plain.walk(line);
        if (!samebits(rs.xx, plain.x) || !samebits(rs.yy, plain.y) || !samebits(rs.zz, plain.z)) {
            std::fprintf(stderr, "line %zu: drawing X%a Y%a Z%a, plain walk X%a Y%a Z%a\n", got, rs.xx, rs.yy, rs.zz,
                         plain.x, plain.y, plain.z);
            fail("the drawing parser reads other coordinates than the plain walk");
        }
        if (colour != plain.colour || rs.ptline != plain.ptline) fail("the drawing parser reads other G words");
        if (ss.rcode != plain.rcode) fail("the scan reads other G words");
        // From the first comma on, the scan may end value texts where the drawing goes on.
        if (line.find(',') != std::string_view::npos) commas = true;
        if (!commas && (!samebits(ss.xx, plain.x) || !samebits(ss.yy, plain.y) || !samebits(ss.zz, plain.z)))
            fail("the scan reads other coordinates than the plain walk");
    }
    if (rs.in.ff.error()) fail("read error on the scratch file");
    if (got != want.size()) fail("rdline stops before the last complete line");
    if (rdline(ss.in)) fail("the second reader finds a line after the end");
    rs.in.close();
    ss.in.close();

    // The whole file in one stream, as the scan and the pass walk it: after every line the same state,
    // and the same coordinates written, as the plain walk of that line leaves.
    {
        static LineReader in;
        if (!in.open(scratch.name)) fail("the scratch file does not open a third time");
        PlainWords stream, each;
        std::size_t line = 0;
        const bool all = walkfile(
            in, stream.x, stream.y, stream.z, [&](char c0, char c1) { stream.gword(c0, c1); },
            [&](unsigned written) {
                if (line >= want.size()) fail("the stream walk finds a line that the text does not hold");
                each.walk(want[line++]);
                if (written != each.written || !samebits(stream.x, each.x) || !samebits(stream.y, each.y) ||
                    !samebits(stream.z, each.z) || stream.colour != each.colour || stream.ptline != each.ptline ||
                    stream.rcode != each.rcode) {
                    std::fprintf(stderr, "line %zu: stream X%a Y%a Z%a written %u, plain walk X%a Y%a Z%a written %u\n",
                                 line, stream.x, stream.y, stream.z, written, each.x, each.y, each.z, each.written);
                    fail("the stream walk reads a line otherwise than the plain walk");
                }
                return true;
            });
        if (!all || in.ff.error()) fail("the stream walk stops early");
        if (line != want.size()) fail("the stream walk misses lines");
        in.close();
    }

    float ext[6];
    scanextents(ss, ext[0], ext[1], ext[2], ext[3], ext[4], ext[5]);
    checkextent(ext[0], ext[1]);
    checkextent(ext[2], ext[3]);
    checkextent(ext[4], ext[5]);

    checkvalue(body, n);
    (void)wordvalue(reinterpret_cast<const char *>(body), n);  // any bytes at all: only a crash counts
    return 0;
}
