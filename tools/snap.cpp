// backplot-snap: backplot on an in-memory screen, for a picture without a window.
//   backplot-snap [OPTIONS] PART OUT.png     (OUT.png "-": standard output)
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/png.h"
#include "torvi.h"

namespace {

// The absolute name of a path with its links resolved, also for a name that does not exist yet (then
// only its directory is resolved); the path as it is when not even that can be done.
std::string resolved(const std::string &path) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) return real;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == ".." || !realpath(dir.c_str(), real)) return path;
    return std::string(real) + (real[1] ? "/" : "") + base;
}

// Whether writing the picture to `out` would overwrite the part program: the same file when both
// exist, else the same name once resolved.
bool ispart(const std::string &part, const std::string &out) {
    struct stat a, b;
    const bool parthere = stat(part.c_str(), &a) == 0, outhere = stat(out.c_str(), &b) == 0;
    if (parthere && outhere) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return !outhere && resolved(part) == resolved(out);
}

// With the picture going to standard output, whether that is the part program (opened for appending).
bool stdoutispart(const std::string &part) {
    struct stat a, b;
    return stat(part.c_str(), &a) == 0 && fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

[[noreturn]] void refuse(const std::string &why) {
    std::fprintf(stderr, "backplot-snap: %s\n", why.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    stdstart();
    // A log of the run shows each line as it comes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CommandLine cl;
    cl.tool = forsnap;
    if (int status = parsecmdline(argc, argv, cl); status >= 0) return status;
    const std::string part = cl.operands[0], out = cl.operands[1];
    HeadlessPlatform p(cl.width, cl.height);
    p.keys.assign(cl.keys.begin(), cl.keys.end());
    std::string error;
    Run run;
    // The environment gives the thread count, the command line overrides it.
    if (!choosethreads(cl.threads, std::getenv("BACKPLOT_THREADS"), run.threads, error)) {
        std::fprintf(stderr, "backplot-snap: %s\n", error.c_str());
        return 2;
    }

    run.drawing = cl.machine ? Drawing::machine : Drawing::classic;
    run.inspect = cl.inspect;
    if (cl.which) run.whichh = cl.whichh, run.whichv = cl.whichv;
    // Nothing is read, drawn or created before the picture is known to have a place to go.
    const bool tostdout = out == "-";
    if (tostdout ? stdoutispart(part) : ispart(part, out))
        refuse("OUT.png " + out + " is the part program " + part + ": it would be overwritten");
    if (!tostdout && !checkpngpath(out, error)) {
        std::fprintf(stderr, "backplot-snap: %s\n", error.c_str());
        return 1;
    }
    // The picture owns standard output then; the dialogue goes beside the other messages.
    if (tostdout) stdconsole(stderr);
    p.echo = true;
    p.nextname = part;
    bool written = false;
    int status;
    try {
        auto save = [&](const Screen &s) {
            std::fflush(stdout);
            if (!(tostdout ? writepng(s, STDOUT_FILENO, "standard output", error) : writepng(s, out, error))) {
                std::fprintf(stderr, "backplot-snap: %s\n", error.c_str());
                std::exit(1);
            }
            written = true;
        };
        bool asked = !cl.which;
        p.onidle = [&] {
            // The keys are done: first the line behind the pixel asked for, in the picture as it stands.
            if (!asked) {
                asked = true;
                p.press(whichkey);
                return;
            }
            save(*p.screen);
            quit(0);
        };
        status = runprogram(p, [&] { return torvi(run); });
        if (!written && p.lastframe) save(*p.lastframe);
    } catch (const std::bad_alloc &) {
        // The picture's own memory ran out after the program ended: the same line as the program's.
        stdwrite("Not enough memory\n");
        status = 1;
    }
    // The picture is written by now, whatever became of the console text.
    if (!stdfinish(error)) {
        std::fprintf(stderr, "backplot-snap: %s\n", error.c_str());
        if (status == 0) status = 1;
    }
    return status;
}
