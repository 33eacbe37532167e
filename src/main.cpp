// backplot: draws the tool path of a part program in a window; the name comes from the command line
// or, without one, from the console.
#include "platform/cmdline.h"
#include "platform/window.h"
#include "torvi.h"

int main(int argc, char **argv) {
    CommandLine cl;
    if (int status = parsecmdline(argc, argv, cl); status >= 0) return status;
    WindowPlatform p;
    if (!cl.operands.empty()) p.nextname = cl.operands[0];
    p.script.assign(cl.keys.begin(), cl.keys.end());
    p.watch = cl.watch;
    return runprogram(p, torvi);
}
