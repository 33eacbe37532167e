// The key scripts of --keys, read alike by the window and the in-memory screen.
#pragma once

#include <climits>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// One key code of a script. A key with after < 0 is taken when the program waits for a key; one with
// after = N is found waiting by the key test after line N of the pass in which it is at the head.
struct ScriptKey {
    int code;
    long after;
    bool second = false;  // the second code of an extended key: waiting once the first is taken
};

// Whether the head of a script is found waiting by the key test after line `tests` of a pass.
inline bool keydue(const std::deque<ScriptKey> &keys, long tests) {
    return !keys.empty() && keys.front().after >= 0 && keys.front().after <= tests;
}
// How many more lines a pass may draw, `tests` key tests into it, before a test that could find the
// head of the script waiting: none can while the head waits for the program to wait for a key.
inline long keyfree(const std::deque<ScriptKey> &keys, long tests) {
    if (keys.empty() || keys.front().after < 0) return LONG_MAX;
    const long free = keys.front().after - tests - 1;
    return free > 0 ? free : 0;
}
// Takes the head of a non-empty script; the second code of an extended key is then waiting at once.
inline int takekey(std::deque<ScriptKey> &keys) {
    const int code = keys.front().code;
    keys.pop_front();
    if (!keys.empty() && keys.front().second) keys.front().after = 0;
    return code;
}

// Appends the codes of a script to `keys`: characters stand for themselves, <Name> names a key (an
// extended key gives its two codes), [N] before a key makes it wait for line N. False with a reason
// on a bad script; `keys` may then hold part of it.
bool parsekeys(std::string_view text, std::vector<ScriptKey> &keys, std::string &error);
