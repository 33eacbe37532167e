// Every graphics, key, console and file service the core calls. The core includes this header and the
// standard library, nothing else; behind the free functions sits one active Platform (the window in
// backplot, the in-memory screen in tests and backplot-snap). Both draw into the same Screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen.h"
#include "textfile.h"

// Result codes of initgraph, as graphresult reports them.
enum GraphResult { grOk = 0, grNotDetected = -2, grNoInitGraph = -1, grInvalidMode = -10 };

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

    virtual void write(std::string_view text) = 0;
    // The first word typed, blanks and empty lines skipped; empty when the input ends first.
    virtual std::string readword() = 0;
    // The screen has been cleared for a new pass.
    virtual void newpage() {}
    // A long scan's progress, bytes of total; the platform decides whether and how to show it.
    virtual void progress(std::uint64_t done, std::uint64_t total) { (void)done, (void)total; }

    Screen *screen = nullptr;
};

// Runs `program` with `p` as the active platform and returns its exit status: the value it returns,
// or the status given to quit. Graphics still open at the end are closed here.
int runprogram(Platform &p, int (*program)());

// ---- graphics
void initgraph(int *graphdriver, int *graphmode, const char *pathtodriver);
int graphresult();
const char *grapherrormsg(int errorcode);
int getmaxx();
int getmaxy();
void setviewport(int left, int top, int right, int bottom, int clip);
void clearviewport();
void cleardevice();
void setcolor(int color);
void outtextxy(int x, int y, const char *text);
void moveto(std::int64_t x, std::int64_t y);
void lineto(std::int64_t x, std::int64_t y);
void closegraph();

// ---- keys
int kbhit();
int getch();

// ---- console
void gotoxy(int col, int row);
void cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string readword();
void progress(std::uint64_t done, std::uint64_t total);

// ---- ending: unwinds to runprogram, which closes graphics; open files close as the stack unwinds.
[[noreturn]] void quit(int status);

// Set by the window platform and the headless one; the core reads the screen only through the calls above.
Platform *activeplatform();
