// Small helpers the tests share: a temporary folder with files, and running the whole program headless.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>

#include "platform/headless.h"
#include "torvi.h"

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/backplot-test-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
        chmod(path.c_str(), 0755);  // reachable for an unprivileged user, as some tests run one
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    std::string file(const std::string &name, const std::string &content) const {
        std::string p = *this / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string path;
};

// The program run in-process: the name typed, the keys pressed, and what came of it.
struct ProgramRun {
    int status = -1;
    std::string console;
    std::unique_ptr<Screen> frame;  // the screen when the program ended or waited with no key left
    Run run;                        // the run as the program left it: extents, notices
};

// The whole program on p with the settings of `settings` (drawing, threads, chunk sizes).
inline ProgramRun runheadless(HeadlessPlatform &p, const std::string &typed, const Run &settings = Run{}) {
    ProgramRun r;
    r.run = settings;
    p.input = typed;
    p.onidle = [&] {
        r.frame = std::make_unique<Screen>(*p.screen);
        quit(0);
    };
    r.status = runprogram(p, [&] { return torvi(r.run); });
    r.console = p.output;
    if (!r.frame && p.lastframe) r.frame = std::make_unique<Screen>(*p.lastframe);
    return r;
}

inline ProgramRun runheadless(const std::string &typed, const std::string &keys = "", int w = 640, int h = 480,
                              const Run &settings = Run{}) {
    HeadlessPlatform p(w, h);
    std::string error;
    if (!p.script(keys, error)) std::abort();
    return runheadless(p, typed, settings);
}

// The line behind pixel (h, v) after the keys, as backplot-snap --which asks it.
inline std::string which(const std::string &name, const std::string &keys, int h, int v, ::Run settings) {
    HeadlessPlatform p;
    std::string error;
    EXPECT_TRUE(p.script(keys, error)) << error;
    settings.whichh = h, settings.whichv = v;
    bool asked = false;
    p.input = name + "\n";
    p.onidle = [&] {
        if (!asked) {
            asked = true;
            p.press(whichkey);
            return;
        }
        quit(0);
    };
    runprogram(p, [&] { return torvi(settings); });
    const std::size_t at = p.output.rfind("line ");
    return at == std::string::npos ? "" : p.output.substr(at);
}

// A run of the machine drawing.
inline Run machinerun() {
    Run r;
    r.drawing = Drawing::machine;
    return r;
}

// The console text every run starts with, up to and including the scan's line.
inline std::string dialogue(const std::string &name) {
    (void)name;
    return "\nNC backplot program for Fanuc cnc file, ver 3.1\n"
           "***** backplot 3.1, rebuilt for today's desktops by the backplot developers, December 2026 *****\n"
           "Input file name: Automatic fitting view.....\n";
}
// The same for a name given on the command line (or handed over): it shows as if typed, line end and all.
inline std::string givendialogue(const std::string &name) {
    std::string d = dialogue(name);
    return d.insert(d.find("Automatic"), name + "\n");
}

// Runs body inside a program on p, so that it may use graphics, keys and the console.
inline int inprogram(HeadlessPlatform &p, const std::function<void()> &body) {
    return runprogram(p, [&] {
        body();
        return 0;
    });
}

// The view fitted to a screen of w x h and the given extents.
inline ViewState fitted(int w, int h, float x0, float x1, float y0, float y1, float z0, float z1) {
    HeadlessPlatform p(w, h);
    ViewState vs;
    inprogram(p, [&] {
        Run run;
        run.box = Extents{x0, x1, y0, y1, z0, z1};
        startgraphics(run, vs);
    });
    return vs;
}

// The pixel a point lands on under a view.
struct Pixel {
    std::int64_t h, v;
    bool operator==(const Pixel &o) const { return h == o.h && v == o.v; }
};
inline std::ostream &operator<<(std::ostream &os, const Pixel &p) { return os << '(' << p.h << ", " << p.v << ')'; }
inline Pixel pixelof(ViewState vs, float x, float y, float z) {
    projxyz(vs, x, y, z);
    Pixel p{-1, -1};
    topixel(vs.dh, p.h);
    topixel(vs.dv, p.v);
    return p;
}

// Whether the rectangle of s from (x, y), w x h, holds exactly what text drawn there in colour c on black
// would show.
inline bool showstext(const Screen &s, int x, int y, const std::string &text, int c, int w = -1, int h = 8) {
    Screen ref(s.width(), s.height());
    ref.setcolor(c);
    ref.outtextxy(x, y, text);
    if (w < 0) w = 8 * static_cast<int>(text.size());
    for (int yy = y; yy < y + h && yy < s.height(); yy++)
        for (int xx = x; xx < x + w && xx < s.width(); xx++)
            if (xx >= 0 && yy >= 0 && s.pixel(xx, yy) != ref.pixel(xx, yy)) return false;
    return true;
}
