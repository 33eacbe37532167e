// The framebuffer as a PNG file, and PNG files back as colours, for screenshots and their checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Screen;

// Writes the screen as a paletted PNG with the exact palette colours. The file appears whole or not at
// all: it is written next to `path` and renamed into place. On failure returns false with a one-line
// reason in `error`.
bool writepng(const Screen &s, const std::string &path, std::string &error);

// Reads a PNG of any colour type (palette, grey, RGB, with or without alpha, which is dropped) into
// w * h colours 0xRRGGBB, row-major. On failure returns false with a one-line reason in `error`.
bool readpng(const std::string &path, int &w, int &h, std::vector<std::uint32_t> &rgb, std::string &error);
