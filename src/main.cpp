// backplot: asks for a part program on the console, then draws its tool path in a window.
//   backplot [--machine]
#include <cstdio>
#include <cstring>

#include "platform/window.h"
#include "torvi.h"

// The program takes its one input, the file name, from the console; --machine chooses the drawing.
int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--machine") == 0) {
            machinemode = true;
        } else {
            std::fprintf(stderr, "backplot: unknown argument %s\nusage: backplot [--machine]\n", argv[i]);
            return 2;
        }
    }
    WindowPlatform p;
    return runprogram(p, torvi);
}
