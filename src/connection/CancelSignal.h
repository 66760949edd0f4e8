// A descriptor that a stop signals, so that waits that watch it end at once: an eventfd that
// stays readable from raise() until clear().
#pragma once

#include <chrono>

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
    // Waits up to `pause` for the signal; true when it is raised.
    bool waitFor(std::chrono::milliseconds pause) const;

private:
    int fd;
};

}  // namespace tessarin
