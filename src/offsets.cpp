// The offsets file's reader: a line an offset, a tool length or a cutter radius, with clear errors.
#include "offsets.h"

#include <cmath>
#include <cstdlib>

#include "reader.h"

namespace {

// The number at the start of s, as strtod reads it; false when there is none or it runs on into letters.
bool plainnumber(std::string_view s, std::size_t &i, double &v) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    std::size_t j = i;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) j++;
    bool digits = false;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) digits = digits || s[j] != '.', j++;
    if (!digits || (j < s.size() && s[j] != ' ' && s[j] != '\t')) return false;
    const std::string text(s.substr(i, j - i));
    char *end = nullptr;
    v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    i = j;
    return true;
}

}  // namespace

bool readoffsets(std::string_view text, ControlSetup &setup, std::string &error) {
    std::size_t at = 0;
    for (int lineno = 1; at <= text.size(); lineno++) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i == line.size()) {
            if (nl == text.size()) break;
            continue;
        }
        auto bad = [&](const char *what) {
            char t[160];
            std::snprintf(t, sizeof t, "line %d: %s", lineno, what);
            error = t;
            return false;
        };
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
        double *target = nullptr;  // three coordinates
        if (word == "EXT") target = setup.work[0];
        else if (word.size() == 3 && word[0] == 'G' && word[1] == '5' && word[2] >= '4' && word[2] <= '9') target = setup.work[1 + word[2] - '4'];
        else if (word == "G28") target = setup.reference[0];
        else if (word == "G30") target = setup.reference[1];
        else if (word == "G54.1") {
            while (i < line.size() && line[i] == ' ') i++;
            if (i >= line.size() || (line[i] != 'P' && line[i] != 'p')) return bad("G54.1 wants P1 to P48");
            i++;
            double p;
            if (!plainnumber(line, i, p) || p != std::floor(p) || p < 1 || p > 48) return bad("G54.1 wants P1 to P48");
            target = setup.work[6 + static_cast<int>(p)];
        }
        if (target) {
            double v[3] = {target[0], target[1], target[2]};
            bool any = false;
            for (;;) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
                if (i == line.size()) break;
                const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
                if (c < 'X' || c > 'Z') return bad("an offset wants X, Y and Z values");
                i++;
                if (!plainnumber(line, i, v[c - 'X'])) return bad("a value is not a number");
                any = true;
            }
            if (!any) return bad("an offset wants X, Y and Z values");
            target[0] = v[0], target[1] = v[1], target[2] = v[2];
            if (word != "G28" && word != "G30") setup.known = true;
            continue;
        }
        if (word.size() >= 2 && (word[0] == 'H' || word[0] == 'D')) {
            std::size_t k = 1;
            double n;
            if (!plainnumber(word, k, n) || k != word.size() || n != std::floor(n) || n < 0 || n >= ControlSetup::tools)
                return bad("an offset number runs from 0 to 99");
            double geometry = 0, wear = 0;
            if (!plainnumber(line, i, geometry)) return bad("a value is not a number");
            // A lathe's tool nose has its imaginary tip direction after the radius (and wear): T0 to T9.
            auto attip = [&] {
                std::size_t j = i;
                while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) j++;
                return j < line.size() && (line[j] == 'T' || line[j] == 't');
            };
            if (i < line.size() && !attip() && !plainnumber(line, i, wear)) return bad("a value is not a number");
            int tip = -1;
            if (i < line.size() && attip()) {
                if (word[0] != 'D') return bad("a tip direction (T) belongs to a tool nose radius (D)");
                while (line[i] == ' ' || line[i] == '\t') i++;
                i++;
                std::size_t j = i;
                while (j < line.size() && line[j] != ' ' && line[j] != '\t') j++;
                if (j != i + 1 || line[i] < '0' || line[i] > '9') return bad("a tip direction runs from T0 to T9");
                tip = line[i] - '0';
                i = j;
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
            if (i != line.size()) return bad(tip >= 0 ? "a tool nose radius ends with its tip direction" : "a tool offset is a number and a wear");
            const int h = static_cast<int>(n);
            double *into = word[0] == 'H' ? setup.length[h] : setup.radius[h];
            into[0] = geometry, into[1] = wear;
            if (word[0] == 'D') setup.radiusset[h] = true, setup.tip[h] = static_cast<unsigned char>(tip < 0 ? 0 : tip);
            continue;
        }
        return bad("not an offset: G54 to G59, G54.1 P, EXT, G28, G30, H or D");
    }
    return true;
}

bool loadoffsets(const std::string &name, ControlSetup &setup, std::string &error) {
    LineReader r;
    if (!r.open(name)) {
        error = "Can't open the offsets file " + name;
        return false;
    }
    // A file of offsets is a few lines: it is read whole, each line as the text reader hands it out.
    std::string text;
    while (rdline(r)) {
        if (text.size() > (1u << 20)) {
            error = "the offsets file " + name + " is over 1 MB: not a file of offsets";
            return false;
        }
        text.append(r.line);
        text += '\n';
    }
    if (r.ff.error()) {
        error = "Can't read the offsets file " + name;
        return false;
    }
    if (!readoffsets(text, setup, error)) {
        error = "the offsets file " + name + ", " + error;
        return false;
    }
    return true;
}
