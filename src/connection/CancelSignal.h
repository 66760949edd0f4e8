// A descriptor that a stop signals, so that waits that watch it end at once: an eventfd that
// stays readable from raise() until clear(). The raises are also counted in memory, so that a
// look whether it is raised, and a clear when it is not, cost no system call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tessarin {

class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void raise();
    void clear();
    // -1 when the descriptor could not be made: then nothing can be cancelled, and waits
    // last as long as their own time-outs.
    int descriptor() const { return fd; }
    // Whether it is raised: true whenever the descriptor is readable, and from the moment a
    // raise begins.
    bool raised() const { return raises.load(std::memory_order_acquire) > 0; }
    // Waits up to `pause` for the signal; true when it is raised.
    bool waitFor(std::chrono::milliseconds pause) const;

private:
    int fd;
    // Raises not cleared yet, each counted before it reaches the descriptor: never fewer than
    // the descriptor's count, and as many once no raise is under way.
    std::atomic<uint64_t> raises{0};
};

}  // namespace tessarin
