// The host-call fuzzer's instant waits over the library's own pause on a cancel signal, which
// goes on until the monotonic clock reaches its end: the pause ends at once, with its length
// passed on that clock, and a gated one ends once a step.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "InstantWaits.h"
#include "connection/CancelSignal.h"

namespace {

using std::chrono::steady_clock;

// Far longer than the whole test may take.
constexpr std::chrono::milliseconds kPause{10'000};

// Time on a clock that the instant waits leave alone.
std::chrono::nanoseconds realNow()
{
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// In the host's thread: a pause that nothing ends lasts its length on the library's clock and
// not in real time; a raised signal ends it as it ends a real one, without moving the clock.
TEST(InstantWaits, HostPauseEndsAtOnceWithItsLengthPassed)
{
    tessarin::CancelSignal cancel;
    ASSERT_GE(cancel.descriptor(), 0);
    std::atomic<int> runsActive{1};
    fuzz::CaptureGate gate(cancel.descriptor(), runsActive);
    const fuzz::InstantSleeps instant;

    const auto realStart = realNow();
    const auto start = steady_clock::now();
    EXPECT_FALSE(cancel.waitFor(kPause));
    EXPECT_GE(steady_clock::now() - start, kPause);
    EXPECT_LT(realNow() - realStart, kPause / 2);

    cancel.raise();
    const auto raisedAt = steady_clock::now();
    EXPECT_TRUE(cancel.waitFor(kPause));
    EXPECT_LT(steady_clock::now() - raisedAt, kPause / 2);
}

// A capture thread's pause is held until a step, and each step lets exactly one pause end; a
// raised signal ends the held one.
TEST(InstantWaits, GatedPauseEndsOncePerStep)
{
    tessarin::CancelSignal cancel;
    ASSERT_GE(cancel.descriptor(), 0);
    std::atomic<int> runsActive{1};
    std::atomic<int> pausesEnded{0};
    fuzz::CaptureGate gate(cancel.descriptor(), runsActive);
    std::thread capture([&] {
        while (!cancel.waitFor(kPause)) {
            ++pausesEnded;
        }
        --runsActive;
    });
    gate.settle();
    for (int step = 1; step <= 3; ++step) {
        EXPECT_EQ(pausesEnded.load(), step - 1);
        gate.step();
        EXPECT_EQ(pausesEnded.load(), step);
    }
    cancel.raise();
    capture.join();
    EXPECT_EQ(pausesEnded.load(), 3);
}

}  // namespace
