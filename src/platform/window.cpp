// The SDL2 window: shows the palette framebuffer through a streaming texture, scaled with whole source
// pixels and its 4:3 shape kept, and turns SDL's key events into the DOS codes the program reads.
#include "platform/window.h"
#include "platform/cmdline.h"
#include "platform/console.h"

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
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

int WindowPlatform::startgraph(const std::string &name) {
    if (prestarted) return reuse(name);
    failure.clear();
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
        return grNotDetected;
    }
    sdlup = true;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || hasname(driver, blinddrivers)) {
        failure = nodisplay ? "no graphics display (DISPLAY is not set)"
                            : std::string("no graphics display (video driver ") + (driver ? driver : "?") + ")";
        endgraph();
        return grNotDetected;
    }

    int w, h;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, 640, 480};
    pickmode(usable.w, usable.h, w, h);
    SDL_DisplayMode dm;
    frame = std::chrono::microseconds(16667);
    if (SDL_GetCurrentDisplayMode(0, &dm) == 0 && dm.refresh_rate >= 30 && dm.refresh_rate <= 480)
        frame = std::chrono::microseconds(1000000 / dm.refresh_rate);

    // The picture is presented only when the pass allows it, so vsync would stall the drawing.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    window = SDL_CreateWindow(titletext(name).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                              SDL_WINDOW_RESIZABLE);
    if (window) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer || SDL_RenderSetLogicalSize(renderer, w, h) != 0) {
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
    dragx = dragy = 0;
    cropped = false;
    linetests = 0;
    watched = name;
    known = seen = statefile(name);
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
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, screen->width(),
                                screen->height());
    if (!texture) return false;
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    stale = true;
    shown = ~0ull;
    return true;
}

void WindowPlatform::endgraph() {
    pinlibraries();
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    screen = nullptr;
    owned.reset();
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
        Uint32 argb[16];
        for (int i = 0; i < 16; ++i) argb[i] = 0xff000000u | vgapalette[i];
        const std::uint8_t *src = screen->pixels();
        int w = screen->width(), h = screen->height();
        for (int y = 0; y < h; ++y) {
            auto *row =
                reinterpret_cast<Uint32 *>(static_cast<char *>(dst) + static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t *s = src + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x) row[x] = argb[s[x] & 15];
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
    SDL_RenderPresent(renderer);
    stale = false;
    // Where presenting is slow (a software renderer, a large mode) it may take a fifth of a pass at most.
    auto done = Clock::now();
    showgap = std::max(frame, 4 * (done - start));
    lastshow = start;
}

bool WindowPlatform::poll() {
    if (!screen) return head != tail || pointed;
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
    return head != tail || pointed;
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
    while (head == tail && !nextname && !pointed) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 250)) {
            handle(e);
            pump();
        }
        if (stale) present();
        if (watch && Clock::now() - lastlook >= lookevery) look();
    }
    if (nextname) return namekey;
    if (pointed && (head == tail || pointerfirst)) return pointerkey;
    return keys[head++ % keyring];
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
    nextname = watched;
    namekey = filesaved;
}

void WindowPlatform::showfile(const std::string &name) {
    if (window) SDL_SetWindowTitle(window, titletext(name).c_str());
    watched = name;
    known = seen = statefile(name);
    lastlook = Clock::now();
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

// initgraph on the window that awaitfile opened: it is kept, cleared and named after the file.
int WindowPlatform::reuse(const std::string &name) {
    prestarted = false;
    SDL_SetWindowTitle(window, titletext(name).c_str());
    screen->cleardevice();
    screen->setcolor(15);
    watched = name;
    known = seen = statefile(name);
    head = tail = 0;
    pointing = PointerAction{};
    pointed = false;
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
    case SDL_MOUSEBUTTONDOWN:
        dragx = dragy = 0;
        lastx = e.button.x, lasty = e.button.y;
        if (e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2) mousekey('i');
        break;
    case SDL_MOUSEMOTION: {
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
    case SDL_DROPFILE:
        if (e.drop.file) {
            nextname = e.drop.file;
            namekey = filekey;
            SDL_free(e.drop.file);
        }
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

void WindowPlatform::write(std::string_view text) { stdwrite(text); }

std::string WindowPlatform::readword() {
    if (waitforfile) {
        waitforfile = false;
        return awaitfile();
    }
    return stdword();
}

void WindowPlatform::progress(std::uint64_t done, std::uint64_t total) { stdprogress(done, total); }
