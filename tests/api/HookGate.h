// Holds the library's threads that call a test hook (a capture run as it ends, a collection
// before it takes its records) until the test opens the gate, so that what they do next comes
// after whatever the test does meanwhile, on any machine.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace simtest {

template <std::atomic<void (*)()>& Hook>
class HookGate {
public:
    // Holds the first `holdAtMost` callers; later ones pass.
    explicit HookGate(int holdAtMost = INT_MAX) : limit(holdAtMost)
    {
        gate = this;
        Hook = &Hold;
    }
    ~HookGate()
    {
        Open();
        Hook = nullptr;
        gate = nullptr;
    }
    HookGate(const HookGate&) = delete;
    HookGate& operator=(const HookGate&) = delete;

    // Waits until a caller is held; false after 5 s.
    bool AwaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return held > 0; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }

private:
    static void Hold()
    {
        HookGate* g = gate;
        if (g == nullptr) {
            return;
        }
        std::unique_lock<std::mutex> lock(g->mutex);
        if (g->held >= g->limit) {
            return;
        }
        ++g->held;
        g->changed.notify_all();
        g->changed.wait(lock, [g] { return g->open; });
    }

    static inline std::atomic<HookGate*> gate{nullptr};
    const int limit;
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool open = false;
};

}  // namespace simtest
