// The parallel engine, knowing no drawing: threads kept in a pool, work on chunks of a file in flight on
// several threads and handed back in file order, layers for the pictures of chunks, and the cutting of a
// file just after line feeds. What a worker throws ends the work and is thrown again on the caller's
// thread, so that every failure takes the program's one way out.
#include "parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Threads kept from one step on several threads to the next. A new thread waited for its stack
// mapping behind the page faults of the threads already at work (the last of 15 began 6 ms after the
// first), and its first read blocks faulted in page by page again. The pool is never destroyed: its
// threads wait for work until the program ends, so that nothing they use goes before them. A process
// forked from this one has none of its threads: nothing may fork and then work on several threads.
class Crew;
class Pool {
public:
    static Pool &get() {
        static Pool *pool = new Pool;
        return *pool;
    }
    // Queues up to n runs of c on the pool's threads, starting threads until each run has one that
    // no other run waits for, so that runs that wait on each other all go at once; fewer when the
    // system gives no more. Returns how many were queued.
    int queue(Crew *c, int n) {
        std::lock_guard<std::mutex> lock(m);
        auto free = [&] { return started - running - static_cast<int>(runs.size()); };
        while (free() < n) {
            try {
                std::thread(&Pool::serve, this).detach();
            } catch (...) {
                break;
            }
            started++;
        }
        n = std::max(0, std::min(n, free()));
        for (int k = 0; k < n; k++) runs.push_back(c);
        cv.notify_all();
        return n;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::deque<Crew *> runs;
    int started = 0, running = 0;
    void serve();
};

// n runs of work() at once on threads of the pool, not this one; they are all over when it goes.
class Crew {
public:
    Crew(int n, std::function<void()> w) : work(std::move(w)) {
        std::lock_guard<std::mutex> lock(m);
        left = size = n > 0 ? Pool::get().queue(this, n) : 0;
    }
    ~Crew() { wait(); }
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;
    int runs() const { return size; }
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return left == 0; });
    }
    // Waits for every run, then throws on this thread what the first run that failed threw (out of
    // memory, say), so that it ends the program the way it would on one thread.
    void join() {
        wait();
        if (failure) std::rethrow_exception(failure);
    }

private:
    friend class Pool;
    std::function<void()> work;
    std::mutex m;
    std::condition_variable cv;
    int left = 0, size = 0;
    std::exception_ptr failure;  // what the first failing run threw
    // A run on a pool thread: what it throws is kept for the waiter, as nothing else may catch it there.
    void runwork() {
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> lock(m);
            if (!failure) failure = std::current_exception();
        }
    }
    void ran() {
        // Told under the lock: once it is let go, the waiter may end the crew.
        std::lock_guard<std::mutex> lock(m);
        if (--left == 0) cv.notify_all();
    }
};

void Pool::serve() {
    for (;;) {
        Crew *c;
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return !runs.empty(); });
            c = runs.front();
            runs.pop_front();
            running++;
        }
        c->runwork();
        {
            std::lock_guard<std::mutex> lock(m);
            running--;
        }
        // After the pool's count: a crew that sees its last run over may queue the next at once.
        c->ran();
    }
}

// Runs work() on n threads, this one among them; fewer when the system gives no more.
template <class F>
void onthreads(int n, F &&work) {
    Crew crew(n - 1, [&] { work(); });
    work();
    crew.join();
}

}  // namespace

void runonthreads(int n, const std::function<void()> &work) { onthreads(n, work); }

bool cutfile(TextFile &raw, std::uint64_t size, std::uint64_t chunk, std::vector<std::uint64_t> &starts) {
    starts.assign(1, 0);
    std::vector<char> buf(backwindow);
    std::uint64_t from = 0;
    for (;;) {
        std::uint64_t p = from + chunk - 1;
        if (p >= size) return true;
        std::uint64_t cut = 0;
        while (!cut) {
            const std::uint64_t left = size - p;
            const std::size_t got = raw.readat(p, buf.data(), left < backwindow ? static_cast<std::size_t>(left) : backwindow);
            if (raw.error()) return false;
            if (got == 0) return true;  // no line feed after p: the last chunk runs to the end
            if (const void *nl = std::memchr(buf.data(), '\n', got))
                cut = p + static_cast<std::uint64_t>(static_cast<const char *>(nl) - buf.data()) + 1;
            else
                p += got;
        }
        if (cut >= size) return true;
        starts.push_back(cut);
        from = cut;
    }
}

int inorderthreads(std::size_t count, int n) {
    return std::max(1, std::min<int>(n, static_cast<int>(std::min<std::size_t>(count, 1024))));
}

void inorder(std::size_t count, int n, const std::function<void(std::size_t, int)> &work,
             const std::function<bool(std::size_t, int)> &merged) {
    n = inorderthreads(count, n);
    // Slots in flight: one a thread working and one more, so that a thread need not wait for each merge.
    std::vector<int> spare;
    for (int k = n; k >= 0; k--) spare.push_back(k);
    std::vector<char> done(count, 0);
    std::mutex m;
    std::condition_variable cv;
    std::size_t next = 0;
    bool stop = false;
    std::vector<int> of(count, -1);  // the slot chunk k is done in
    std::exception_ptr failure;      // what the first failing work threw: the merge stops there

    auto worker = [&] {
        for (;;) {
            std::size_t k;
            {
                // A slot first, then the chunk: the chunks in flight are then always the next ones to
                // merge, and the merge never waits on a thread that waits for a slot.
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return stop || next >= count || !spare.empty(); });
                if (stop || next >= count) return;
                k = next++;
                of[k] = spare.back();
                spare.pop_back();
            }
            try {
                work(k, of[k]);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            {
                std::lock_guard<std::mutex> lock(m);
                done[k] = 1;
            }
            cv.notify_all();
        }
    };
    Crew crew(n, worker);
    // The threads end also when merged() ends the program (quit unwinds).
    bool finished = false;
    auto finish = [&] {
        if (finished) return;
        finished = true;
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        cv.notify_all();
        crew.wait();
    };
    struct Finally {
        decltype(finish) &f;
        ~Finally() { f(); }
    } guard{finish};
    for (std::size_t k = 0; k < count; k++) {
        if (crew.runs() == 0) {
            // No thread could be started: this one works.
            of[k] = spare.back();
            work(k, of[k]);
        } else {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return done[k] != 0 || failure; });
            if (failure) break;
        }
        if (!merged(k, of[k])) break;
        {
            std::lock_guard<std::mutex> lock(m);
            spare.push_back(of[k]);
        }
        cv.notify_all();
    }
    finish();
    if (failure) std::rethrow_exception(failure);
}

void layered(std::size_t count, int n, const std::function<void(std::size_t, Screen *)> &draw,
             const std::function<bool(std::size_t, Screen *)> &merged) {
    struct Layers {
        std::vector<Screen *> of;
        ~Layers() {
            for (Screen *L : of) droplayer(L);
        }
    } layers;
    // A layer a slot; they go when the pass ends, also when merged() ends the program.
    const int slots = inorderthreads(count, n) + 1;
    for (int k = 0; k < slots; k++) layers.of.push_back(newlayer());
    inorder(
        count, n, [&](std::size_t k, int slot) { draw(k, layers.of[static_cast<std::size_t>(slot)]); },
        [&](std::size_t k, int slot) { return merged(k, layers.of[static_cast<std::size_t>(slot)]); });
}

