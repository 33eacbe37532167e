// backplot-snap: backplot on an in-memory screen, for a picture without a window.
//   backplot-snap [--size WxH] [--keys KEYS] PART OUT.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cmdline.h"
#include "platform/headless.h"
#include "platform/png.h"
#include "torvi.h"

int main(int argc, char **argv) {
    CommandLine cl;
    cl.tool = forsnap;
    if (int status = parsecmdline(argc, argv, cl); status >= 0) return status;
    const std::string part = cl.operands[0], out = cl.operands[1];

    HeadlessPlatform p(cl.width, cl.height);
    p.echo = true;
    p.nextname = part;
    p.keys.assign(cl.keys.begin(), cl.keys.end());
    std::string error;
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
