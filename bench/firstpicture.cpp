// Preloaded into backplot by scripts/bench: notes when the window first shows a picture. The first
// SDL_RenderPresent writes the wall clock, in nanoseconds, to the file FIRSTPICTURE_OUT names; the
// bench takes the time the program was started from the same clock.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" void SDL_RenderPresent(void *renderer) {
    using Present = void (*)(void *);
    static Present real = reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    static bool noted = false;
    if (real) real(renderer);
    if (noted) return;
    noted = true;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (const char *out = std::getenv("FIRSTPICTURE_OUT")) {
        if (std::FILE *f = std::fopen(out, "w")) {
            std::fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
            std::fclose(f);
        }
    }
}
