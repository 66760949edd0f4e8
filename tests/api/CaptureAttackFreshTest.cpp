// qxbertmgr_setActiveConfig against a capture that an ending call cuts short as it starts the
// instrument: the start request has reached the instrument, its acknowledgement is still on
// the way when a stop, a restart or a close cancels the capture thread's wait for it. The
// instrument then captures until the ending call's stop reaches it, and nothing may be
// written into it meanwhile: an apply that was already waiting for the lock must be refused
// with nothing sent, or go out only after the stop.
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
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using bertsim::Request;
using bertsim::RequestKind;

// The byte whose 1 starts the capture and whose 0 stops it.
constexpr uint32_t kStartStop = 0x13004;
// The start's acknowledgement comes this late: well within the capture thread's own 1.5 s, so
// only the ending call's cancel cuts its wait short.
constexpr auto kStartAckDelay = 700ms;
// Long enough for the apply to be waiting for the lock before the ending call comes.
constexpr auto kApplyWaiting = 150ms;

bool WritesStartStop(const Request& r, uint8_t value)
{
    if (r.kind != RequestKind::StreamWrite) {
        return false;
    }
    for (const auto& block : r.blocks) {
        if (block.address == kStartStop && block.data == std::vector<uint8_t>{value}) {
            return true;
        }
    }
    return false;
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

size_t FirstStart(const std::vector<Request>& log)
{
    for (size_t i = 0; i < log.size(); ++i) {
        if (WritesStartStop(log[i], 1)) {
            return i;
        }
    }
    return log.size();
}

using CaptureAttackFresh = simtest::SimInstrumentTest;

struct Ending {
    const char* name;
    std::function<void(qxbertmgr_instance*)> call;
    bool linkStays;
};

// FAULT: an ending call's cancel cuts the capture thread's wait for the start's
// acknowledgement; the thread counts the start as failed, clears the acquisition flag and
// leaves the stop to the ending call, which lets the apply that was waiting before it go
// first. That apply finds no capture under the lock and writes the whole configuration into
// an instrument that has taken the start and not yet the stop, and returns success.
TEST_F(CaptureAttackFresh, DISABLED_AnApplyWaitingWhenAStartIsCutShortIsNotWrittenIntoTheCapture)
{
    const Ending endings[] = {
        {"stop", [](qxbertmgr_instance* i) { EXPECT_EQ(qxbertmgr_stopBER(i), 0); }, true},
        {"restart", [](qxbertmgr_instance* i) { EXPECT_EQ(qxbertmgr_startBER(i, 0x000F, true), 0); }, true},
        {"close", [](qxbertmgr_instance* i) { qxbertmgr_closeConnection(i); }, false},
    };
    bertsim::Simulator& sim = *instrument->sim;
    // Which of a capture's requests is its start: the same in every run.
    size_t startAt = 0;
    {
        qxbertmgr_instance* instance = simtest::OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        sim.clearRequests();
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
        const std::vector<Request> log = sim.requests();
        qxbertmgr_destroyInstance(instance);
        startAt = FirstStart(log);
        ASSERT_LT(startAt, log.size());
    }
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        qxbertmgr_instance* instance = simtest::OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        ActiveConfigRecord before{};
        ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &before), 0);
        ActiveConfigRecord changed = before;
        changed.rxPattern[0] = before.rxPattern[0] == 3 ? 4 : 3;

        sim.clearRequests();
        int status = -1;
        {
            const size_t first = sim.nextRequestNumber();
            sim.delayReply(first + startAt, static_cast<int>(kStartAckDelay.count()));
            ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
            ASSERT_TRUE(sim.waitForRequests(first + startAt + 1, 5000));
            std::thread apply([&] { status = qxbertmgr_setActiveConfig(instance, changed); });
            std::this_thread::sleep_for(kApplyWaiting);
            std::thread ender([&] { ending.call(instance); });
            ender.join();
            apply.join();
            if (ending.linkStays) {
                // A restart's capture ends here, once its start is in.
                std::this_thread::sleep_for(300ms);
                EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
            }
        }
        const std::vector<Request> log = sim.requests();
        ActiveConfigRecord after{};
        const bool copyRead = qxbertmgr_getActiveConfig(instance, &after) == 0;
        qxbertmgr_destroyInstance(instance);

        const size_t started = FirstStart(log);
        EXPECT_EQ(started, startAt);
        ASSERT_LT(started, log.size()) << "the capture never started";
        size_t stopped = log.size();
        for (size_t i = started + 1; i < log.size() && stopped == log.size(); ++i) {
            if (WritesStartStop(log[i], 0)) {
                stopped = i;
            }
        }
        ASSERT_LT(stopped, log.size()) << "the started capture was never stopped";
        size_t writtenInto = 0;
        for (size_t i = started + 1; i < stopped; ++i) {
            if (log[i].kind == RequestKind::StreamWrite) {
                if (writtenInto++ == 0) {
                    ADD_FAILURE() << "request " << i << " (" << Describe(log[i])
                                  << ") written into the capture started at " << started << ", stopped at "
                                  << stopped;
                }
            }
        }
        EXPECT_EQ(writtenInto, 0u) << "writes between the start and its stop; the apply returned " << status;
        // Whatever the apply's fate, the copy holds what the instrument was sent.
        if (copyRead && status != 0) {
            EXPECT_EQ(after.rxPattern[0], before.rxPattern[0]);
        }
    }
}

}  // namespace
