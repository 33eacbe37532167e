// backplot: draws the tool path of a part program in a window; the name comes from the command line
// or, without one, from the console.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "offsets.h"
#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/window.h"
#include "torvi.h"

int main(int argc, char **argv) {
    stdstart();
    CommandLine cl;
    if (int status = parsecmdline(argc, argv, cl); status >= 0) return status;
    // The environment gives the thread count, the command line overrides it.
    Run run;
    std::string error;
    if (!choosethreads(cl.threads, std::getenv("BACKPLOT_THREADS"), run.threads, error)) {
        std::fprintf(stderr, "backplot: %s\n", error.c_str());
        return 2;
    }
    run.control.wholeinput = cl.wholeunits;
    run.control.lathe = cl.lathe;
    run.lathemirror = cl.lathemirror;
    if (!cl.offsets.empty() && !loadoffsets(cl.offsets, run.control, error)) {
        std::fprintf(stderr, "backplot: %s\n", error.c_str());
        return 1;
    }
    int status;
    {
        WindowPlatform p;
        if (!cl.operands.empty()) p.nextname = cl.operands[0];
        p.script.assign(cl.keys.begin(), cl.keys.end());
        p.watch = cl.watch;
        p.pointernav = cl.pointer;
        p.waitforfile = cl.waitforfile && cl.operands.empty();
        run.drawing = cl.machine || cl.lathe ? Drawing::machine : Drawing::classic;
        run.inspect = cl.inspect;
        p.inspect = cl.inspect;
        run.rapid = cl.rapid;
        run.warnings = cl.warnings, run.safez = cl.safez;
        for (int k = 0; cl.limits && k < 3; k++) run.limits[k].min = cl.travel[2 * k], run.limits[k].max = cl.travel[2 * k + 1];
        // SDL starts first, so that the window can open as soon as the scan begins; a window waiting
        // for a file starts it at once anyway.
        if (!p.waitforfile) p.startsdl();
        status = runprogram(p, [&] { return torvi(run); });
    }
    std::string why;
    if (!stdfinish(why)) {
        std::fprintf(stderr, "backplot: %s\n", why.c_str());
        if (status == 0) status = 1;
    }
    return status;
}
