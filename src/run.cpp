// The run's thread count, and the one way to fail.
#include "run.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "platform/platform.h"

int Run::threadsfor(std::uint64_t size) const {
    if (threads == 1 || size < parallelfrom) return 1;
    if (threads > 1) return threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? static_cast<int>(std::min(cores, 1024u)) : 1;
}

void fail(const char *fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(line.data(), line.size() + 1, fmt, again);
    va_end(again);
    va_end(ap);
    cprintf("%s", line.c_str());
    closegraph();
    quit(1);
}
