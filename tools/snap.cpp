// backplot-snap: backplot on an in-memory screen, for a picture without a window.
//   backplot-snap [--size WxH] [--keys KEYS] [--threads N] PART OUT.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/headless.h"
#include "parallel.h"
#include "platform/png.h"
#include "torvi.h"

namespace {

const char usage[] = "usage: backplot-snap [--size WxH] [--keys KEYS] [--threads N] PART OUT.png\n";

// A bad thread count: the one line, as backplot gives it.
[[noreturn]] void badthreads(const std::string &why) {
    std::fprintf(stderr, "backplot-snap: %s\n", why.c_str());
    std::exit(2);
}

[[noreturn]] void bad(const std::string &why) {
    std::fprintf(stderr, "backplot-snap: %s\n%s", why.c_str(), usage);
    std::exit(2);
}

bool parsesize(const char *s, int &w, int &h) {
    char *end;
    long a = std::strtol(s, &end, 10);
    if (end == s || (*end != 'x' && *end != 'X')) return false;
    const char *t = end + 1;
    long b = std::strtol(t, &end, 10);
    if (end == t || *end) return false;
    if (a < 16 || b < 16 || a > 4096 || b > 4096) return false;
    w = static_cast<int>(a), h = static_cast<int>(b);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int w = 640, h = 480;
    std::string keys, part, out;
    int positional = 0;
    std::string error;
    if (!threadsfromenv(error)) badthreads(error);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--threads") {
            if (i + 1 >= argc || !parsethreads(argv[++i], threads)) badthreads("--threads wants a whole number from 1 to 1024");
        } else if (a == "--size" || a == "--keys") {
            if (i + 1 >= argc) bad(a + " needs a value");
            if (a == "--size") {
                if (!parsesize(argv[++i], w, h)) bad("--size wants WxH, each from 16 to 4096");
            } else {
                keys = argv[++i];
            }
        } else if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && positional == 0 && a != "-") {
            bad("unknown option " + a);
        } else if (positional == 0) {
            part = a, positional++;
        } else if (positional == 1) {
            out = a, positional++;
        } else {
            bad("too many arguments");
        }
    }
    if (positional != 2) bad("PART and OUT.png are needed");

    HeadlessPlatform p(w, h);
    p.echo = true;
    p.input = part;
    if (!p.script(keys, error)) bad(error);
    bool written = false;
    auto save = [&](const Screen &s) {
        std::fflush(stdout);
        if (!writepng(s, out, error)) {
            std::fprintf(stderr, "backplot-snap: %s\n", error.c_str());
            std::exit(1);
        }
        written = true;
    };
    p.onidle = [&] {
        save(*p.screen);
        quit(0);
    };
    int status = runprogram(p, torvi);
    std::fflush(stdout);
    if (!written && p.lastframe) save(*p.lastframe);
    return status;
}
