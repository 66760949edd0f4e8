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

#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;
using simtest::ReadMonitors;
using Values = std::vector<uint16_t>;

// A call that ends a capture waits 0.5 s for the lock and 0.5 s for the stop; before, it
// waited out the poller's 100 s.
constexpr auto kEndBound = 3s;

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
public:
    simtest::SimInstrument& Sim() { return *instrument; }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimInstrumentTest::SetUp());
        instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        ASSERT_NO_FATAL_FAILURE(simtest::ReadHealthyMonitors(instance, healthy));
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

    Clock::duration UntilTheCaptureEnds(Clock::duration limit) { return simtest::UntilTheCaptureEnds(instance, limit); }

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

// Each call that ends a capture returns within its bound while the pollers' exchanges wait on
// the frozen instrument: the one holding the lock is cancelled and its call fails. (Destroying
// an instance while another thread still calls it is the host's fault, so destroy is not
// among them.) `settle` after the freeze the call is made.
void EndEachWayBesidePollers(CaptureFrozen& test, int count, std::chrono::milliseconds pause,
                             std::chrono::milliseconds settle)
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
        if (test.instance == nullptr) {
            test.instance = OpenInitialised(test.Sim());
            ASSERT_NE(test.instance, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(test.StartCapture());
        test.FreezeBesidePollers(count, pause, settle);
        int status = -1;
        const auto start = Clock::now();
        ASSERT_TRUE(simtest::ReturnsWithin(20s, c.call, [&] { status = c.end(test.instance); }));
        EXPECT_LT(Clock::now() - start, kEndBound);
        EXPECT_EQ(status, c.status);
        // With no capture left to end them, later reads wait on the frozen instrument as long
        // as their time-outs: it thaws first.
        test.Sim().sim->thaw();
        test.StopPollers();
        // A poller's read that waited when the ending began was cut short, and failed.
        const auto calls = test.PollerCalls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const Poller::Call& call) {
            return call.start < start && call.start + call.took > start && call.status == 1 &&
                   call.start + call.took < start + kEndBound;
        }));
        test.pollers.clear();
        qxbertmgr_stopBER(test.instance);
        qxbertmgr_destroyInstance(test.instance);
        test.instance = nullptr;
    }
}

// A capture whose instrument freezes `settle` after the pollers start ends by itself within
// about 3 s although a poller's exchange holds the instance lock; once the instrument thaws,
// reads get their own replies and a new capture starts and delivers.
void CaptureEndsByItselfBesidePollers(CaptureFrozen& test, int count, std::chrono::milliseconds pause,
                                      std::chrono::milliseconds settle)
{
    ASSERT_NO_FATAL_FAILURE(test.StartCapture());
    test.FreezeBesidePollers(count, pause, settle);
    EXPECT_LT(test.UntilTheCaptureEnds(20s), 3500ms);
    test.ExpectHealthyReadAfterTheThaw();
    ASSERT_EQ(qxbertmgr_startBER(test.instance, 0x000F, true), 0);
    std::vector<BERDataRecord> records(1024);
    EXPECT_GT(simtest::AwaitRecords(test.instance, records), 0);
}

TEST_F(CaptureFrozen, EndingACaptureBesideAPollerOfAFrozenInstrumentIsBounded)
{
    EndEachWayBesidePollers(*this, 1, 100ms, 300ms);
}

// Three pollers every 20 ms: once the ending call has cancelled the exchange holding the lock,
// the waiting pollers do not take the lock before it, so it is cancelled once, not once per
// poller. The call is made 1 s into the freeze.
TEST_F(CaptureFrozen, EndingACaptureBesideThreePollersOfAFrozenInstrumentIsBounded)
{
    EndEachWayBesidePollers(*this, 3, 20ms, 1000ms);
}

TEST_F(CaptureFrozen, CaptureEndsByItselfBesideAPollerOfAFrozenInstrument)
{
    CaptureEndsByItselfBesidePollers(*this, 1, 100ms, 300ms);
}

TEST_F(CaptureFrozen, CaptureEndsByItselfBesideThreePollersOfAFrozenInstrument)
{
    CaptureEndsByItselfBesidePollers(*this, 3, 20ms, 0ms);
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
