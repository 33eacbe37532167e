// For implementers of the platform and for tests and tools: the object behind the free functions of
// platform.h, and the entry that runs a program on one. One platform is active at a time: the window in
// backplot, the in-memory screen in tests and backplot-snap. Both draw into the same Screen, so what a
// test sees is pixel for pixel what the window shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/screen.h"

// What a platform provides. Drawing goes straight to the Screen that initgraph made; the rest is virtual.
class Platform {
public:
    virtual ~Platform() = default;

    // Starts graphics: makes `screen` and returns grOk, or returns an error code and leaves it null.
    virtual int startgraph(const std::string &name) = 0;
    // Ends graphics; called once, only after a successful start.
    virtual void endgraph() = 0;
    // A text naming the failure of a start.
    virtual std::string errormsg(int code) = 0;

    // Whether a key code is waiting; must be cheap, as the drawing pass asks after every line.
    virtual bool keywaiting() = 0;
    // The next key code, waiting for it: a character code, or 0 then the scan code of an extended key.
    virtual int readkey() = 0;
    // How many lines the pass may draw before a key test that could find a key waiting, and the lines
    // drawn so without tests; -1: a live keyboard, which may have a key at any line.
    virtual long keyfreelines() { return -1; }
    virtual void untested(long n) { (void)n; }

    virtual void write(std::string_view text) = 0;
    // The first word typed, blanks and empty lines skipped; empty when the input ends first.
    virtual std::string readword() = 0;
    // The screen has been cleared for a new pass.
    virtual void newpage() {}
    // A long scan's progress, bytes of total; the platform decides whether and how to show it.
    virtual void progress(std::uint64_t done, std::uint64_t total) { (void)done, (void)total; }
    // A notice about the drawing, beside the console dialogue: standard error, unless the platform
    // keeps it.
    virtual void notice(std::string_view text);

    // The program has started again on another file while graphics are up.
    virtual void showfile(const std::string &name) { (void)name; }
    // Takes the pointer action waiting (none: an action that changes nothing).
    virtual PointerAction takepointer() { return {}; }
    // The pixel of the last click that gave pickkey.
    virtual void pickpoint(int &h, int &v) { h = v = -1; }

    Screen *screen = nullptr;
    // A name taken by the next readword as if typed (and echoed, as a terminal shows what is typed):
    // the command line's file, a file handed over. While graphics are up, kbhit and getch announce it
    // with `namekey`.
    std::optional<std::string> nextname;
    int namekey = filekey;
};

// Runs `program` with `p` as the active platform and returns its exit status: the value it returns,
// or the status given to quit. Graphics still open at the end are closed here.
int runprogram(Platform &p, const std::function<int()> &program);

// The platform that runprogram made active, for tests and tools that look at its screen; null outside.
Platform *activeplatform();
