// The order in which calls get the instance lock of a frozen instrument while threads end a
// capture back to back: a call that was waiting before a stream of ending calls came is
// served after at most one of them, not once the stream has passed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

using simtest::Pending;

// Threads that each make `call` back to back until `end`.
class Stream {
public:
    template <typename Call>
    Stream(int threads, Clock::time_point end, Call call)
    {
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([this, end, call] {
                while (Clock::now() < end) {
                    call();
                    ++calls;
                }
            });
        }
    }
    ~Stream() { Join(); }
    void Join()
    {
        for (auto& w : workers) {
            if (w.joinable()) {
                w.join();
            }
        }
    }
    std::atomic<int> calls{0};

private:
    std::vector<std::thread> workers;
};

class CaptureLockOrder : public simtest::CaptureInstanceTest {
protected:
    // A fresh instance on which a capture has run and been stopped: every stop from now on
    // waits for the lock only while the instrument answers.
    void OpenAfterACapture()
    {
        ASSERT_NO_FATAL_FAILURE(OpenCapturing());
        ASSERT_EQ(qxbertmgr_stopBER(instance), 0);
        ASSERT_LT(simtest::UntilTheCaptureEnds(instance, 2s), 2s);
    }

};

// The instrument is frozen; a read holds the lock, a second read asks 0.15 s later, and from
// 0.4 s several threads call stopBER back to back for a few seconds, beside two pollers that
// start once the stops wait. One stop cancels the first read and goes before the second, which
// then comes before every later stop: it is served, its own exchange cancelled in turn, about
// 2 s after it asked, however long the stream lasts.
TEST_F(CaptureLockOrder, CallWaitingBeforeAStreamOfStopsIsServedWithinTheBound)
{
    const struct {
        int stoppers;
        std::chrono::milliseconds stream;
    } cases[] = {{3, 3000ms}, {3, 6000ms}, {8, 3000ms}, {8, 6000ms}};
    // The second read gets the lock after the first one's cancel (0.9 s) and one stop's 0.5 s,
    // and is cancelled 0.5 s later: 1.75 s after it asked. The margin is for a loaded machine,
    // and well below the 3 s stream it must not wait out.
    constexpr auto kServed = 2500ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stoppers) + " threads stopping for " + std::to_string(c.stream.count()) +
                     " ms");
        ASSERT_NO_FATAL_FAILURE(OpenAfterACapture());
        instrument->sim->freeze();
        const auto start = Clock::now();
        bool flag = false;
        Pending first([&] { return qxbertmgr_getTxStatus(instance, 0, &flag); });
        std::this_thread::sleep_until(start + 150ms);
        bool secondFlag = false;
        Pending second([&] { return qxbertmgr_getTxStatus(instance, 0, &secondFlag); });
        std::this_thread::sleep_until(start + 400ms);
        const auto streamEnd = Clock::now() + c.stream;
        Stream stops(c.stoppers, streamEnd, [this] { qxbertmgr_stopBER(instance); });
        std::this_thread::sleep_until(start + 500ms);
        Stream pollers(2, streamEnd, [this] {
            int status = 1;
            simtest::ReadMonitors(instance, status);
            std::this_thread::sleep_for(20ms);
        });
        const bool served = second.DoneBy(streamEnd + 1s);
        stops.Join();
        instrument->sim->thaw();
        pollers.Join();
        first.Join();
        second.Join();
        EXPECT_TRUE(served) << "still waiting when the stream of stops had ended";
        EXPECT_LT(second.took, kServed) << "served after " << Ms(second.took) << " ms, " << stops.calls.load()
                                        << " stops in the stream";
        // Both reads' exchanges were cancelled on the frozen instrument.
        EXPECT_EQ(first.status.load(), 1);
        EXPECT_EQ(second.status.load(), 1);
        // The instrument answers again: so does the lock.
        int status = 1;
        simtest::ReadMonitors(instance, status);
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
