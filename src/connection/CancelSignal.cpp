/*
 * Implements the cancel signal over a non-blocking eventfd: raise() counts first and then writes
 * one to the descriptor, clear() reads back the descriptor's whole count and subtracts only that,
 * and waitFor() polls the descriptor until the pause ends.
 */
#include "connection/CancelSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace tessarin {

// When eventfd fails, fd stays -1: raise and clear then do nothing, and waitFor only sleeps.
CancelSignal::CancelSignal() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CancelSignal::~CancelSignal()
{
    if (fd >= 0) ::close(fd);
}

void CancelSignal::raise()
{
    if (fd < 0) return;
    // Counted before the write, so raised() is true from the moment a raise begins.
    raises.fetch_add(1, std::memory_order_acq_rel);
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void CancelSignal::clear()
{
    if (fd < 0 || !raised()) return;
    uint64_t count = 0;
    ssize_t n;
    do {
        n = ::read(fd, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    // Only the raises that reached the descriptor: one still under way stays raised.
    if (n == static_cast<ssize_t>(sizeof count)) raises.fetch_sub(count, std::memory_order_acq_rel);
}

bool CancelSignal::waitFor(std::chrono::milliseconds pause) const
{
    if (fd < 0) {
        std::this_thread::sleep_for(pause);
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
        // Rounded up: a pause never ends before its length.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r < 0 && errno == EINTR) continue;
        // A poll that times out before the steady-clock end polls again for the rest of the pause.
        if (r == 0 && std::chrono::steady_clock::now() < end) continue;
        return r > 0;
    }
}

}  // namespace tessarin
