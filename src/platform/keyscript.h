// The key scripts of --keys, read alike by the window and the in-memory screen.
#pragma once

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

// Appends the codes of a script to `keys`: characters stand for themselves, <Name> names a key (an
// extended key gives its two codes), [N] before a key makes it wait for line N. False with a reason
// on a bad script; `keys` may then hold part of it.
bool parsekeys(std::string_view text, std::vector<ScriptKey> &keys, std::string &error);
