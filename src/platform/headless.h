// The program on an in-memory screen: console text and keys scripted, the framebuffer kept for a look.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base.h"
#include "platform/keyscript.h"

class HeadlessPlatform : public Platform {
public:
    HeadlessPlatform(int width = 640, int height = 480) : w(width), h(height) {}

    // Console: what the program reads its word from, and everything it writes. With echo the text also
    // goes to standard output as it is written, and a long scan shows its progress on standard error.
    std::string input;
    std::string output;
    bool echo = false;

    // Keys. A key with after < 0 is pressed when the program waits for one; a key with after = N is found
    // waiting by the key test after line N of the pass in which it is at the head of the queue.
    using Key = ScriptKey;
    std::deque<Key> keys;
    void press(int code, long after = -1) { keys.push_back({code, after}); }
    void pressext(int code, long after = -1) {
        keys.push_back({0, after});
        keys.push_back({code, after, true});
    }
    // A file handed to the program as a drop or a save gives (code filekey or filesaved), in the
    // queue's order like a key.
    void handover(int code, const std::string &name, long after = -1) {
        keys.push_back({code, after});
        files.push_back(name);
    }
    std::deque<std::string> files;
    // Appends a key script: characters stand for themselves, <Name> names a key (an extended key gives
    // its two codes), [N] before a key makes it wait for line N. False with a reason on a bad script.
    bool script(std::string_view text, std::string &error);

    // Called when the program waits for a key and none is left; it may end the program (quit) or press
    // more keys. Without keys after it the program ends with status 0.
    std::function<void()> onidle;

    // Make the start of graphics fail with this code (grOk: succeed).
    int failgraph = grOk;

    // The screen as it was when graphics ended, once they have.
    std::unique_ptr<Screen> lastframe;
    std::string title;  // the name graphics were started with, or the program started again on
    long linetests = 0;  // key tests in the current pass
    // Keys as from a live keyboard: a pass may not count on a key being found only after its line.
    bool livekeys = false;

    int startgraph(const std::string &name) override;
    void endgraph() override;
    std::string errormsg(int code) override;
    bool keywaiting() override;
    int readkey() override;
    long keyfreelines() override;
    void untested(long n) override { linetests += n; }
    void write(std::string_view text) override;
    std::string readword() override;
    void newpage() override { linetests = 0; }
    void showfile(const std::string &name) override { title = name; }
    // The pixel a pickkey pressed here stands for, as a click there.
    int pickh = -1, pickv = -1;
    void pickpoint(int &h, int &v) override { h = pickh, v = pickv; }
    void progress(std::uint64_t done, std::uint64_t total) override;
    // Notices are kept here, and with echo also go to standard error.
    std::string notices;
    void notice(std::string_view text) override;

private:
    int w, h;
    std::unique_ptr<Screen> live;
    std::size_t inpos = 0;
};
