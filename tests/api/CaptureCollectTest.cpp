// The host's collection of records while a stop ends a capture on a frozen instrument, beside
// threads that read monitors: the collection talks to no instrument, so it returns at once
// whatever the others wait for, and once the stop has returned it answers "no capture" with
// nothing delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ModelState.h"
#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;
using Poller = simtest::MonitorPoller;
using simtest::SimInstrument;

constexpr int kNoCapture = 5;
// A collection takes microseconds; the margin is for a loaded machine. A wait behind another
// thread's exchange with the frozen instrument takes seconds.
constexpr auto kCollectBound = 200ms;

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Collects every 10 ms until told to stop, noting each call.
class Collector {
public:
    struct Call {
        Clock::time_point start;
        Clock::time_point end;
        int status;
        int count;
    };

    explicit Collector(qxbertmgr_instance* instance)
        : thread([this, instance] {
              static_assert(std::is_trivially_default_constructible_v<BERDataRecord>);
              const auto records = std::make_unique_for_overwrite<BERDataRecord[]>(1024);
              while (!stop) {
                  Call call{Clock::now(), {}, -1, -1};
                  call.status = qxbertmgr_getAvailableBERData(instance, records.get(), &call.count);
                  call.end = Clock::now();
                  calls.push_back(call);
                  std::this_thread::sleep_for(10ms);
              }
          })
    {
    }
    ~Collector() { Join(); }
    // Ends the collecting once the call under way has returned.
    void Stop() { stop = true; }
    // The calls, once the thread has ended.
    const std::vector<Call>& Join()
    {
        Stop();
        if (thread.joinable()) {
            thread.join();
        }
        return calls;
    }

private:
    std::atomic<bool> stop{false};
    std::vector<Call> calls;
    std::thread thread;
};

// A capture delivers records beside two threads that read monitors. The instrument freezes,
// and 0.7 s later, while a poller's read holds the instance lock, a stop ends the capture: it
// gets no confirmation and returns 1. A thread collects every 10 ms, all along or only from
// 50 ms into the stop (the records queued before the freeze still wait then, and the run has
// ended while the stop is still under way). Every collection returns at once; none returns a
// record after the stop has returned, and every one made after it answers 5. Board 6311 too,
// whose instance counts its records as that board does.
TEST(CaptureCollect, CollectionBesidePollersOfAFrozenInstrumentReturnsAtOnceAndEndsWithTheStop)
{
    const struct {
        const char* name;
        bertsim::Model model;
    } boards[] = {
        {"board 6305", bertsim::Model::QX7120D},
        {"board 6311", bertsim::Model::QX7160EN},
    };
    for (const auto& board : boards) {
        for (const bool allAlong : {true, false}) {
            SCOPED_TRACE(std::string(board.name) + (allAlong ? ", collecting all along" : ", collecting from the stop"));
            const auto instrument = SimInstrument::start(board.model);
            ASSERT_NE(instrument, nullptr);
            qxbertmgr_instance* instance = OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr);
            ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
            {
                std::vector<BERDataRecord> records(1024);
                ASSERT_GT(simtest::AwaitRecords(instance, records), 0);
            }
            Clock::time_point stopBegan;
            Clock::time_point stopReturned;
            std::atomic<int> stopStatus{-1};
            std::vector<Collector::Call> calls;
            {
                std::unique_ptr<Collector> collector;
                if (allAlong) {
                    collector = std::make_unique<Collector>(instance);
                }
                std::vector<std::unique_ptr<Poller>> pollers;
                pollers.push_back(std::make_unique<Poller>(instance));
                pollers.push_back(std::make_unique<Poller>(instance));
                std::this_thread::sleep_for(500ms);
                instrument->sim->freeze();
                std::this_thread::sleep_for(700ms);
                const auto stopAsked = Clock::now();
                std::thread stop([&] {
                    stopBegan = Clock::now();
                    stopStatus = qxbertmgr_stopBER(instance);
                    stopReturned = Clock::now();
                });
                if (!allAlong) {
                    std::this_thread::sleep_until(stopAsked + 50ms);
                    collector = std::make_unique<Collector>(instance);
                }
                stop.join();
                // The pollers' reads still wait on the frozen instrument meanwhile.
                std::this_thread::sleep_for(1s);
                collector->Stop();
                // A collection that waits for the lock returns once the instrument answers.
                instrument->sim->thaw();
                pollers.clear();
                calls = collector->Join();
            }
            qxbertmgr_destroyInstance(instance);

            EXPECT_EQ(stopStatus.load(), 1);
            ASSERT_FALSE(calls.empty());
            const auto longest = std::max_element(calls.begin(), calls.end(), [](const auto& a, const auto& b) {
                return a.end - a.start < b.end - b.start;
            });
            EXPECT_LT(longest->end - longest->start, kCollectBound)
                << "the longest collection took " << Ms(longest->end - longest->start) << " ms, begun "
                << Ms(longest->start - stopBegan) << " ms after the stop began; the stop took "
                << Ms(stopReturned - stopBegan) << " ms";
            int before = 0;
            int after = 0;
            for (const auto& call : calls) {
                if (call.end < stopBegan) {
                    // The capture ran.
                    EXPECT_EQ(call.status, 0) << Ms(stopBegan - call.end) << " ms before the stop";
                    ++before;
                }
                if (call.end > stopReturned) {
                    EXPECT_EQ(call.count, 0) << "returned " << Ms(call.end - stopReturned)
                                             << " ms after the stop returned";
                }
                if (call.start > stopReturned) {
                    EXPECT_EQ(call.status, kNoCapture) << Ms(call.start - stopReturned) << " ms after the stop returned";
                    ++after;
                }
            }
            if (allAlong) {
                EXPECT_GT(before, 0);
            }
            // About a hundred; a loaded machine runs the collector less often.
            EXPECT_GE(after, 10);
        }
    }
}

}  // namespace
