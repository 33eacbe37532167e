// The fast reading and drawing code against the slow, obvious one: a character reader over the raw
// bytes (carriage returns dropped, Ctrl-Z ends the text), a line buffer filled one character at a time,
// value texts copied out and handed to strtod, and a drawing pass built of those pieces. Lines, values,
// colours and pixels must come out the same, to the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "classic.h"
#include "scan.h"
#include "lib/fixture.h"
#include "lib/probe.h"
#include "lib/reference.h"
#include "platform/headless.h"
#include "torvi.h"

namespace {

std::uint32_t bits(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// ---- test programs

using Rng = std::mt19937_64;

long pick(Rng &rng, long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); }
bool chance(Rng &rng, int percent) { return pick(rng, 0, 99) < percent; }

// A value text as it may stand after an X, Y or Z: mostly numbers as programs write them, then every
// mixture of the characters that go on with a value, and digit strings longer than a double holds.
std::string valuetext(Rng &rng, char letter) {
    static const char soup[] = "0123456789 .,-+";
    std::string t;
    switch (pick(rng, 0, 9)) {
    case 0: case 1: case 2: case 3: case 4: {
        if (chance(rng, 10)) t.append(static_cast<std::size_t>(pick(rng, 1, 2)), ' ');
        if (chance(rng, 40)) t += chance(rng, 85) ? '-' : '+';
        for (long n = pick(rng, 0, chance(rng, 90) ? 4 : 9); n > 0; n--) t += static_cast<char>('0' + pick(rng, 0, 9));
        if (chance(rng, 70)) t += chance(rng, 90) ? '.' : ',';
        for (long n = pick(rng, 0, chance(rng, 90) ? 4 : 12); n > 0; n--) t += static_cast<char>('0' + pick(rng, 0, 9));
        if (chance(rng, 10)) t += ' ';
        break;
    }
    case 5: case 6: case 7:
        for (long n = pick(rng, 0, 10); n > 0; n--) {
            long k = pick(rng, 0, static_cast<long>(sizeof soup) - 1);
            t += k == static_cast<long>(sizeof soup) - 1 ? letter : soup[k];
        }
        break;
    case 8: {
        // Texts within a unit of their last digit of a point halfway between two floats, where rounding
        // first to double and then to float decides: the midpoint rounded to 6 to 20 significant digits,
        // most often to 15 to 17, where the digits stop fitting a double exactly; leading nines often,
        // as they make the largest mantissas.
        const bool whole = chance(rng, 20);
        const double lead = chance(rng, 40) ? 0.9 + 0.1 * std::uniform_real_distribution<double>(0, 1)(rng)
                                            : std::uniform_real_distribution<double>(0.1, 1)(rng);
        float v = whole ? std::ldexp(static_cast<float>(pick(rng, 1 << 23, (1 << 24) - 1)), static_cast<int>(pick(rng, 1, 40)))
                        : static_cast<float>(lead * std::pow(10.0, static_cast<double>(pick(rng, -3, 7))));
        double mid = static_cast<double>(v) + (static_cast<double>(std::nextafter(v, INFINITY)) - v) / 2;
        int digits = static_cast<int>(chance(rng, 60) ? pick(rng, 15, 17) : pick(rng, 6, 20));
        char sci[64];
        std::snprintf(sci, sizeof sci, "%.*e", digits - 1, mid);
        std::string mant;
        const char *ep = std::strchr(sci, 'e');
        for (const char *q = sci; q < ep; q++)
            if (*q >= '0' && *q <= '9') mant += *q;
        int point = std::atoi(ep + 1) + 1;  // digits before the decimal point
        if (chance(rng, 30)) mant.back() = static_cast<char>(mant.back() == '9' ? '8' : mant.back() + 1);
        t = chance(rng, 30) ? "-" : "";
        if (point <= 0) t += "0." + std::string(static_cast<std::size_t>(-point), '0') + mant;
        else if (point >= static_cast<int>(mant.size())) t += mant + std::string(static_cast<std::size_t>(point) - mant.size(), '0') + (whole ? "" : ".");
        else t += mant.substr(0, static_cast<std::size_t>(point)) + "." + mant.substr(static_cast<std::size_t>(point));
        break;
    }
    default: {
        // Long texts: more significant digits than 15, leading and trailing zeros, tiny fractions.
        if (chance(rng, 30)) t += '-';
        for (long n = pick(rng, 0, 25); n > 0; n--) t += static_cast<char>(chance(rng, 30) ? '0' : '0' + pick(rng, 0, 9));
        if (chance(rng, 70)) t += '.';
        for (long n = pick(rng, 0, 45); n > 0; n--) t += static_cast<char>(chance(rng, 40) ? '0' : '0' + pick(rng, 0, 9));
        break;
    }
    }
    return t;
}

// One line of a hostile program: every form of G word, values of every shape, words hidden behind
// others, comments with letters in them, lower case, tabs, embedded NULs.
std::string hostileline(Rng &rng) {
    static const char *const gforms[] = {"00", "01", "02", "03", "0", "1", "2", "3", "28", "90", "17", "04",
                                         " 01", "", "G", "1G0", "0X", "2Y", "3Z", "7", "00G01", "\t1"};
    static const char *const others[] = {"N120", "F1200.", "I-5.", "J3,5", "(X AXIS)", "(G01 Y20. Z-5)", " ",
                                         ",", "x10.", "M30", "S8000", "T1M06", "(", ")", "\t", "%", "O1001",
                                         "R5.", "K0", "g01", "z5"};
    std::string l;
    for (long n = pick(rng, 0, 7); n > 0; n--) {
        long kind = pick(rng, 0, 99);
        if (kind < 25) {
            l += 'G';
            l += gforms[pick(rng, 0, std::size(gforms) - 1)];
        } else if (kind < 75) {
            char letter = "XYZ"[pick(rng, 0, 2)];
            l += letter;
            l += valuetext(rng, letter);
        } else if (kind < 99) {
            l += others[pick(rng, 0, std::size(others) - 1)];
        } else {
            l += '\0';
        }
        if (chance(rng, 30)) l += ' ';
    }
    return l;
}

// A line as a post-processor writes it; values in thousandths when nodecimal, commas when comma.
std::string millingline(Rng &rng, bool nodecimal, bool comma) {
    auto value = [&](long v) {
        if (nodecimal) return std::to_string(v);
        std::string s = v < 0 ? "-" : "";
        long u = v < 0 ? -v : v;
        s += std::to_string(u / 1000) + (comma ? ',' : '.');
        if (u % 1000) {
            std::string fr = std::to_string(1000 + u % 1000).substr(1);
            while (fr.back() == '0') fr.pop_back();
            s += fr;
        }
        return s;
    };
    std::string l;
    if (chance(rng, 40)) l += "N" + std::to_string(pick(rng, 1, 99999) * 10) + " ";
    long kind = pick(rng, 0, 99);
    if (kind < 5) return l + "(LAYER " + std::to_string(pick(rng, 1, 40)) + ")";
    if (kind < 15) return l + "G00 Z" + value(pick(rng, 1000, 25000));
    if (kind < 45) {
        l += chance(rng, 50) ? "G02" : "G03";
        l += " X" + value(pick(rng, -50000, 300000)) + " Y" + value(pick(rng, -50000, 300000));
        return l + " I" + value(pick(rng, -20000, 20000)) + " J" + value(pick(rng, -20000, 20000));
    }
    if (chance(rng, 60)) l += "G01 ";
    l += "X" + value(pick(rng, -50000, 300000)) + " Y" + value(pick(rng, -50000, 300000));
    if (chance(rng, 10)) l += " Z" + value(pick(rng, -30000, 0));
    if (chance(rng, 10)) l += " F" + std::to_string(pick(rng, 1, 40) * 100) + (nodecimal ? "" : ".");
    return l;
}

std::string program(Rng &rng, long lines, int hostile, bool nodecimal, bool comma, bool crlf) {
    std::string p;
    for (long k = 0; k < lines; k++) {
        p += chance(rng, hostile) ? hostileline(rng) : millingline(rng, nodecimal, comma);
        p += crlf ? "\r\n" : "\n";
    }
    return p;
}

std::vector<std::string> fastlines(const std::string &name) {
    LineReader r;
    std::vector<std::string> lines;
    if (!r.open(name)) {
        ADD_FAILURE() << "can't open " << name;
        return lines;
    }
    while (rdline(r)) lines.emplace_back(r.line);
    EXPECT_FALSE(r.ff.error());
    r.close();
    return lines;
}

void expectsamelines(const std::string &bytes) {
    TempDir d;
    std::vector<std::string> ref = reflines(bytes), fast = fastlines(d.file("part.nc", bytes));
    ASSERT_EQ(ref.size(), fast.size());
    for (std::size_t k = 0; k < ref.size(); k++) ASSERT_EQ(ref[k], fast[k]) << "line " << k + 1;
}

// Realistic lines that fill a file up to a given size.
std::string filler(std::size_t size) {
    static const char line[] = "G01 X123.456 Y78.9 F1200.\n";
    std::string s;
    while (s.size() + sizeof line - 1 <= size) s += line;
    s.append(size - s.size(), 'X');
    return s;
}

constexpr std::size_t block = TextFile::blocksize;

// ---- reading

TEST(ReferenceReading, CraftedFilesGiveTheSameLines) {
    const std::string longline(linemax, 'Y');
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"last line without a line feed", "G01X1.\nG01X2."},
        {"only line feeds", "\n\n\n"},
        {"CR LF line ends", "G01X1.\r\nX2.\r\n"},
        {"CRs inside a line", "G0\r1X\r5.\r\n\rX\r\r6.\n"},
        {"a CR without its line feed at the end", "X1.\nX2.\r"},
        {"CR LF across the first block's end", filler(block - 1) + "\r\nX5.\n"},
        {"CR LF just after the first block", filler(block) + "\r\nX5.\n"},
        {"line feed first in the second block", filler(block) + "\nX5.\n"},
        {"Ctrl-Z in the second block", filler(block + 100) + "\nX1.\n\x1aX5.\n"},
        {"Ctrl-Z first in the second block", filler(block - 4) + "X1.\n\x1aX5.\n"},
        {"Ctrl-Z last in the first block", filler(block - 5) + "X1.\n\x1aX5.\n"},
        {"Ctrl-Z first in the file", "\x1aG01X1.\n"},
        {"Ctrl-Z after a CR", "X1.\r\nX2.\r\x1a\nX3.\n"},
        {"Ctrl-Z in an unfinished line", "X1.\nX2.\x1a\n"},
        {"a first line of linemax characters", longline + "\nX1.\n"},
        {"a line of linemax characters", "X0.\n" + longline + "\nX1.\n"},
        {"a line one character short of linemax", "X0.\n" + longline.substr(1) + "\nX1.\n"},
        {"a line one character too long", "X0.\n" + longline + "Z\nX1.\n"},
        {"a long line across a block end", filler(block - 100) + "\n" + longline + "ZZZZ\nX1.\n"},
        {"a line longer than three blocks", std::string(3 * block + 17, 'G') + "\nX1.\n"},
        {"a long last line without a line feed", "X1.\n" + std::string(2 * block, 'X')},
        {"NULs in lines", std::string("X1.\0Y2.\n\0\n", 11)},
        {"a block of nothing but CRs", "X1.\n" + std::string(block + 10, '\r') + "\nX2.\n"},
        {"CRs to the end", "X1.\n" + std::string(block + 10, '\r')},
        {"one CR early, then blocks without any", "X1.\r\n" + filler(3 * block) + "\nX2.\n"},
        {"a CR early, Ctrl-Z in a later block", "\r\n" + filler(block + 100) + "\nX1.\r\n\x1aX5.\n"},
        {"CRs in runs and pairs", "X1.\r\r\n\r\rX\r2\r.\r\r\r\n" + filler(block) + "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectsamelines(c.bytes);
    }
}

TEST(ReferenceReading, RandomFilesGiveTheSameLines) {
    Rng rng(11);
    static const char alphabet[] = "\n\n\n\r\rG01XYZ.,- (N5)";
    for (int file = 0; file < 24; file++) {
        std::size_t size = static_cast<std::size_t>(pick(rng, 0, 3 * static_cast<long>(block)));
        // Line lengths from short to far past linemax, now and then.
        int lineevery = static_cast<int>(pick(rng, 0, 3));
        std::string bytes;
        bytes.reserve(size);
        while (bytes.size() < size) {
            char c = alphabet[pick(rng, 0, static_cast<long>(sizeof alphabet) - 2)];
            if (lineevery > 0 && c == '\n' && !chance(rng, 100 / lineevery)) c = 'X';
            if (lineevery == 0 && c == '\n' && chance(rng, 99)) c = '5';
            bytes += c;
        }
        if (chance(rng, 25) && !bytes.empty()) bytes[static_cast<std::size_t>(pick(rng, 0, static_cast<long>(bytes.size()) - 1))] = 26;
        SCOPED_TRACE("random file " + std::to_string(file));
        expectsamelines(bytes);
    }
}

// ---- values and words

TEST(ReferenceValues, RandomValueTextsConvertLikeStrtod) {
    Rng rng(3);
    long mismatches = 0;
    for (long k = 0; k < 2000000; k++) {
        char letter = "XYZ"[k % 3];
        std::string t = valuetext(rng, letter);
        float fast = wordvalue(t.data(), t.size()), ref = refvalue(t);
        if (bits(fast) != bits(ref) && ++mismatches <= 10)
            ADD_FAILURE() << "value text \"" << t << "\": fast " << fast << ", reference " << ref;
    }
    EXPECT_EQ(mismatches, 0);
}

// The multiplication that stands in for the division m / 10^k, against the division itself: for numbers
// of every length, and most of all for those whose quotient lies next to a point halfway between two
// floats, where a product one unit off in the last place of a double would round the other way.
TEST(ReferenceValues, QuotientRoundsLikeTheDivision) {
    Rng rng(17);
    long mismatches = 0;
    auto check = [&](std::uint64_t m, unsigned k) {
        const float want = static_cast<float>(static_cast<double>(m) / valuetext::exact10[k]);
        const float got = valuetext::quotient(m, k);
        if (bits(got) != bits(want) && ++mismatches <= 10)
            ADD_FAILURE() << m << " / 10^" << k << ": " << got << " instead of " << want;
    };
    for (long n = 0; n < 2000000; n++) {
        const unsigned k = static_cast<unsigned>(pick(rng, 0, 14));
        const int digits = static_cast<int>(pick(rng, 1, 15));
        check(static_cast<std::uint64_t>(pick(rng, 0, static_cast<long>(valuetext::exact10[digits]) - 1)), k);
        // A float's halfway point times 10^k, rounded to a whole number, and its neighbours.
        const float v = static_cast<float>(std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng),
                                                      static_cast<int>(pick(rng, -24, 46))));
        const double mid = (static_cast<double>(v) + std::nextafter(v, INFINITY)) / 2 * valuetext::exact10[k];
        if (mid >= 0x1p53) continue;
        const auto centre = static_cast<std::uint64_t>(std::llround(mid));
        for (std::uint64_t m = centre > 2 ? centre - 2 : 0; m <= centre + 2; m++) check(m, k);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ReferenceValues, WordsOfRandomValueTextsReadLikeTheReference) {
    Rng rng(5);
    static const char *const after[] = {"", "F100.", "G01", "X1.", "Y2.", "Z3.", "(", "\t", "x"};
    long mismatches = 0;
    for (long k = 0; k < 500000; k++) {
        char letter = "XYZ"[k % 3];
        std::string line(1, letter);
        line += valuetext(rng, letter);
        line += after[k % std::size(after)];
        RefWords ref;
        ClassicState rs;
        pwordscolour(rs, line, 10);
        refwords(ref, line);
        if ((bits(rs.pos[0]) != bits(ref.xx) || bits(rs.pos[1]) != bits(ref.yy) || bits(rs.pos[2]) != bits(ref.zz)) &&
            ++mismatches <= 10)
            ADD_FAILURE() << "line \"" << line << "\": fast " << rs.pos[0] << " " << rs.pos[1] << " " << rs.pos[2]
                          << ", reference " << ref.xx << " " << ref.yy << " " << ref.zz;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ReferenceWords, BothParsersReadEveryLineLikeTheReference) {
    const struct {
        const char *name;
        int hostile;
        bool nodecimal, comma;
        int join;  // lines of the generator that make one line of the test
    } cases[] = {
        {"milling", 0, false, false, 1},
        {"milling in thousandths", 0, true, false, 1},
        {"milling with decimal commas", 0, false, true, 1},
        {"hostile", 100, false, false, 1},
        {"mixed", 30, true, false, 1},
        {"long mixed lines", 30, false, false, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rng rng(static_cast<std::uint64_t>(c.hostile * 4 + c.nodecimal * 2 + c.comma));
        RefWords ref;
        ClassicState rs;
        ClassicState ss;
        ClassicCount counted;
        int colour = 10;
        long bad = 0;
        for (long k = 0; k < 100000 / c.join && bad < 5; k++) {
            std::string line;
            for (int part = 0; part < c.join; part++)
                line += chance(rng, c.hostile) ? hostileline(rng) : millingline(rng, c.nodecimal, c.comma);
            refwords(ref, line);
            colour = pwordscolour(rs, line, colour);
            scanwords(ss, counted, line);
            const bool same = bits(rs.pos[0]) == bits(ref.xx) && bits(rs.pos[1]) == bits(ref.yy) &&
                              bits(rs.pos[2]) == bits(ref.zz) && rs.ptline == ref.ptline && colour == ref.colour &&
                              bits(ss.pos[0]) == bits(ref.xx) && bits(ss.pos[1]) == bits(ref.yy) &&
                              bits(ss.pos[2]) == bits(ref.zz) && ss.rcode == ref.rcode;
            if (!same) {
                bad++;
                ADD_FAILURE() << "line " << k + 1 << " \"" << line << "\": drawing " << rs.pos[0] << " " << rs.pos[1] << " "
                              << rs.pos[2] << " ptline " << rs.ptline << " colour " << colour << "; scan " << ss.pos[0]
                              << " " << ss.pos[1] << " " << ss.pos[2] << " rcode " << ss.rcode << "; reference " << ref.xx
                              << " " << ref.yy << " " << ref.zz << " ptline " << ref.ptline << " colour "
                              << ref.colour << " rcode " << ref.rcode;
                // Carry on from the reference's state, so that one fault is reported once.
                rs.pos[0] = ss.pos[0] = ref.xx, rs.pos[1] = ss.pos[1] = ref.yy, rs.pos[2] = ss.pos[2] = ref.zz;
                rs.ptline = ref.ptline, colour = ref.colour, ss.rcode = ref.rcode;
            }
        }
    }
}

// ---- the drawing pass

struct PassJob {
    std::string file;
    std::string keys;  // command keys applied to the fitted view before the passes
    std::vector<std::vector<std::uint8_t>> fast, ref;  // the screen after each pass
    float fastxyz[3], refxyz[3];
    Extents box;  // what the scan found
};

std::vector<std::uint8_t> frame() {
    const Screen &s = *activeplatform()->screen;
    return std::vector<std::uint8_t>(s.pixels(), s.pixels() + static_cast<std::size_t>(s.width()) * s.height());
}

// The obvious pass: the reference reader and parser, the projection written out, truncation to pixels.
void refpass(const std::vector<std::string> &lines, RefWords &w, const ViewState &vs, bool &lost) {
    w.colour = 10;
    lost = false;
    for (const std::string &line : lines) {
        refwords(w, line);
        setcolor(w.colour);
        float dh = vs.resh + (w.xx - vs.xc) * vs.scf * vs.xaxisdh + (w.yy - vs.yc) * vs.scf * vs.yaxisdh;
        float dv = vs.resv - (w.xx - vs.xc) * vs.scf * vs.xaxisdv - (w.yy - vs.yc) * vs.scf * vs.yaxisdv -
                   (w.zz - vs.zc) * vs.scfzz;
        if (!w.ptline) continue;
        if (std::isfinite(dh) && std::isfinite(dv) && std::fabs(dh) < 0x1p62f && std::fabs(dv) < 0x1p62f) {
            auto h = static_cast<std::int64_t>(std::trunc(dh)), v = static_cast<std::int64_t>(std::trunc(dv));
            if (lost) moveto(h, v);
            else lineto(h, v);
            lost = false;
        } else {
            lost = true;
        }
    }
}

// The obvious scan: the box of the positions at the end of lines in cutting mode, each axis counted
// from the first line that writes it; an axis without cutting positions takes the range of all its values,
// and one that no line writes is flat at -999. Values that overflow give no extent.
struct RefExtents {
    float lo[3], hi[3];
};

RefExtents refscan(const std::string &bytes) {
    RefWords w;
    bool set[3] = {}, anycut[3] = {}, anyall[3] = {};
    float cut[2][3], all[2][3];
    auto add = [](bool &any, float (&r)[2][3], int k, float v) {
        if (!std::isfinite(v)) return;
        r[0][k] = any ? std::min(r[0][k], v) : v;
        r[1][k] = any ? std::max(r[1][k], v) : v;
        any = true;
    };
    for (const std::string &line : reflines(bytes)) {
        refwords(w, line);
        const float xyz[3] = {w.xx, w.yy, w.zz};
        for (int k = 0; k < 3; k++) {
            if (w.written >> k & 1) set[k] = true, add(anyall[k], all, k, xyz[k]);
            if (w.rcode == 1 && set[k]) add(anycut[k], cut, k, xyz[k]);
        }
    }
    RefExtents e;
    for (int k = 0; k < 3; k++) {
        e.lo[k] = anycut[k] ? cut[0][k] : anyall[k] ? all[0][k] : -999.0f;
        e.hi[k] = anycut[k] ? cut[1][k] : anyall[k] ? all[1][k] : -999.0f;
    }
    return e;
}

int bothpasses(PassJob &job) {
    ::Run run;
    run.f = job.file;
    const std::string &f = run.f;
    scanfile(run);
    job.box = run.box;
    ViewState vs;
    startgraphics(run, vs);
    for (char k : job.keys) applykey(vs, k);

    ReadState rs;
    for (int pass = 0; pass < 2; pass++) {
        int keypress = startkey;
        ViewState v = vs;
        drawfile(run, rs, v, keypress, "");
        rs.in.close();
        job.fast.push_back(frame());
        cleardevice();
    }
    job.fastxyz[0] = rs.classic.pos[0], job.fastxyz[1] = rs.classic.pos[1], job.fastxyz[2] = rs.classic.pos[2];

    std::ifstream in(f, std::ios::binary);
    const std::vector<std::string> lines = reflines(std::string(std::istreambuf_iterator<char>(in), {}));
    RefWords w;
    bool lost = false;
    for (int pass = 0; pass < 2; pass++) {
        refpass(lines, w, vs, lost);
        job.ref.push_back(frame());
        cleardevice();
    }
    job.refxyz[0] = w.xx, job.refxyz[1] = w.yy, job.refxyz[2] = w.zz;
    closegraph();
    return 0;
}

// The two passes of the last run of bothpasses, fast and obvious: the same pixels after each, the same
// last point.
void expectsameframes(const PassJob &job) {
    ASSERT_EQ(job.fast.size(), 2u);
    ASSERT_EQ(job.ref.size(), 2u);
    for (int pass = 0; pass < 2; pass++) {
        std::size_t diff = 0, lit = 0;
        for (std::size_t k = 0; k < job.ref[pass].size(); k++) {
            diff += job.fast[pass][k] != job.ref[pass][k];
            lit += job.ref[pass][k] != 0;
        }
        EXPECT_EQ(diff, 0u) << "pixels that differ after pass " << pass + 1 << " (of " << lit << " lit)";
    }
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(bits(job.fastxyz[k]), bits(job.refxyz[k])) << "axis " << k << ": " << job.fastxyz[k] << " vs " << job.refxyz[k];
}

// Runs the scan and two passes of the program in bytes both ways; the extents, the pixels after each pass
// and the last point must agree.
void expectsamepasses(const std::string &bytes, const char *keys = "") {
    TempDir d;
    PassJob job;
    job.file = d.file("part.nc", bytes);
    job.keys = keys;
    HeadlessPlatform p(640, 480);
    ASSERT_EQ(runprogram(p, [&] { return bothpasses(job); }), 0) << p.output;
    const RefExtents e = refscan(bytes);
    const auto [xvmin, xvmax, yvmin, yvmax, zvmin, zvmax] = job.box;
    const float fast[2][3] = {{xvmin, yvmin, zvmin}, {xvmax, yvmax, zvmax}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(bits(fast[0][k]), bits(e.lo[k])) << "lowest of axis " << k << ": " << fast[0][k] << " vs " << e.lo[k];
        EXPECT_EQ(bits(fast[1][k]), bits(e.hi[k])) << "highest of axis " << k << ": " << fast[1][k] << " vs " << e.hi[k];
    }
    expectsameframes(job);
}

// The characters of a literal, NULs included.
template <std::size_t N>
std::string withnuls(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Where lines meet the ends of blocks, the cut of long lines and the characters that end a line's walk,
// each in a short program that draws, so that a word read wrongly moves the path or the box.
TEST(ReferencePass, CraftedProgramsScanAndDrawLikeTheObviousCode) {
    const std::string head = "G01X0.Y0.Z0.\nX50.Y40.Z-5.\n";  // a box, so that a wrong word shows
    const std::string tail = "G01X10.Y10.\nX20.\n";
    const std::string pad(linemax, 'A');
    auto cut = [&](std::size_t before, const std::string &words) { return pad.substr(0, linemax - before) + words; };
    const struct {
        const char *name;
        std::string body;
    } cases[] = {
        {"a value across the cut of a long line", cut(5, "X12345.AAAA\n")},
        {"a value ending at the cut", cut(4, "X123\nY5.\n")},
        {"a value just before the cut", cut(8, "X1.5 Y\n")},
        {"a G word one before the cut", cut(1, "G00X5.\n")},
        {"a G word two before the cut", cut(2, "G00X5.\n")},
        {"a G word three before the cut", cut(3, "G00X5.\n")},
        {"words right at the guard of a long line", cut(70, "X1.Y2.Z3.") + std::string(100, 'X') + "\n"},
        {"a value from early in a line past the cut", "X" + std::string(linemax + 100, '1') + "\nY3.\n"},
        {"a long line of nothing but words", std::string(3 * linemax, 'Y') + "\nX3.\n"},
        {"a NUL after a value", withnuls("X1.\0Y5.\nX2. \0Z3.\n")},
        {"a NUL where a word would start", withnuls("N5\0Y5.\nG00\0X7.\n")},
        {"a NUL in a comment", withnuls("(A\0) X9.\n")},
        {"G words at the end of lines", "G\nX1.G\nY2.G0\nZ3.G02\nX4.\n"},
        {"words that run together", "G01X1.Y2.Z3.X4.\nY1.X2.\nZ1.Y2.X3.\nX1.X2.\nG03G02X5.G00Y4.\n"},
        {"a last line without a line feed", "X1.\nG00X88.Y99."},
        {"CR LF lines", "G00X1.\r\nG01Y2.\r\nZ3.\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectsamepasses(head + c.body + tail);
    }
    // Lines that start, end or are cut at the end of a read block, as the line feed and the words around
    // it move over the edge one character at a time.
    for (std::size_t shift = 0; shift < 12; shift++) {
        SCOPED_TRACE("block edge, shift " + std::to_string(shift));
        std::string edge = head + filler(block - head.size() - 6 + shift) + "\nG00X7.5Y6.\nZ-4.\n";
        expectsamepasses(edge + tail);
        std::string longcut = head + filler(block - head.size() - linemax - 20) + "\n" + cut(3 + shift, "X66.Y77.\n");
        expectsamepasses(longcut + tail);
    }
}

TEST(ReferencePass, DrawsThePixelsOfTheObviousPass) {
    const struct {
        const char *name;
        int hostile;
        bool nodecimal, crlf;
        const char *keys;
    } cases[] = {
        {"milling, fitted view", 0, false, false, ""},
        {"milling in thousandths, CR LF, zoomed in far", 0, true, true, "++++++++++"},
        {"milling, top view turned and zoomed out", 0, false, false, "t79---"},
        {"hostile, fitted view", 100, false, false, ""},
        {"mixed, panned and zoomed past the pixel range", 20, false, true, "XXXYYZ++++++++++++++++++++++++"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rng rng(static_cast<std::uint64_t>(c.hostile + 100 * c.nodecimal));
        // Long enough to run over several blocks of the reader.
        expectsamepasses(program(rng, 60000, c.hostile, c.nodecimal, false, c.crlf), c.keys);
    }
}

}  // namespace
