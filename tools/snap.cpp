// backplot-snap: backplot on an in-memory screen, for a picture without a window.
//   backplot-snap [OPTIONS] PART OUT.png     (OUT.png "-": standard output)
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "offsets.h"
#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/png.h"
#include "stats.h"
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

// Writes the report to `to` ("-": standard output); false with the system's reason.
bool writereport(const std::string &to, const std::string &text, std::string &error) {
    if (to == "-") {
        std::fflush(stdout);
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
        if (!ok) error = std::string("can't write the report to standard output: ") + std::strerror(errno);
        return ok;
    }
    std::FILE *f = std::fopen(to.c_str(), "w");
    if (!f) {
        error = "can't write the report " + to + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    int why = errno;
    if (std::fclose(f) != 0 && ok) ok = false, why = errno;
    if (!ok) error = "can't write the report " + to + ": " + std::strerror(why);
    return ok;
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

    run.drawing = cl.machine || cl.lathe ? Drawing::machine : Drawing::classic;
    run.inspect = cl.inspect;
    if (cl.which) run.whichh = cl.whichh, run.whichv = cl.whichv;
    run.rapid = cl.rapid;
    run.control.wholeinput = cl.wholeunits;
    run.control.lathe = cl.lathe;
    run.lathemirror = cl.lathemirror;
    if (!cl.offsets.empty() && !loadoffsets(cl.offsets, run.control, error)) {
        std::fprintf(stderr, "backplot-snap: %s\n", error.c_str());
        return 1;
    }
    run.warnings = cl.warnings, run.safez = cl.safez;
    for (int k = 0; cl.limits && k < 3; k++) run.limits[k].min = cl.travel[2 * k], run.limits[k].max = cl.travel[2 * k + 1];
    // Nothing is read, drawn or created before the picture is known to have a place to go.
    const bool tostdout = out == "-";
    if (tostdout ? stdoutispart(part) : ispart(part, out))
        refuse("OUT.png " + out + " is the part program " + part + ": it would be overwritten");
    const bool reportout = cl.report && cl.reportfile == "-";
    if (cl.report) {
        const std::string &rf = cl.reportfile;
        if (tostdout && reportout) refuse("the picture and the report can't both go to standard output");
        if (reportout ? stdoutispart(part) : ispart(part, rf))
            refuse("--report " + rf + " is the part program " + part + ": it would be overwritten");
        if (!tostdout && !reportout && ispart(out, rf))
            refuse("--report " + rf + " is OUT.png " + out + ": one would overwrite the other");
    }
    if (!tostdout && !checkpngpath(out, error)) {
        std::fprintf(stderr, "backplot-snap: %s\n", error.c_str());
        return 1;
    }
    // The report's place too, checked as the picture's is, with its own words.
    if (cl.report && !reportout && !checkpngpath(cl.reportfile, error)) {
        const std::string head = "can't write " + cl.reportfile + ": ";
        const std::string why = error.compare(0, head.size(), head) == 0 ? error.substr(head.size()) : error;
        std::fprintf(stderr, "backplot-snap: can't write the report %s: %s\n", cl.reportfile.c_str(), why.c_str());
        return 1;
    }
    // The picture or the report owns standard output then; the dialogue goes beside the other messages.
    if (tostdout || reportout) stdconsole(stderr);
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
        // The statistics are read only when asked for, after the picture, of the file it shows.
        if (cl.report && status == 0) {
            if (run.f.empty()) run.f = part;
            const Stats st = gatherstats(run);
            if (!st.error.empty()) {
                std::fprintf(stderr, "backplot-snap: %s\n", st.error.c_str());
                status = 1;
            } else if (!writereport(cl.reportfile, statsjson(st), error)) {
                std::fprintf(stderr, "backplot-snap: %s\n", error.c_str());
                status = 1;
            }
        }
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
