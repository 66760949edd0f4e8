// An instrument that freezes, as a stopped process does (it takes connections and requests but
// answers none until it thaws, then answers every one in order), beside a lab program's threads:
// a capture, and a poller reading monitors every 100 ms. Ending the capture stays bounded
// whatever the poller waits for, the capture ends by itself soon, and no call takes a late
// reply to an exchange that ended without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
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

// Reads the monitors every 100 ms, as a lab program's monitor thread does.
class Poller {
public:
    explicit Poller(qxbertmgr_instance* instance)
        : thread([this, instance] {
              while (!stop) {
                  const auto start = Clock::now();
                  int status = 0;
                  ReadMonitors(instance, status);
                  const auto took = Clock::now() - start;
                  {
                      std::lock_guard<std::mutex> guard(mutex);
                      calls.push_back({status, start, took});
                  }
                  std::this_thread::sleep_for(100ms);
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
        poller.reset();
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

    // Freezes the instrument once the poller runs, and returns when both the poller and the
    // capture thread wait for replies that do not come.
    void FreezeBesideAPoller()
    {
        poller.emplace(instance);
        std::this_thread::sleep_for(250ms);
        instrument->sim->freeze();
        std::this_thread::sleep_for(300ms);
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
        poller.reset();
        int status = 1;
        const Values values = ReadMonitors(instance, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Values(values.begin(), values.begin() + 15), Values(healthy.begin(), healthy.begin() + 15));
    }

    qxbertmgr_instance* instance = nullptr;
    Values healthy;
    std::optional<Poller> poller;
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
        poller->Stop();
        // The poller's read that waited when the ending began was cut short, and failed.
        const auto calls = poller->Calls();
        const auto waiting = std::find_if(calls.begin(), calls.end(), [&](const Poller::Call& call) {
            return call.start < start && call.start + call.took > start;
        });
        ASSERT_NE(waiting, calls.end());
        EXPECT_EQ(waiting->status, 1);
        EXPECT_LT(waiting->start + waiting->took, start + kEndBound);
        poller.reset();
        if (instance != nullptr) {
            qxbertmgr_stopBER(instance);
            qxbertmgr_destroyInstance(instance);
            instance = nullptr;
        }
    }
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
