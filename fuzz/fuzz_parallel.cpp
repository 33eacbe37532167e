// The scan and the pass on several threads against one thread, with the chunks cut where the input says.
//
// Input: byte 0 chooses the threads (2 to 5), by its bit 2 the machine drawing and by its bit 3 the
// inspect mode; bytes 1 and 2 the chunk length (1 to 1024 bytes), byte 3 the view key pressed after the
// first pass (in the inspect mode it may be a step key), byte 4 a line of the first pass after which a
// key is found waiting (0: none; Space, a stop or Esc as byte 3 says); the rest is the part program.
// Both runs draw on a 64 x 48 screen and, once the keys are done, ask which line drew the pixel that
// bytes 1 and 4 name; they must give the same console text, answer included, extents and pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "run.h"
#include "platform/headless.h"
#include "scratch.h"
#include "torvi.h"

namespace {

[[noreturn]] void differ(const char *what) { fuzzfail("fuzz_parallel", what); }

struct Outcome {
    int status = -1;
    std::string console;
    float extents[6] = {};
    std::unique_ptr<Screen> frame;
};

Outcome run(const std::string &name, int during, long line, int key, int n, std::uint64_t chunk, Drawing drawing,
            bool inspect, int h, int v) {
    ::Run settings;
    settings.inspect = inspect;
    settings.whichh = h, settings.whichv = v;
    settings.threads = n;
    settings.parallelfrom = 0;
    settings.chunkbytes = chunk;
    settings.drawing = drawing;
    Outcome o;
    HeadlessPlatform p(64, 48);
    p.input = name;
    if (line > 0) p.press(during, line);
    p.press(key);
    bool asked = false;
    p.onidle = [&] {
        if (!asked) {
            asked = true;
            p.press(whichkey);
            return;
        }
        o.frame = std::make_unique<Screen>(*p.screen);
        quit(0);
    };
    o.status = runprogram(p, [&] { return torvi(settings); });
    o.console = p.output;
    const Extents &b = settings.box;
    const float e[6] = {b.xvmin, b.xvmax, b.yvmin, b.yvmax, b.zvmin, b.zvmax};
    std::memcpy(o.extents, e, sizeof e);
    if (!o.frame && p.lastframe) o.frame = std::make_unique<Screen>(*p.lastframe);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Scratch scratch("fuzz_parallel");
    if (size < 5) return 0;
    const int n = 2 + data[0] % 4;
    const Drawing drawing = (data[0] >> 2) & 1 ? Drawing::machine : Drawing::classic;
    const bool inspect = (data[0] >> 3) & 1;
    const int h = data[1] % 64, v = data[4] % 48;
    const std::uint64_t chunk = 1 + ((data[1] | data[2] << 8) & 1023);
    const int keys[] = {'i', 't', 'f', 's', '+', '-', '7', '9', 'x', 'Y', '.', ',', '<', '>'};
    const int key = keys[data[3] % (sizeof keys / sizeof *keys)];
    const int duringkeys[] = {' ', 'q', 27};
    const int during = duringkeys[data[3] % 3];
    const long line = data[4];
    scratch.write(data + 5, size - 5);
    const Outcome one = run(scratch.name, during, line, key, 1, chunk, drawing, inspect, h, v),
                  many = run(scratch.name, during, line, key, n, chunk, drawing, inspect, h, v);
    if (one.status != many.status) differ("the exit statuses differ");
    if (one.console != many.console) differ("the console texts differ");
    if (std::memcmp(one.extents, many.extents, sizeof one.extents)) differ("the extents differ");
    if (!one.frame || !many.frame) differ("no picture");
    const std::size_t pixels = static_cast<std::size_t>(one.frame->width()) * one.frame->height();
    if (std::memcmp(one.frame->pixels(), many.frame->pixels(), pixels)) differ("the pictures differ");
    return 0;
}
