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
// Checked on every input, against the slow reference of tests/lib: the lines handed out are exactly those
// of DOS text; both parsers and the stream walk read every line as the character-by-character walk with
// strtod does; the extents come out finite and ordered; and wordvalue agrees with strtod on texts of the
// value alphabet.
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

#include "classic.h"
#include "scratch.h"
#include "lib/probe.h"
#include "lib/reference.h"
#include "torvi.h"

namespace {

[[noreturn]] void finding(const char *what) { fuzzfail("fuzz_words", what); }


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

bool samebits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// wordvalue against the standard conversion on a text of digits, blanks, signs, periods, commas and
// the word's letter: the letter ends the number, a comma is a period, and without either the value
// is in thousandths.
void checkvalue(const std::uint8_t *data, std::size_t n) {
    static const char alphabet[] = "0123456789 .,-+X";
    std::string text(n, ' ');
    for (std::size_t i = 0; i < n; i++) text[i] = alphabet[data[i] & 15];
    float want = refvalue(text);
    float got = wordvalue(text.data(), text.size());
    if (!samebits(got, want)) {
        std::fprintf(stderr, "wordvalue(\"%s\") = %a, strtod gives %a\n", text.c_str(), got, want);
        finding("wordvalue differs from strtod");
    }
}

void checkextent(float lo, float hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) finding("extents not finite and ordered");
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
    const std::vector<std::string> want = reflines(file);

    static ReadState rs;  // reopened for every input, as every pass reopens the part
    static LineReader ssin;
    ClassicState ss;
    ClassicCount counted;
    rs.classic = ClassicState{};
    if (!rs.in.open(scratch.name)) finding("the scratch file does not open");
    if (!ssin.open(scratch.name)) finding("the scratch file does not open twice");

    int colour = 10;
    RefWords plain;
    std::size_t got = 0;
    while (rdline(rs.in)) {
        const std::string_view line = rs.in.line;
        if (got >= want.size() || line != want[got]) finding("rdline hands out a line that the text does not hold");
        if (!rdline(ssin) || ssin.line != line) finding("a second reader of the same file reads another line");
        if (got++ < filler) continue;

        colour = pwordscolour(rs.classic, line, colour);
        scanwords(ss, counted, line);
        refwords(plain, line);
        if (!samebits(rs.classic.pos[0], plain.xx) || !samebits(rs.classic.pos[1], plain.yy) || !samebits(rs.classic.pos[2], plain.zz)) {
            std::fprintf(stderr, "line %zu: drawing X%a Y%a Z%a, reference X%a Y%a Z%a\n", got, rs.classic.pos[0], rs.classic.pos[1], rs.classic.pos[2],
                         plain.xx, plain.yy, plain.zz);
            finding("the drawing parser reads other coordinates than the reference");
        }
        if (colour != plain.colour || rs.classic.ptline != plain.ptline) finding("the drawing parser reads other G words");
        if (ss.rcode != plain.rcode) finding("the scan reads other G words");
        if (!samebits(ss.pos[0], plain.xx) || !samebits(ss.pos[1], plain.yy) || !samebits(ss.pos[2], plain.zz))
            finding("the scan reads other coordinates than the reference");
    }
    if (rs.in.ff.error()) finding("read error on the scratch file");
    if (got != want.size()) finding("rdline stops before the last complete line");
    if (rdline(ssin)) finding("the second reader finds a line after the end");
    rs.in.close();
    ssin.close();

    // The whole file in one stream, as the scan and the pass walk it: after every line the same state,
    // and the same coordinates written, as the reference walk of that line leaves.
    {
        static LineReader in;
        if (!in.open(scratch.name)) finding("the scratch file does not open a third time");
        RefWords stream, each;
        std::size_t line = 0;
        const bool all = walkfile(
            in, stream.xx, stream.yy, stream.zz, [&](char c0, char c1) { refgword(stream, c0, c1); },
            [&](unsigned written, std::string_view) {
                if (line >= want.size()) finding("the stream walk finds a line that the text does not hold");
                refwords(each, want[line++]);
                if (written != each.written || !samebits(stream.xx, each.xx) || !samebits(stream.yy, each.yy) ||
                    !samebits(stream.zz, each.zz) || stream.colour != each.colour || stream.ptline != each.ptline ||
                    stream.rcode != each.rcode) {
                    std::fprintf(stderr, "line %zu: stream X%a Y%a Z%a written %u, reference X%a Y%a Z%a written %u\n",
                                 line, stream.xx, stream.yy, stream.zz, written, each.xx, each.yy, each.zz, each.written);
                    finding("the stream walk reads a line otherwise than the reference");
                }
                return true;
            });
        if (!all || in.ff.error()) finding("the stream walk stops early");
        if (line != want.size()) finding("the stream walk misses lines");
        in.close();
    }

    const Extents e = classicextents(counted);
    const float ext[6] = {e.xvmin, e.xvmax, e.yvmin, e.yvmax, e.zvmin, e.zvmax};
    checkextent(ext[0], ext[1]);
    checkextent(ext[2], ext[3]);
    checkextent(ext[4], ext[5]);

    checkvalue(body, n);
    (void)wordvalue(reinterpret_cast<const char *>(body), n);  // any bytes at all: only a crash counts
    return 0;
}
