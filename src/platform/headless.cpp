#include "platform/headless.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

int HeadlessPlatform::startgraph(const std::string &name) {
    if (failgraph != grOk) return failgraph;
    title = name;
    live = std::make_unique<Screen>(w, h);
    screen = live.get();
    linetests = 0;
    return grOk;
}

void HeadlessPlatform::endgraph() {
    lastframe = std::move(live);
    screen = nullptr;
}

std::string HeadlessPlatform::errormsg(int code) {
    return code == grNotDetected ? "no graphics display" : "graphics error " + std::to_string(code);
}

bool HeadlessPlatform::keywaiting() {
    ++linetests;
    return !keys.empty() && keys.front().after >= 0 && keys.front().after <= linetests;
}

long HeadlessPlatform::keyfreelines() {
    // The key test after line `after` of the pass finds the head key waiting; the tests before it don't.
    if (livekeys) return -1;
    if (keys.empty() || keys.front().after < 0) return LONG_MAX;
    const long free = keys.front().after - linetests - 1;
    return free > 0 ? free : 0;
}

int HeadlessPlatform::readkey() {
    if (keys.empty()) {
        if (onidle) onidle();
        quit(0);
    }
    int code = keys.front().code;
    keys.pop_front();
    if (!keys.empty() && keys.front().second) keys.front().after = 0;
    return code;
}

void HeadlessPlatform::write(std::string_view text) {
    output.append(text);
    if (echo) stdwrite(text);
}

void HeadlessPlatform::progress(std::uint64_t done, std::uint64_t total) {
    if (echo) stdprogress(done, total);
}

std::string HeadlessPlatform::readword() {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (inpos < input.size() && blank(input[inpos])) inpos++;
    std::size_t start = inpos;
    while (inpos < input.size() && !blank(input[inpos])) inpos++;
    return input.substr(start, inpos - start);
}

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

bool HeadlessPlatform::script(std::string_view text, std::string &error) {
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
