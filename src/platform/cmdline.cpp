#include "platform/cmdline.h"

#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef BACKPLOT_VERSION
#define BACKPLOT_VERSION "3.1"
#endif

const char keyhint[] = "i t f s views  arrows pan  + - zoom  7 9 turn  Space coords  Esc quit";

namespace {

bool setkeys(CommandLine &cl, const char *value, std::string &why) { return parsekeys(value, cl.keys, why); }

bool setsize(CommandLine &cl, const char *value, std::string &why) {
    char *end;
    why = "--size wants WxH, each from 16 to 4096";
    errno = 0;
    long a = std::strtol(value, &end, 10);
    if (end == value || (*end | 0x20) != 'x') return false;  // x or X: 0x20 is the lower-case bit
    const char *t = end + 1;
    long b = std::strtol(t, &end, 10);
    if (end == t || *end || errno) return false;
    if (a < 16 || b < 16 || a > 4096 || b > 4096) return false;
    cl.width = static_cast<int>(a), cl.height = static_cast<int>(b);
    return true;
}

bool setwatch(CommandLine &cl, const char *, std::string &) { return cl.watch = true; }
bool setmachine(CommandLine &cl, const char *, std::string &) { return cl.machine = true; }
bool setlathe(CommandLine &cl, const char *, std::string &) { return cl.lathe = true; }
bool setlathemirror(CommandLine &cl, const char *, std::string &) { return cl.lathe = cl.lathemirror = true; }
bool setinspect(CommandLine &cl, const char *, std::string &) { return cl.inspect = true; }
bool setwholeunits(CommandLine &cl, const char *, std::string &) { return cl.wholeunits = true; }
bool setoffsets(CommandLine &cl, const char *value, std::string &why) {
    why = "--offsets wants the name of a file";
    if (!*value) return false;
    cl.offsets = value;
    return true;
}
// H,V: a pixel's column and row, each a whole number from 0 to 4095.
bool setwhich(CommandLine &cl, const char *value, std::string &why) {
    why = "--which wants a pixel as H,V (whole numbers from 0 to 4095)";
    auto coordinate = [](const char *&p, int &n) {
        if (*p < '0' || *p > '9') return false;
        long v = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if ((v = v * 10 + (*p - '0')) > 4095) return false;
        n = static_cast<int>(v);
        return true;
    };
    const char *p = value;
    if (!coordinate(p, cl.whichh) || *p++ != ',' || !coordinate(p, cl.whichv) || *p) return false;
    return cl.which = true;
}
bool setpointer(CommandLine &cl, const char *, std::string &) { return cl.pointer = true; }
bool setwaitforfile(CommandLine &cl, const char *, std::string &) { return cl.waitforfile = true; }

bool setthreads(CommandLine &cl, const char *value, std::string &why) {
    why = "--threads wants a whole number from 1 to 1024";
    return parsethreads(value, cl.threads);
}
bool setrapid(CommandLine &cl, const char *value, std::string &why) {
    why = std::string("--rapid wants a rate in units a minute, above 0 and at most 1000000000: '") + value + "'";
    return parserate(value, cl.rapid);
}
bool setreport(CommandLine &cl, const char *value, std::string &why) {
    why = "--report wants a file name, or - for standard output";
    if (!*value) return false;
    cl.report = true;
    cl.reportfile = value;
    return true;
}
bool setwarnings(CommandLine &cl, const char *, std::string &) { return cl.warnings = true; }

bool setsafez(CommandLine &cl, const char *value, std::string &why) {
    why = "--safe-z wants a number, the height below which rapid moves warn";
    if (!parsenumber(value, value + std::strlen(value), cl.safez)) return false;
    return cl.warnings = true;
}

bool setlimits(CommandLine &cl, const char *value, std::string &why) {
    why = "--limits wants X0,X1,Y0,Y1,Z0,Z1: six numbers, each low end not above its high end";
    float v[6];
    const char *p = value;
    for (int k = 0; k < 6; k++) {
        const char *comma = std::strchr(p, ',');
        const char *end = comma ? comma : p + std::strlen(p);
        if ((k < 5) != (comma != nullptr) || !parsenumber(p, end, v[k])) return false;
        p = end + 1;
    }
    for (int k = 0; k < 6; k += 2)
        if (v[k] > v[k + 1]) return false;
    std::memcpy(cl.travel, v, sizeof v);
    cl.limits = true;
    return cl.warnings = true;
}

bool sethelp(CommandLine &cl, const char *, std::string &) { return cl.help = true; }
bool setversion(CommandLine &cl, const char *, std::string &) { return cl.version = true; }

const char *programname(Tool t) { return t == forsnap ? "backplot-snap" : "backplot"; }
const char *operandnames(Tool t) { return t == forsnap ? "PART OUT.png" : "[FILE]"; }

std::string usageline(Tool t) {
    std::string u = std::string("usage: ") + programname(t);
    // backplot-snap's usage has always shown its options, taken from the table so that none is left
    // out; backplot's are many enough to list in --help.
    if (t == forsnap) {
        for (std::size_t i = 0; i < optioncount; i++) {
            const Option &o = options[i];
            if (!(o.tools & t) || o.set == sethelp || o.set == setversion) continue;
            u += std::string(" [--") + o.name + (o.arg ? std::string(" ") + o.arg : std::string()) + "]";
        }
    } else {
        u += " [OPTIONS]";
    }
    return u + " " + operandnames(t) + "\n";
}

std::string helptext(Tool t) {
    std::string h = usageline(t);
    if (t == forsnap)
        h += "Runs backplot on an in-memory screen with PART as the name typed, and writes the screen as\n"
             "OUT.png when the program waits for a key and the key script is used up.\n";
    else
        h += "Draws the tool path of the Fanuc part program FILE in a window; without FILE it asks for\n"
             "the name on the console.\n";
    h += "\nOptions:\n";
    for (std::size_t i = 0; i < optioncount; i++) {
        const Option &o = options[i];
        if (!(o.tools & t)) continue;
        std::string left = "  ";
        if (o.letter) left += std::string("-") + o.letter + ", ";
        left += std::string("--") + o.name;
        if (o.arg) left += std::string(" ") + o.arg;
        if (left.size() < 19) left.resize(19, ' ');
        else left += "  ";
        h += left + o.help + "\n";
    }
    h += "\n"
         "Keys after \"End\" (the file is then drawn again):\n"
         "  i t f s          isometric, top, front, side view (each resets pan and zoom)\n"
         "  arrows           pan by 20 units; K M P H by 10 units in the arrows' directions\n"
         "  x X y Y z Z      pan by 10 units along one axis\n"
         "  + -              zoom in and out by 1.3\n"
         "  7 9              turn the isometric view by 9 degrees\n"
         "  Esc              end backplot\n"
         "  any other key    draw the same view again\n"
         "While the path is drawn: Space shows the tool position, Esc ends, any other key stops the pass.\n"
         "In short: ";
    h += keyhint;
    h += "\n";
    if (t == forwindow)
        h += "\nMouse: the wheel zooms (+ -), a left drag pans (arrows), a right drag turns (7 9), a double\n"
             "click gives the start view (i). A file dropped on the window is drawn instead.\n"
             "With --pointer a left drag moves the picture with the pointer, the wheel zooms by 1.3 a notch\n"
             "about the point under the pointer, and Home fits the view in force to the window.\n";
    h += "\nKEYS for --keys: a character stands for itself; <Left> <Right> <Up> <Down> <PgUp> <PgDn> <Home>\n"
         "<End> <Ins> <Del> <F1>..<F10> <C-Left> <C-Right> <S-F5> <A-X> <Esc> <Space> <Enter> <Tab> <Bksp>,\n"
         "<#N> (the raw code N) and <lt> (for <) name the others; [N] before a key makes it wait for line N\n"
         "of the pass, as in [120]<Space>.\n";
    return h;
}

Parsed bad(Tool t, const std::string &why) {
    Parsed p;
    p.status = 2;
    p.text = std::string(programname(t)) + ": " + why + "\n" + usageline(t) + "Try '" + programname(t) +
             " --help' for more information.\n";
    return p;
}

}  // namespace

// New options go here; the help lists them in this order.
const Option options[] = {
    {"size", 0, "WxH", forsnap, "the screen's size, each from 16 to 4096 (default 640x480)", setsize},
    {"keys", 0, "KEYS", forboth, "press these keys first, one by one as the program waits (see below)", setkeys},
    {"threads", 0, "N", forboth, "draw and scan on N threads, 1 to 1024 (default: one a core; 1: one thread)", setthreads},
    {"machine", 0, nullptr, forboth, "draw the path the machine cuts: arcs, G91, canned cycles, comments", setmachine},
    {"lathe", 0, nullptr, forboth, "read the program as a Fanuc lathe does (X diameters, U W, turning cycles); implies --machine", setlathe},
    {"lathe-mirror", 0, nullptr, forboth, "draw the lathe profile's mirror image below the axis too; implies --lathe", setlathemirror},
    {"offsets", 0, "FILE", forboth, "the machine drawing's work offsets, tool lengths and radii (see the README)", setoffsets},
    {"whole-units", 0, nullptr, forboth, "values without a decimal point are whole units, not thousandths", setwholeunits},
    {"rapid", 0, "RATE", forboth, "rapid moves take RATE units a minute in the time estimate (default 5000)", setrapid},
    {"report", 0, "FILE", forsnap, "write the statistics as JSON to FILE (-: standard output)", setreport},
    {"warnings", 0, nullptr, forboth, "count the moves to check before running on standard error (see the README)", setwarnings},
    {"safe-z", 0, "Z", forboth, "warn of rapid moves below Z (default 0); implies --warnings", setsafez},
    {"limits", 0, "X0,X1,Y0,Y1,Z0,Z1", forboth, "warn of moves beyond these travel limits; implies --warnings", setlimits},
    {"watch", 0, nullptr, forwindow, "start again on the file when it is saved, keeping the view", setwatch},
    {"inspect", 0, nullptr, forboth, "after \"End\", step the drawing block by block and find the line behind a pixel", setinspect},
    {"which", 0, "H,V", forsnap, "print the last line that drew pixel H,V of the picture written, as line N: TEXT", setwhich},
    {"pointer", 0, nullptr, forwindow, "the mouse moves and zooms the picture at the pointer; Home fits the view", setpointer},
    {"wait-for-file", 0, nullptr, forwindow, "without FILE, open the window and wait for a file dropped on it", setwaitforfile},
    {"help", 'h', nullptr, forboth, "show this help and exit", sethelp},
    {"version", 0, nullptr, forboth, "show the version and exit", setversion},
};
const std::size_t optioncount = sizeof options / sizeof options[0];

Parsed parseargs(const std::vector<std::string> &args, CommandLine &cl) {
    const Tool t = cl.tool;
    bool optionsend = false;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (optionsend || a.size() < 2 || a[0] != '-') {
            cl.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsend = true;
            continue;
        }
        // --name, --name=value, -x; a value may also be the next argument.
        const Option *hit = nullptr;
        std::string shown;
        const char *inlinevalue = nullptr;
        if (a[1] == '-') {
            std::size_t eq = a.find('=');
            std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            shown = "--" + name;
            if (eq != std::string::npos) inlinevalue = a.c_str() + eq + 1;
            for (std::size_t k = 0; k < optioncount; k++)
                if ((options[k].tools & t) && name == options[k].name) hit = &options[k];
        } else {
            shown = a.substr(0, 2);
            if (a.size() > 2) inlinevalue = a.c_str() + 2;
            for (std::size_t k = 0; k < optioncount; k++)
                if ((options[k].tools & t) && options[k].letter == a[1]) hit = &options[k];
        }
        if (!hit) return bad(t, "unknown option " + shown);
        const char *value = nullptr;
        if (hit->arg) {
            if (inlinevalue) {
                value = inlinevalue;
            } else {
                if (i + 1 >= args.size()) return bad(t, shown + " needs a value");
                value = args[++i].c_str();
            }
        } else if (inlinevalue) {
            return bad(t, shown + " takes no value");
        }
        std::string why;
        if (!hit->set(cl, value, why)) return bad(t, why);
        // Asked for help or the version, the rest of the line does not matter.
        if (cl.help) return Parsed{false, 0, helptext(t)};
        if (cl.version) return Parsed{false, 0, std::string(programname(t)) + " " BACKPLOT_VERSION "\n"};
    }
    const std::size_t want = t == forsnap ? 2 : 1;
    if (cl.operands.size() > want) {
        // The first one too many is named: the others may be a name cut at its spaces.
        std::string why = "too many arguments: '" + cl.operands[want] + "'";
        if (const std::size_t more = cl.operands.size() - want - 1) why += " and " + std::to_string(more) + " more";
        return bad(t, why);
    }
    if (t == forsnap && cl.operands.size() < want) return bad(t, "PART and OUT.png are needed");
    if (t == forsnap && cl.operands[1].empty()) return bad(t, "OUT.png is an empty name");
    return Parsed{true, 0, {}};
}

int refuseargs(Tool t, const std::string &why) {
    std::fputs(bad(t, why).text.c_str(), stderr);
    return 2;
}

bool choosethreads(int option, const char *env, int &n, std::string &why) {
    if (option > 0) {
        n = option;
        return true;
    }
    n = 0;
    if (!env || !*env) return true;
    if (parsethreads(env, n)) return true;
    why = "BACKPLOT_THREADS wants a whole number from 1 to 1024";
    return false;
}

int parsecmdline(int argc, char **argv, CommandLine &cl) {
    std::vector<std::string> args(argv + (argc > 0), argv + (argc > 0 ? argc : 0));
    Parsed p = parseargs(args, cl);
    if (p.run) return -1;
    std::fputs(p.text.c_str(), p.status == 0 ? stdout : stderr);
    return p.status;
}

bool parsenumber(const char *text, const char *end, float &v) {
    // The characters of a decimal number only: strtod alone would also take blanks, hexadecimal,
    // "inf" and "nan".
    const char *p = text;
    if (p < end && (*p == '+' || *p == '-')) p++;
    std::size_t digits = 0, points = 0;
    for (; p < end && ((*p >= '0' && *p <= '9') || *p == '.'); p++) (*p == '.' ? points : digits)++;
    if (!digits || points > 1) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-')) p++;
        const char *e = p;
        while (p < end && *p >= '0' && *p <= '9') p++;
        if (p == e) return false;
    }
    if (p != end) return false;
    const std::string copy(text, end);
    const float f = static_cast<float>(std::strtod(copy.c_str(), nullptr));
    if (!std::isfinite(f)) return false;
    v = f + 0.0f;  // -0 is 0
    return true;
}

// Decimal digits alone, no sign, no blank.
bool parsethreads(const char *text, int &n) {
    if (!text || !*text) return false;
    int v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 1024) return false;
    }
    if (v < 1) return false;
    n = v;
    return true;
}

bool parserate(const char *text, double &rate) {
    if (!text || !*text) return false;
    int points = 0, digits = 0;
    for (const char *p = text; *p; p++) {
        if (*p == '.') points++;
        else if (*p >= '0' && *p <= '9') digits++;
        else return false;
    }
    if (points > 1 || digits == 0) return false;
    const double v = std::strtod(text, nullptr);
    if (!(v > 0) || v > 1e9) return false;
    rate = v;
    return true;
}
