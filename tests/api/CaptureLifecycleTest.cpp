// The ends of a capture against a simulated instrument over TCP: many threads ending one
// capture at once, the status of a capture run in the caller's thread, and an open refused
// before it touches a running capture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSource.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using simtest::OpenInitialised;
using simtest::ReturnsWithin;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 30;
constexpr int kNoCapture = 5;
// A round whose calls have not all returned by then hangs: each waits at most a few seconds
// for the capture thread and the instrument's stop.
constexpr std::chrono::seconds kRoundBound{15};

enum class Call { Close, Stop, Start };

struct Mix {
    const char* name;
    std::vector<Call> calls;
};

const std::vector<Mix> kMixes = {
    {"closes", {Call::Close, Call::Close, Call::Close, Call::Close}},
    {"stops and closes", {Call::Stop, Call::Close, Call::Stop, Call::Close}},
    {"restarts and closes", {Call::Start, Call::Close, Call::Start, Call::Close}},
    {"restarts", {Call::Start, Call::Start, Call::Stop, Call::Start}},
    {"all", {Call::Close, Call::Stop, Call::Start, Call::Close, Call::Stop, Call::Start}},
};

void Make(Call call, qxbertmgr_instance* instance)
{
    switch (call) {
    case Call::Close: qxbertmgr_closeConnection(instance); break;
    case Call::Stop: qxbertmgr_stopBER(instance); break;
    case Call::Start: qxbertmgr_startBER(instance, 0x000F, true); break;
    }
}

// Makes every call from a thread of its own, all released at once, and reports whether all
// returned within `bound`. The threads of calls that hang are left behind.
bool AllReturnWithin(Clock::duration bound, qxbertmgr_instance* instance, const std::vector<Call>& calls)
{
    struct Shared {
        std::atomic<bool> go{false};
        std::atomic<size_t> returned{0};
    };
    auto shared = std::make_shared<Shared>();
    for (Call call : calls) {
        std::thread([shared, instance, call] {
            while (!shared->go.load()) {
                std::this_thread::yield();
            }
            Make(call, instance);
            ++shared->returned;
        }).detach();
    }
    shared->go = true;
    const auto deadline = Clock::now() + bound;
    while (shared->returned.load() < calls.size() && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return shared->returned.load() == calls.size();
}

bool Restarts(const Mix& mix)
{
    for (Call call : mix.calls) {
        if (call == Call::Start) {
            return true;
        }
    }
    return false;
}

bool WaitForFrames(const simtest::SimInstrument& instrument, int frames)
{
    const auto deadline = Clock::now() + 5s;
    while (instrument.source->framesDelivered() < frames && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return instrument.source->framesDelivered() >= frames;
}

using CaptureLifecycle = simtest::SimInstrumentTest;

// Closes, stops and restarts from several threads at once, on a capture still starting or
// already delivering: every call returns, and the capture thread is joined once. Each round
// has an instrument of its own, so that a round that hangs leaves the others theirs.
TEST(CaptureEnd, CaptureEndedByManyThreadsAtOnce)
{
    int hung = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Mix& mix = kMixes[static_cast<size_t>(round) % kMixes.size()];
        SCOPED_TRACE(std::string(mix.name) + ", round " + std::to_string(round));
        std::unique_ptr<simtest::SimInstrument> instrument = simtest::SimInstrument::start();
        ASSERT_NE(instrument, nullptr);
        qxbertmgr_instance* instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        if (round / static_cast<int>(kMixes.size()) % 2 == 1) {
            EXPECT_TRUE(WaitForFrames(*instrument, 1));
        }
        if (!AllReturnWithin(kRoundBound, instance, mix.calls)) {
            // The instance and its instrument are left to the calls that hang.
            ++hung;
            ADD_FAILURE() << "the calls did not all return";
            (void)instrument.release();
            continue;
        }
        if (!Restarts(mix)) {
            // The capture ended, and the instrument took its stop.
            int count = -1;
            EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, nullptr, &count), kNoCapture);
            EXPECT_FALSE(instrument->source->running());
        }
        // Destroy comes last: it ends whatever capture a restart left running.
        // ReturnsWithin ends the process when destroy hangs.
        ASSERT_TRUE(ReturnsWithin(kRoundBound, "destroy", [instance] { qxbertmgr_destroyInstance(instance); }));
    }
    if (hung > 0) {
        // Threads that hang in a join cannot be taken back; the process ends with the tally.
        std::fprintf(stderr, "%d of %d rounds hung\n", hung, kRounds);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// A capture run in the caller's thread reports whether it captured: 1 when its start never
// happened, 0 when a started capture was stopped.
TEST_F(CaptureLifecycle, CaptureLoopFailsWhenItsCaptureNeverStarted)
{
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(qxbertmgr_openConnection(instance, instrument->address()), 0);
    // Opened but not initialised.
    int status = -1;
    ASSERT_TRUE(ReturnsWithin(20s, "capture loop",
                              [&] { status = qxbertmgr_startBERCaptureLoop(instance, 0x000F, true); }));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(instrument->source->startsSeen(), 0);

    ASSERT_EQ(qxbertmgr_initializeInstance(instance, InstanceParams{}), 0);
    std::promise<int> loopStatus;
    std::future<int> loopDone = loopStatus.get_future();
    std::thread loop([&] { loopStatus.set_value(qxbertmgr_startBERCaptureLoop(instance, 0x000F, true)); });
    EXPECT_TRUE(WaitForFrames(*instrument, 1));
    EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
    ASSERT_EQ(loopDone.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(loopDone.get(), 0);
    loop.join();
    EXPECT_EQ(instrument->source->startsSeen(), 1);
    EXPECT_FALSE(instrument->source->running());
    qxbertmgr_destroyInstance(instance);
}

// A close beside a capture loop running in another thread ends that capture as a stop does:
// the instrument is told to stop before the link closes, and the loop reports the stop.
TEST_F(CaptureLifecycle, CloseEndsACaptureLoopOfAnotherThreadFirst)
{
    qxbertmgr_instance* instance = OpenInitialised(*instrument);
    ASSERT_NE(instance, nullptr);
    std::promise<int> loopStatus;
    std::future<int> loopDone = loopStatus.get_future();
    std::thread loop([&] { loopStatus.set_value(qxbertmgr_startBERCaptureLoop(instance, 0x000F, true)); });
    EXPECT_TRUE(WaitForFrames(*instrument, 2));
    const int stops = instrument->source->stopsSeen();
    EXPECT_EQ(qxbertmgr_closeConnection(instance), 0);
    // The loop has returned by the time the close does.
    ASSERT_EQ(loopDone.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(loopDone.get(), 0);
    loop.join();
    EXPECT_GT(instrument->source->stopsSeen(), stops);
    EXPECT_FALSE(instrument->source->running());
    int count = -1;
    EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, nullptr, &count), kNoCapture);
    qxbertmgr_destroyInstance(instance);
}

// Until the configuration was read back no capture starts, also once the board information
// was read: nothing goes to the instrument, the thread ends by itself and the loop reports
// the refusal. The read-back then lets a capture start.
TEST_F(CaptureLifecycle, CaptureWaitsForTheConfigurationReadBack)
{
    for (const bool boardInformation : {false, true}) {
        SCOPED_TRACE(boardInformation ? "board information read" : "opened");
        qxbertmgr_instance* instance = qxbertmgr_createInstance();
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(qxbertmgr_openConnection(instance, instrument->address()), 0);
        if (boardInformation) {
            BoardInfoRecord info{};
            ASSERT_EQ(qxbertmgr_getInfo(instance, &info), 0);
        }
        instrument->sim->clearRequests();
        const int starts = instrument->source->startsSeen();
        const int stops = instrument->source->stopsSeen();

        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        std::vector<BERDataRecord> records(1024);
        int count = -1;
        const auto deadline = Clock::now() + 5s;
        while (qxbertmgr_getAvailableBERData(instance, records.data(), &count) != kNoCapture &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, records.data(), &count), kNoCapture);
        int status = -1;
        ASSERT_TRUE(ReturnsWithin(20s, "capture loop",
                                  [&] { status = qxbertmgr_startBERCaptureLoop(instance, 0x000F, true); }));
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(instrument->sim->requests().empty());
        EXPECT_EQ(instrument->source->startsSeen(), starts);
        EXPECT_EQ(instrument->source->stopsSeen(), stops);

        ASSERT_EQ(qxbertmgr_initializeInstance(instance, InstanceParams{}), 0);
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
        EXPECT_EQ(instrument->source->startsSeen(), starts + 1);
        EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
        qxbertmgr_destroyInstance(instance);
    }
}

// An address the connection would refuse without the network is refused before anything
// happens: the running capture keeps its link and its instrument, and nothing is sent but
// the capture thread's packet reads.
TEST_F(CaptureLifecycle, OpenRefusedUpFrontLeavesTheCaptureRunning)
{
    qxbertmgr_instance* instance = OpenInitialised(*instrument);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
    std::vector<BERDataRecord> records(1024);
    ASSERT_GT(simtest::AwaitRecords(instance, records), 0);

    const std::string tooLong(256, '1');
    const struct {
        const char* what;
        const char* address;
    } cases[] = {{"null", nullptr}, {"256 characters", tooLong.c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t connections = instrument->sim->connectionCount();
        const int stops = instrument->source->stopsSeen();
        instrument->sim->clearRequests();
        EXPECT_EQ(qxbertmgr_openConnection(instance, c.address), 1);
        EXPECT_EQ(instrument->sim->connectionCount(), connections);
        EXPECT_EQ(instrument->source->stopsSeen(), stops);
        EXPECT_TRUE(instrument->source->running());
        // Records keep coming from the same link.
        const int frames = instrument->source->framesDelivered();
        EXPECT_TRUE(WaitForFrames(*instrument, frames + 2));
        EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
        for (const auto& request : instrument->sim->requests()) {
            EXPECT_EQ(request.kind, bertsim::RequestKind::StreamRead);
            ASSERT_FALSE(request.blocks.empty());
            EXPECT_EQ(request.blocks[0].address, bertsim::MeasurementSource::kPacketRegister);
        }
    }
    qxbertmgr_destroyInstance(instance);
}

}  // namespace
