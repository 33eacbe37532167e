// Bad input of every kind, through the whole program on the in-memory screen: what the console says, the
// exit status, a fact of the picture, and that the part program is never written.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/fixture.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "torvi.h"

namespace {

namespace fs = std::filesystem;

constexpr int width = 640, height = 480;  // wide enough for "End" at column 500
constexpr int band = 18;                  // rows 0 to 17 hold the title and "End"

void must(bool ok, const std::string &what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void writefile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// What a run could have changed in a file: with the bytes when they are few enough to keep.
struct Stamp {
    bool exists = false;
    struct stat st {};
    bool havebytes = false;
    std::string bytes;
};

Stamp stampof(const std::string &path) {
    Stamp s;
    if (lstat(path.c_str(), &s.st) != 0) return s;
    s.exists = true;
    if (S_ISREG(s.st.st_mode) && s.st.st_size <= (16 << 20) && (s.st.st_mode & 0444)) {
        std::ifstream in(path, std::ios::binary);
        s.bytes.assign(std::istreambuf_iterator<char>(in), {});
        s.havebytes = static_cast<bool>(in) || in.eof();
    }
    return s;
}

void expectunchanged(const Stamp &before, const std::string &path, const std::string &label) {
    Stamp after = stampof(path);
    ASSERT_EQ(before.exists, after.exists) << label;
    if (!before.exists) return;
    EXPECT_EQ(before.st.st_ino, after.st.st_ino) << label;
    EXPECT_EQ(before.st.st_mode, after.st.st_mode) << label;
    EXPECT_EQ(before.st.st_size, after.st.st_size) << label;
    EXPECT_EQ(before.st.st_blocks, after.st.st_blocks) << label << ": blocks were allocated, so bytes were written";
    EXPECT_EQ(before.st.st_mtim.tv_sec, after.st.st_mtim.tv_sec) << label;
    EXPECT_EQ(before.st.st_mtim.tv_nsec, after.st.st_mtim.tv_nsec) << label;
    if (before.havebytes) {
        EXPECT_TRUE(before.bytes == after.bytes) << label << ": the bytes changed";
    }
}

// The console after the prompt; "@" in an expected text stands for the name typed.
std::string aftertheprompt(const std::string &output) {
    const std::string prompt = "Input file name: ";
    std::size_t at = output.find(prompt);
    return at == std::string::npos ? "(no prompt in: " + output + ")" : output.substr(at + prompt.size());
}

std::string withname(std::string text, const std::string &name) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, name);
    return text;
}

const std::string scanned = "Automatic fitting view.....\nProcessing.....\n";
const std::string refused = "Automatic fitting view.....\nCan't open file @\n";

long statusfield(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// Lets the peak resident size start again from the present one; false where the kernel does not allow it.
bool resetpeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

struct Outcome {
    int status = -1;
    std::string output;
    std::unique_ptr<Screen> frame;  // null when graphics never started
    double seconds = 0;
};

Outcome runprogramon(HeadlessPlatform &p, const std::string &name) {
    p.input = name;
    auto t0 = std::chrono::steady_clock::now();
    Outcome r;
    ::Run run;
    r.status = runprogram(p, [&] { return torvi(run); });
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.output = p.output;
    r.frame = std::move(p.lastframe);
    return r;
}

Outcome runpart(const std::string &name) {
    HeadlessPlatform p(width, height);
    return runprogramon(p, name);
}

std::set<int> coloursin(const Screen &s, int top, int bottom) {
    std::set<int> seen;
    for (int y = top; y <= bottom; y++)
        for (int x = 0; x < s.width(); x++) seen.insert(s.pixel(x, y));
    return seen;
}

bool samepicture(const Screen &a, const Screen &b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::memcmp(a.pixels(), b.pixels(), static_cast<std::size_t>(a.width()) * a.height()) == 0;
}

// The title and "End" were drawn and nothing else: what a part without a drawn line gives.
void expectnothingdrawn(const Screen &s, const std::string &label) {
    EXPECT_EQ(coloursin(s, band, s.height() - 1), std::set<int>{0}) << label << ": something was drawn";
    EXPECT_TRUE(coloursin(s, 10, 17).count(14)) << label << ": no title";
    bool end = false;
    for (int y = 0; y < 8; y++)
        for (int x = 500; x < 524; x++) end |= s.pixel(x, y) == 10;
    EXPECT_TRUE(end) << label << ": no \"End\" in light green";
}

// A few lines that draw a square at the height 0, light green, the base of several cases.
const std::string square = "G01X0.Y0.Z0.\nG01X100.\nY100.\nX0.\nY0.\n";

std::string randombytes(std::size_t n, std::uint32_t seed, const std::string &alphabet = "") {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) {
        std::uint32_t v = gen();
        c = alphabet.empty() ? static_cast<char>(v & 255) : alphabet[v % alphabet.size()];
    }
    return s;
}

enum class Picture {
    none,       // graphics never started
    nothing,    // only the title and "End"
    sameas,     // the same picture as `reference` written to the same name
    ourcolours  // only black and the colours of the title and the moves
};

struct Fixture {
    std::string name;  // typed as it is
    bool ours = true;  // made by the test, so its bytes and time are checked
};

struct BadCase {
    const char *label;
    std::function<Fixture(const TempDir &)> make;
    int status;
    std::string console;  // after the prompt
    Picture picture;
    std::string reference = {};
    bool peak = false;  // the peak memory of the run is measured
};

Fixture contents(const TempDir &d, const std::string &bytes) {
    writefile(d / "part.nc", bytes);
    return {d / "part.nc"};
}

// The rest of a line past linemax is passed over: here the cut falls inside a value, and the words past
// the megabyte would move the drawing if they were read.
std::string megabyteline() {
    std::string s = "G01X0.Y0.Z0.\n";
    s += std::string(linemax - 5, 'A') + "X12345.";
    s += std::string(1 << 20, 'A') + "Y100.Z100.\n";
    s += "G01Y10.\n";
    return s;
}

// The same cut where a read block ends, so that the character after the cut comes with the line feed in
// the next block.
std::string cutatblockend() {
    const std::string first = "G01X0.Y0.Z0.\n";
    std::string s(TextFile::blocksize - linemax - first.size(), ';');
    for (std::size_t i = 63; i < s.size(); i += 64) s[i] = '\n';
    s.back() = '\n';
    s += first + std::string(linemax - 5, 'A') + "X1234";
    s += "5.Y100.Z100.\nG01Y10.\n";
    return s;
}

std::string longvalues() {
    return "G01X" + std::string(9996, '0') + "12.5Y7." + std::string(10000, '0') + "Z-" + std::string(10000, '0') +
           "3\nG01X0.Y0.Z0.\n";
}

// A name of 300 characters, reached through directories since one component holds at most 255.
std::string longname(const TempDir &d, bool create) {
    std::string dir = d / std::string(200, 'd');
    std::string name = dir + "/" + std::string(300 - dir.size() - 1, 'n');
    if (create) {
        fs::create_directory(dir);
        writefile(name, square);
    }
    return name;
}

const std::vector<BadCase> &badcases() {
    static const std::vector<BadCase> cases = {
        {"empty file", [](const TempDir &d) { return contents(d, ""); }, 0, scanned, Picture::nothing},
        {"NUL bytes", [](const TempDir &d) { return contents(d, std::string(4096, '\0')); }, 0, scanned,
         Picture::nothing},
        {"lines that begin with a NUL", [](const TempDir &d) {
             std::string s;
             for (int i = 0; i < 1000; i++) s += std::string(1, '\0') + "G01X5.Y5.Z5.\n";
             return contents(d, s);
         }, 0, scanned, Picture::nothing},
        {"random bytes", [](const TempDir &d) { return contents(d, randombytes(1 << 20, 1)); }, 0, scanned,
         Picture::ourcolours},
        {"random bytes without Ctrl-Z", [](const TempDir &d) {
             std::string s = randombytes(1 << 20, 2);
             for (char &c : s)
                 if (c == 26) c = 'G';
             return contents(d, s);
         }, 0, scanned, Picture::ourcolours},
        {"random words", [](const TempDir &d) {
             return contents(d, randombytes(1 << 20, 3, "GGXYZ0123456789..,,-+ \n\r\n(8"));
         }, 0, scanned, Picture::ourcolours},
        {"200 MiB without a line feed", [](const TempDir &d) {
             std::string name = d / "huge.nc";
             int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
             must(fd >= 0 && ftruncate(fd, 200 << 20) == 0, "cannot make " + name);
             ::close(fd);
             return Fixture{name};
         }, 0, scanned, Picture::nothing, "", true},
        {"a line of a megabyte", [](const TempDir &d) { return contents(d, megabyteline()); }, 0, scanned,
         Picture::sameas, "G01X0.Y0.Z0.\nX1.234\nG01Y10.\n"},
        {"a long line cut where a block ends", [](const TempDir &d) { return contents(d, cutatblockend()); }, 0,
         scanned, Picture::sameas, "G01X0.Y0.Z0.\nX1.234\nG01Y10.\n"},
        {"values of 10,000 digits", [](const TempDir &d) { return contents(d, longvalues()); }, 0, scanned,
         Picture::sameas, "G01X12.5Y7.Z-0.003\nG01X0.Y0.Z0.\n"},
        {"a value of 10,000 nines", [](const TempDir &d) {
             return contents(d, square + "G01X" + std::string(10000, '9') + ".\n");
         }, 0, scanned, Picture::sameas, square},
        {"a value of 40 digits", [](const TempDir &d) {
             return contents(d, square + "G01Y" + std::string(40, '1') + ".\n");
         }, 0, scanned, Picture::sameas, square},
        {"a value of minus 40 digits", [](const TempDir &d) {
             return contents(d, square + "G01Z-" + std::string(40, '9') + "\n");
         }, 0, scanned, Picture::sameas, square},
        {"a name of 300 characters", [](const TempDir &d) { return Fixture{longname(d, true)}; }, 0, scanned,
         Picture::sameas, square},
        {"a missing name of 300 characters", [](const TempDir &d) { return Fixture{longname(d, false)}; }, 1,
         refused, Picture::none},
        {"a missing file", [](const TempDir &d) { return Fixture{d / "missing.nc"}; }, 1, refused, Picture::none},
        {"no name at all", [](const TempDir &) { return Fixture{""}; }, 1, refused, Picture::none},
        {"a directory", [](const TempDir &d) {
             fs::create_directory(d / "dir.nc");
             return Fixture{d / "dir.nc"};
         }, 1, refused, Picture::none},
        {"a FIFO", [](const TempDir &d) {
             std::string name = d / "fifo.nc";
             must(mkfifo(name.c_str(), 0644) == 0, "mkfifo");
             return Fixture{name};
         }, 1, refused, Picture::none},
        {"/dev/null", [](const TempDir &) { return Fixture{"/dev/null", false}; }, 1, refused, Picture::none},
        {"a file that fails to read", [](const TempDir &) { return Fixture{"/proc/self/mem", false}; }, 1,
         "Automatic fitting view.....\nProcessing.....\nCan't read file @\n", Picture::none},
    };
    return cases;
}

// Should the program ever wait on a FIFO, a writer lets it go after a while, and the case fails. The
// writer tries only once the program has had ample time, so a FIFO opened and refused at once is no
// waiting; it opens without blocking, which succeeds only while someone holds the FIFO for reading.
class FifoWatch {
public:
    explicit FifoWatch(const std::string &name) {
        watcher = std::thread([this, name] {
            for (int i = 0; i < 300 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            struct stat st;
            if (done || stat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
            int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                waited = true;
                ::close(fd);
            }
        });
    }
    ~FifoWatch() { stop(); }
    // Whether the program had to be let go.
    bool stop() {
        done = true;
        if (watcher.joinable()) watcher.join();
        return waited;
    }

private:
    std::atomic<bool> done{false}, waited{false};
    std::thread watcher;
};

TEST(BadInput, EveryKindOfBadPartProgram) {
    for (const BadCase &c : badcases()) {
        SCOPED_TRACE(c.label);
        TempDir d;
        const Fixture fx = c.make(d);
        const Stamp before = fx.ours ? stampof(fx.name) : Stamp{};

        const bool peakknown = c.peak && resetpeak();
        const long rss0 = statusfield("VmRSS:");

        Outcome r;
        {
            FifoWatch watch(fx.name);
            r = runpart(fx.name);
            EXPECT_FALSE(watch.stop()) << "the program waited on the FIFO";
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(aftertheprompt(r.output), withname(c.console, fx.name));
        if (fx.ours) expectunchanged(before, fx.name, c.label);
        if (c.status != 0) {
            EXPECT_LT(r.seconds, 5.0) << "a refusal should be at once";
        }

        if (peakknown) {
            long grown = statusfield("VmHWM:") - rss0;
            EXPECT_LT(grown, 32 * 1024) << "kB more at the peak while reading a file of 200 MiB";
        }

        switch (c.picture) {
        case Picture::none: EXPECT_EQ(r.frame, nullptr) << "graphics started"; break;
        case Picture::nothing:
            ASSERT_NE(r.frame, nullptr);
            expectnothingdrawn(*r.frame, c.label);
            break;
        case Picture::ourcolours: {
            ASSERT_NE(r.frame, nullptr);
            std::set<int> seen = coloursin(*r.frame, 0, r.frame->height() - 1);
            for (int colour : seen) EXPECT_TRUE(colour == 0 || colour == 10 || colour == 11 || colour == 14) << colour;
            // The program is deterministic: the same bytes draw the same picture again.
            Outcome again = runpart(fx.name);
            ASSERT_NE(again.frame, nullptr);
            EXPECT_TRUE(samepicture(*r.frame, *again.frame)) << "a second run draws another picture";
            break;
        }
        case Picture::sameas: {
            ASSERT_NE(r.frame, nullptr);
            EXPECT_NE(coloursin(*r.frame, band, r.frame->height() - 1), std::set<int>{0}) << "nothing drawn";
            writefile(fx.name, c.reference);
            Outcome ref = runpart(fx.name);
            ASSERT_EQ(ref.status, 0);
            ASSERT_NE(ref.frame, nullptr);
            EXPECT_TRUE(samepicture(*r.frame, *ref.frame)) << "not the picture of: " << c.reference;
            break;
        }
        }
    }
}

// A file the user may not read is refused like a missing one. Root reads everything, so as root the
// program runs in a child that has given its rights up.
TEST(BadInput, UnreadableFileIsRefused) {
    TempDir d;
    const std::string name = d / "secret.nc";
    writefile(name, square);
    chmod(name.c_str(), 0);
    const Stamp before = stampof(name);

    int status = -1;
    std::string output;
    bool framed = true;
    if (geteuid() != 0) {
        Outcome r = runpart(name);
        status = r.status, output = r.output, framed = r.frame != nullptr;
    } else {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
            Outcome r = runpart(name);
            std::string msg = std::to_string(r.status) + (r.frame ? "F" : "-") + r.output;
            (void)!write(fds[1], msg.data(), msg.size());
            _exit(0);
        }
        close(fds[1]);
        std::string msg;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int ws = 0;
        waitpid(pid, &ws, 0);
        if (WIFEXITED(ws) && WEXITSTATUS(ws) == 77) GTEST_SKIP() << "root, and cannot become user 65534";
        ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "the child ended with " << ws;
        ASSERT_GE(msg.size(), 2u);
        status = msg[0] - '0';
        framed = msg[1] == 'F';
        output = msg.substr(2);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(aftertheprompt(output), withname(refused, name));
    EXPECT_FALSE(framed);
    expectunchanged(before, name, "unreadable");
}

// ---- the part program changed under the running program

// Keeps the picture of every pass at its command key, and lets a test change the file there or
// while a pass reads it.
class Watched : public HeadlessPlatform {
public:
    using HeadlessPlatform::HeadlessPlatform;
    std::vector<std::unique_ptr<Screen>> frames;
    std::function<void(std::size_t pass)> atend;   // once a pass has ended, before its command key
    std::function<void(long line)> atline;         // after each line of the first pass
    int readkey() override {
        if (screen) {
            frames.push_back(std::make_unique<Screen>(*screen));
            if (atend) atend(frames.size());
        }
        return HeadlessPlatform::readkey();
    }
    bool keywaiting() override {
        bool waiting = HeadlessPlatform::keywaiting();
        if (atline && frames.empty()) atline(linetests);
        return waiting;
    }
};

bool hascolour(const Screen &s, int colour) { return coloursin(s, band, s.height() - 1).count(colour) > 0; }

struct ChangeCase {
    const char *label;
    std::string first;  // the file at the start
    std::function<void(const std::string &name)> change;
    bool duringpass;  // changed after line 1 of the first pass instead of after the pass
    int status;
    std::string consoleend;  // the end of the console text
    std::function<void(const Watched &)> check;
};

std::string padded(std::size_t bytes) {
    std::string s = square;
    while (s.size() < bytes) s += "(PADDING LINE OF A LONG PART PROGRAM)\n";
    return s + "G02X50.Y50.\n";  // light cyan, past the first block
}

TEST(BadInput, PartChangedWhileTheProgramRuns) {
    const std::vector<ChangeCase> cases = {
        {"shrunk between passes", square + "G02X50.Y50.\n",
         [](const std::string &n) { must(truncate(n.c_str(), static_cast<off_t>(square.size())) == 0, "truncate"); }, false, 0, scanned,
         [](const Watched &p) {
             ASSERT_EQ(p.frames.size(), 2u);
             EXPECT_TRUE(hascolour(*p.frames[0], 11));
             EXPECT_FALSE(hascolour(*p.frames[1], 11)) << "the cut-off arc is still drawn";
             EXPECT_TRUE(hascolour(*p.frames[1], 10));
         }},
        {"grown between passes", square,
         [](const std::string &n) { std::ofstream(n, std::ios::app) << "G00X50.Y50.\n"; }, false, 0, scanned,
         [](const Watched &p) {
             ASSERT_EQ(p.frames.size(), 2u);
             EXPECT_FALSE(hascolour(*p.frames[0], 14));
             EXPECT_TRUE(hascolour(*p.frames[1], 14)) << "the added rapid move is not drawn";
         }},
        {"emptied between passes", square, [](const std::string &n) { must(truncate(n.c_str(), 0) == 0, "truncate"); }, false, 0, scanned,
         [](const Watched &p) {
             ASSERT_EQ(p.frames.size(), 2u);
             EXPECT_TRUE(hascolour(*p.frames[0], 10));
             expectnothingdrawn(*p.frames[1], "emptied");
         }},
        {"replaced by a directory between passes", square,
         [](const std::string &n) {
             must(rename(n.c_str(), (n + ".old").c_str()) == 0 && mkdir(n.c_str(), 0755) == 0, "to a directory");
         },
         false, 1, "Processing.....\nCan't open file @\n", [](const Watched &p) { EXPECT_EQ(p.frames.size(), 1u); }},
        {"replaced by a FIFO between passes", square,
         [](const std::string &n) {
             must(rename(n.c_str(), (n + ".old").c_str()) == 0 && mkfifo(n.c_str(), 0644) == 0, "to a FIFO");
         },
         false, 1, "Processing.....\nCan't open file @\n", [](const Watched &p) { EXPECT_EQ(p.frames.size(), 1u); }},
        {"replaced by a file that fails to read between passes", square,
         [](const std::string &n) {
             must(rename(n.c_str(), (n + ".old").c_str()) == 0 && symlink("/proc/self/mem", n.c_str()) == 0,
                  "to a link");
         },
         false, 1, "Processing.....\nCan't read file @\n", [](const Watched &p) { EXPECT_EQ(p.frames.size(), 1u); }},
        {"emptied while a pass reads it", padded(TextFile::blocksize + 4096),
         [](const std::string &n) { must(truncate(n.c_str(), 0) == 0, "truncate"); }, true, 0, scanned,
         [](const Watched &p) {
             ASSERT_EQ(p.frames.size(), 2u);
             EXPECT_TRUE(hascolour(*p.frames[0], 10));
             EXPECT_FALSE(hascolour(*p.frames[0], 11)) << "read on past the end of the emptied file";
         }},
        {"same file unchanged, for comparison", padded(TextFile::blocksize + 4096), [](const std::string &) {}, true,
         0, scanned, [](const Watched &p) {
             ASSERT_EQ(p.frames.size(), 2u);
             EXPECT_TRUE(hascolour(*p.frames[0], 11));
         }},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir d;
        const std::string name = d / "part.nc";
        writefile(name, c.first);
        const Stamp first = stampof(name);
        Stamp made;
        bool changed = false;
        auto change = [&] {
            if (changed) return;
            changed = true;
            c.change(name);
            made = stampof(name);
        };
        Watched p(width, height);
        p.press('i');  // a second pass, then the keys run out
        if (c.duringpass)
            p.atline = [&](long line) {
                if (line == 1) change();
            };
        else
            p.atend = [&](std::size_t pass) {
                if (pass == 1) change();
            };
        Outcome r;
        {
            FifoWatch watch(name);
            r = runprogramon(p, name);
            EXPECT_FALSE(watch.stop()) << "the program waited on the FIFO";
        }
        EXPECT_TRUE(changed);
        EXPECT_EQ(r.status, c.status);
        std::string end = withname(c.consoleend, name);
        EXPECT_TRUE(r.output.size() >= end.size() && r.output.compare(r.output.size() - end.size(), end.size(), end) == 0)
            << r.output;
        EXPECT_NE(r.frame, nullptr) << "graphics had started, so they end";
        c.check(p);
        expectunchanged(made, name, c.label);
        if (fs::exists(name + ".old")) expectunchanged(first, name + ".old", c.label);
    }
}

// A typed name is read up to the path limit and no further: a longer one can never be opened, and is
// refused under the name as read.
TEST(BadInput, TypedNameStopsAtThePathLimit) {
    const std::string typed(wordmax + 1000, 'n');
    ProgramRun r = runheadless(typed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, dialogue("") + "Can't open file " + typed.substr(0, wordmax) + "\n");
}

// ---- faults of the system under a read: a signal storm, no memory

// Runs body in a child process and gives its exit status, or -1 when it has not ended within the bound
// (it is killed then): a fault that made the program spin must fail the test, not hang it.
int inchild(const std::function<int()> &body, int seconds = 20) {
    const pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) _exit(body());
    for (int waited = 0; waited < seconds * 100; waited++) {
        int ws = 0;
        if (waitpid(pid, &ws, WNOHANG) == pid) return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Every read interrupted, as by a fast timer whose handler does not restart calls: the reads are tried
// again a bounded number of times, then it is a read error like any other.
TEST(SystemFaults, EndlessInterruptsEndAsAReadError) {
    const int status = inchild([] {
        int fds[2];
        if (pipe(fds) != 0) return 2;
        // No data ever comes, so every read waits until the next signal cuts it short.
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGALRM, &sa, nullptr);
        const itimerval every{{0, 500}, {0, 500}};
        setitimer(ITIMER_REAL, &every, nullptr);
        TextFile t;
        t.adopt(fds[0]);
        const bool ended = t.chunk().empty() && t.error();
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        return ended ? 0 : 1;
    });
    EXPECT_NE(status, -1) << "the read was retried for good";
    EXPECT_EQ(status, 0) << "the reads ended otherwise than as a read error";
}

// No memory left for the read buffer of a part that is there: the program says so and ends with status
// 1, instead of calling the part missing.
TEST(SystemFaults, NoMemoryForTheReadBufferIsSaidAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator reserves address space of its own";
#else
    TempDir d;
    const std::string name = d.file("part.nc", "G01X1.Y1.Z1.\nX2.\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int status = inchild([&] {
        close(fds[0]);
        HeadlessPlatform p(width, height);
        p.input = name;
        std::string console;
        console.reserve(4096);
        // This child is a copy of a thread that may have read files in earlier tests, and a thread keeps
        // the blocks it gave back: they would serve the program's read without a new one. These hold them.
        TextFile held[2];
        for (TextFile &t : held) t.open(name);
        // The address space as it is plus a little, too little for a read block: small allocations grow
        // the heap only as far as they need, and the block is taken from the system, not from the heap.
        mallopt(M_TOP_PAD, 0);
        mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        malloc_trim(0);
        long kb = 0;
        std::ifstream statusfile("/proc/self/status");
        for (std::string line; std::getline(statusfile, line);)
            if (line.rfind("VmSize:", 0) == 0) kb = std::atol(line.c_str() + 7);
        statusfile.close();
        if (kb <= 0) return 3;
        static_assert(TextFile::blocksize > 128 * 1024, "the limit leaves room for less than a block");
        const rlimit limit{static_cast<rlim_t>(kb + 64) * 1024, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 4;
        ::Run run;
        const int status = runprogram(p, [&] { return torvi(run); });
        console = std::to_string(status) + p.output;
        (void)!write(fds[1], console.data(), console.size());
        return 0;
    });
    close(fds[1]);
    std::string msg;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    ASSERT_EQ(status, 0) << "the child ended otherwise: " << msg;
    EXPECT_EQ(msg, "1" + dialogue(name) + "Not enough memory\n");
#endif
}

}  // namespace
