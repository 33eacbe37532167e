// What both fuzz targets share: a way to fail loudly, and one file for the whole run, rewritten for
// every input and opened by its name as the program opens a part.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

[[noreturn]] inline void fuzzfail(const char *target, const char *what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

struct Scratch {
    const char *target;
    int fd = -1;
    std::string name;
    explicit Scratch(const char *t) : target(t) {
        fd = memfd_create(target, 0);
        if (fd < 0) {
            std::string tmpl = std::string("/tmp/") + target + ".XXXXXX";
            fd = mkstemp(tmpl.data());
            if (fd < 0) fuzzfail(target, "no scratch file");
            unlink(tmpl.c_str());  // still reachable through /proc while the descriptor lives
        }
        name = "/proc/self/fd/" + std::to_string(fd);
    }
    void write(const void *data, std::size_t n) {
        if (ftruncate(fd, 0) != 0) fuzzfail(target, "ftruncate");
        const char *p = static_cast<const char *>(data);
        std::size_t done = 0;
        while (done < n) {
            ssize_t w = pwrite(fd, p + done, n - done, static_cast<off_t>(done));
            if (w <= 0) fuzzfail(target, "pwrite");
            done += static_cast<std::size_t>(w);
        }
    }
    void write(const std::string &text) { write(text.data(), text.size()); }
};
