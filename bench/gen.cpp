// bpgen: writes a milling program of exactly N lines for the benchmarks, the same bytes for the same
// arguments on every run.
//   bpgen N OUT [--crlf] [--nodecimal] [--calls] [--seed S]
// The program looks like a post-processor's output: a header, then pockets cut in Z steps, each layer a
// run of linear moves and G02/G03 arcs with I J centres, modal lines without a G word, F changes,
// sequence numbers on some lines and a comment now and then; a trailer at the end. --nodecimal writes
// every value as whole thousandths without a decimal point, --crlf ends the lines in CR LF. --calls puts
// a main program first that calls the part twice as a subprogram (M98 P1001 L2), which ends in M99.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    long range(long lo, long hi) { return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool chance(int percent) { return static_cast<int>(next() % 100) < percent; }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

// The working area, in thousandths of a millimetre.
constexpr long xlo = 0, xhi = 450000, ylo = 0, yhi = 320000;

class Writer {
public:
    Writer(std::FILE *out, bool crlf, bool nodecimal) : out(out), crlf(crlf), nodecimal(nodecimal) {
        buf.reserve(1 << 20);
    }
    ~Writer() { flush(); }

    long lines = 0;

    void text(const char *s) { buf.append(s); }
    void ch(char c) { buf.push_back(c); }
    void integer(long v) {
        char tmp[24];
        int n = 0;
        unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do tmp[n++] = static_cast<char>('0' + u % 10);
        while (u /= 10);
        if (v < 0) ch('-');
        while (n) ch(tmp[--n]);
    }
    // A value in thousandths: "12.5", "10.", "-0.005", or "12500" without decimals.
    void value(long v) {
        if (nodecimal) {
            integer(v);
            return;
        }
        if (v < 0) ch('-');
        unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        integer(static_cast<long>(u / 1000));
        ch('.');
        unsigned long frac = u % 1000;
        if (frac) {
            char d[3] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                         static_cast<char>('0' + frac % 10)};
            int n = 3;
            while (d[n - 1] == '0') n--;
            buf.append(d, static_cast<std::size_t>(n));
        }
    }
    // A feed in millimetres a minute, whole: "F1200." or "F1200".
    void feed(long v, bool spaced) {
        if (spaced) ch(' ');
        ch('F');
        integer(v);
        if (!nodecimal) ch('.');
    }
    // A word such as " X12.5", with the separating blank when the block is written spaced.
    void word(char letter, long v, bool spaced) {
        if (spaced) ch(' ');
        ch(letter);
        value(v);
    }
    void endline() {
        if (crlf) ch('\r');
        ch('\n');
        lines++;
        if (buf.size() > (1 << 20) - 256) flush();
    }
    void flush() {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) {
            std::perror("bpgen: write");
            std::exit(1);
        }
        buf.clear();
    }

private:
    std::FILE *out;
    bool crlf, nodecimal;
    std::string buf;
};

struct Tool {
    long x = 0, y = 0, z = 25000, feed = 0;
};

class Program {
public:
    Program(Writer &w, Rng &rng, long total, bool calls) : w(w), rng(rng), total(total), calls(calls) {}

    void run() {
        const char *mainprogram[] = {"%", "O0001 (CALLS THE BENCH PART TWICE)", "G90 G00 X0. Y0. Z25.", "M98 P1001 L2", "M30"};
        if (calls)
            for (const char *h : mainprogram)
                if (left() > trailerlines) line(h);
        const char *header[] = {
            "%",
            "O1001 (BENCH PART)",
            "(MACHINE: VERTICAL MILL, FANUC 0I-MF)",
            "(T1 D10. FLAT END MILL, 3 FLUTES)",
            "N10 G21 G17 G40 G49 G80 G90",
            "N20 T1 M06",
            "N30 G00 G54 X0. Y0. S8000 M03",
            "N40 G43 H01 Z25. M08",
        };
        for (const char *h : header) {
            if (left() <= trailerlines) break;
            line(h);
        }
        int pocket = 0;
        while (left() > trailerlines) pocketop(++pocket);
        const char *trailer[] = {"G00 Z25. M09", "M05", "G91 G28 Z0.", calls ? "M99" : "M30", "%"};
        for (const char *t : trailer)
            if (left() > 0) line(t);
    }

private:
    static constexpr long trailerlines = 5;
    long left() const { return total - w.lines; }

    void line(const char *s) {
        w.text(s);
        w.endline();
    }
    // A sequence number on every other block or so.
    void seq(bool spaced) {
        if (!rng.chance(50)) return;
        seqno += 10;
        w.ch('N');
        w.integer(seqno);
        if (spaced) w.ch(' ');
    }

    void pocketop(int pocket) {
        bool spaced = !rng.chance(10);  // a few operations come from a post that writes no blanks
        if (left() > trailerlines + 1) {
            w.text("(POCKET ");
            w.integer(pocket);
            w.text(rng.chance(50) ? " - ROUGH, 0.5 MM STOCK)" : " - FINISH)");
            w.endline();
        }
        long cx = rng.range(xlo + 30000, xhi - 30000), cy = rng.range(ylo + 30000, yhi - 30000);
        long depth = rng.range(3000, 20000), step = rng.range(500, 2500);
        for (long zc = -step; zc >= -depth && left() > trailerlines + 5; zc -= step) {
            // Over the start, down, then the layer, then up.
            if (rng.chance(40)) {
                w.text("(LAYER ");
                w.integer(-zc / step);
                w.text(", DEPTH ");
                w.value(-zc);
                w.ch(')');
                w.endline();
            }
            seq(spaced);
            w.text("G00");
            t.x = cx + rng.range(-20000, 20000), t.y = cy + rng.range(-20000, 20000);
            w.word('X', t.x, spaced), w.word('Y', t.y, spaced);
            w.endline();
            seq(spaced);
            w.text("Z");
            w.value(2000);
            w.endline();
            seq(spaced);
            w.text("G01");
            w.word('Z', t.z = zc, spaced);
            w.feed(t.feed = 300, spaced);
            w.endline();
            long moves = rng.range(20, 300);
            bool feedset = false;
            for (long m = 0; m < moves && left() > trailerlines + 1; m++) move(spaced, feedset);
            seq(spaced);
            w.text("G00");
            w.word('Z', t.z = 5000, spaced);
            w.endline();
        }
    }

    void move(bool spaced, bool &feedset) {
        seq(spaced);
        int kind = static_cast<int>(rng.range(0, 99));
        if (kind < 50) {
            arc(spaced);
        } else {
            // A straight cut; most of them modal, without the G word.
            long nx = clampx(t.x + rng.range(-12000, 12000)), ny = clampy(t.y + rng.range(-12000, 12000));
            bool withg = kind < 70 || !feedset;
            if (withg) w.text("G01");
            bool first = !withg;
            if (nx != t.x || first) w.word('X', t.x = nx, spaced && !first), first = false;
            if (ny != t.y || rng.chance(50)) w.word('Y', t.y = ny, spaced && !first), first = false;
            if (rng.chance(3)) w.word('Z', t.z = t.z + rng.range(-200, 200), spaced && !first);
            if (!feedset) {
                w.feed(t.feed = 1200, spaced);
                feedset = true;
            } else if (rng.chance(4)) {
                w.feed(t.feed = rng.range(4, 30) * 100, spaced);
            }
        }
        w.endline();
    }

    // A G02 or G03 about a centre a few millimetres off, ending on the circle, centre given by I J.
    void arc(bool spaced) {
        double r = 2000.0 + 18000.0 * rng.unit();
        double a = 2 * M_PI * rng.unit();
        long i = std::lround(r * std::cos(a)), j = std::lround(r * std::sin(a));
        double sweep = (0.2 + 1.8 * rng.unit()) * (rng.chance(50) ? 1 : -1);  // radians, + is G03
        double sx = -static_cast<double>(i), sy = -static_cast<double>(j);  // start from the centre
        double c = std::cos(sweep), s = std::sin(sweep);
        long ex = t.x + i + std::lround(sx * c - sy * s), ey = t.y + j + std::lround(sx * s + sy * c);
        if (ex < xlo || ex > xhi || ey < ylo || ey > yhi) {
            // Off the stock: the same arc the other way brings the tool back toward the middle.
            sweep = -sweep;
            s = -s;
            ex = clampx(t.x + i + std::lround(sx * c - sy * s));
            ey = clampy(t.y + j + std::lround(sx * s + sy * c));
        }
        w.text(sweep > 0 ? "G03" : "G02");
        w.word('X', ex, spaced), w.word('Y', ey, spaced);
        w.word('I', i, spaced), w.word('J', j, spaced);
        t.x = ex, t.y = ey;
    }

    static long clampx(long v) { return v < xlo ? xlo : v > xhi ? xhi : v; }
    static long clampy(long v) { return v < ylo ? ylo : v > yhi ? yhi : v; }

    Writer &w;
    Rng &rng;
    long total;
    bool calls;  // a main program calls the part, which returns with M99
    long seqno = 40;
    Tool t;
};

[[noreturn]] void usage() {
    std::fputs("usage: bpgen N OUT [--crlf] [--nodecimal] [--calls] [--seed S]\n", stderr);
    std::exit(2);
}

bool number(const char *s, long &v) {
    char *end;
    errno = 0;
    v = std::strtol(s, &end, 10);
    return end != s && !*end && errno == 0 && v >= 0;
}

}  // namespace

int main(int argc, char **argv) {
    long n = -1, seed = 1;
    const char *out = nullptr;
    bool crlf = false, nodecimal = false, calls = false;
    int positional = 0;
    for (int k = 1; k < argc; k++) {
        if (!std::strcmp(argv[k], "--crlf")) crlf = true;
        else if (!std::strcmp(argv[k], "--nodecimal")) nodecimal = true;
        else if (!std::strcmp(argv[k], "--calls")) calls = true;
        else if (!std::strcmp(argv[k], "--seed")) {
            if (++k >= argc || !number(argv[k], seed)) usage();
        } else if (positional == 0) {
            if (!number(argv[k], n)) usage();
            positional++;
        } else if (positional == 1) {
            out = argv[k];
            positional++;
        } else {
            usage();
        }
    }
    if (positional != 2) usage();
    std::FILE *fp = std::fopen(out, "wb");
    if (!fp) {
        std::perror(out);
        return 1;
    }
    Rng rng{static_cast<std::uint64_t>(seed) * 0x2545F4914F6CDD1Dull + 7};
    {
        Writer w(fp, crlf, nodecimal);
        Program(w, rng, n, calls).run();
    }
    if (std::fclose(fp) != 0) {
        std::perror(out);
        return 1;
    }
    return 0;
}
