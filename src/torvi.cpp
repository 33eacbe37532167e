// Program flow, the redraw loop, the drawing pass and the coordinate readout.
#include "torvi.h"

#include <cstdarg>
#include <cstdio>

#include "ffxyz.h"
#include "machine.h"
#include "parallel.h"

std::string f;
float xvmin, xvmax, yvmin, yvmax, zvmin, zvmax;

namespace {

std::string vformat(const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(s.data(), s.size() + 1, fmt, again);
    va_end(again);
    return s;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

// The view a key chooses, or null for a key that chooses none.
const char *viewof(int keypress) {
    switch (keypress) {
    case 'i': case 'I': return "ISO";
    case 't': case 'T': return "TOP";
    case 'f': case 'F': return "FRONT";
    case 's': case 'S': return "SIDE";
    default: return nullptr;
    }
}

// The title of a pass after `keypress`; a key that names no view keeps the title as it was.
void retitle(std::string &title, int keypress) {
    const char *view = viewof(keypress);
    if (view) title = format("File: %s, %s view (Press space to display coord.)", f.c_str(), view);
}

}  // namespace

void fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string line = vformat(fmt, ap);
    va_end(ap);
    cprintf("%s", line.c_str());
    closegraph();
    quit(1);
}

void pwords(ReadState &rs, std::string_view line) { walkwords(line, rs.xx, rs.yy, rs.zz, DrawG<>{rs}); }

void showcoord(ReadState &rs, ViewState &vs) {
    setviewport(0, 0, vs.maxh, 16, 1);
    clearviewport();
    setcolor(white);
    std::string buffer2 = format("X%.3f Y%.3f Z%.3f*", rs.xx, rs.yy, rs.zz);
    outtextxy(0, 0, buffer2.c_str());
    setviewport(0, 0, vs.maxh, vs.maxv, 1);
    getch();  // any key resumes, Esc included
    setcolor(lightgreen);
    std::int64_t h, v;
    rs.lost = !(topixel(vs.dh, h) && topixel(vs.dv, v));
    if (!rs.lost) moveto(h, v);
}

void quitonesc(int key) {
    if (key != esc) return;
    closegraph();
    quit(0);
}

void drawpass(ReadState &rs, ViewState &vs, int &keypress) {
    rs.lost = false;  // every pass starts from the top-left corner
    drawrest(rs, vs, keypress);
}

void drawrest(ReadState &rs, ViewState &vs, int &keypress) {
    DrawG<> g{rs};
    walkfile(rs.in, rs.xx, rs.yy, rs.zz, g, [&](unsigned) {
        projxyz(vs, rs.xx, rs.yy, rs.zz);
        std::int64_t h, v;
        if (rs.ptline) drawto(rs, vs, ScreenPen{}, h, v);
        if (!kbhit()) return true;
        keypress = getch();
        quitonesc(keypress);
        if (keypress != space) return false;
        showcoord(rs, vs);
        g.colour = -1;  // the readout set colours of its own
        return true;
    });
    if (rs.in.ff.error()) fail("Can't read file %s\n", f.c_str());
}

void dialogue() {
    f.clear();
    cprintf("\n");
    cprintf("NC backplot program for Fanuc cnc file, ver 3.1\n");
    cprintf("***** backplot 3.1, rebuilt for today's desktops by the backplot developers, December 2026 *****\n");
    cprintf("Input file name: ");
    f = readword();
}

void startgraphics(ViewState &vs) {
    int graphdriver = 0, graphmode = 0;
    initgraph(&graphdriver, &graphmode, "c:\\graph\\drv");
    const int errcode = graphresult();
    if (errcode != grOk) fail("Graphic error: %s\n", grapherrormsg(errcode));
    fitview(vs);
    setviewport(0, 0, vs.maxh, vs.maxv, 1);
}

namespace {

// The extent scan of the drawing in force; it leaves the notices for the caller to show.
void scanfile() {
    if (machinemode) machinescan();
    else ffxyz();
}

}  // namespace

void startup(ViewState &vs) {
    dialogue();
    cprintf("Automatic fitting view.....\n");
    scanfile();
    startgraphics(vs);
    notice(notices);  // once the drawing they are about can be shown
}

void drawfile(ReadState &rs, ViewState &vs, int &keypress, const std::string &title) {
    if (!rs.in.open(f)) fail("Can't open file %s\n", f.c_str());
    setcolor(yellow);
    gotoxy(2, 2);
    outtextxy(10, 10, title.c_str());
    setcolor(lightgreen);
    if (machinemode) {
        machinepass(rs, vs, keypress);
        return;
    }
    // Drawn by several threads only where the platform can tell that no key comes for a while: a key
    // may stop the pass or ask for a readout after any line.
    const std::uint64_t size = rs.in.ff.size();
    if (threadsfor(size) > 1 && keyfreelines() != 0) {
        if (!drawparallel(f, rs, vs, keypress, threadsfor(size))) fail("Can't read file %s\n", f.c_str());
        return;
    }
    drawpass(rs, vs, keypress);
}

namespace {

// Reads the file as the first pass does, drawing nothing, for the state that pass leaves behind: the
// passes after it start from its last point. A failing read shows in the pass that follows.
void readpass(ReadState &rs) {
    if (machinemode) return;  // the machine drawing starts every pass afresh: nothing carries over
    if (!rs.in.open(f)) return;
    DrawG<> g{rs};
    walkfile(rs.in, rs.xx, rs.yy, rs.zz, g, [](unsigned) { return true; });
    rs.in.close();
}

}  // namespace

bool switchfile(ReadState &rs, ViewState &vs, int view) {
    const std::string was = f;
    dialogue();
    cprintf("Automatic fitting view.....\n");
    // What can't be opened is refused before the scan, which would end the program on it.
    if (!rs.in.open(f)) {
        cprintf("Can't open file %s\n", f.c_str());
        f = was;
        return false;
    }
    rs.in.close();
    scanfile();
    rs.xx = rs.yy = rs.zz = -999.0f;
    rs.ptline = 0;
    rs.lost = false;
    vs = ViewState{};
    fitview(vs);
    // The picture is the one the first pass and then the view key would give.
    if (view != startkey) {
        readpass(rs);
        applykey(vs, view);
    }
    setviewport(0, 0, vs.maxh, vs.maxv, 1);
    showfile(f);
    notice(notices);
    return true;
}

int torvi() {
    ReadState rs;
    ViewState vs;
    int keypress = startkey;
    int view = startkey;  // the last key that chose a view
    std::string title;

    startup(vs);
    while (keypress != esc) {
        retitle(title, keypress);
        drawfile(rs, vs, keypress, title);
        if (keypress != filekey && keypress != filesaved) {
            outtextxy(500, 0, "End");
            viewkey(vs, keypress);
        }
        rs.in.close();
        // A file handed over ends the pass or the wait for the command key; one that can't be opened
        // leaves the picture as it is, waiting for the command key again.
        while (keypress == filekey || keypress == filesaved) {
            const int keep = keypress == filesaved ? view : startkey;
            if (switchfile(rs, vs, keep)) {
                keypress = keep;
                break;
            }
            outtextxy(500, 0, "End");
            viewkey(vs, keypress);
        }
        if (viewof(keypress)) view = keypress;
        cleardevice();
    }
    closegraph();
    return 0;
}
