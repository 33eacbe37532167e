// backplot: asks for a part program on the console, then draws its tool path in a window.
#include <cstdio>
#include <cstring>
#include <string>

#include "parallel.h"
#include "platform/window.h"
#include "torvi.h"

// The program takes its one input, the file name, from the console; of the arguments only --threads N
// counts, and the others are passed over as they always were.
int main(int argc, char **argv) {
    std::string error;
    if (!threadsfromenv(error)) {
        std::fprintf(stderr, "backplot: %s\n", error.c_str());
        return 2;
    }
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--threads") != 0) continue;
        if (i + 1 >= argc || !parsethreads(argv[++i], threads)) {
            std::fprintf(stderr, "backplot: --threads wants a whole number from 1 to 1024\n");
            return 2;
        }
    }
    WindowPlatform p;
    return runprogram(p, torvi);
}
