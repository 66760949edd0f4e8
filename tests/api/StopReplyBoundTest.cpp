// A stop once a capture was started waits 0.5 s for the instrument's answer: from its request
// until the acknowledgement is in. Throwing away stray bytes before the request, and the quiet
// line after an acknowledgement whose length the link has not learnt yet, are no wait for the
// answer: a stop answered within 0.5 s of its request returns 0 whatever they took, and one
// answered later returns 1 within its figure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::SimInstrument;

// The stop's bound, and what the link may spend beside it: a quiet line of 200 ms before the
// request and one after the answer.
constexpr auto kReplyBound = 500ms;
constexpr auto kQuietLine = 200ms;
// For a loaded machine.
constexpr auto kMargin = 300ms;

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST(StopReplyBound, AStopAnsweredWithinItsBoundSucceedsWhateverTheLineTakesBesideIt)
{
    const struct {
        int delayMs;
        bool stray;
        int status;
    } cases[] = {
        {150, false, 0}, {350, false, 0}, {150, true, 0},  {350, true, 0},
        {900, false, 1}, {900, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stray ? "stray bytes before the stop, " : "a clean line, ") + "answered after " +
                     std::to_string(c.delayMs) + " ms");
        const auto instrument = SimInstrument::start();
        ASSERT_NE(instrument, nullptr);
        auto& sim = *instrument->sim;
        qxbertmgr_instance* instance = qxbertmgr_createInstance();
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(qxbertmgr_openConnection(instance, instrument->address()), 0);
        // Not initialised: its capture thread ends sending nothing, and the stop after it is
        // bounded all the same; the link has not learnt the acknowledgement's length yet.
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        std::this_thread::sleep_for(100ms);
        bool enabled = false;
        // Teaches the link the length of a register reply, so that bytes beyond it are stray.
        ASSERT_EQ(qxbertmgr_getRxStatus(instance, 0, &enabled), 0);
        if (c.stray) {
            const size_t from = sim.nextRequestNumber();
            for (size_t i = 0; i < 8; ++i) {
                sim.changeReply(from + i, [](std::vector<uint8_t>& reply) { reply.insert(reply.end(), 6, 0x55); });
            }
            ASSERT_EQ(qxbertmgr_getRxStatus(instance, 0, &enabled), 0);
            sim.clearFaults();
        }
        const size_t stop = sim.nextRequestNumber();
        sim.delayReply(stop, c.delayMs);
        const auto start = Clock::now();
        const int status = qxbertmgr_stopBER(instance);
        const auto took = Clock::now() - start;
        const auto requests = sim.requests();
        qxbertmgr_destroyInstance(instance);

        EXPECT_EQ(status, c.status) << "took " << Ms(took) << " ms";
        // Stray bytes cost a quiet line before the request, an acknowledgement not learnt one after.
        const auto answer = c.status == 0 ? std::chrono::milliseconds(c.delayMs) : kReplyBound;
        EXPECT_LT(took, answer + kQuietLine * (c.stray ? 2 : 1) + kMargin) << Ms(took) << " ms";
        // The stop went out, as a stream write.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().kind, bertsim::RequestKind::StreamWrite);
    }
}

}  // namespace
