// Program flow, the redraw loop, the drawing pass and the coordinate readout.
#include <cstdarg>
#include <cstdio>

#include "ffxyz.h"
#include "torvi.h"

std::string f;
float xvmin, xvmax, yvmin, yvmax, zvmin, zvmax;

namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    va_start(ap, fmt);
    std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
    va_end(ap);
    return s;
}

// Joins the graphics position to the projected current point. A point that no pixel coordinate can
// hold (an overflowing value, a scale driven to infinity) draws nothing, and the segment after it
// starts afresh from the next point that can be held.
void drawto(ReadState &rs, const ViewState &vs) {
    std::int64_t h, v;
    if (topixel(vs.dh, h) && topixel(vs.dv, v)) {
        if (rs.lost) moveto(h, v);
        else lineto(h, v);
        rs.lost = false;
    } else {
        rs.lost = true;
    }
}

[[noreturn]] void readfailed() {
    closegraph();
    cprintf("Can't read file %s\n", f.c_str());
    quit(1);
}

}  // namespace

void showcoord(ReadState &rs, ViewState &vs) {
    setviewport(0, 0, vs.maxh, 16, 1);
    clearviewport();
    setcolor(15);
    std::string buffer2 = format("X%.3f Y%.3f Z%.3f*", rs.xx, rs.yy, rs.zz);
    outtextxy(0, 0, buffer2.c_str());
    setviewport(0, 0, vs.maxh, vs.maxv, 1);
    getch();  // any key resumes, Esc included
    setcolor(10);
    std::int64_t h, v;
    rs.lost = !(topixel(vs.dh, h) && topixel(vs.dv, v));
    if (!rs.lost) moveto(h, v);
}

void drawpass(ReadState &rs, ViewState &vs, int &keypress) {
    rs.lost = false;  // every pass starts from the top-left corner
    DrawG g{rs};
    walkfile(rs.in, rs.xx, rs.yy, rs.zz, g, [&](unsigned) {
        projxyz(vs, rs.xx, rs.yy, rs.zz);
        if (rs.ptline) drawto(rs, vs);
        if (!kbhit()) return true;
        keypress = getch();
        if (keypress == 27) {
            closegraph();
            quit(0);
        }
        if (keypress != 32) return false;
        showcoord(rs, vs);
        g.colour = -1;  // the readout set colours of its own
        return true;
    });
    if (rs.in.ff.error()) readfailed();
}

int torvi() {
    ReadState rs;
    ViewState vs;
    int keypress = 105;
    std::string buffer;  // the title line

    f.clear();
    cprintf("\n");
    cprintf("NC backplot program for Fanuc cnc file, ver 3.1\n");
    cprintf("***** backplot 3.1, rebuilt for today's desktops by the backplot developers, December 2026 *****\n");
    cprintf("Input file name: ");
    f = readword();
    cprintf("Automatic fitting view.....\n");
    ffxyz();

    int graphdriver = 0, graphmode = 0;
    initgraph(&graphdriver, &graphmode, "c:\\graph\\drv");
    int errcode = graphresult();
    if (errcode != grOk) {
        cprintf("Graphic error: %s\n", grapherrormsg(errcode));
        quit(1);
    }
    fitview(vs);
    setviewport(0, 0, vs.maxh, vs.maxv, 1);

    while (keypress != 27) {
        if (!rs.in.open(f)) {
            cprintf("Can't open file %s\n", f.c_str());
            closegraph();
            quit(1);
        }
        setcolor(14);
        gotoxy(2, 2);
        const char *view = nullptr;
        switch (keypress) {
        case 'i': case 'I': view = "ISO"; break;
        case 't': case 'T': view = "TOP"; break;
        case 'f': case 'F': view = "FRONT"; break;
        case 's': case 'S': view = "SIDE"; break;
        default: break;
        }
        if (view) buffer = format("File: %s, %s view (Press space to display coord.)", f.c_str(), view);
        outtextxy(10, 10, buffer.c_str());
        setcolor(10);
        drawpass(rs, vs, keypress);
        outtextxy(500, 0, "End");
        viewkey(vs, keypress);
        rs.in.close();
        cleardevice();
    }
    closegraph();
    return 0;
}
