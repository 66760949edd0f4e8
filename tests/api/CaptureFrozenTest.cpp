// An instrument that freezes, as a stopped process does (it takes connections and requests but
// answers none until it thaws, then answers every one in order), beside a lab program's threads:
// a capture, and pollers reading monitors (one every 100 ms, or three every 20 ms). Ending the
// capture stays bounded whatever the pollers wait for, however many they are, the capture
// ends by itself soon, and no call takes a late reply to an exchange that ended without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;
using Values = std::vector<uint16_t>;

// LOS and the three byte monitors: values that differ from register to register.
constexpr int kMonitorMask = 0x0F;
// A call that ends a capture waits 0.5 s for the lock and 0.5 s for the stop; before, it
// waited out the poller's 100 s.
constexpr auto kEndBound = 3s;

Values ReadMonitors(qxbertmgr_instance* instance, int& status)
{
    Values values(512, 0xAAAA);
    status = qxbertmgr_multiReadMonitor(instance, kMonitorMask, values.data());
    return values;
}

// Reads the monitors every `pause`, as a lab program's monitor thread does.
class Poller {
public:
    explicit Poller(qxbertmgr_instance* instance, std::chrono::milliseconds pause = 100ms)
        : thread([this, instance, pause] {
              while (!stop) {
                  const auto start = Clock::now();
                  int status = 0;
                  ReadMonitors(instance, status);
                  const auto took = Clock::now() - start;
                  {
                      std::lock_guard<std::mutex> guard(mutex);
                      calls.push_back({status, start, took});
                  }
                  std::this_thread::sleep_for(pause);
              }
          })
    {
    }
    ~Poller() { Stop(); }

    void Stop()
    {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }

    struct Call {
        int status;
        Clock::time_point start;
        Clock::duration took;
    };
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }

private:
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Call> calls;
    std::thread thread;
};

class CaptureFrozen : public simtest::SimInstrumentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimInstrumentTest::SetUp());
        instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        int status = 1;
        healthy = ReadMonitors(instance, status);
        ASSERT_EQ(status, 0);
        // Late replies could not hide behind values that are all alike.
        ASSERT_NE(std::count(healthy.begin(), healthy.begin() + 15, healthy[0]), 15);
    }

    void TearDown() override
    {
        instrument->sim->thaw();
        pollers.clear();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    void StartCapture()
    {
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        for (int i = 0; i < 200 && instrument->source->framesDelivered() < 2; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(instrument->source->framesDelivered(), 2);
    }

    // Freezes the instrument once the pollers run, and returns `settle` later, when the
    // pollers and the capture thread wait for replies that do not come.
    void FreezeBesidePollers(int count, std::chrono::milliseconds pause, std::chrono::milliseconds settle = 300ms)
    {
        for (int p = 0; p < count; ++p) {
            pollers.push_back(std::make_unique<Poller>(instance, pause));
        }
        std::this_thread::sleep_for(250ms);
        instrument->sim->freeze();
        std::this_thread::sleep_for(settle);
    }

    void FreezeBesideAPoller() { FreezeBesidePollers(1, 100ms); }

    void StopPollers()
    {
        for (auto& p : pollers) {
            p->Stop();
        }
    }

    // Every poller's calls, in one list.
    std::vector<Poller::Call> PollerCalls()
    {
        std::vector<Poller::Call> all;
        for (auto& p : pollers) {
            const auto calls = p->Calls();
            all.insert(all.end(), calls.begin(), calls.end());
        }
        return all;
    }

    // How long until the capture has ended (collection answers 5), at most `limit`.
    Clock::duration UntilTheCaptureEnds(Clock::duration limit)
    {
        const auto start = Clock::now();
        std::vector<BERDataRecord> records(1024);
        while (Clock::now() - start < limit) {
            int count = 0;
            if (qxbertmgr_getAvailableBERData(instance, records.data(), &count) == 5) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return Clock::now() - start;
    }

    // Once the instrument answers again, a read gets the monitors' own values.
    void ExpectHealthyReadAfterTheThaw()
    {
        instrument->sim->thaw();
        pollers.clear();
        int status = 1;
        const Values values = ReadMonitors(instance, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Values(values.begin(), values.begin() + 15), Values(healthy.begin(), healthy.begin() + 15));
    }

    qxbertmgr_instance* instance = nullptr;
    Values healthy;
    std::vector<std::unique_ptr<Poller>> pollers;
};

// Each call that ends a capture returns within its bound while the poller's exchange waits on
// the frozen instrument: that exchange is cancelled and its call fails. (Destroying an instance
// while another thread still calls it is the host's fault, so destroy is not among them.)
TEST_F(CaptureFrozen, EndingACaptureBesideAPollerOfAFrozenInstrumentIsBounded)
{
    const struct {
        const char* call;
        std::function<int(qxbertmgr_instance*)> end;
        int status;
    } cases[] = {
        // The instrument never confirms the stop.
        {"stopBER", [](qxbertmgr_instance* i) { return qxbertmgr_stopBER(i); }, 1},
        {"startBER (restart)", [](qxbertmgr_instance* i) { return qxbertmgr_startBER(i, 0x000F, true); }, 0},
        {"closeConnection", [](qxbertmgr_instance* i) { return qxbertmgr_closeConnection(i); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        if (instance == nullptr) {
            instrument->sim->thaw();
            instance = OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        FreezeBesideAPoller();
        int status = -1;
        const auto start = Clock::now();
        ASSERT_TRUE(simtest::ReturnsWithin(20s, c.call, [&] { status = c.end(instance); }));
        const auto took = Clock::now() - start;
        EXPECT_LT(took, kEndBound);
        EXPECT_EQ(status, c.status);
        // With no capture left to end them, later reads wait on the frozen instrument as long
        // as their time-outs: it thaws first.
        instrument->sim->thaw();
        StopPollers();
        // The poller's read that waited when the ending began was cut short, and failed.
        const auto calls = PollerCalls();
        const auto waiting = std::find_if(calls.begin(), calls.end(), [&](const Poller::Call& call) {
            return call.start < start && call.start + call.took > start;
        });
        ASSERT_NE(waiting, calls.end());
        EXPECT_EQ(waiting->status, 1);
        EXPECT_LT(waiting->start + waiting->took, start + kEndBound);
        pollers.clear();
        if (instance != nullptr) {
            qxbertmgr_stopBER(instance);
            qxbertmgr_destroyInstance(instance);
            instance = nullptr;
        }
    }
}

// Three pollers every 20 ms: once the ending call has cancelled the exchange holding the lock,
// the waiting pollers do not take the lock before it, so it is cancelled once, not once per
// poller. The call is made 1 s into the freeze.
TEST_F(CaptureFrozen, EndingACaptureBesideThreePollersOfAFrozenInstrumentIsBounded)
{
    const struct {
        const char* call;
        std::function<int(qxbertmgr_instance*)> end;
        int status;
    } cases[] = {
        {"stopBER", [](qxbertmgr_instance* i) { return qxbertmgr_stopBER(i); }, 1},
        {"startBER (restart)", [](qxbertmgr_instance* i) { return qxbertmgr_startBER(i, 0x000F, true); }, 0},
        {"closeConnection", [](qxbertmgr_instance* i) { return qxbertmgr_closeConnection(i); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        if (instance == nullptr) {
            instance = OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        FreezeBesidePollers(3, 20ms, 1000ms);
        int status = -1;
        const auto start = Clock::now();
        ASSERT_TRUE(simtest::ReturnsWithin(20s, c.call, [&] { status = c.end(instance); }));
        EXPECT_LT(Clock::now() - start, kEndBound);
        EXPECT_EQ(status, c.status);
        instrument->sim->thaw();
        StopPollers();
        // Some poller's read waited when the ending began; it was cut short, and failed.
        const auto calls = PollerCalls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const Poller::Call& call) {
            return call.start < start && call.start + call.took > start && call.status == 1 &&
                   call.start + call.took < start + kEndBound;
        }));
        pollers.clear();
        qxbertmgr_stopBER(instance);
        qxbertmgr_destroyInstance(instance);
        instance = nullptr;
    }
}

TEST_F(CaptureFrozen, CaptureEndsByItselfBesideThreePollersOfAFrozenInstrument)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    FreezeBesidePollers(3, 20ms, 0ms);
    EXPECT_LT(UntilTheCaptureEnds(20s), 3500ms);
    ExpectHealthyReadAfterTheThaw();
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
    std::vector<BERDataRecord> records(1024);
    EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
}

// A host that saw the capture running cannot tell whether it has ended by itself since: a stop
// after a capture that ended on a silent instrument is bounded as the stop of a running one.
TEST_F(CaptureFrozen, StopAfterACaptureThatEndedOnSilenceIsBounded)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    instrument->sim->freeze();
    EXPECT_LT(UntilTheCaptureEnds(20s), 3500ms);
    int status = -1;
    const auto start = Clock::now();
    ASSERT_TRUE(simtest::ReturnsWithin(20s, "stopBER", [&] { status = qxbertmgr_stopBER(instance); }));
    EXPECT_LT(Clock::now() - start, 1500ms);
    // The instrument never confirmed it.
    EXPECT_EQ(status, 1);
    ExpectHealthyReadAfterTheThaw();
}

// A capture whose instrument freezes ends by itself within about 3 s although the poller's
// exchange holds the instance lock; once the instrument thaws, reads get their own replies.
TEST_F(CaptureFrozen, CaptureEndsByItselfBesideAPollerOfAFrozenInstrument)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    FreezeBesideAPoller();
    const auto took = UntilTheCaptureEnds(20s);
    EXPECT_LT(took, 3500ms);
    ExpectHealthyReadAfterTheThaw();
    // Ended on the library's side: a new capture starts and delivers.
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
    std::vector<BERDataRecord> records(1024);
    EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
}

// The instrument freezes for 4 s: the capture's reads time out and the capture ends; a read
// the host sends while the instrument is still frozen is answered once it thaws, with its own
// values, not the late replies to the capture's reads.
TEST_F(CaptureFrozen, ReadSentWhileFrozenTakesNoLateReplyOfTheCapture)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    instrument->sim->freeze();
    const auto frozenAt = Clock::now();
    EXPECT_LT(UntilTheCaptureEnds(10s), 3500ms);
    int status = 1;
    Values values;
    std::thread reader([&] { values = ReadMonitors(instance, status); });
    std::this_thread::sleep_until(std::max(frozenAt + 4s, Clock::now() + 500ms));
    instrument->sim->thaw();
    reader.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Values(values.begin(), values.begin() + 15), Values(healthy.begin(), healthy.begin() + 15));
    ExpectHealthyReadAfterTheThaw();
}

}  // namespace
