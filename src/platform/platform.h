// The core's whole contract with the platform: every graphics, key, console and file service it calls,
// as free functions with the names and effects its algorithms use. The core includes this header and
// the standard library, nothing else. What sits behind the functions is in base.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/textfile.h"

// Result codes of initgraph, as graphresult reports them.
enum GraphResult { grOk = 0, grNotDetected = -2, grNoInitGraph = -1, grInvalidMode = -10 };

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

// ---- layers: blank screens of the screen's size, for a pass drawn by several threads. A thread draws
// into a layer of its own with the layer functions, which touch nothing else; the program's thread
// makes and drops layers and lays them over the screen (overlay: the layer's drawn pixels replace the
// screen's, and the layer is blank again).
class Screen;
Screen *newlayer();
void droplayer(Screen *layer);
void layercolor(Screen *layer, int color);
void layermoveto(Screen *layer, std::int64_t x, std::int64_t y);
void layerlineto(Screen *layer, std::int64_t x, std::int64_t y);
void overlay(Screen *layer);
// Whether the line from (x0, y0) to (x1, y1) lights pixel (h, v) of a screen of the layer's size, by
// the lines' own rule. `probe` is a layer kept for such tests alone: its pixels and viewport change.
bool layercovers(Screen *probe, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, int h, int v);
// For pictures kept from pass to pass in layers: the drawn pixels of `from` laid over layer `to` (over
// the screen where `to` is null), `from` staying as it is; a layer made a copy of another.
void layerover(Screen *to, const Screen *from);
void layercopy(Screen *to, const Screen *from);

// ---- keys
int kbhit();
int getch();
// How many more lines the pass may draw without testing for keys, because the platform knows that no
// test after them could find a key waiting (a script of keys); -1 for a live keyboard, whose keys may
// come at any time.
long keyfreelines();
// The pass drew n lines without testing for keys, as keyfreelines allowed: they count as tested.
void untested(long n);

// Codes beyond the keys': while a file handed over by the platform waits to be read as the next name
// typed, kbhit says a key is waiting and getch gives one of these. A file dropped on the window gives
// filekey (start again on it in the start view), the part program saved anew gives filesaved (start
// again on it keeping the view).
constexpr int filekey = 256;
constexpr int filesaved = 257;
// The program has started again on `name`; the platform names it where it names the file.
void showfile(const std::string &name);

// Navigation that follows the pointer (the window's --pointer): while an action of the pointer waits,
// kbhit says a key is waiting and getch gives pointerkey, until pointeraction takes the action. A
// pass stopped by it thus finds it again as the command key. Gestures made before the action is taken
// add up in it.
constexpr int pointerkey = 258;
// A tool asks, once its keys are done, which line drew a pixel of the picture as it stands (the pixel
// is the run's to know): the program answers on the console and waits for the next key.
constexpr int whichkey = 259;
// In the inspect mode a click on the picture gives pickkey; pickpoint tells the pixel clicked (-1, -1:
// none).
constexpr int pickkey = 260;
void pickpoint(int &h, int &v);
struct PointerAction {
    bool fit = false;  // first fit the view in force to the screen
    // Then every screen position (h, v), in pixels, goes to scale * (h, v) + (dh, dv).
    double scale = 1, dh = 0, dv = 0;
};
PointerAction pointeraction();

// ---- console
void gotoxy(int col, int row);
void cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string readword();
void progress(std::uint64_t done, std::uint64_t total);
// Lines about what the drawing cannot show, kept apart from the dialogue (standard error).
void notice(const std::string &text);

// ---- ending: unwinds to the program's entry, which closes graphics; open files close as the stack
// unwinds.
[[noreturn]] void quit(int status);
