#include "wallclock/WallClock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> ahead{false};

}  // namespace

namespace wallclock {

void StepAhead(bool on)
{
    ahead = on;
}

}  // namespace wallclock

// Straight to the kernel: the C library's and a sanitizer's definitions are not asked. Visible
// outside the program, which is built with hidden symbols, so that it takes their place.
extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* now) __THROW
{
    const long status = syscall(SYS_clock_gettime, clock, now);
    if (status == 0 && clock == CLOCK_REALTIME && ahead.load()) {
        now->tv_sec += wallclock::kStepSeconds;
    }
    return static_cast<int>(status);
}
