// Drops files on a window as a file manager does, by the XDND protocol: enter, position, drop, then
// the files' URIs handed over as text/uri-list when the window asks for the selection.
//   xdrop WINDOW PATH...          file: URIs of the paths, %-escaped, in one drop
//   xdrop --uris WINDOW ENTRY...  the entries of the list exactly as given, as a careless source sends them
// Exits 0 when the window took the drop and said it finished, 1 otherwise (refused, or no answer in
// ten seconds).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string fileuri(const std::string &path) {
    std::string u = "file://";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            u.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            u += hex;
        }
    }
    return u;
}

}  // namespace

int main(int argc, char **argv) {
    const bool raw = argc > 1 && std::string(argv[1]) == "--uris";
    if (raw) argv++, argc--;
    if (argc < 3) {
        std::fprintf(stderr, "usage: xdrop [--uris] WINDOW PATH...\n");
        return 2;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const Window target = std::strtoul(argv[1], nullptr, 0);
    std::string data;
    for (int i = 2; i < argc; ++i) data += (raw ? std::string(argv[i]) : fileuri(argv[i])) + "\r\n";
    auto atom = [&](const char *name) { return XInternAtom(d, name, False); };
    const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
               status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
               selection = atom("XdndSelection"), copy = atom("XdndActionCopy"), urilist = atom("text/uri-list");

    // The window must say which version of the protocol it speaks.
    Atom type;
    int format;
    unsigned long n, left;
    unsigned char *prop = nullptr;
    if (XGetWindowProperty(d, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &left, &prop) !=
            Success ||
        !prop || n == 0) {
        std::fprintf(stderr, "xdrop: the window takes no drops\n");
        return 1;
    }
    const long version = std::min(5L, static_cast<long>(*reinterpret_cast<unsigned long *>(prop)));
    XFree(prop);

    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, source, CurrentTime);

    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, target, DefaultRootWindow(d), 20, 20, &x, &y, &child);

    auto send = [&](Atom what, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = what;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    send(enter, version << 24, static_cast<long>(urilist), 0, 0);
    send(position, 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(copy));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool dropped = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!XPending(d)) {
            struct timespec ts{0, 10000000};
            nanosleep(&ts, nullptr);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == status && !dropped) {
            if (!(e.xclient.data.l[1] & 1)) {
                std::fprintf(stderr, "xdrop: the window refused the drop\n");
                return 1;
            }
            send(drop, 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (e.type == SelectionRequest) {
            XSelectionRequestEvent &r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == urilist && r.property != None) {
                XChangeProperty(d, r.requestor, r.property, urilist, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
                reply.xselection.property = r.property;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
            XCloseDisplay(d);
            return 0;
        }
    }
    std::fprintf(stderr, "xdrop: no answer from the window\n");
    return 1;
}
