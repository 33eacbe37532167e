// The line reader's way across the ends of blocks and past linemax.
#include "reader.h"

bool LineReader::open(const std::string &name) {
    line = rest = {};
    return ff.open(name);
}

void LineReader::close() {
    ff.close();
    line = rest = {};
}

bool rdlinespan(LineReader &r) {
    // Gather the line, keeping at most linemax characters, from what the block still holds and the
    // blocks after it.
    r.b.clear();
    for (;;) {
        const std::size_t len = linefeedin(r.rest.data(), r.rest.size());
        const bool ends = len < r.rest.size();
        const std::size_t keep = linemax - r.b.size();
        r.b.insert(r.b.end(), r.rest.data(), r.rest.data() + (len < keep ? len : keep));
        if (ends) {
            r.rest.remove_prefix(len + 1);
            // Its line feed and padding after it, as in a block.
            const std::size_t size = r.b.size();
            r.b.push_back('\n');
            r.b.resize(size + linepad, '\0');
            r.line = std::string_view(r.b.data(), size);
            return true;
        }
        r.rest = r.ff.chunk();
        if (r.rest.empty()) {
            // The end of the text, or an error: an unfinished last line is dropped.
            r.line = {};
            return false;
        }
    }
}
