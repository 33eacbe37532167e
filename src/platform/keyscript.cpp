#include "platform/keyscript.h"

namespace {

struct Named {
    const char *name;
    int first, second;  // second < 0: an ordinary key of one code
};

const Named named[] = {
    {"Left", 0, 75},    {"Right", 0, 77},  {"Up", 0, 72},       {"Down", 0, 80},      {"PgUp", 0, 73},
    {"PgDn", 0, 81},    {"Home", 0, 71},   {"End", 0, 79},      {"Ins", 0, 82},       {"Del", 0, 83},
    {"F1", 0, 59},      {"F2", 0, 60},     {"F3", 0, 61},       {"F4", 0, 62},        {"F5", 0, 63},
    {"F6", 0, 64},      {"F7", 0, 65},     {"F8", 0, 66},       {"F9", 0, 67},        {"F10", 0, 68},
    {"C-Left", 0, 115}, {"C-Right", 0, 116}, {"S-F5", 0, 88},   {"A-X", 0, 45},       {"Esc", 27, -1},
    {"Space", 32, -1},  {"Enter", 13, -1}, {"Tab", 9, -1},      {"Bksp", 8, -1},      {"lt", '<', -1},
};

}  // namespace

bool parsekeys(std::string_view text, std::vector<ScriptKey> &keys, std::string &error) {
    auto press = [&](int code, long after) { keys.push_back({code, after}); };
    auto pressext = [&](int code, long after) {
        keys.push_back({0, after});
        keys.push_back({code, after, true});
    };
    std::size_t i = 0;
    while (i < text.size()) {
        long after = -1;
        if (text[i] == '[') {
            std::size_t close = text.find(']', i);
            if (close == std::string_view::npos || close == i + 1 || close - i > 12) {
                error = "bad line number at " + std::to_string(i + 1) + " of the key script";
                return false;
            }
            after = 0;
            for (std::size_t k = i + 1; k < close; k++) {
                if (text[k] < '0' || text[k] > '9') {
                    error = "bad line number at " + std::to_string(i + 1) + " of the key script";
                    return false;
                }
                after = after * 10 + (text[k] - '0');
            }
            i = close + 1;
            if (i == text.size()) {
                error = "a line number with no key after it in the key script";
                return false;
            }
        }
        if (text[i] == '<') {
            std::size_t close = text.find('>', i);
            std::string_view name = close == std::string_view::npos ? "" : text.substr(i + 1, close - i - 1);
            const Named *hit = nullptr;
            for (const Named &n : named)
                if (name == n.name) hit = &n;
            int code = -1;
            // <#N> gives the raw code N, for keys without a name.
            if (!hit && name.size() > 1 && name.size() <= 4 && name[0] == '#') {
                code = 0;
                for (char c : name.substr(1)) code = c >= '0' && c <= '9' ? code * 10 + (c - '0') : 1000;
                if (code > 255) code = -1;
            }
            if (!hit && code < 0) {
                error = "unknown key name at " + std::to_string(i + 1) + " of the key script (write < as <lt>)";
                return false;
            }
            if (hit && hit->second >= 0) {
                pressext(hit->second, after);
            } else if (hit) {
                press(hit->first, after);
            } else {
                press(code, after);
            }
            i = close + 1;
        } else {
            press(static_cast<unsigned char>(text[i]), after);
            i++;
        }
    }
    return true;
}
