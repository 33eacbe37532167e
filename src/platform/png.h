// The framebuffer as a PNG file, and PNG files back as colours, for screenshots and their checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Screen;

// Writes the screen as a paletted PNG with the exact palette colours. On failure returns false with a
// one-line reason in `error`, the system's own where a write fails. What may be written is what a
// redirection of the shell could write: a file that exists and may be written, or a new name in a
// directory that may be written. A regular file, or a name where nothing stands yet, gets the picture
// whole or not at all: it is written to a new file of a random name beside it, created so that nothing
// planted there under that name is followed or reused, and renamed into place with the owner, group and
// mode of the file it replaces; that file is removed when SIGINT, SIGTERM or SIGHUP ends the program
// meanwhile, which then ends by that signal. A file that can't be replaced so (its directory may not be
// written, or the user can't give the new file the old one's owner and group, as in a directory with the
// sticky bit) is written in place, truncated first. Anything else that stands at `path` (a device, a
// FIFO, a terminal) is written to as it is, never replaced. A symbolic link leads to the file that is
// written; the link itself stays.
bool writepng(const Screen &s, const std::string &path, std::string &error);
// The same to an open descriptor, which stays open; `name` names it in the error.
bool writepng(const Screen &s, int fd, const std::string &name, std::string &error);
// Whether a picture could be written to `path`, asked before any work so that a bad name fails at once:
// it is no directory, and it is a file or device that may be written, or a name in a directory that
// may be written. False with a one-line reason in `error`.
bool checkpngpath(const std::string &path, std::string &error);

// Reads a PNG of any colour type (palette, grey, RGB, with or without alpha, which is dropped) into
// w * h colours 0xRRGGBB, row-major. On failure returns false with a one-line reason in `error`.
bool readpng(const std::string &path, int &w, int &h, std::vector<std::uint32_t> &rgb, std::string &error);
