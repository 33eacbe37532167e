// Program flow: the dialogue, the redraw loop and the switch to another file.
#include "torvi.h"

#include "scan.h"

namespace {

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
void retitle(std::string &title, const std::string &f, int keypress) {
    if (const char *view = viewof(keypress)) title = "File: " + std::string(f.c_str()) + ", " + view + " view (Press space to display coord.)";
}

}  // namespace

void dialogue(Run &run) {
    run.f.clear();
    cprintf("\n");
    cprintf("NC backplot program for Fanuc cnc file, ver 3.1\n");
    cprintf("***** backplot 3.1, rebuilt for today's desktops by the backplot developers, December 2026 *****\n");
    cprintf("Input file name: ");
    run.f = readword();
}

void startgraphics(const Run &run, ViewState &vs) {
    int graphdriver = 0, graphmode = 0;
    initgraph(&graphdriver, &graphmode, "c:\\graph\\drv");
    const int errcode = graphresult();
    if (errcode != grOk) fail("Graphic error: %s\n", grapherrormsg(errcode));
    fitview(vs, run.box);
    setviewport(0, 0, vs.maxh, vs.maxv, 1);
}

void startup(Run &run, ViewState &vs) {
    dialogue(run);
    cprintf("Automatic fitting view.....\n");
    scanfile(run);
    startgraphics(run, vs);
    notice(run.notices);  // once the drawing they are about can be shown
}

bool switchfile(Run &run, ReadState &rs, ViewState &vs, int view) {
    const std::string was = run.f;
    dialogue(run);
    cprintf("Automatic fitting view.....\n");
    // What can't be opened is refused before the scan, which would end the program on it.
    if (!rs.in.open(run.f)) {
        cprintf("Can't open file %s\n", run.f.c_str());
        run.f = was;
        return false;
    }
    rs.in.close();
    scanfile(run);
    rs.classic = ClassicState{};
    vs = ViewState{};
    fitview(vs, run.box);
    // The picture is the one the first pass and then the view key would give.
    if (view != startkey) {
        readpass(run, rs);
        applykey(vs, view);
    }
    setviewport(0, 0, vs.maxh, vs.maxv, 1);
    showfile(run.f);
    notice(run.notices);
    return true;
}

int torvi(Run &run) {
    ReadState rs;
    ViewState vs;
    int keypress = startkey;
    int view = startkey;  // the last key that chose a view
    std::string title;

    startup(run, vs);
    while (keypress != esc) {
        retitle(title, run.f, keypress);
        drawfile(run, rs, vs, keypress, title);
        if (keypress != filekey && keypress != filesaved) {
            outtextxy(500, 0, "End");
            viewkey(vs, keypress);
        }
        rs.in.close();
        // A file handed over ends the pass or the wait for the command key; one that can't be opened
        // leaves the picture as it is, waiting for the command key again.
        while (keypress == filekey || keypress == filesaved) {
            const int keep = keypress == filesaved ? view : startkey;
            if (switchfile(run, rs, vs, keep)) {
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
