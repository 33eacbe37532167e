// backplot: asks for a part program on the console, then draws its tool path in a window.
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/window.h"
#include "torvi.h"

// Arguments are ignored: the program takes its one input, the file name, from the console.
int main() {
    stdstart();
    int status;
    {
        WindowPlatform p;
        status = runprogram(p, torvi);
    }
    std::string why;
    if (!stdfinish(why)) {
        std::fprintf(stderr, "backplot: %s\n", why.c_str());
        if (status == 0) status = 1;
    }
    return status;
}
