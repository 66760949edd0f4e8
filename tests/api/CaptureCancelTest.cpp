// A stop does not wait for an instrument that stopped answering in the middle of a capture:
// the capture thread's waits end when the stop signals them, and the stop's own write is
// bounded while a capture runs. The waits of every other call keep their time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "api/CaptureApi.h"
#include "api/HookGate.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;

constexpr auto kStopBound = 1s;

// Holds a capture thread whose run has ended until the test lets it go, so that the thread's
// last steps come after whatever the test does meanwhile, on any machine.
using RunEndGate = simtest::HookGate<QX::SignalTestKit::api::runEndingHook>;

class CaptureCancel : public simtest::SimInstrumentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimInstrumentTest::SetUp());
        instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
    }

    void TearDown() override
    {
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    // Starts a capture, waits for its first frames, then leaves the next `silent` requests
    // unanswered and returns once the first of them has reached the instrument: the capture
    // thread sent it and waits for its reply. The drops are armed on the requests as they come,
    // so that none the capture thread sends meanwhile is answered.
    void CaptureThenFallSilent(size_t silent)
    {
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        for (int i = 0; i < 200 && instrument->source->framesDelivered() < 2; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(instrument->source->framesDelivered(), 2);
        const size_t first = instrument->sim->dropNextReply();
        for (size_t n = 1; n < silent; ++n) {
            instrument->sim->dropNextReply();
        }
        ASSERT_TRUE(instrument->sim->armedRequest(first, 5000));
    }

    qxbertmgr_instance* instance = nullptr;
};

template <typename Call>
Clock::duration Timed(Call call)
{
    const auto start = Clock::now();
    call();
    return Clock::now() - start;
}

TEST_F(CaptureCancel, StopEndsACaptureWhoseInstrumentWentSilent)
{
    CaptureThenFallSilent(1000);
    int status = -1;
    EXPECT_LT(Timed([&] { status = qxbertmgr_stopBER(instance); }), kStopBound);
    // The instrument never confirmed the stop.
    EXPECT_EQ(status, 1);
    // The thread has ended: destroy only joins it.
    EXPECT_LT(Timed([&] { qxbertmgr_destroyInstance(instance); }), kStopBound);
    instance = nullptr;
}

TEST_F(CaptureCancel, DestroyEndsACaptureWhoseInstrumentWentSilent)
{
    CaptureThenFallSilent(1000);
    EXPECT_LT(Timed([&] { qxbertmgr_destroyInstance(instance); }), kStopBound);
    instance = nullptr;
}

TEST_F(CaptureCancel, RestartEndsACaptureWhoseInstrumentWentSilent)
{
    CaptureThenFallSilent(1);
    EXPECT_LT(Timed([&] { EXPECT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0); }), kStopBound);
    // The instrument answers again: the new run delivers.
    std::vector<BERDataRecord> records(1024);
    EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
}

// Only the read that got no answer is lost: the stop itself reaches the instrument, and the
// calls after it wait for their replies as long as ever, also when the stopped run's thread
// takes its last steps while the next call waits for its reply.
TEST_F(CaptureCancel, AfterTheStopOtherCallsKeepTheirTimeOuts)
{
    RunEndGate gate;
    CaptureThenFallSilent(1);
    EXPECT_LT(Timed([&] { EXPECT_EQ(qxbertmgr_stopBER(instance), 0); }), kStopBound);
    EXPECT_FALSE(instrument->source->running());
    ASSERT_TRUE(gate.AwaitHeld());
    // A reply 1.5 s late is still taken: neither the signalled stop nor its bound, nor the
    // ended run, reach this call.
    const size_t request = instrument->sim->nextRequestNumber();
    instrument->sim->delayReply(request, 1500);
    int status = -1;
    Clock::duration took{};
    std::thread call([&] {
        uint64_t options[64] = {};
        took = Timed([&] { status = qxbertmgr_readFWOptions(instance, options, true); });
    });
    // The call holds the lock and waits for its reply; then the ended run goes on.
    ASSERT_TRUE(instrument->sim->waitForRequests(request + 1, 5000));
    std::this_thread::sleep_for(100ms);
    gate.Open();
    call.join();
    EXPECT_EQ(status, 0);
    EXPECT_GE(took, 1400ms);
}

// A stopped run's thread held past the stop does not end the capture loop that the host starts
// next.
TEST_F(CaptureCancel, AStoppedRunDoesNotEndTheRunStartedAfterTheStop)
{
    RunEndGate gate;
    CaptureThenFallSilent(1);
    EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
    ASSERT_TRUE(gate.AwaitHeld());
    std::atomic<int> loopStatus{-1};
    std::thread loop([&] { loopStatus = qxbertmgr_startBERCaptureLoop(instance, 0x000F, true); });
    std::vector<BERDataRecord> records(1024);
    EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
    gate.Open();
    std::this_thread::sleep_for(1s);
    // Still running and delivering.
    EXPECT_EQ(loopStatus.load(), -1);
    EXPECT_TRUE(instrument->source->running());
    EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
    EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
    loop.join();
    EXPECT_EQ(loopStatus.load(), 0);
}

}  // namespace
