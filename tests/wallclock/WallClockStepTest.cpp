// Bounded waits for the instance lock are timed on the monotonic clock: with the wall clock
// read 8 s ahead of the kernel's, as a deadline taken just before an 8 s step back of the wall
// clock would be, a stop made beside a plain call on a frozen instrument still returns once
// its own bounds have passed (0.5 s for the lock, 0.5 s for its reply), not 8 s later.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"
#include "wallclock/WallClock.h"

namespace {

using namespace std::chrono_literals;
using simtest::Pending;

long long Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// How far CLOCK_REALTIME, read through the symbol the dynamic linker hands out, is ahead of
// the kernel's.
double SecondsAhead()
{
    using Read = int (*)(clockid_t, timespec*);
    const auto read = reinterpret_cast<Read>(dlsym(RTLD_DEFAULT, "clock_gettime"));
    timespec shown{};
    timespec kernel{};
    if (read == nullptr || read(CLOCK_REALTIME, &shown) != 0 || syscall(SYS_clock_gettime, CLOCK_REALTIME, &kernel) != 0) {
        return 0;
    }
    return static_cast<double>(shown.tv_sec - kernel.tv_sec) + static_cast<double>(shown.tv_nsec - kernel.tv_nsec) / 1e9;
}

class WallClockStep : public simtest::SimInstrumentTest {
protected:
    void TearDown() override
    {
        wallclock::StepAhead(false);
        instrument->sim->thaw();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    qxbertmgr_instance* instance = nullptr;
};

TEST_F(WallClockStep, AStopBesideAFrozenCallKeepsItsBoundsWithTheWallClockAhead)
{
    instance = simtest::OpenInitialised(*instrument);
    ASSERT_NE(instance, nullptr);
    std::vector<uint16_t> healthy;
    ASSERT_NO_FATAL_FAILURE(simtest::ReadHealthyMonitors(instance, healthy));
    // Once a capture has run, every stop is bounded: it waits 0.5 s for the lock, not for ever.
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
    ASSERT_EQ(qxbertmgr_stopBER(instance), 0);

    wallclock::StepAhead(true);
    // This program's definition is the one every caller reaches, a sanitizer's runtime too.
    ASSERT_NEAR(SecondsAhead(), wallclock::kStepSeconds, 0.5);

    bertsim::Simulator& sim = *instrument->sim;
    // The read's first reply never comes, and the instrument freezes once the request is in: a
    // frozen instrument logs nothing, and would not show that the read holds the lock.
    const size_t held = sim.dropNextReply();
    Pending read([this] {
        int status = 1;
        simtest::ReadMonitors(instance, status);
        return status;
    });
    ASSERT_TRUE(sim.armedRequest(held, 5000)) << "the monitor read sent nothing";
    sim.freeze();
    Pending stop([this] { return qxbertmgr_stopBER(instance); });
    // Past the old 8 s more, so that a stop timed on the wall clock is measured, not cut.
    const bool returned = stop.Within(15s);
    sim.thaw();
    sim.clearFaults();
    stop.Join();
    read.Join();
    wallclock::StepAhead(false);
    ASSERT_TRUE(returned);
    std::printf("stop beside the frozen read: %lld ms\n", Ms(stop.took));
    // About 1 s; the margin is for a loaded machine, far from the 8 s of a wall-clock bound.
    EXPECT_LT(stop.took, 3s) << Ms(stop.took) << " ms";
    EXPECT_GE(stop.took, 500ms) << "it did not wait its 0.5 s for the lock";
    // The frozen instrument never confirmed the stop; the read was cancelled.
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(read.status, 1);

    // The same instance works on once the instrument answers again.
    int status = 1;
    const std::vector<uint16_t> after = simtest::ReadMonitors(instance, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::vector<uint16_t>(after.begin(), after.begin() + 15),
              std::vector<uint16_t>(healthy.begin(), healthy.begin() + 15));
}

}  // namespace
