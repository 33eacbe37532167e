// backplot: draws the tool path of a part program in a window; the name comes from the command line
// or, without one, from the console.
#include <cstdio>
#include <string>

#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/window.h"
#include "torvi.h"

int main(int argc, char **argv) {
    stdstart();
    CommandLine cl;
    if (int status = parsecmdline(argc, argv, cl); status >= 0) return status;
    int status;
    {
        WindowPlatform p;
        if (!cl.operands.empty()) p.nextname = cl.operands[0];
        p.script.assign(cl.keys.begin(), cl.keys.end());
        p.watch = cl.watch;
        machinemode = cl.machine;
        status = runprogram(p, torvi);
    }
    std::string why;
    if (!stdfinish(why)) {
        std::fprintf(stderr, "backplot: %s\n", why.c_str());
        if (status == 0) status = 1;
    }
    return status;
}
