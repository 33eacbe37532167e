// The whole program on the in-memory screen: arbitrary bytes as a part program and a key script.
//
// Input: bytes 0 and 1 (low byte first) choose the screen width, bytes 2 and 3 its height, each from 16
// to 4096 as backplot-snap takes them; byte 4 is the length of the key script that follows; the rest is
// the part program. In the key script a byte is pressed as it is, except that
//   0xFF c n  presses c, found waiting after line n of a pass
//   0xFE c    presses the extended key with second code c
//   0xFD c n  the same, found waiting after line n
// The program must end with status 0 (the file is always there and regular), the screen may hold only
// the colours the program draws with, and no pass may be left running: more than maxpasses end it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/headless.h"
#include "scratch.h"
#include "torvi.h"

namespace {

constexpr int maxpasses = 64;

[[noreturn]] void finding(const char *what) { fuzzfail("fuzz_program", what); }

class Capped : public HeadlessPlatform {
public:
    using HeadlessPlatform::HeadlessPlatform;
    int passes = 1;
    void newpage() override {
        HeadlessPlatform::newpage();
        if (++passes > maxpasses) quit(0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Scratch scratch("fuzz_program");
    if (size < 5) return 0;
    // Small screens are the cheap and common choice; the largest ones cost a pass 16 MB of clearing.
    const auto side = [&](std::size_t i) { return 16 + (data[i] | data[i + 1] << 8) % 4081; };
    const int w = side(0), h = side(2);
    std::size_t keylen = data[4];
    std::size_t pos = 5;
    if (keylen > size - pos) keylen = size - pos;
    const std::size_t keyend = pos + keylen;

    Capped p(w, h);
    p.input = scratch.name;
    auto next = [&]() -> int { return pos < keyend ? data[pos++] : 0; };
    while (pos < keyend) {
        int b = data[pos++];
        if (b == 0xFF) {
            int c = next();
            p.press(c, next());
        } else if (b == 0xFE) {
            p.pressext(next());
        } else if (b == 0xFD) {
            int c = next();
            p.pressext(c, next());
        } else {
            p.press(b);
        }
    }
    scratch.write(data + keyend, size - keyend);

    const int status = runprogram(p, [] { ::Run run; return torvi(run); });
    if (status != 0) {
        std::fprintf(stderr, "status %d, console:\n%s\n", status, p.output.c_str());
        finding("the program did not end with status 0");
    }
    if (p.output.find("Processing.....\n") == std::string::npos) finding("no scan");
    if (!p.lastframe) finding("graphics never ended");
    const Screen &s = *p.lastframe;
    if (s.width() != w || s.height() != h) finding("the screen changed size");
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; i++) {
        std::uint8_t c = s.pixels()[i];
        if (c != 0 && c != 10 && c != 11 && c != 14 && c != 15) finding("a colour the program never draws with");
    }
    return 0;
}
