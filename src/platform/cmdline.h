// The command line of backplot and backplot-snap: GNU conventions, one table of options for both.
#pragma once

#include <string>
#include <vector>

#include "platform/keyscript.h"

// Which program reads the command line; an option names the programs that take it.
enum Tool : unsigned { forwindow = 1, forsnap = 2, forboth = 3 };

// Everything the command line can say.
struct CommandLine {
    Tool tool = forwindow;
    std::vector<ScriptKey> keys;  // --keys
    int width = 640, height = 480;  // --size (backplot-snap)
    bool watch = false;             // --watch
    bool machine = false;           // --machine: the machine drawing instead of the classic one
    bool lathe = false;             // --lathe: the machine drawing of a lathe program
    bool lathemirror = false;       // --lathe-mirror: and the profile's mirror image
    bool pointer = false;           // --pointer: the mouse navigates by the pointer
    bool waitforfile = false;       // --wait-for-file: without FILE, wait for one dropped on the window
    int threads = 0;                // --threads N, 1 to 1024; 0 when not given
    bool inspect = false;           // --inspect: step block by block, pick the line behind a pixel
    bool which = false;             // --which H,V (backplot-snap): the line behind pixel (whichh, whichv)
    int whichh = 0, whichv = 0;
    double rapid = 5000;            // --rapid RATE: the time estimate's rapid rate, units a minute
    bool report = false;            // --report FILE (backplot-snap): the statistics as JSON
    std::string reportfile;         // that FILE; "-": standard output
    bool warnings = false;          // --warnings, also set by --safe-z and --limits
    float safez = 0;                // --safe-z Z: rapid moves below it warn
    bool limits = false;            // --limits given: the travel limits below hold
    float travel[6] = {};           // --limits X0,X1,Y0,Y1,Z0,Z1
    std::string offsets;            // --offsets FILE: the control's offsets for the machine drawing
    bool wholeunits = false;        // --whole-units: values without a decimal point are whole units
    bool help = false, version = false;
    std::vector<std::string> operands;  // FILE; PART and OUT.png
};

// One option of the table. Long names are written without their dashes; `letter` is the short form
// (0: none); `arg` names the option's value in the help (null: it takes none). `set` takes the value
// (null when it takes none) and returns false with a reason for a bad one.
struct Option {
    const char *name;
    char letter;
    const char *arg;
    unsigned tools;
    const char *help;
    bool (*set)(CommandLine &cl, const char *value, std::string &why);
};
extern const Option options[];
extern const std::size_t optioncount;

// The keys after "End" in one line, for the window's title, the help and the README.
extern const char keyhint[];

// What the arguments ask for: run (cl filled), or end at once with `status`, `text` going to standard
// output (status 0: help, version) or standard error (status 2: bad arguments).
struct Parsed {
    bool run = false;
    int status = 0;
    std::string text;
};
Parsed parseargs(const std::vector<std::string> &args, CommandLine &cl);

// A command line found bad after parsing (a value the program judges): the line naming the fault and
// the usage on standard error, as parseargs gives them; returns 2, the status to end with.
int refuseargs(Tool t, const std::string &why);

// The thread count to run on (0: one a core), from the --threads value `option` (0: not given) and the
// text of BACKPLOT_THREADS `env` (null or empty: not set). The option overrides the variable, which is
// then not judged at all. False, with the one-line fault in `why`, for a bad variable.
bool choosethreads(int option, const char *env, int &n, std::string &why);
// A number as a user writes it on the command line: a sign, digits with at most one point, an exponent;
// finite as a float. The whole of [text, end) must be the number.
bool parsenumber(const char *text, const char *end, float &v);

// A thread count as a user writes it (--threads N, BACKPLOT_THREADS=N): a whole number from 1 to 1024.
bool parsethreads(const char *text, int &n);
// A rapid rate as written after --rapid: a number of units a minute, digits with at most one decimal
// point, above 0 and at most 10^9.
bool parserate(const char *text, double &rate);

// parseargs on main's arguments; prints what it says and returns the status to end with, or -1 to run.
int parsecmdline(int argc, char **argv, CommandLine &cl);
