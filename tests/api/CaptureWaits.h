// What the tests of a capture beside other threads share: a monitor read that shows whether it
// got values, a call timed in a thread of its own, and the wait for a capture to end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "bertdrive.h"

namespace simtest {

// LOS and the three byte monitors: values that differ from register to register.
constexpr int kMonitorMask = 0x0F;

// The monitors, in a buffer filled with a pattern no monitor answers.
inline std::vector<uint16_t> ReadMonitors(qxbertmgr_instance* instance, int& status)
{
    std::vector<uint16_t> values(512, 0xAAAA);
    status = qxbertmgr_multiReadMonitor(instance, kMonitorMask, values.data());
    return values;
}

// The monitors of a healthy instrument, for later reads to be checked against: their first 15
// words must differ from one another, so that a reply taken late could not hide behind them.
inline void ReadHealthyMonitors(qxbertmgr_instance* instance, std::vector<uint16_t>& healthy)
{
    int status = 1;
    healthy = ReadMonitors(instance, status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(std::count(healthy.begin(), healthy.begin() + 15, healthy[0]), 15);
}

// Reads the monitors every 20 ms until destroyed, as a lab program's monitor thread does.
class MonitorPoller {
public:
    explicit MonitorPoller(qxbertmgr_instance* instance)
        : thread([this, instance] {
              while (!stop) {
                  int status = 0;
                  ReadMonitors(instance, status);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~MonitorPoller()
    {
        stop = true;
        thread.join();
    }
    MonitorPoller(const MonitorPoller&) = delete;
    MonitorPoller& operator=(const MonitorPoller&) = delete;

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A call made once in a thread of its own, timed.
class Pending {
public:
    using Clock = std::chrono::steady_clock;

    template <typename Call>
    explicit Pending(Call call)
        : thread([this, call] {
              const auto start = Clock::now();
              status = call();
              took = Clock::now() - start;
              done = true;
          })
    {
    }
    ~Pending() { Join(); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // Whether it has returned by `until`.
    bool DoneBy(Clock::time_point until)
    {
        while (!done && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done;
    }
    // Whether it returned within `bound` of now.
    bool Within(Clock::duration bound) { return DoneBy(Clock::now() + bound); }
    void Join()
    {
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
    Clock::duration took{};

private:
    std::thread thread;
};

// How long until the capture has ended (collection answers 5), at most `limit`.
inline std::chrono::steady_clock::duration UntilTheCaptureEnds(qxbertmgr_instance* instance,
                                                               std::chrono::steady_clock::duration limit)
{
    const auto start = std::chrono::steady_clock::now();
    // Left unfilled: the records it may take are dropped, and zeroing 12 MB can take longer
    // than the wait being timed (a sanitizer's build on a loaded machine, over 1 s).
    static_assert(std::is_trivially_default_constructible_v<BERDataRecord>);
    const auto records = std::make_unique_for_overwrite<BERDataRecord[]>(1024);
    while (std::chrono::steady_clock::now() - start < limit) {
        int count = 0;
        if (qxbertmgr_getAvailableBERData(instance, records.get(), &count) == 5) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::chrono::steady_clock::now() - start;
}

}  // namespace simtest
