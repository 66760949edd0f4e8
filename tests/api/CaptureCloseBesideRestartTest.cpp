// A close while other threads restart the capture: a restart whose run starts the instrument
// after the close has ended the capture, but before it closes the link, must not leave the
// instrument capturing behind the closed link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/CaptureWaits.h"
#include "api/HookGate.h"
#include "api/SignalTestKitLib.h"
#include "api/SimInstrumentTest.h"
#include "api/StartStopWrites.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bertsim::Request;
using simtest::FirstWrite;
using simtest::Pending;
namespace api = QX::SignalTestKit::api;

constexpr int kNoCapture = 5;
constexpr uint16_t kMask = 0x000F;

int Collect(qxbertmgr_instance* instance)
{
    std::vector<BERDataRecord> records(64);
    int count = -1;
    return qxbertmgr_getAvailableBERData(instance, records.data(), &count);
}

size_t StartsIn(const std::vector<Request>& log)
{
    size_t starts = 0;
    for (size_t s = FirstWrite(log, 1, 0); s < log.size(); s = FirstWrite(log, 1, s + 1)) {
        ++starts;
    }
    return starts;
}

// Every start in the log has a stop after it. Not always before the next start: a stop whose
// reply a stalled instrument keeps past its 0.5 s is given up on, and the next request goes
// out on a new connection, which the instrument may take up before the stop.
void ExpectEveryStartStopped(const std::vector<Request>& log)
{
    for (size_t s = FirstWrite(log, 1, 0); s < log.size(); s = FirstWrite(log, 1, s + 1)) {
        EXPECT_LT(FirstWrite(log, 0, s + 1), log.size())
            << "the capture started at " << s << " was never stopped:" << simtest::Describe(log);
    }
}

// Once the close has returned the library holds no connection: when every connection has
// ended, the simulator has taken up all that was sent on each, which it serves on a thread of
// its own and, on a loaded machine, may take up well after the close.
bool AllServed(const bertsim::Simulator& sim)
{
    return sim.waitForOpenConnections(0, 10000);
}

// Waits until the log holds a start; false after 5 s.
bool AwaitStart(const bertsim::Simulator& sim)
{
    const auto until = Clock::now() + 5s;
    while (Clock::now() < until) {
        const std::vector<Request> log = sim.requests();
        if (FirstWrite(log, 1, 0) < log.size()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class CaptureCloseBesideRestart : public simtest::SimInstrumentTest {
protected:
    void TearDown() override
    {
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    // A new instance with a capture that delivers records. On a machine that stalls the
    // instrument's replies past the capture's own 1.5 s wait the capture ends by itself before
    // its first records: it is started again.
    void OpenCapturing()
    {
        instance = simtest::OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        std::vector<BERDataRecord> records(1024);
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
            const auto until = Clock::now() + 5s;
            int status = 0;
            int count = 0;
            while (status == 0 && count == 0 && Clock::now() < until) {
                std::this_thread::sleep_for(20ms);
                status = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
            }
            if (count > 0) {
                return;
            }
            ASSERT_EQ(status, kNoCapture);
            std::printf("the capture ended by itself:%s\n", simtest::Describe(instrument->sim->requests()).c_str());
        }
        FAIL() << "no capture delivered records";
    }

    // Once the close has returned: the instance is idle, and nothing starts the instrument
    // again.
    void ExpectIdleAfterClose()
    {
        EXPECT_EQ(Collect(instance), kNoCapture);
        const size_t starts = StartsIn(instrument->sim->requests());
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(Collect(instance), kNoCapture);
        EXPECT_EQ(StartsIn(instrument->sim->requests()), starts) << "a start after the close returned";
    }

    qxbertmgr_instance* instance = nullptr;
};

// Held once the capture has ended and before the lock: the restart's run takes the lock and
// starts the instrument meanwhile.
TEST_F(CaptureCloseBesideRestart, ARestartThatStartedBeforeTheCloseTookTheLockIsStopped)
{
    // Declared before the gate, which opens as it goes: a close held at it is joined after.
    std::optional<Pending> close;
    simtest::HookGate<api::closeEndedHook> gate(1);
    ASSERT_NO_FATAL_FAILURE(OpenCapturing());
    bertsim::Simulator& sim = *instrument->sim;
    sim.clearRequests();
    close.emplace([this] { return qxbertmgr_closeConnection(instance); });
    ASSERT_TRUE(gate.AwaitHeld());
    // The close's own stop is in; what follows is the restart's.
    ASSERT_EQ(StartsIn(sim.requests()), 0u);
    ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
    ASSERT_TRUE(AwaitStart(sim)) << "the restart's run never started the instrument";
    // A cycle of the new capture or two.
    std::this_thread::sleep_for(300ms);
    gate.Open();
    close->Join();
    EXPECT_EQ(close->status, 0);
    ASSERT_TRUE(AllServed(sim));
    const std::vector<Request> log = sim.requests();
    EXPECT_EQ(StartsIn(log), 1u);
    ExpectEveryStartStopped(log);
    ExpectIdleAfterClose();
}

// Held with the lock: the restart's run waits for it, and must start nothing once it has it.
TEST_F(CaptureCloseBesideRestart, ARestartWaitingForTheLockStartsNothing)
{
    // Declared before the gate, which opens as it goes: a close held at it is joined after.
    std::optional<Pending> close;
    simtest::HookGate<api::closeLockedHook> gate(1);
    ASSERT_NO_FATAL_FAILURE(OpenCapturing());
    bertsim::Simulator& sim = *instrument->sim;
    sim.clearRequests();
    close.emplace([this] { return qxbertmgr_closeConnection(instance); });
    ASSERT_TRUE(gate.AwaitHeld());
    Pending restart([this] { return qxbertmgr_startBER(instance, kMask, true); });
    ASSERT_TRUE(restart.Within(5s));
    EXPECT_EQ(restart.status, 0);
    // Long enough for the run to be waiting for the lock.
    std::this_thread::sleep_for(300ms);
    gate.Open();
    close->Join();
    EXPECT_EQ(close->status, 0);
    ASSERT_TRUE(AllServed(sim));
    const std::vector<Request> log = sim.requests();
    ExpectEveryStartStopped(log);
    ExpectIdleAfterClose();
    EXPECT_EQ(StartsIn(sim.requests()), 0u);
}

// A close, stops and restarts from threads of their own, each at a moment of its own within a
// few exchanges, round after round: however they fall, no start is left without a stop after
// it, before the close returns or after.
TEST_F(CaptureCloseBesideRestart, ACloseBesideStopsAndRestartsLeavesNoStartUnstopped)
{
    constexpr int kRounds = 12;
    constexpr int kStops = 8;
    constexpr int kRestarts = 7;
    bertsim::Simulator& sim = *instrument->sim;
    size_t startsSeen = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(OpenCapturing());
        sim.clearRequests();
        // The same moments on every run of the test.
        std::mt19937 random(static_cast<unsigned>(round));
        std::uniform_int_distribution<int> moment(0, 10'000);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        const auto call = [&](std::function<void()> body) {
            const std::chrono::microseconds at(moment(random));
            threads.emplace_back([&go, at, body = std::move(body)] {
                while (!go) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(at);
                body();
            });
        };
        call([this] { qxbertmgr_closeConnection(instance); });
        for (int k = 0; k < kStops; ++k) {
            call([this] { qxbertmgr_stopBER(instance); });
        }
        for (int k = 0; k < kRestarts; ++k) {
            call([this] { qxbertmgr_startBER(instance, kMask, true); });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        // A restart that came after the close has no link to start anything on; the log is
        // read once its run has had the time to try.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(AllServed(sim));
        const std::vector<Request> log = sim.requests();
        startsSeen += StartsIn(log);
        ExpectEveryStartStopped(log);
        qxbertmgr_destroyInstance(instance);
        instance = nullptr;
    }
    std::printf("starts in %d rounds: %zu\n", kRounds, startsSeen);
    EXPECT_GT(startsSeen, 0u) << "no restart ever started the instrument";
}

}  // namespace
