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

class WindowPlatform : public Platform {
public:
    WindowPlatform() = default;
    ~WindowPlatform() override;
    WindowPlatform(const WindowPlatform &) = delete;
    WindowPlatform &operator=(const WindowPlatform &) = delete;

    int startgraph(const std::string &name) override;
    void endgraph() override;
    std::string errormsg(int code) override;

    // The drawing pass asks after every line, so all but one call in many only look at the queue.
    bool keywaiting() override {
        ++linetests;
        if (!script.empty()) return scriptwaiting();
        if (--countdown > 0) return head != tail || pointed;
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
    // Without a name from the command line, the name is awaited as a file dropped on a window that says
    // so, instead of read from the console.
    bool waitforfile = false;
    // Lines drawn without a test count down to the next look at the clock and the events, as tests do.
    void untested(long n) override { countdown = countdown > n ? countdown - static_cast<int>(n) : 1; }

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
    int lastx = 0, lasty = 0;  // where the pointer was at the last event of a left drag
    bool prestarted = false;   // the window was opened to wait for a file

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
    bool sdlup = false;
    std::string failure;
};
