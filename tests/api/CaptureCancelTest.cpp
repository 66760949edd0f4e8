// A stop does not wait for an instrument that stopped answering in the middle of a capture:
// the capture thread's waits end when the stop signals them, and the stop's own write is
// bounded while a capture runs. The waits of every other call keep their time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;

constexpr auto kStopBound = 1s;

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
    // thread sent it and waits for its reply.
    void CaptureThenFallSilent(size_t silent)
    {
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        for (int i = 0; i < 200 && instrument->source->framesDelivered() < 2; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(instrument->source->framesDelivered(), 2);
        const size_t first = instrument->sim->nextRequestNumber();
        for (size_t n = first; n < first + silent; ++n) {
            instrument->sim->dropReply(n);
        }
        ASSERT_TRUE(instrument->sim->waitForRequests(first + 1, 5000));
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
// calls after it wait for their replies as long as ever.
TEST_F(CaptureCancel, AfterTheStopOtherCallsKeepTheirTimeOuts)
{
    CaptureThenFallSilent(1);
    EXPECT_LT(Timed([&] { EXPECT_EQ(qxbertmgr_stopBER(instance), 0); }), kStopBound);
    EXPECT_FALSE(instrument->source->running());
    // A reply 1.5 s late is still taken: neither the signalled stop nor its bound reach
    // this call.
    instrument->sim->delayReply(instrument->sim->nextRequestNumber(), 1500);
    uint64_t options[64] = {};
    Clock::duration took{};
    took = Timed([&] { EXPECT_EQ(qxbertmgr_readFWOptions(instance, options, true), 0); });
    EXPECT_GE(took, 1400ms);
}

}  // namespace
