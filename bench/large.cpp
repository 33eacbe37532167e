// bplarge: the large-file driver of the benchmarks.
//   bplarge [--runs N] [--size WxH] [--machine] [--lathe] [--threads N] [--chunk KiB] [--check BLOCKS] [--step LINE] [--steps KEYS] [--png OUT] PART
//     Runs the extent scan and one drawing pass of PART in-process on the headless platform, N times
//     (default 5), timing each separately, and prints the medians of their wall and processor times
//     and a digest of what they gave (with --step, the pass is the inspect mode's step to LINE: the file
//     drawn up to it, its block marked):
//       scan <s> pass <s> scancpu <s> passcpu <s> lines <n> extents <x0> ... <z1> taken <n> frame <hash>
//       (taken: stretches of the machine scan whose worker's reading from a guessed state was taken;
//       --check: the blocks the program's thread runs of each stretch before it compares, default 256)
//     With --steps, the inspect mode's steps follow the pass, each timed on its own as the program
//     draws it (the screen cleared, the pass to the new block): KEYS are the step keys . , > < (or
//     <lt>) and <PgDn> <PgUp> <Home> <End>, and [N] for a click that makes line N the block stepped to. The line
//     then ends in the medians of each step and whether the last step's picture is the one a step
//     straight to its block with nothing kept draws:
//       ... frame <hash> steps <s> <s> ... same yes|NO
//     With --png, each run then writes the picture to OUT as backplot-snap does (a new file beside it,
//     renamed into place), timed on its own, and the line ends in the median and the file's size:
//       ... frame <hash> png <s> pngbytes <n>
//   bplarge --exec COMMAND [ARGS...]
//     Runs COMMAND with its output thrown away and prints its wall time and peak resident set:
//       wall <s> maxrss_kb <kB> status <exit status>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/cmdline.h"
#include "platform/headless.h"
#include "platform/png.h"
#include "pass.h"
#include "run.h"
#include "scan.h"
#include "torvi.h"

namespace {

using clk = std::chrono::steady_clock;

double seconds(clk::time_point a, clk::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Processor time of this thread: what a busy machine does not add to.
double cputime() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What one run gives.
struct Timing {
    double scan = 0, pass = 0, scancpu = 0, passcpu = 0, png = 0;
    long lines = 0;
    std::uint64_t frame = 0;
    std::vector<double> steps;
    bool same = true;
};

// One step of --steps: by a number of blocks, to the first or last, or to a line.
struct Step {
    enum { by, home, end, to } kind = by;
    long long n = 0;
};

bool parsesteps(const char *keys, std::vector<Step> &out) {
    static const struct {
        const char *name;
        Step step;
    } named[] = {{"<PgDn>", {Step::by, 100}}, {"<PgUp>", {Step::by, -100}}, {"<Home>", {Step::home, 0}}, {"<End>", {Step::end, 0}},
                 {"<lt>", {Step::by, -10}},   {".", {Step::by, 1}},         {",", {Step::by, -1}},         {">", {Step::by, 10}},
                 {"<", {Step::by, -10}}};
    for (const char *p = keys; *p;) {
        if (*p == '[') {
            char *e = nullptr;
            const long long line = std::strtoll(p + 1, &e, 10);
            if (e == p + 1 || *e != ']' || line < 1) return false;
            out.push_back({Step::to, line});
            p = e + 1;
            continue;
        }
        bool found = false;
        for (const auto &k : named)
            if (!std::strncmp(p, k.name, std::strlen(k.name))) {
                out.push_back(k.step);
                p += std::strlen(k.name);
                found = true;
                break;
            }
        if (!found) return false;
    }
    return !out.empty();
}

// The block a step goes to from `at` (0: the whole file drawn) in a file of `lines` lines, as the
// program's step keys choose it.
std::uint64_t steptarget(const Step &s, std::uint64_t at, std::uint64_t lines) {
    if (lines == 0) return 0;
    switch (s.kind) {
    case Step::home: return 1;
    case Step::end: return lines;
    case Step::to: return std::min<std::uint64_t>(static_cast<std::uint64_t>(s.n), lines);
    case Step::by: break;
    }
    const std::uint64_t from = at ? at : lines;
    const std::uint64_t mag = static_cast<std::uint64_t>(s.n < 0 ? -s.n : s.n);
    return s.n < 0 ? (from > mag ? from - mag : 1) : (lines - from > mag ? from + mag : lines);
}

std::uint64_t digest(const Screen &s) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    const std::uint8_t *p = s.pixels();
    for (std::size_t i = 0, n = static_cast<std::size_t>(s.width()) * s.height(); i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The program's own start-up without the dialogue, the scan and one pass without a title, each timed
// on its own.
int scanandpass(HeadlessPlatform &p, ::Run &settings, const std::string &part, std::uint64_t step,
                const std::vector<Step> &steps, const std::string &png, Timing &run) {
    settings.f = part;
    double c0 = cputime();
    auto t0 = clk::now();
    scanfile(settings);
    auto t1 = clk::now();
    double c1 = cputime();
    ViewState vs;
    startgraphics(settings, vs);
    ReadState rs;
    rs.stepto = step;
    int keypress = startkey;
    double c2 = cputime();
    auto t2 = clk::now();
    drawfile(settings, rs, vs, keypress, "");
    auto t3 = clk::now();
    double c3 = cputime();
    run.lines = p.linetests;
    rs.in.close();
    run.steps.clear();
    for (const Step &s : steps) {
        rs.stepto = steptarget(s, rs.stepto, settings.lines);
        auto a = clk::now();
        cleardevice();
        drawfile(settings, rs, vs, keypress, "");
        run.steps.push_back(seconds(a, clk::now()));
        rs.in.close();
    }
    run.frame = digest(*p.screen);
    if (!steps.empty()) {
        ViewState fresh;
        fitview(fresh, settings.box);
        if (settings.control.lathe) fitlathe(fresh, settings.box, settings.lathemirror);
        // The same block stepped to straight away with nothing kept, from where the steps start.
        ReadState straight;
        straight.classic = rs.passfrom;
        straight.stepto = rs.stepto;
        cleardevice();
        drawfile(settings, straight, fresh, keypress, "");
        straight.in.close();
        run.same = digest(*p.screen) == run.frame;
    }
    if (!png.empty()) {
        std::string error;
        auto t4 = clk::now();
        if (!writepng(*p.screen, png, error)) {
            std::fprintf(stderr, "bplarge: %s\n", error.c_str());
            std::exit(1);
        }
        run.png = seconds(t4, clk::now());
    }
    closegraph();
    run.scan = seconds(t0, t1);
    run.pass = seconds(t2, t3);
    run.scancpu = c1 - c0;
    run.passcpu = c3 - c2;
    return 0;
}

int exec(char **argv) {
    auto t0 = clk::now();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1), dup2(null, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) {
        std::perror("wait4");
        return 1;
    }
    auto t1 = clk::now();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("wall %.6f maxrss_kb %ld status %d\n", seconds(t0, t1), ru.ru_maxrss, code);
    return code == 0 ? 0 : 1;
}

[[noreturn]] void usage() {
    std::fputs("usage: bplarge [--runs N] [--size WxH] [--machine] [--lathe] [--threads N] [--chunk KiB] [--check BLOCKS] [--step LINE] [--steps KEYS] [--png OUT] PART\n       bplarge --exec COMMAND [ARGS...]\n", stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "--exec")) return exec(argv + 2);
    int runs = 5, w = 640, h = 480;
    std::string part, error, png;
    ::Run settings;
    std::uint64_t step = 0;
    std::vector<Step> steps;
    if (!choosethreads(0, std::getenv("BACKPLOT_THREADS"), settings.threads, error)) usage();
    for (int k = 1; k < argc; k++) {
        if (!std::strcmp(argv[k], "--threads") && k + 1 < argc) {
            if (!parsethreads(argv[++k], settings.threads)) usage();
            continue;
        }
        if (!std::strcmp(argv[k], "--runs") && k + 1 < argc) {
            runs = std::atoi(argv[++k]);
            if (runs < 1) usage();
        } else if (!std::strcmp(argv[k], "--size") && k + 1 < argc) {
            if (std::sscanf(argv[++k], "%dx%d", &w, &h) != 2 || w < 16 || h < 16) usage();
        } else if (!std::strcmp(argv[k], "--chunk") && k + 1 < argc) {
            const long kib = std::atol(argv[++k]);
            if (kib < 1) usage();
            settings.chunkbytes = static_cast<std::uint64_t>(kib) << 10;
        } else if (!std::strcmp(argv[k], "--check") && k + 1 < argc) {
            const long blocks = std::atol(argv[++k]);
            if (blocks < 1) usage();
            settings.machinecheck = static_cast<std::size_t>(blocks);
        } else if (!std::strcmp(argv[k], "--step") && k + 1 < argc) {
            const long long line = std::atoll(argv[++k]);
            if (line < 1) usage();
            step = static_cast<std::uint64_t>(line);
        } else if (!std::strcmp(argv[k], "--steps") && k + 1 < argc) {
            if (!parsesteps(argv[++k], steps)) usage();
        } else if (!std::strcmp(argv[k], "--png") && k + 1 < argc) {
            png = argv[++k];
        } else if (!std::strcmp(argv[k], "--machine")) {
            settings.drawing = Drawing::machine;
        } else if (!std::strcmp(argv[k], "--lathe")) {
            settings.drawing = Drawing::machine;
            settings.control.lathe = true;
        } else if (argv[k][0] == '-' || !part.empty()) {
            usage();
        } else {
            part = argv[k];
        }
    }
    if (part.empty()) usage();
    // A step is the inspect mode's, which keeps what its next step needs.
    if (step || !steps.empty()) settings.inspect = true;

    std::vector<double> scans, passes, scancpus, passcpus, pngs;
    std::vector<std::vector<double>> stepped(steps.size());
    bool same = true;
    Timing run;
    for (int r = 0; r < runs; r++) {
        HeadlessPlatform p(w, h);
        if (runprogram(p, [&] { return scanandpass(p, settings, part, step, steps, png, run); }) != 0) {
            std::fprintf(stderr, "bplarge: %s", p.output.c_str());
            return 1;
        }
        scans.push_back(run.scan);
        passes.push_back(run.pass);
        scancpus.push_back(run.scancpu);
        passcpus.push_back(run.passcpu);
        pngs.push_back(run.png);
        for (std::size_t s = 0; s < steps.size(); s++) stepped[s].push_back(run.steps[s]);
        same = same && run.same;
    }
    std::printf("scan %.6f pass %.6f scancpu %.6f passcpu %.6f lines %ld extents %.9g %.9g %.9g %.9g %.9g %.9g "
                "taken %zu frame %016llx",
                median(scans), median(passes), median(scancpus), median(passcpus), run.lines, settings.box.xvmin, settings.box.xvmax, settings.box.yvmin,
                settings.box.yvmax, settings.box.zvmin, settings.box.zvmax, settings.machinetaken,
                static_cast<unsigned long long>(run.frame));
    if (!steps.empty()) {
        std::printf(" steps");
        for (const auto &s : stepped) std::printf(" %.6f", median(s));
        std::printf(" same %s", same ? "yes" : "NO");
    }
    if (!png.empty()) {
        struct stat st;
        if (stat(png.c_str(), &st) != 0) {
            std::perror(png.c_str());
            return 1;
        }
        std::printf(" png %.6f pngbytes %lld", median(pngs), static_cast<long long>(st.st_size));
    }
    std::printf("\n");
    return 0;
}
