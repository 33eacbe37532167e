#include "platform/headless.h"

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
    return keydue(keys, ++linetests);
}

long HeadlessPlatform::keyfreelines() {
    // The key test after line `after` of the pass finds the head key waiting; the tests before it don't.
    return livekeys ? -1 : keyfree(keys, linetests);
}

int HeadlessPlatform::readkey() {
    if (keys.empty()) {
        // The idle hook may end the program, or press more keys for it to go on with.
        if (onidle) onidle();
        if (keys.empty()) quit(0);
    }
    const int code = takekey(keys);
    if (code >= filekey && !files.empty()) {
        nextname = files.front();
        namekey = code;
        files.pop_front();
    }
    return code;
}

void HeadlessPlatform::write(std::string_view text) {
    output.append(text);
    if (echo) stdwrite(text);
}

void HeadlessPlatform::progress(std::uint64_t done, std::uint64_t total) {
    if (echo) stdprogress(done, total);
}

void HeadlessPlatform::notice(std::string_view text) {
    notices.append(text);
    if (echo) Platform::notice(text);
}

std::string HeadlessPlatform::readword() {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (inpos < input.size() && blank(input[inpos])) inpos++;
    std::size_t start = inpos;
    while (inpos < input.size() && !blank(input[inpos]) && inpos - start < wordmax) inpos++;
    return input.substr(start, inpos - start);
}

bool HeadlessPlatform::script(std::string_view text, std::string &error) {
    std::vector<ScriptKey> parsed;
    if (!parsekeys(text, parsed, error)) return false;
    keys.insert(keys.end(), parsed.begin(), parsed.end());
    return true;
}
