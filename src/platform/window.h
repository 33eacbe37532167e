// The platform of the shipped program: an SDL2 window that shows the framebuffer, keys translated to
// DOS codes, and the standard console for the dialogue.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/base.h"
#include "platform/keyscript.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_KeyboardEvent;
union SDL_Event;
union _XEvent;

class WindowPlatform : public Platform {
public:
    WindowPlatform() = default;
    ~WindowPlatform() override;
    WindowPlatform(const WindowPlatform &) = delete;
    WindowPlatform &operator=(const WindowPlatform &) = delete;

    int startgraph(const std::string &name) override;
    // Starts SDL before the dialogue, so that the window can open as soon as the scan has begun.
    // Nothing shows until the scan's progress (or startgraph) opens the window, and a failure is told
    // only when graphics start, as it always was. (Not on a thread beside the scan: SDL's start may
    // fork, for the session bus, and a child forked while other threads hold a lock can hang on it.)
    void startsdl();
    void endgraph() override;
    std::string errormsg(int code) override;

    // The drawing pass asks after every line, so all but one call in many only look at the queue.
    bool keywaiting() override {
        ++linetests;
        if (!script.empty()) return scriptwaiting();
        if (--countdown > 0) return head != tail || pointed || picked;
        return poll();
    }
    int readkey() override;
    void newpage() override { linetests = 0; }
    void showfile(const std::string &name) override;

    // Keys pressed before any typed (--keys), with the meaning they have on the in-memory screen.
    std::deque<ScriptKey> script;
    // Hand the part program over again (filesaved) once it has been saved anew, while a key is awaited.
    bool watch = false;
    // The mouse moves the picture with the pointer and zooms about it, and Home fits the view in force
    // (pointer actions); without it the mouse gives keys.
    bool pointernav = false;
    PointerAction takepointer() override;
    // The inspect mode: a click on the picture asks which line drew the pixel under it (pickkey).
    bool inspect = false;
    void pickpoint(int &h, int &v) override { h = pickh, v = pickv; }
    // Without a name from the command line, the name is awaited as a file dropped on a window that says
    // so, instead of read from the console.
    bool waitforfile = false;
    // While scripted keys remain they are the only keys a pass can find (live keys wait behind them),
    // so the script says how many lines may go untested, as on the in-memory screen; then -1, a live
    // keyboard.
    long keyfreelines() override { return script.empty() ? -1 : keyfree(script, linetests); }
    // Lines drawn without a test count as tested, for the script's [N] keys, and count down to the next
    // look at the clock and the events, as tests do.
    void untested(long n) override;

    void write(std::string_view text) override;
    std::string readword() override;
    void progress(std::uint64_t done, std::uint64_t total) override;

    // The largest standard 4:3 mode that fits a usable desktop of that size with room for the window's
    // frame; 640 x 480 when none larger does.
    static void pickmode(int usablew, int usableh, int &w, int &h);

    // The DOS codes of one key press, as SDL reports it; none (0 returned) when the key gives no code.
    // `codes` holds at least 2. `dropstext` tells whether the text input of the same press is to be
    // dropped, as a key held with Alt or Ctrl gives its code here and no character.
    static int translate(const SDL_KeyboardEvent &key, unsigned char *codes, bool &dropstext);

private:
    using Clock = std::chrono::steady_clock;

    void initsdl();
    void quitsdl();
    void settle();
    int openwindow(const std::string &name);
    bool poll();
    bool scriptwaiting();
    void pump();
    void mousekey(int code, bool extended = false);
    void pointermouse(const SDL_Event &e);
    void pend();
    std::string awaitfile();
    int reuse(const std::string &name);
    void look();
    void handle(const SDL_Event &e);
    void push(const unsigned char *codes, int n);
    void present();
    bool maketexture();

    // Drops: the first name of a drop that can be taken is handed over, as if typed; a notice says
    // which one when a drop names several, and why an entry was refused.
    // The local file that one entry of a dropped text/uri-list names: a file: URI of this machine
    // (file:/p, file:///p, file://localhost/p, or with this machine's name), its %-escapes decoded, or a
    // plain absolute name as some programs drop it. Empty for anything else, with the reason in `why`.
    static std::string droppath(std::string_view entry, std::string &why);
    void dropbegin();
    void dropone(std::string path);
    void droprefused(std::string_view entry, const std::string &why);
    void dropend();
    void droplist(std::string_view list);
    int dropnames = 0;       // names in the drop so far
    bool droptaken = false;  // one of them is handed over
    std::string dropshown;   // and its name
    // On X11 the drop's list is read here, before SDL reads it: SDL takes a bare name in a list one byte
    // before its buffer. The filter sees the window system's events as SDL pumps them.
    static int eventfilter(void *self, SDL_Event *e);
    void xevent(const _XEvent &x);
    unsigned long xwindow = 0;  // the window's X11 id; 0 when SDL runs on another window system

    // Key codes waiting, a ring as the BIOS keeps them; a key whose codes do not fit is dropped whole,
    // so an extended key never loses its second code.
    static constexpr unsigned keyring = 32;
    unsigned char keys[keyring] = {};
    unsigned head = 0, tail = 0;  // free-running; tail - head codes are waiting

    // Calls of keywaiting left before the clock is read again; the stride adapts so that the clock is
    // read about every few tens of microseconds whatever a line costs.
    int countdown = 1;
    int stride = 64;
    Clock::time_point lastcheck{}, lastpump{}, lastshow{};
    Clock::duration frame = std::chrono::microseconds(16667);  // one refresh of the display
    Clock::duration showgap = frame;                           // from one present to the next

    long linetests = 0;  // key tests in the current pass, for the script's [N] keys

    // A drag gives a key for every so many pixels; these are what it has moved since the last.
    int dragx = 0, dragy = 0;
    // The pointer action waiting, if one is; `pointerfirst`: it came before the keys now queued.
    PointerAction pointing;
    bool pointed = false, pointerfirst = false;
    // A click on the picture in the inspect mode, waiting as pickkey, and its pixel.
    bool picked = false;
    int pickh = -1, pickv = -1;
    bool clickmoved = false;  // the left button moved the pointer since it went down: a drag, no click
    int lastx = 0, lasty = 0;  // where the pointer was at the last event of a left drag
    bool prestarted = false;   // the window was opened before graphics started: to wait for a file, or for the scan
    // The window shows a scan run before graphics started: text written before they start is a failure
    // line, which comes once the window has gone, as it comes without one.
    bool early = false;
    bool triedahead = false;   // the scan's progress tried to open the window

    // SDL's start (startsdl): done, its result and the mode it chose.
    bool sdlstarted = false;
    int initresult = grNotDetected;
    int modew = 640, modeh = 480;

    // The scan's progress shown over the picture, in the window only: its bar's width in pixels, -1
    // while no scan runs.
    int scanbar = -1;
    void drawscanbar();

    // The watched file: what it was when the program last started on it, and at the last look.
    struct FileState {
        bool there = false;
        std::uint64_t dev = 0, ino = 0, size = 0, mode = 0;
        std::int64_t sec = 0, nsec = 0;
        bool operator==(const FileState &) const = default;
    };
    static FileState statefile(const std::string &name);
    std::string watched;
    FileState known, seen;
    Clock::time_point lastlook{};
    // A file about to be scanned, as it was when it was named: what the program starts on is the file as
    // it was before the scan read it, so that a save while it is scanned still shows as a change.
    std::string handedname;
    FileState handedstate;
    void handing(const std::string &name, const FileState &state);
    FileState startstate(const std::string &name) const;
    // Whether the watched file can't be read now (gone, a directory, no permission): a key that draws
    // the file again would end the program on it, so keys wait, Esc aside, until the file is back.
    bool gone() const;
    void saygone();
    bool gonesaid = false;   // the notice that it has gone is out
    bool secondcode = false; // the key's first code was 0: its second comes next, whatever happens

    bool cropped = false;  // the window is smaller than the framebuffer: shown at 1:1, cut off
    bool dropnexttext = false;
    bool stale = true;             // the window needs the picture again (exposed, resized, new texture)
    std::uint64_t shown = ~0ull;   // generation of the framebuffer in the texture
    // Whether the window shows less than the framebuffer holds.
    bool behind() const { return stale || screen->generation() != shown; }

    std::unique_ptr<Screen> owned;
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    std::uint32_t texformat = 0;  // the texture's pixel format, an SDL_PixelFormatEnum
    std::uint32_t colours[16] = {};  // the palette in that format
    bool sdlup = false;
    std::string failure;
};
