// backplot: asks for a part program on the console, then draws its tool path in a window.
#include "platform/window.h"
#include "torvi.h"

// Arguments are ignored: the program takes its one input, the file name, from the console.
int main() {
    WindowPlatform p;
    return runprogram(p, torvi);
}
