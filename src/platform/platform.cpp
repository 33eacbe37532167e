// The free functions of the platform contract, dispatching to the active platform, and the standard
// console (standard input and output) that the window and backplot-snap share.
#include "platform/base.h"
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

Platform *active = nullptr;
int lastresult = grNoInitGraph;
bool graphon = false;
std::string typedname;  // the window title names the file

// Thrown by quit and caught by runprogram; the core never catches it.
struct ProgramExit {
    int status;
};

Screen &scr() { return *active->screen; }

}  // namespace

Platform *activeplatform() { return active; }

int runprogram(Platform &p, const std::function<int()> &program) {
    Platform *outer = active;
    active = &p;
    lastresult = grNoInitGraph;
    graphon = false;
    typedname.clear();
    int status;
    try {
        status = program();
    } catch (const ProgramExit &e) {
        status = e.status;
    } catch (const std::bad_alloc &) {
        // Said as what it is, not as whatever the program was doing when memory ran out; what the
        // program held is free again by now.
        if (graphon) closegraph();
        try {
            active->write("Not enough memory\n");
        } catch (const std::bad_alloc &) {
        }
        status = 1;
    }
    if (graphon) closegraph();
    active = outer;
    return status;
}

void quit(int status) { throw ProgramExit{status}; }

void initgraph(int *graphdriver, int *graphmode, const char *) {
    lastresult = active->startgraph(typedname);
    graphon = lastresult == grOk;
    if (graphmode) *graphmode = 0;
    if (graphdriver && !graphon) *graphdriver = lastresult;
}

int graphresult() { return lastresult; }

const char *grapherrormsg(int errorcode) {
    static std::string msg;
    msg = active->errormsg(errorcode);
    return msg.c_str();
}

void closegraph() {
    if (!graphon) return;
    graphon = false;
    active->endgraph();
}

int getmaxx() { return scr().width() - 1; }
int getmaxy() { return scr().height() - 1; }
void setviewport(int left, int top, int right, int bottom, int clip) {
    scr().setviewport(left, top, right, bottom, clip != 0);
}
void clearviewport() { scr().clearviewport(); }
void cleardevice() {
    scr().cleardevice();
    active->newpage();
}
void setcolor(int color) { scr().setcolor(color); }
void outtextxy(int x, int y, const char *text) { scr().outtextxy(x, y, text); }
void moveto(std::int64_t x, std::int64_t y) { scr().moveto(x, y); }
void lineto(std::int64_t x, std::int64_t y) { scr().lineto(x, y); }

namespace {
// Its own cache lines for each layer: the current positions and colours of layers that threads draw
// into side by side must not share one.
struct alignas(64) Layer {
    Screen screen;
};
}  // namespace

Screen *newlayer() { return &(new Layer{Screen(scr().width(), scr().height())})->screen; }
void droplayer(Screen *layer) {
    // screen is Layer's first and only member, at its address.
    delete reinterpret_cast<Layer *>(layer);
}
void layercolor(Screen *layer, int color) { layer->setcolor(color); }
void layermoveto(Screen *layer, std::int64_t x, std::int64_t y) { layer->moveto(x, y); }
void layerlineto(Screen *layer, std::int64_t x, std::int64_t y) { layer->lineto(x, y); }
void overlay(Screen *layer) { scr().overlay(*layer); }
void layerover(Screen *to, const Screen *from) { (to ? *to : scr()).overlaykept(*from); }
void layercopy(Screen *to, const Screen *from) { *to = *from; }
bool layercovers(Screen *probe, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, int h, int v) {
    if (h < 0 || v < 0 || h >= probe->width() || v >= probe->height()) return false;
    // The line clipped to the one pixel, which the clipping keeps exact, and that pixel looked at.
    probe->setviewport(h, v, h, v, true);
    probe->clearviewport();
    probe->setcolor(1);
    probe->moveto(x0 - h, y0 - v);
    probe->lineto(x1 - h, y1 - v);
    return probe->pixel(h, v) != 0;
}

int kbhit() {
    const bool key = active->keywaiting();  // asked on every line, as the key tests are counted
    return key || active->nextname ? 1 : 0;
}
// A handed-over file waits to be seen by the next key test.
long keyfreelines() { return active->nextname ? 0 : active->keyfreelines(); }
void untested(long n) { active->untested(n); }
// The handed-over file stays announced until readword takes it, so a wait that ignores the code (the
// readout's) leaves it for the next.
int getch() { return active->nextname ? active->namekey : active->readkey(); }

void showfile(const std::string &name) { active->showfile(name); }
PointerAction pointeraction() { return active->takepointer(); }
void pickpoint(int &h, int &v) { active->pickpoint(h, v); }

// The text cursor has no meaning on a terminal that shows no graphics screen; moving it would only
// scribble over the user's terminal.
void gotoxy(int, int) {}

void cprintf(const char *format, ...) {
    char small[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        active->write(std::string_view(small, n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.pop_back();
    active->write(big);
}

std::string readword() {
    if (active->nextname) {
        typedname = std::move(*active->nextname);
        active->nextname.reset();
        active->write(typedname);
        active->write("\n");
    } else {
        typedname = active->readword();
    }
    return typedname;
}

void progress(std::uint64_t done, std::uint64_t total) { active->progress(done, total); }

void notice(const std::string &text) {
    if (!text.empty()) active->notice(text);
}

void Platform::notice(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// ---- the standard console

namespace {

std::FILE *console = stdout;
int consolefault = 0;  // errno of the first failed write of the console text
bool stdoutclosed = false;

// Notes the first failure of the console stream; errno is cleared before the call that may fail.
void notefault() {
    if (!consolefault && std::ferror(console)) consolefault = errno ? errno : EIO;
}

void flushconsole() {
    errno = 0;
    std::fflush(console);
    notefault();
}

}  // namespace

void stdstart() {
    for (int d = 0; d <= 2; d++) {
        if (fcntl(d, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free number, which is d, as the ones below it are open.
        const int n = open("/dev/null", d == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != d) close(n);
        if (d == STDOUT_FILENO) stdoutclosed = true;
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void stdconsole(std::FILE *to) { console = to; }

bool stdfinish(std::string &why) {
    flushconsole();
    if (stdoutclosed) {
        why = std::string("can't write standard output: ") + std::strerror(EBADF);
        return false;
    }
    if (!consolefault) return true;
    why = std::string("can't write ") + (console == stderr ? "standard error" : "standard output") + ": " +
          std::strerror(consolefault);
    return false;
}

void stdwrite(std::string_view text) {
    errno = 0;
    std::fwrite(text.data(), 1, text.size(), console);
    notefault();
}

std::string stdword() {
    flushconsole();  // the prompt has no line end
    auto blank = [](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::string word;
    int c;
    do c = std::getchar();
    while (blank(c));
    while (c != EOF && !blank(c)) {
        if (word.size() == wordmax) {
            std::ungetc(c, stdin);
            break;
        }
        word.push_back(static_cast<char>(c));
        c = std::getchar();
    }
    return word;
}

namespace {
double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
}  // namespace

void stdprogress(std::uint64_t done, std::uint64_t total) {
    static double start = -1;
    static bool shown = false;
    static int lastpct = -1;
    if (start < 0) {
        start = now();
        shown = false;
        lastpct = -1;
    }
    bool finished = done >= total;
    if (finished) {
        if (shown) std::fputs("\r                    \r", stderr);
        start = -1;
        return;
    }
    if (!shown) {
        // Only a terminal gets the line, and only once the scan has lasted long enough to matter.
        static const bool tty = isatty(STDERR_FILENO);
        if (!tty || now() - start < 0.5) return;
        flushconsole();
        shown = true;
    }
    int pct = total ? static_cast<int>(done * 100 / total) : 100;
    if (pct != lastpct) {
        std::fprintf(stderr, "\rScanning %3d%%", pct);
        lastpct = pct;
    }
}
