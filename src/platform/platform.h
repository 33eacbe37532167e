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

// ---- keys
int kbhit();
int getch();

// Codes beyond the keys': while a file handed over by the platform waits to be read as the next name
// typed, kbhit says a key is waiting and getch gives one of these. A file dropped on the window gives
// filekey (start again on it in the start view), the part program saved anew gives filesaved (start
// again on it keeping the view).
constexpr int filekey = 256;
constexpr int filesaved = 257;
// The program has started again on `name`; the platform names it where it names the file.
void showfile(const std::string &name);

// ---- console
void gotoxy(int col, int row);
void cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string readword();
void progress(std::uint64_t done, std::uint64_t total);

// ---- ending: unwinds to the program's entry, which closes graphics; open files close as the stack
// unwinds.
[[noreturn]] void quit(int status);
