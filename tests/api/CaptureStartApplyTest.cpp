// qxbertmgr_setActiveConfig made while a capture is starting, on an instrument whose every
// reply comes late: the apply either goes out whole before the capture starts the instrument
// (which then captures with it), or is refused with nothing sent. Either way nothing is
// written into the instrument between the capture's start and its stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/SimInstrumentTest.h"
#include "api/StartStopWrites.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bertsim::Request;
using bertsim::RequestKind;
using simtest::FirstWrite;
using simtest::WritesStartStop;

// The capture's registers in the common block: the channel mask written before the start,
// and the measurement packets.
constexpr uint32_t kChannelMask = 0x13000;

// Each reply this late: the capture thread holds the lock for two of them while it starts.
constexpr int kReplyMs = 150;
// More than a round sends: the rest are forgotten at its end.
constexpr size_t kSlowRequests = 600;

using simtest::HasBlock;


// What the capture sends by itself: its channel mask, its start and stop, its packet reads.
bool CapturesOwn(const Request& r)
{
    return HasBlock(r, RequestKind::StreamWrite, kChannelMask) || HasBlock(r, RequestKind::StreamWrite, simtest::kStartStop) ||
           simtest::ReadsPacket(r);
}

std::string Describe(const Request& r)
{
    std::ostringstream out;
    out << (r.kind == RequestKind::StreamWrite ? "write" : r.kind == RequestKind::StreamRead ? "read" : "other");
    for (const auto& block : r.blocks) {
        out << " 0x" << std::hex << block.address;
    }
    return out.str();
}

// No stream write between a capture's start and its stop: the instrument was capturing.
void ExpectNothingWrittenBetween(const std::vector<Request>& log, size_t started, size_t stopped, int applyStatus)
{
    for (size_t i = started + 1; i < stopped; ++i) {
        if (log[i].kind == RequestKind::StreamWrite) {
            ADD_FAILURE() << "request " << i << " (" << Describe(log[i]) << ") written into the capture started at "
                          << started << ", stopped at " << stopped << "; the apply returned " << applyStatus;
        }
    }
}

// The kind and registers of each request, in order: what an apply sends, whatever the values.
std::vector<std::string> Shape(const std::vector<Request>& log, const std::vector<size_t>& at)
{
    std::vector<std::string> shape;
    for (size_t i : at) {
        shape.push_back(Describe(log[i]));
    }
    return shape;
}

std::vector<size_t> All(const std::vector<Request>& log)
{
    std::vector<size_t> at(log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        at[i] = i;
    }
    return at;
}

// A checker pattern the board takes on channel 0, other than the one it runs.
ActiveConfigRecord Changed(const ActiveConfigRecord& before)
{
    ActiveConfigRecord changed = before;
    changed.rxPattern[0] = before.rxPattern[0] == 3 ? 4 : 3;
    return changed;
}

using Instance = std::unique_ptr<qxbertmgr_instance, decltype(&qxbertmgr_destroyInstance)>;

Instance Open(const simtest::SimInstrument& instrument)
{
    return Instance(simtest::OpenInitialised(instrument), &qxbertmgr_destroyInstance);
}

ActiveConfigRecord Read(qxbertmgr_instance* instance)
{
    ActiveConfigRecord r{};
    EXPECT_EQ(qxbertmgr_getActiveConfig(instance, &r), 0);
    return r;
}

using CaptureStartApply = simtest::SimInstrumentTest;

TEST_F(CaptureStartApply, TakenWholeBeforeTheStartOrRefusedWithNothingSent)
{
    // After qxbertmgr_startBER: before the thread takes the lock, while it holds it for its
    // channel mask and start writes, and about when the start has been answered.
    const std::chrono::milliseconds offsets[] = {0ms, 20ms, 60ms, 150ms, 300ms};
    bertsim::Simulator& sim = *instrument->sim;
    // What a whole apply sends with no capture about.
    std::vector<std::string> whole;
    {
        const Instance instance = Open(*instrument);
        ASSERT_NE(instance, nullptr);
        const ActiveConfigRecord changed = Changed(Read(instance.get()));
        sim.clearRequests();
        ASSERT_EQ(qxbertmgr_setActiveConfig(instance.get(), changed), 0);
        const std::vector<Request> log = sim.requests();
        whole = Shape(log, All(log));
        ASSERT_FALSE(whole.empty());
    }
    for (const auto offset : offsets) {
        SCOPED_TRACE("apply " + std::to_string(offset.count()) + " ms after the start");
        Instance instance = Open(*instrument);
        ASSERT_NE(instance, nullptr);
        const ActiveConfigRecord before = Read(instance.get());
        const ActiveConfigRecord changed = Changed(before);

        sim.clearRequests();
        const size_t first = sim.nextRequestNumber();
        for (size_t n = first; n < first + kSlowRequests; ++n) {
            sim.delayReply(n, kReplyMs);
        }
        const auto start = Clock::now();
        ASSERT_EQ(qxbertmgr_startBER(instance.get(), 0x000F, true), 0);
        std::this_thread::sleep_until(start + offset);
        const int status = qxbertmgr_setActiveConfig(instance.get(), changed);
        // A cycle or two of the running capture, then its stop.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(qxbertmgr_stopBER(instance.get()), 0);
        sim.clearFaults();
        const std::vector<Request> log = sim.requests();
        const ActiveConfigRecord after = Read(instance.get());
        instance.reset();

        const size_t started = FirstWrite(log, 1, 0);
        ASSERT_LT(started, log.size()) << "the capture never started";
        const size_t stopped = FirstWrite(log, 0, started + 1);
        ASSERT_LT(stopped, log.size()) << "the capture was never stopped";
        ExpectNothingWrittenBetween(log, started, stopped, status);

        std::vector<size_t> applied;
        for (size_t i = 0; i < log.size(); ++i) {
            if (!CapturesOwn(log[i])) {
                applied.push_back(i);
            }
        }
        if (status == 0) {
            EXPECT_EQ(Shape(log, applied), whole) << "taken, but not sent as a whole apply";
            ASSERT_FALSE(applied.empty());
            EXPECT_LT(applied.back(), started) << "the apply's last request came after the start";
            EXPECT_EQ(after.rxPattern[0], changed.rxPattern[0]);
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(applied.empty()) << "refused after " << applied.size() << " requests, the first "
                                         << Describe(log[applied.front()]);
            EXPECT_EQ(after.rxPattern[0], before.rxPattern[0]);
        }
    }
}

// The start has reached the instrument and its acknowledgement is still on the way when a
// stop, a restart or a close cancels the capture thread's wait for it: the instrument captures
// until the ending call's stop reaches it. An apply that was already waiting for the lock, and
// so goes before the ending call, must find the capture there and be refused with nothing
// sent.
TEST_F(CaptureStartApply, AnApplyWaitingWhenAStartIsCutShortIsNotWrittenIntoTheCapture)
{
    // Well within the capture thread's own 1.5 s: only the ending call's cancel cuts it short.
    constexpr auto kStartAckDelay = 700ms;
    // Long enough for the apply to be waiting for the lock before the ending call comes.
    constexpr auto kApplyWaiting = 150ms;
    const struct {
        const char* name;
        std::function<void(qxbertmgr_instance*)> call;
        bool linkStays;
    } endings[] = {
        {"stop", [](qxbertmgr_instance* i) { EXPECT_EQ(qxbertmgr_stopBER(i), 0); }, true},
        {"restart", [](qxbertmgr_instance* i) { EXPECT_EQ(qxbertmgr_startBER(i, 0x000F, true), 0); }, true},
        {"close", [](qxbertmgr_instance* i) { qxbertmgr_closeConnection(i); }, false},
    };
    bertsim::Simulator& sim = *instrument->sim;
    // Which of a capture's requests is its start: the same in every run.
    size_t startAt = 0;
    {
        const Instance instance = Open(*instrument);
        ASSERT_NE(instance, nullptr);
        sim.clearRequests();
        ASSERT_EQ(qxbertmgr_startBER(instance.get(), 0x000F, true), 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(qxbertmgr_stopBER(instance.get()), 0);
        startAt = FirstWrite(sim.requests(), 1, 0);
        ASSERT_LT(startAt, sim.requests().size());
    }
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        Instance instance = Open(*instrument);
        ASSERT_NE(instance, nullptr);
        const ActiveConfigRecord before = Read(instance.get());
        const ActiveConfigRecord changed = Changed(before);

        sim.clearRequests();
        const size_t first = sim.nextRequestNumber();
        sim.delayReply(first + startAt, static_cast<int>(std::chrono::milliseconds(kStartAckDelay).count()));
        ASSERT_EQ(qxbertmgr_startBER(instance.get(), 0x000F, true), 0);
        ASSERT_TRUE(sim.waitForRequests(first + startAt + 1, 5000));
        int status = -1;
        std::thread apply([&] { status = qxbertmgr_setActiveConfig(instance.get(), changed); });
        std::this_thread::sleep_for(kApplyWaiting);
        std::thread ender([&] { ending.call(instance.get()); });
        ender.join();
        apply.join();
        if (ending.linkStays) {
            // A restart's capture ends here, once its start is in.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(qxbertmgr_stopBER(instance.get()), 0);
        }
        const std::vector<Request> log = sim.requests();
        ActiveConfigRecord after{};
        const bool copyRead = qxbertmgr_getActiveConfig(instance.get(), &after) == 0;
        instance.reset();

        const size_t started = FirstWrite(log, 1, 0);
        ASSERT_EQ(started, startAt);
        const size_t stopped = FirstWrite(log, 0, started + 1);
        ASSERT_LT(stopped, log.size()) << "the started capture was never stopped";
        ExpectNothingWrittenBetween(log, started, stopped, status);
        // Whatever the apply's fate, the copy holds what the instrument was sent.
        if (copyRead && status != 0) {
            EXPECT_EQ(after.rxPattern[0], before.rxPattern[0]);
        }
    }
}

}  // namespace
