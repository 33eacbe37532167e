// Program flow: the dialogue, the redraw loop and the switch to another file.
#include "torvi.h"

#include <cstdio>

#include "scan.h"
#include "stats.h"
#include "warnings.h"

namespace {

// The view a key chooses, or null for a key that chooses none; the lathe view only for a lathe program.
const char *viewof(int keypress, bool lathe) {
    switch (keypress) {
    case 'i': case 'I': return "ISO";
    case 't': case 'T': return "TOP";
    case 'f': case 'F': return "FRONT";
    case 's': case 'S': return "SIDE";
    case lathekey: case 'L': return lathe ? "LATHE" : nullptr;
    default: return nullptr;
    }
}

// The title of a pass after `keypress`; a key that names no view keeps the title as it was.
void retitle(std::string &title, const std::string &f, int keypress, bool lathe) {
    if (const char *view = viewof(keypress, lathe)) title = "File: " + std::string(f.c_str()) + ", " + view + " view (Press space to display coord.)";
}

// The warnings, where asked for: their notices join the scan's, and the inspect mode draws their moves
// in their colour. Not implied by the inspect mode: their reading, on one thread, costs more than the
// scan on every core.
void lookforwarnings(Run &run) {
    run.warnlines.clear();
    if (!run.warnings) return;
    Warnings w = findwarnings(run);
    run.notices += w.notices;
    if (run.inspect) run.warnlines = std::move(w.lines);
}

// The step keys of the inspect mode: the line the next pass draws to, from the one it draws to now
// (`at`, 0: the whole file) in a file of `lines` lines; false for a key that is no step key. Extended
// keys come as 0 and their second code.
bool steptarget(int first, int second, std::uint64_t at, std::uint64_t lines, std::uint64_t &to) {
    long long by;
    switch (first) {
    case '.': by = 1; break;
    case ',': by = -1; break;
    case '>': by = 10; break;
    case '<': by = -10; break;
    case 0:
        switch (second) {
        case 81: by = 100; break;   // PgDn
        case 73: by = -100; break;  // PgUp
        case 71: to = lines ? 1 : 0; return true;  // Home: the first block
        case 79: to = lines; return true;          // End: the last block
        default: return false;
        }
        break;
    default: return false;
    }
    if (lines == 0) return to = 0, true;
    const std::uint64_t from = at ? at : lines;
    const std::uint64_t mag = static_cast<std::uint64_t>(by < 0 ? -by : by);
    to = by < 0 ? (from > mag ? from - mag : 1) : (lines - from > mag ? from + mag : lines);
    return true;
}

// A line as the inspect mode names it: "line N: TEXT", or that nothing was drawn (line 0).
std::string nameline(std::uint64_t line, const std::string &text) {
    return line ? "line " + std::to_string(line) + ": " + text : "line -: nothing drawn here";
}

// The block stepped to, in the top strip: its line and text (cut before "End", at column 500), then
// where it leaves the tool and, in the machine drawing, the modal state.
void showstep(const ReadState &rs, const ViewState &vs) {
    const std::string named = nameline(rs.stepto, rs.marked).substr(0, 62);
    char at[160];
    std::snprintf(at, sizeof at, "X%.3f Y%.3f Z%.3f %s", static_cast<double>(rs.at[0]), static_cast<double>(rs.at[1]),
                  static_cast<double>(rs.at[2]), rs.modal.c_str());
    showstrip(vs, named.c_str(), lightmagenta, at, white);
}

// The command key after "End": a tool's question which line drew a pixel is answered on the console
// and the wait goes on; in the inspect mode the step keys choose the line the next pass draws to;
// every other key is viewkey's.
void commandkey(Run &run, ReadState &rs, ViewState &vs, int &keypress) {
    for (;;) {
        const int first = getch();
        if (first == whichkey) {
            std::uint64_t line = 0;
            std::string text;
            pickline(run, rs, vs, run.whichh, run.whichv, line, text);
            cprintf("%s\n", nameline(line, text).c_str());
            continue;
        }
        if (!run.inspect) return viewcode(vs, first, -1, keypress);
        if (first == pickkey) {
            // A click on the picture: its line becomes the block stepped to, drawn marked with its text.
            int h, v;
            pickpoint(h, v);
            std::uint64_t line = 0;
            std::string text;
            if (pickline(run, rs, vs, h, v, line, text)) {
                rs.stepto = line;
                keypress = first;  // no view: the title stays
                return;
            }
            showstrip(vs, nameline(0, "").c_str(), lightmagenta);
            outtextxy(500, 0, "End");
            continue;
        }
        if (first == '=') {
            // The statistics of the file in the drawing in force, read now, in the top strip.
            const Stats st = gatherstats(run);
            // The second row of the strip has the whole width; the first keeps "End".
            showstrip(vs, nullptr, 0, (st.error.empty() ? statsline(st) : st.error).c_str(), lightmagenta);
            outtextxy(500, 0, "End");
            continue;
        }
        const int second = first == 0 ? getch() : -1;
        std::uint64_t to;
        if (steptarget(first, second, rs.stepto, run.lines, to)) {
            rs.stepto = to;
            keypress = first;  // no view: the title stays
            return;
        }
        return viewcode(vs, first, second, keypress);
    }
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
    if (run.control.lathe) fitlathe(vs, run.box, run.lathemirror);
    setviewport(0, 0, vs.maxh, vs.maxv, 1);
}

void startup(Run &run, ViewState &vs) {
    dialogue(run);
    cprintf("Automatic fitting view.....\n");
    scanfile(run);
    lookforwarnings(run);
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
    lookforwarnings(run);
    rs.classic = classicstart(run);
    rs.stepto = 0;
    vs = ViewState{};
    fitview(vs, run.box);
    if (run.control.lathe) fitlathe(vs, run.box, run.lathemirror);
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
    // A lathe program starts in the lathe view, which fitlathe has set up.
    const int first = run.control.lathe ? lathekey : startkey;
    int keypress = first;
    int view = first;  // the last key that chose a view
    std::string title;

    startup(run, vs);
    while (keypress != esc) {
        retitle(title, run.f, keypress, run.control.lathe);
        drawfile(run, rs, vs, keypress, title);
        if (keypress != filekey && keypress != filesaved) {
            if (run.inspect && rs.stepto && rs.drawn == rs.stepto) showstep(rs, vs);
            outtextxy(500, 0, "End");
            commandkey(run, rs, vs, keypress);
        }
        rs.in.close();
        // A file handed over ends the pass or the wait for the command key; one that can't be opened
        // leaves the picture as it is, waiting for the command key again.
        while (keypress == filekey || keypress == filesaved) {
            const int keep = keypress == filesaved ? view : first;
            if (switchfile(run, rs, vs, keep)) {
                keypress = keep;
                break;
            }
            outtextxy(500, 0, "End");
            commandkey(run, rs, vs, keypress);
        }
        if (viewof(keypress, run.control.lathe)) view = keypress;
        cleardevice();
    }
    closegraph();
    return 0;
}
