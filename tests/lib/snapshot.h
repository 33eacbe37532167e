// The shipped backplot-snap run on a part program, its picture read back by palette colour.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "fixture.h"
#include "platform/png.h"
#include "platform/screen.h"

struct Snapshot {
    int w = 0, h = 0;
    std::vector<std::uint32_t> rgb;
    std::string error;  // why there is no picture
    // The palette colour of pixel (x, y), -1 for one the palette has not.
    int colour(std::int64_t x, std::int64_t y) const {
        for (int i = 0; i < 16; i++)
            if (vgapalette[i] == rgb[static_cast<std::size_t>(y * w + x)]) return i;
        return -1;
    }
};

// backplot-snap with `args` (options and the part program) into a picture in a folder of its own; its
// output is thrown away. False, with the reason in s.error, when it failed or wrote nothing readable.
inline bool snapshot(const std::string &args, Snapshot &s) {
    TempDir d;
    const std::string out = d / "snap.png", log = d / "log";
    const int rc = std::system((std::string(BACKPLOT_BINARY_DIR) + "/backplot-snap " + args + " " + out + " >" + log + " 2>&1").c_str());
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        s.error = "backplot-snap " + args + " failed";
        return false;
    }
    return readpng(out, s.w, s.h, s.rgb, s.error);
}
