// The SDL2 window: shows the palette framebuffer through a streaming texture, scaled by the largest
// whole number that fits and centred, and turns SDL's key events into the DOS codes the program reads.
#include "platform/window.h"
#include "platform/cmdline.h"
#include "platform/console.h"

#include <SDL2/SDL.h>
// Xlib, which the next header brings where SDL has X11, names a type of its own Screen.
#define Screen XlibScreen
#include <SDL2/SDL_syswm.h>
#undef Screen
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#endif

namespace {

// The standard 4:3 modes above 640 x 480, largest first.
constexpr struct { int w, h; } largermodes[] = {
    {2048, 1536}, {1600, 1200}, {1280, 960}, {1024, 768}, {800, 600},
};
// What a window manager's border and title bar take, on top of the picture.
constexpr int framew = 16, frameh = 48;

constexpr auto pumpevery = std::chrono::milliseconds(1);
constexpr auto checklow = std::chrono::microseconds(20);   // clock read more often than this: longer stride
constexpr auto checkhigh = std::chrono::microseconds(200); // less often than this: shorter stride
constexpr int maxstride = 1 << 14;
constexpr auto barevery = std::chrono::milliseconds(50);  // the scan's bar shown anew at most this often

// How far a drag goes for one pan or turn key, in the framebuffer's pixels.
constexpr int dragstep = 40;
// How often a watched file is looked at; a change must hold for one look more before it counts, as an
// editor's save may take several writes.
constexpr auto lookevery = std::chrono::milliseconds(250);

bool hasname(const char *name, const char *const *list) {
    for (; *list; ++list)
        if (SDL_strcasecmp(name, *list) == 0) return true;
    return false;
}

// Video drivers that show nothing anywhere: a program started without a display would draw unseen and
// wait for keys that can never come.
const char *const blinddrivers[] = {"offscreen", "dummy", "evdev", nullptr};

// libwayland, asked to connect without a place to look, prints its own complaint; skip it then.
bool waylandreachable() {
    const char *d = std::getenv("WAYLAND_DISPLAY");
    if (d && d[0] == '/') return true;
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    return run && *run;
}

// Window titles are UTF-8; a name in another encoding shows its foreign bytes as '?'.
std::string titletext(const std::string &name) {
    std::string t = "backplot: ";
    std::size_t i = 0, n = name.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(name[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(name[i + k]) >> 6) == 2;
        if (ok && len == 1 && (c < 32 || c == 127)) ok = false;
        if (ok) {
            t.append(name, i, len);
            i += len;
        } else {
            t.push_back('?');
            ++i;
        }
    }
    return t + "  " + keyhint;
}

// Scan codes of the letters with Alt, 'a' to 'z', as the PC keyboard numbers its keys.
constexpr unsigned char altletter[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,
};

// Keys that give 0 and a scan code, alone and with Ctrl (0: Ctrl gives the plain code).
struct Extended {
    SDL_Keycode key;
    unsigned char plain, ctrl;
};
constexpr Extended extended[] = {
    {SDLK_UP, 72, 0},      {SDLK_DOWN, 80, 0},       {SDLK_LEFT, 75, 115},    {SDLK_RIGHT, 77, 116},
    {SDLK_HOME, 71, 119},  {SDLK_END, 79, 117},      {SDLK_PAGEUP, 73, 132},  {SDLK_PAGEDOWN, 81, 118},
    {SDLK_INSERT, 82, 0},  {SDLK_DELETE, 83, 0},
};

// With NumLock off the keypad is a second set of cursor keys.
SDL_Keycode keypadmove(SDL_Keycode k) {
    switch (k) {
    case SDLK_KP_8: return SDLK_UP;
    case SDLK_KP_2: return SDLK_DOWN;
    case SDLK_KP_4: return SDLK_LEFT;
    case SDLK_KP_6: return SDLK_RIGHT;
    case SDLK_KP_7: return SDLK_HOME;
    case SDLK_KP_1: return SDLK_END;
    case SDLK_KP_9: return SDLK_PAGEUP;
    case SDLK_KP_3: return SDLK_PAGEDOWN;
    case SDLK_KP_0: return SDLK_INSERT;
    case SDLK_KP_PERIOD: return SDLK_DELETE;
    default: return k;
    }
}

// The leak checker looks at exit, when SDL and the GL driver have unloaded the libraries they opened:
// what those libraries' globals still held then looks leaked, from code without a name to suppress.
// Sanitizer builds keep every library loaded for good.
void pinlibraries() {
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *) {
            if (info->dlpi_name && *info->dlpi_name)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

// A name as a notice shows it: control bytes, which could work the terminal, as '?', and cut short.
std::string printable(std::string_view name) {
    constexpr std::size_t most = 300;
    std::string t;
    for (char ch : name.substr(0, most)) {
        auto c = static_cast<unsigned char>(ch);
        t.push_back(c < 32 || c == 127 ? '?' : ch);
    }
    if (name.size() > most) t += "...";
    return t;
}

int hexvalue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

#if defined(SDL_VIDEO_DRIVER_X11)
// The few Xlib calls that read a drop's list, from the libX11 that SDL has loaded for the window.
struct Xlib {
    decltype(&XGetWindowProperty) getproperty = nullptr;
    decltype(&XDeleteProperty) deleteproperty = nullptr;
    decltype(&XFree) release = nullptr;
    decltype(&XInternAtom) internatom = nullptr;
    bool load() {
        if (getproperty) return true;
        void *x = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!x) return false;
        getproperty = reinterpret_cast<decltype(getproperty)>(dlsym(x, "XGetWindowProperty"));
        deleteproperty = reinterpret_cast<decltype(deleteproperty)>(dlsym(x, "XDeleteProperty"));
        release = reinterpret_cast<decltype(release)>(dlsym(x, "XFree"));
        internatom = reinterpret_cast<decltype(internatom)>(dlsym(x, "XInternAtom"));
        if (getproperty && deleteproperty && release && internatom) return true;
        getproperty = nullptr;
        return false;
    }
} xlib;
#endif

}  // namespace

WindowPlatform::~WindowPlatform() {
    if (sdlup) endgraph();
}

void WindowPlatform::pickmode(int usablew, int usableh, int &w, int &h) {
    w = 640;
    h = 480;
    for (auto m : largermodes) {
        if (m.w + framew <= usablew && m.h + frameh <= usableh) {
            w = m.w;
            h = m.h;
            return;
        }
    }
}

// SDL's own start (the video driver, the display's connection, its input method, the mode), which is
// most of the time graphics take to start: it shows nothing, so it may come first (startsdl), and the
// window can open as soon as the scan has begun. Leaves the result in `initresult`, with the reason of
// a failure in `failure`.
void WindowPlatform::initsdl() {
    failure.clear();
    initresult = grNotDetected;
    // Ctrl-C in the terminal should end the program as it does before graphics start, not arrive as a
    // window close.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Left to itself SDL falls back to a driver that shows nothing; offer it only the ones that can show.
    if (!std::getenv("SDL_VIDEODRIVER")) {
        std::string drivers;
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const char *d = SDL_GetVideoDriver(i);
            if (!d || hasname(d, blinddrivers)) continue;
            if (SDL_strcasecmp(d, "wayland") == 0 && !waylandreachable()) continue;
            if (!drivers.empty()) drivers += ',';
            drivers += d;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.empty() ? "none" : drivers.c_str());
    }
    const char *display = std::getenv("DISPLAY");
    bool nodisplay = (!display || !*display) && !std::getenv("WAYLAND_DISPLAY");
    // A display named in DISPLAY may refuse the first connection while its server is busy or still
    // starting (seen with a loaded machine): a few more tries before it counts as unusable.
    bool up = SDL_Init(SDL_INIT_VIDEO) == 0;
    for (int tries = 0; !up && !nodisplay && !std::getenv("SDL_VIDEODRIVER") && tries < 4; tries++) {
        SDL_Delay(100);
        up = SDL_Init(SDL_INIT_VIDEO) == 0;
    }
    if (!up) {
        // A video driver that the user chose fails for reasons of its own, which only SDL knows.
        const char *chosen = std::getenv("SDL_VIDEODRIVER");
        if (chosen && *chosen)
            failure = std::string("cannot start graphics: ") + SDL_GetError();
        else if (nodisplay)
            failure = "no graphics display (DISPLAY is not set)";
        else if (display && *display)
            failure = std::string("cannot open the graphics display ") + display;
        else
            failure = std::string("cannot start graphics: ") + SDL_GetError();
        return;
    }
    sdlup = true;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || hasname(driver, blinddrivers)) {
        failure = nodisplay ? "no graphics display (DISPLAY is not set)"
                            : std::string("no graphics display (video driver ") + (driver ? driver : "?") + ")";
        quitsdl();
        return;
    }

    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, 640, 480};
    pickmode(usable.w, usable.h, modew, modeh);
    SDL_DisplayMode dm;
    frame = std::chrono::microseconds(16667);
    if (SDL_GetCurrentDisplayMode(0, &dm) == 0 && dm.refresh_rate >= 30 && dm.refresh_rate <= 480)
        frame = std::chrono::microseconds(1000000 / dm.refresh_rate);
    initresult = grOk;
}

void WindowPlatform::startsdl() {
    if (sdlup || sdlstarted) return;
    initsdl();
    sdlstarted = true;
}

// SDL's start is done, now if it was not at the program's start.
void WindowPlatform::settle() {
    if (!sdlstarted) initsdl();
    sdlstarted = true;
}

int WindowPlatform::startgraph(const std::string &name) {
    if (prestarted) return reuse(name);
    settle();
    sdlstarted = false;  // taken: a start after this one starts SDL again
    if (initresult != grOk) return initresult;
    return openwindow(name);
}

int WindowPlatform::openwindow(const std::string &name) {
    const int w = modew, h = modeh;
    // The picture is presented only when the pass allows it, so vsync would stall the drawing.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // One texture of 16 colours stretched by a whole number needs no GPU: the software renderer into
    // the window system's own shared-memory image shows it as fast, and spares the hundred megabytes
    // that the GL libraries take (SDL would otherwise put even that image behind GL). The environment's
    // SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION still choose otherwise.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    window = SDL_CreateWindow(titletext(name).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                              SDL_WINDOW_RESIZABLE);
    if (window) renderer = SDL_CreateRenderer(window, -1, 0);
    // Whole multiples of the framebuffer's pixels, centred: a fraction would draw some one-pixel strokes
    // two pixels wide beside others one pixel wide.
    if (!renderer || SDL_RenderSetLogicalSize(renderer, w, h) != 0 ||
        SDL_RenderSetIntegerScale(renderer, SDL_TRUE) != 0) {
        failure = std::string("cannot open the window: ") + SDL_GetError();
        endgraph();
        return grNotDetected;
    }
    owned = std::make_unique<Screen>(w, h);
    screen = owned.get();
    if (!maketexture()) {
        failure = std::string("cannot open the window: ") + SDL_GetError();
        endgraph();
        return grNotDetected;
    }
    SDL_SetWindowMinimumSize(window, 160, 120);

    // Keys, the mouse (as keys), drops and the window's own events matter.
    for (Uint32 t : {SDL_FINGERMOTION, SDL_FINGERDOWN, SDL_FINGERUP, SDL_KEYUP, SDL_TEXTEDITING})
        SDL_EventState(t, SDL_IGNORE);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    xwindow = 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11 && xlib.load()) {
        xwindow = wm.info.x11.window;
        SDL_SetEventFilter(eventfilter, this);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
#endif
    dropnames = 0;
    droptaken = false;
    dragx = dragy = 0;
    cropped = false;
    linetests = 0;
    watched = name;
    known = seen = startstate(name);
    gonesaid = secondcode = false;
    SDL_StartTextInput();

    head = tail = 0;
    lastlook = Clock::now();
    dropnexttext = false;
    countdown = 1;
    stride = 64;
    lastcheck = lastpump = lastshow = Clock::now();
    showgap = frame;
    stale = true;
    shown = ~0ull;
    return grOk;
}

bool WindowPlatform::maketexture() {
    if (texture) SDL_DestroyTexture(texture);
    // The window's own format where it has four bytes a pixel, so that a present only stretches; no
    // alpha, so that nothing is blended.
    texformat = SDL_GetWindowPixelFormat(window);
    if (SDL_BYTESPERPIXEL(texformat) != 4 || SDL_ISPIXELFORMAT_ALPHA(texformat) ||
        SDL_ISPIXELFORMAT_FOURCC(texformat))
        texformat = SDL_PIXELFORMAT_RGB888;
    texture = SDL_CreateTexture(renderer, texformat, SDL_TEXTUREACCESS_STREAMING, screen->width(), screen->height());
    if (!texture) return false;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_PixelFormat *f = SDL_AllocFormat(texformat);
    if (!f) return false;
    for (int i = 0; i < 16; ++i)
        colours[i] = SDL_MapRGB(f, (vgapalette[i] >> 16) & 255, (vgapalette[i] >> 8) & 255, vgapalette[i] & 255);
    SDL_FreeFormat(f);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    stale = true;
    shown = ~0ull;
    return true;
}

void WindowPlatform::endgraph() {
    pinlibraries();
    if (xwindow) SDL_SetEventFilter(nullptr, nullptr);
    xwindow = 0;
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    screen = nullptr;
    owned.reset();
    quitsdl();
}

void WindowPlatform::quitsdl() {
    pinlibraries();
    if (sdlup) SDL_Quit();
    sdlup = false;
}

std::string WindowPlatform::errormsg(int code) {
    if (!failure.empty()) return failure;
    switch (code) {
    case grOk: return "no error";
    case grNotDetected: return "no graphics display";
    case grInvalidMode: return "invalid graphics mode";
    default: return "graphics error " + std::to_string(code);
    }
}

void WindowPlatform::present() {
    if (!texture) return;
    auto start = Clock::now();
    if (screen->generation() != shown) {
        void *dst;
        int pitch;
        if (SDL_LockTexture(texture, nullptr, &dst, &pitch) != 0) return;
        const std::uint8_t *src = screen->pixels();
        int w = screen->width(), h = screen->height();
        for (int y = 0; y < h; ++y) {
            auto *row =
                reinterpret_cast<Uint32 *>(static_cast<char *>(dst) + static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t *s = src + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x) row[x] = colours[s[x] & 15];
        }
        SDL_UnlockTexture(texture);
        shown = screen->generation();
    }
    // Smaller than the framebuffer, the window shows it at 1:1 from its top-left corner, cut off, as a
    // picture scaled down would blur the 8 x 8 text away.
    int ow = 0, oh = 0;
    SDL_GetWindowSize(window, &ow, &oh);
    const bool small = ow < screen->width() || oh < screen->height();
    if (small != cropped) {
        SDL_RenderSetLogicalSize(renderer, small ? 0 : screen->width(), small ? 0 : screen->height());
        if (small) SDL_RenderSetScale(renderer, 1.0f, 1.0f);
        cropped = small;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_Rect whole{0, 0, screen->width(), screen->height()};
    SDL_RenderCopy(renderer, texture, nullptr, small ? &whole : nullptr);
    if (scanbar >= 0) drawscanbar();
    SDL_RenderPresent(renderer);
    stale = false;
    // Where presenting is slow (a software renderer, a large mode) it may take a fifth of a pass at most.
    auto done = Clock::now();
    showgap = std::max(frame, 4 * (done - start));
    lastshow = start;
}

bool WindowPlatform::poll() {
    if (!screen) return head != tail || pointed || picked;
    auto now = Clock::now();
    auto since = now - lastcheck;
    lastcheck = now;
    if (since < checklow && stride < maxstride)
        stride *= 2;
    else if (since > checkhigh && stride > 1)
        stride /= 2;
    countdown = stride;
    if (now - lastpump >= pumpevery) {
        lastpump = now;
        pump();
    }
    if (now - lastshow >= showgap && behind()) present();
    return head != tail || pointed || picked;
}

void WindowPlatform::pump() {
    SDL_PumpEvents();
    SDL_Event batch[32];
    int n;
    while ((n = SDL_PeepEvents(batch, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0)
        for (int i = 0; i < n; ++i) handle(batch[i]);
}

int WindowPlatform::readkey() {
    // What the program wrote is on the console before it waits, wherever standard output goes.
    std::fflush(stdout);
    // Without a window the keys can only come from the console; its end reads as Esc.
    if (!screen) {
        int c = std::getchar();
        return c == EOF ? 27 : c;
    }
    if (behind()) present();
    if (!script.empty()) {
        pump();
        if (nextname) return namekey;
        return takekey(script);
    }
    for (;;) {
        while (head == tail && !nextname && !pointed && !picked) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 250)) {
                handle(e);
                pump();
            }
            if (stale) present();
            if (watch && Clock::now() - lastlook >= lookevery) {
                look();
                if (!nextname && !gonesaid && gone()) saygone();
            }
        }
        if (nextname) return namekey;
        if (pointed && !secondcode && (head == tail || pointerfirst)) return pointerkey;
        if (picked && !secondcode && head == tail) {
            picked = false;
            return pickkey;
        }
        const int code = keys[head++ % keyring];
        if (secondcode) {
            secondcode = false;
            return code;
        }
        if (!watch || code == 27 || !gone()) {
            secondcode = code == 0;
            return code;
        }
        // Held back, an extended key's second code with it, while the file is gone.
        if (code == 0 && head != tail) head++;
        if (!gonesaid) saygone();
    }
}

bool WindowPlatform::gone() const {
    struct stat st;
    return stat(watched.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(watched.c_str(), R_OK) != 0;
}

void WindowPlatform::saygone() {
    gonesaid = true;
    notice("backplot: " + printable(watched) + " is gone; the picture stays until it is back (Esc ends)\n");
    if (window) SDL_SetWindowTitle(window, titletext(watched + " (gone)").c_str());
}

void WindowPlatform::untested(long n) {
    linetests += n;
    if (countdown > n) {
        countdown -= static_cast<int>(n);
        return;
    }
    countdown = 1;
    // With a script no key test may come for the rest of the pass: the window is shown and its events
    // taken here instead, or it would stand still until then.
    if (!script.empty()) poll();
}

bool WindowPlatform::scriptwaiting() {
    if (--countdown <= 0) poll();
    return keydue(script, linetests);
}

WindowPlatform::FileState WindowPlatform::statefile(const std::string &name) {
    FileState fs;
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return fs;
    fs.there = true;
    fs.dev = st.st_dev, fs.ino = st.st_ino, fs.size = static_cast<std::uint64_t>(st.st_size);
    fs.mode = st.st_mode;
    fs.sec = st.st_mtim.tv_sec, fs.nsec = st.st_mtim.tv_nsec;
    return fs;
}

void WindowPlatform::look() {
    lastlook = Clock::now();
    FileState now = statefile(watched);
    if (!(now == seen)) {
        seen = now;  // still changing, perhaps: it must hold until the next look
        return;
    }
    if (seen == known) return;
    known = seen;
    handing(watched, seen);
    nextname = watched;
    namekey = filesaved;
}

void WindowPlatform::handing(const std::string &name, const FileState &state) {
    handedname = name;
    handedstate = state;
}

WindowPlatform::FileState WindowPlatform::startstate(const std::string &name) const {
    return name == handedname ? handedstate : statefile(name);
}

void WindowPlatform::showfile(const std::string &name) {
    if (window) SDL_SetWindowTitle(window, titletext(name).c_str());
    watched = name;
    known = seen = startstate(name);
    gonesaid = false;
    lastlook = Clock::now();
}

std::string WindowPlatform::droppath(std::string_view entry, std::string &why) {
    if (entry.starts_with('/')) return std::string(entry);
    if (!entry.starts_with("file:")) {
        const std::size_t colon = entry.find(':');
        why = colon != std::string_view::npos && colon < entry.find('/') ? "not a local file" : "not a file URI";
        return {};
    }
    std::string_view rest = entry.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        char me[256] = {};
        const bool here = host.empty() || (host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0) ||
                          (gethostname(me, sizeof me - 1) == 0 && host.size() == std::strlen(me) &&
                           strncasecmp(host.data(), me, host.size()) == 0);
        if (!here) {
            why = "a file of another machine";
            return {};
        }
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    }
    if (!rest.starts_with('/')) {
        why = "not an absolute file name";
        return {};
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        const int hi = i + 2 < rest.size() ? hexvalue(rest[i + 1]) : -1;
        const int lo = i + 2 < rest.size() ? hexvalue(rest[i + 2]) : -1;
        // No file name holds a zero byte.
        if (hi < 0 || lo < 0 || hi + lo == 0) {
            why = "a bad %-escape";
            return {};
        }
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return path;
}

void WindowPlatform::dropbegin() {
    dropnames = 0;
    droptaken = false;
    dropshown.clear();
}

void WindowPlatform::dropone(std::string path) {
    ++dropnames;
    if (droptaken) return;
    droptaken = true;
    dropshown = printable(path);
    handing(path, statefile(path));
    nextname = std::move(path);
    namekey = filekey;
}

void WindowPlatform::droprefused(std::string_view entry, const std::string &why) {
    ++dropnames;
    notice("backplot: dropped name refused, " + why + ": " + printable(entry) + "\n");
}

void WindowPlatform::dropend() {
    if (droptaken && dropnames > 1)
        notice("backplot: " + std::to_string(dropnames) + " names dropped at once: drawing " + dropshown + " only\n");
    dropbegin();
}

void WindowPlatform::droplist(std::string_view list) {
    dropbegin();
    while (!list.empty()) {
        const std::size_t end = list.find_first_of("\r\n");
        const std::string_view entry = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (entry.empty() || entry[0] == '#') continue;  // a line end's second byte, a comment
        std::string why;
        std::string path = droppath(entry, why);
        if (path.empty()) droprefused(entry, why);
        else dropone(std::move(path));
    }
    dropend();
}

int WindowPlatform::eventfilter(void *self, SDL_Event *e) {
    if (e->type != SDL_SYSWMEVENT) return 1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11)
        static_cast<WindowPlatform *>(self)->xevent(e->syswm.msg->msg.x11.event);
#endif
    return 0;  // none is queued: they would fill the queue
}

void WindowPlatform::xevent(const _XEvent &x) {
#if defined(SDL_VIDEO_DRIVER_X11)
    // The drop's data arrives when the source has put the list on the window, as asked for by SDL.
    if (x.type != SelectionNotify || x.xselection.property == None || x.xselection.requestor != xwindow) return;
    const XSelectionEvent &sel = x.xselection;
    if (sel.target != xlib.internatom(sel.display, "text/uri-list", False)) return;
    Atom type;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char *data = nullptr;
    // A megabyte of list names thousands of files; what a longer one holds after it is not read.
    constexpr long most = (1 << 20) / 4;
    std::string list;
    if (xlib.getproperty(sel.display, sel.requestor, sel.property, 0, most, False, AnyPropertyType, &type, &format,
                         &n, &left, &data) == Success &&
        data && format == 8)
        list.assign(reinterpret_cast<const char *>(data), n);
    if (data) xlib.release(data);
    // SDL reads the list next and finds none: it only tells the source that the drop is done.
    xlib.deleteproperty(sel.display, sel.requestor, sel.property);
    droplist(list);
#else
    (void)x;
#endif
}

// The mouse gives keys only into an empty queue: a spun wheel must not line up a pass for every notch.
void WindowPlatform::mousekey(int code, bool extended) {
    if (head != tail || nextname) return;
    unsigned char codes[2] = {0, static_cast<unsigned char>(code)};
    if (extended) push(codes, 2);
    else push(codes + 1, 1);
}

// A pointer action is waiting from now on; gestures until the program takes it add up in `pointing`.
void WindowPlatform::pend() {
    if (!pointed) pointerfirst = head == tail;
    pointed = true;
}

// The wheel and a left drag with --pointer. Positions are the framebuffer's pixels: SDL gives the
// motion so when the picture is scaled; the wheel's pointer is found in the window and mapped back.
void WindowPlatform::pointermouse(const SDL_Event &e) {
    if (e.type == SDL_MOUSEMOTION) {
        const int dh = e.motion.x - lastx, dv = e.motion.y - lasty;
        lastx = e.motion.x, lasty = e.motion.y;
        if (dh == 0 && dv == 0) return;
        pointing.dh += dh, pointing.dv += dv;
        pend();
        return;
    }
    int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
    if (!y || !renderer) return;
    y = std::clamp(y, -20, 20);
    int wx = 0, wy = 0;
    SDL_GetMouseState(&wx, &wy);
    float lx = 0, ly = 0;
    SDL_RenderWindowToLogical(renderer, wx, wy, &lx, &ly);
    // About the middle of the pixel under the pointer, which therefore keeps what it shows.
    const double h = std::floor(lx) + 0.5, v = std::floor(ly) + 0.5;
    // The zoom of the + and - keys, a notch a press, about (h, v) once the gestures before it are done.
    const double q = std::pow(1.3, y);
    pointing.scale *= q;
    pointing.dh = q * (pointing.dh - h) + h;
    pointing.dv = q * (pointing.dv - v) + v;
    pend();
}

PointerAction WindowPlatform::takepointer() {
    PointerAction a = pointing;
    pointing = PointerAction{};
    pointed = false;
    return a;
}

// The window opened before the name is known, as a launcher starts the program without a file: it
// says how to give one and waits for a drop; the name dropped is the name typed. Esc or closing the
// window ends the program. Graphics then start on this window (reuse).
std::string WindowPlatform::awaitfile() {
    int r = startgraph("");
    if (r != grOk) {
        // Without a window the console is the only way left to name the file.
        notice("backplot: " + errormsg(r) + "; the name is read from the console\n");
        return stdword();
    }
    prestarted = true;
    SDL_SetWindowTitle(window, "backplot: drop a part program on this window");
    auto say = [&](int row, int colour, const std::string &text) {
        screen->setcolor(colour);
        screen->outtextxy(16, 16 + 12 * row, text);
    };
    screen->cleardevice();
    say(0, 14, "backplot: no part program given.");
    say(2, 15, "Drop a part program file on this window to draw it,");
    say(3, 15, "or name it on the command line:  backplot FILE");
    say(5, 7, "Esc or closing the window ends backplot.");
    stale = true;
    for (;;) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 250)) {
            handle(e);
            pump();
        }
        for (; head != tail; ++head)
            if (keys[head % keyring] == 27) quit(0);
        pointing = PointerAction{};
        pointed = false;
        if (nextname) {
            std::string name = std::move(*nextname);
            nextname.reset();
            TextFile t;
            if (t.open(name)) {
                write(name + "\n");  // as a typed name shows on the console
                return name;
            }
            // Not a part program to read (gone, a folder, unreadable): the window says so and waits on.
            screen->setviewport(0, 16 + 12 * 7, screen->width() - 1, 16 + 12 * 8, true);
            screen->clearviewport();
            screen->setviewport(0, 0, screen->width() - 1, screen->height() - 1, true);
            say(7, 12, "Can't open file " + name);
        }
        if (behind()) present();
    }
}

// initgraph on the window that awaitfile or the scan opened: it is kept, cleared and named after the
// file. Keys pressed while the scan ran wait for the pass, as typed ahead.
int WindowPlatform::reuse(const std::string &name) {
    prestarted = false;
    SDL_SetWindowTitle(window, titletext(name).c_str());
    screen->cleardevice();
    screen->setcolor(15);
    watched = name;
    // As the file was when it was named: a save while it was scanned is a change still to show.
    known = seen = startstate(name);
    if (!early) {
        head = tail = 0;
        pointing = PointerAction{};
        pointed = false;
    }
    early = false;
    scanbar = -1;
    dragx = dragy = 0;
    linetests = 0;
    dropnexttext = false;
    countdown = 1;
    stride = 64;
    lastcheck = lastpump = lastshow = lastlook = Clock::now();
    stale = true;
    return grOk;
}

void WindowPlatform::push(const unsigned char *codes, int n) {
    if (n <= 0 || tail - head + n > keyring) return;
    for (int i = 0; i < n; ++i) keys[tail++ % keyring] = codes[i];
}

void WindowPlatform::handle(const SDL_Event &e) {
    switch (e.type) {
    case SDL_QUIT:
        quit(0);
    case SDL_KEYDOWN: {
        unsigned char codes[2];
        int n = translate(e.key, codes, dropnexttext);
        if (pointernav && n == 2 && codes[1] == 71) {  // Home
            pointing = PointerAction{};
            pointing.fit = true;
            pend();
            break;
        }
        push(codes, n);
        break;
    }
    case SDL_MOUSEWHEEL: {
        if (pointernav) {
            pointermouse(e);
            break;
        }
        int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (y) mousekey(y > 0 ? '+' : '-');
        break;
    }
    case SDL_MOUSEBUTTONUP:
        // In the inspect mode a click that did not drag asks for the line behind the pixel.
        if (inspect && e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 1 && !clickmoved) {
            picked = true;
            pickh = e.button.x, pickv = e.button.y;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        dragx = dragy = 0;
        clickmoved = false;
        lastx = e.button.x, lasty = e.button.y;
        if (e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2) mousekey('i');
        break;
    case SDL_MOUSEMOTION: {
        if (e.motion.state & SDL_BUTTON_LMASK) clickmoved = true;
        if (pointernav && (e.motion.state & SDL_BUTTON_LMASK)) {
            pointermouse(e);
            break;
        }
        lastx = e.motion.x, lasty = e.motion.y;
        // SDL gives the motion in the framebuffer's pixels when the picture is scaled.
        if (e.motion.state & SDL_BUTTON_LMASK) {
            dragx += e.motion.xrel, dragy += e.motion.yrel;
            for (; dragx >= dragstep; dragx -= dragstep) mousekey(77, true);
            for (; dragx <= -dragstep; dragx += dragstep) mousekey(75, true);
            for (; dragy >= dragstep; dragy -= dragstep) mousekey(80, true);
            for (; dragy <= -dragstep; dragy += dragstep) mousekey(72, true);
        } else if (e.motion.state & SDL_BUTTON_RMASK) {
            dragx += e.motion.xrel;
            for (; dragx >= dragstep; dragx -= dragstep) mousekey('9');
            for (; dragx <= -dragstep; dragx += dragstep) mousekey('7');
        }
        break;
    }
    case SDL_DROPBEGIN:
        dropbegin();
        break;
    case SDL_DROPFILE:
        // Window systems without a list read here give the names decoded.
        if (e.drop.file) {
            std::string path = e.drop.file;
            SDL_free(e.drop.file);
            if (path.starts_with('/')) dropone(std::move(path));
            else droprefused(path, "not an absolute file name");
        }
        break;
    case SDL_DROPCOMPLETE:
        dropend();
        break;
    case SDL_DROPTEXT:
        if (e.drop.file) SDL_free(e.drop.file);
        break;
    case SDL_TEXTINPUT:
        if (dropnexttext) {
            dropnexttext = false;
            break;
        }
        for (const char *p = e.text.text; *p; ++p) {
            auto c = static_cast<unsigned char>(*p);
            if (c >= 32 && c <= 126) push(&c, 1);
        }
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            stale = true;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            quit(0);
        default:
            break;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
        stale = true;
        break;
    case SDL_RENDER_DEVICE_RESET:
        // The texture's pixels went with the device.
        maketexture();
        break;
    default:
        break;
    }
}

int WindowPlatform::translate(const SDL_KeyboardEvent &key, unsigned char *codes, bool &dropstext) {
    Uint16 mod = key.keysym.mod;
    bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
    // A key held with Alt or Ctrl is a command and types nothing; with both it is AltGr on some systems,
    // which types a character.
    dropstext = ctrl != alt;
    SDL_Keycode k = key.keysym.sym;
    if (!(mod & KMOD_NUM)) k = keypadmove(k);

    auto one = [&](int c) {
        codes[0] = static_cast<unsigned char>(c);
        return 1;
    };
    auto two = [&](int scan) {
        codes[0] = 0;
        codes[1] = static_cast<unsigned char>(scan);
        return 2;
    };

    switch (k) {
    case SDLK_ESCAPE: return one(27);
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return one(13);
    case SDLK_BACKSPACE: return one(8);
    case SDLK_TAB: return shift ? two(15) : one(9);
    default: break;
    }
    for (const Extended &x : extended)
        if (x.key == k) return two(ctrl && x.ctrl ? x.ctrl : x.plain);
    if (k >= SDLK_F1 && k <= SDLK_F10) {
        int i = static_cast<int>(k - SDLK_F1);
        return two((alt ? 104 : ctrl ? 94 : shift ? 84 : 59) + i);
    }
    if (k == SDLK_F11 || k == SDLK_F12) {
        int i = k == SDLK_F12;
        return two((alt ? 139 : ctrl ? 137 : shift ? 135 : 133) + i);
    }
    if (alt && !ctrl) {
        if (k >= SDLK_a && k <= SDLK_z) return two(altletter[k - SDLK_a]);
        if (k >= SDLK_1 && k <= SDLK_9) return two(120 + static_cast<int>(k - SDLK_1));
        if (k == SDLK_0) return two(129);
        if (k == SDLK_MINUS) return two(130);
        if (k == SDLK_EQUALS) return two(131);
    }
    if (ctrl && !alt && k >= SDLK_a && k <= SDLK_z) return one(1 + static_cast<int>(k - SDLK_a));
    return 0;
}


std::string WindowPlatform::readword() {
    std::string name;
    if (waitforfile) {
        waitforfile = false;
        name = awaitfile();
    } else {
        name = stdword();
    }
    handing(name, statefile(name));
    return name;
}

void WindowPlatform::write(std::string_view text) {
    // A name handed over before the program started (the command line's) is noted before the first
    // line of the dialogue, and so before the scan reads the file.
    if (nextname && *nextname != handedname) handing(*nextname, statefile(*nextname));
    if (early) {
        early = prestarted = false;
        scanbar = -1;
        endgraph();
    }
    stdwrite(text);
}

namespace {
// The scan's bar: the middle half of the picture's width, its height and its place.
constexpr int barheight = 12;
SDL_Rect scanbarbox(int w, int h) { return SDL_Rect{w / 4, h / 2 - barheight / 2, w / 2, barheight}; }
}  // namespace

// Drawn by the renderer over the picture, so that no picture the program draws holds it: a grey
// frame, filled in light cyan as the scan goes.
void WindowPlatform::drawscanbar() {
    const SDL_Rect box = scanbarbox(screen->width(), screen->height());
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderFillRect(renderer, &box);
    SDL_SetRenderDrawColor(renderer, 0xAA, 0xAA, 0xAA, 255);
    SDL_RenderDrawRect(renderer, &box);
    const SDL_Rect filled{box.x + 2, box.y + 2, std::min(scanbar, box.w - 4), box.h - 4};
    SDL_SetRenderDrawColor(renderer, 0x55, 0xFF, 0xFF, 255);
    if (filled.w > 0) SDL_RenderFillRect(renderer, &filled);
}

void WindowPlatform::progress(std::uint64_t done, std::uint64_t total) {
    stdprogress(done, total);
    const bool running = done < total;
    // Before graphics the window opens for the scan once it has begun, on the SDL started with the program.
    if (!screen && running && !triedahead && sdlstarted) {
        triedahead = true;
        // The console's lines so far are out before the window that follows them.
        std::fflush(stdout);
        settle();
        if (initresult == grOk) {
            if (openwindow(handedname) == grOk) {
                prestarted = true;
                stale = true;
                present();
            } else initresult = grNotDetected;  // told when graphics start, with the reason kept in `failure`
        }
    }
    // Once graphics are up the picture stays as it is while another file is scanned, and the events
    // wait for the pass, as they always did.
    if (!screen || !prestarted) return;
    if (!early) {
        // The window that waited for a file no longer asks for one.
        screen->cleardevice();
        early = true;
    }
    int bar = -1;
    if (running) {
        const int inside = scanbarbox(screen->width(), screen->height()).w - 4;
        bar = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * inside);
    }
    if (bar != scanbar) {
        scanbar = bar;
        stale = true;
    }
    const auto now = Clock::now();
    if (now - lastpump >= pumpevery) {
        lastpump = now;
        pump();
    }
    // A bar needs no display rate: a few looks a second cost the scan next to nothing.
    if (now - lastshow >= std::max<Clock::duration>(showgap, barevery) && behind()) present();
}
