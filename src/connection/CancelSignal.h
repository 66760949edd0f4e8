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
    // Raises it when `due` answers true, asked at once. While `due` is asked, mayBeRaised()
    // is true already: a receive that would block without watching the signal then watches it,
    // so that a raise decided against an earlier exchange still ends the one under way at once.
    template <class Due>
    bool raiseIf(Due&& due)
    {
        weighing.fetch_add(1);
        const bool raising = due();
        if (raising) raise();
        weighing.fetch_sub(1);
        return raising;
    }
    void clear();
    // -1 when the descriptor could not be made: then nothing can be cancelled, and waits
    // last as long as their own time-outs.
    int descriptor() const { return fd; }
    // Whether it is raised: true whenever the descriptor is readable, and from the moment a
    // raise begins.
    bool raised() const { return raises.load(std::memory_order_acquire) > 0; }
    // Whether it is raised or a raiseIf() is under way. Sequentially consistent: a thread that
    // marks an exchange begun before it looks here either sees a raise weighed, or the
    // weighing sees that exchange.
    bool mayBeRaised() const { return weighing.load() > 0 || raised(); }
    // Waits up to `pause` for the signal; true when it is raised.
    bool waitFor(std::chrono::milliseconds pause) const;

private:
    int fd;
    // Raises not cleared yet, each counted before it reaches the descriptor: never fewer than
    // the descriptor's count, and as many once no raise is under way.
    std::atomic<uint64_t> raises{0};
    std::atomic<int> weighing{0};
};

}  // namespace tessarin
