// A capture whose own exchange (its start's acknowledgement, or a cycle's measurement read)
// the instrument leaves unanswered while the host ends the capture or the link. Whichever of
// the run and the ending call gives up on that exchange, the instrument gets a stop after the
// start, and a setting made once the ending call has returned reaches an instrument that no
// longer captures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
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
using simtest::Describe;
using simtest::FirstWrite;
using simtest::ReadsPacket;
using simtest::WritesStartStop;

constexpr uint16_t kMask = 0x000F;

enum class Ending { Open, Close, Destroy, Stop, Restart };
enum class Held { StartWrite, CycleRead };

struct Row {
    Ending ending;
    Held held;
    int holdMs;
};

std::string Name(const Row& row)
{
    const char* endings[] = {"Open", "Close", "Destroy", "Stop", "Restart"};
    return std::string(endings[static_cast<int>(row.ending)]) +
           (row.held == Held::StartWrite ? "_StartWrite_" : "_CycleRead_") + std::to_string(row.holdMs) + "ms";
}

bool WritesStartOrStop(const Request& r)
{
    return WritesStartStop(r, 1) || WritesStartStop(r, 0);
}

// Attempts at a capture that shows what a row needs: a machine that stalls the instrument's
// replies past the capture's own 1.5 s wait ends the capture before its start or first read.
constexpr int kAttempts = 3;

class CaptureEndingWire : public simtest::SimInstrumentTest, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override
    {
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    // A new instance, and a capture started on it whose start write or first packet read (the
    // row's `held`) the instrument answers `holdMs` late; `held` is that request's number, with
    // the moment its reply is due. The hold is armed for the first such request, under the lock
    // that logs requests: none can slip past it.
    void StartHeld(const Row& row, size_t& base, size_t& held, Clock::time_point& due)
    {
        bertsim::Simulator& sim = *instrument->sim;
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
        sim.clearFaults();
        instance = simtest::OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        sim.clearRequests();
        base = sim.nextRequestNumber();
        const bertsim::Simulator::RequestMatch match =
            row.held == Held::StartWrite ? bertsim::Simulator::RequestMatch([](const Request& r) { return WritesStartStop(r, 1); })
                                         : bertsim::Simulator::RequestMatch(ReadsPacket);
        const size_t ticket = sim.delayNextReply(row.holdMs, match);
        const auto started = Clock::now();
        ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
        const auto taken = sim.armedRequest(ticket, 5000);
        if (!taken) {
            std::printf("the capture ended early; it sent:%s\n", Describe(sim.requests()).c_str());
            return;
        }
        if (row.held == Held::StartWrite) {
            // While the start's acknowledgement is on its way: 20-60 ms after startBER.
            std::this_thread::sleep_until(started + 40ms);
        } else {
            std::this_thread::sleep_for(20ms);
        }
        held = taken->first;
        due = taken->second.received + std::chrono::milliseconds(row.holdMs);
    }

    qxbertmgr_instance* instance = nullptr;
};

TEST_P(CaptureEndingWire, AStopFollowsTheStartAndASettingMeetsNoCapture)
{
    const Row row = GetParam();
    bertsim::Simulator& sim = *instrument->sim;
    size_t base = 0;
    size_t held = 0;
    Clock::time_point due{};
    for (int attempt = 0; attempt < kAttempts && held == 0; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(StartHeld(row, base, held, due));
    }
    ASSERT_NE(held, 0u) << "no capture sent the request to hold";
    ASSERT_LT(Clock::now(), due) << "the ending call came after the held reply";
    switch (row.ending) {
        case Ending::Open:
            ASSERT_EQ(qxbertmgr_openConnection(instance, sim.address().c_str()), 0);
            ASSERT_EQ(qxbertmgr_initializeInstance(instance, InstanceParams{}), 0);
            break;
        case Ending::Close:
            EXPECT_EQ(qxbertmgr_closeConnection(instance), 0);
            ASSERT_EQ(qxbertmgr_openConnection(instance, sim.address().c_str()), 0);
            ASSERT_EQ(qxbertmgr_initializeInstance(instance, InstanceParams{}), 0);
            break;
        case Ending::Destroy:
            qxbertmgr_destroyInstance(instance);
            instance = simtest::OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr);
            break;
        case Ending::Stop:
            // Whether the instrument confirmed it is the stop's to report; the wire shows
            // what it sent.
            qxbertmgr_stopBER(instance);
            break;
        case Ending::Restart: {
            ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
            const auto until = Clock::now() + 5s;
            while (Clock::now() < until) {
                const std::vector<Request> log = sim.requests();
                const size_t first = FirstWrite(log, 1, 0);
                if (FirstWrite(log, 1, first + 1) < log.size()) {
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
            qxbertmgr_stopBER(instance);
            break;
        }
    }

    // What the library sent on the connections it has let go is served by the simulator on a
    // thread of each connection's own, on a loaded machine after later requests on the one
    // kept: the setting is made once only that one is left.
    ASSERT_TRUE(sim.waitForOpenConnections(1, 10000)) << "a connection the library let go is still open";
    const size_t setterFrom = sim.nextRequestNumber() - base;
    EXPECT_EQ(qxbertmgr_setEyeMode(instance, IBERT_EYEMODE_NRZ, true), 0) << "refused as during a capture";
    const std::vector<Request> log = sim.requests();
    size_t setterAt = log.size();
    for (size_t i = setterFrom; i < log.size(); ++i) {
        if (log[i].kind == RequestKind::StreamWrite && !WritesStartOrStop(log[i])) {
            setterAt = i;
            break;
        }
    }
    ASSERT_LT(setterAt, log.size()) << "the setter wrote nothing";

    const size_t start = FirstWrite(log, 1, 0);
    ASSERT_LT(start, log.size()) << "no start reached the instrument" << Describe(log);
    const size_t stop = FirstWrite(log, 0, start + 1);
    EXPECT_LT(stop, log.size()) << "no stop followed the start at " << start << Describe(log);
    if (row.ending == Ending::Restart) {
        const size_t restart = FirstWrite(log, 1, start + 1);
        EXPECT_LT(restart, log.size()) << "the restart never started the instrument";
        // The restart's own stop and the host's at the end. Not always before the second
        // start: a stop whose reply does not come within its 0.5 s is given up on, and the
        // start goes out on a new connection, which the instrument may take up first.
        size_t stops = 0;
        for (size_t s = stop; s < log.size(); s = FirstWrite(log, 0, s + 1)) {
            ++stops;
        }
        EXPECT_GE(stops, 2u) << "the restart sent no stop for the first capture" << Describe(log);
    }
    // Whatever reached the instrument last of the starts and stops before the setting.
    size_t last = log.size();
    for (size_t i = 0; i < setterAt; ++i) {
        if (WritesStartOrStop(log[i])) {
            last = i;
        }
    }
    ASSERT_LT(last, log.size());
    EXPECT_TRUE(WritesStartStop(log[last], 0)) << "the setting at " << setterAt << " was written into the capture started at "
                                               << last << Describe(log);
    EXPECT_EQ(FirstWrite(log, 1, setterAt), log.size()) << "a start after the setting";
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const Ending ending : {Ending::Open, Ending::Close, Ending::Destroy, Ending::Stop, Ending::Restart}) {
        for (const Held held : {Held::StartWrite, Held::CycleRead}) {
            // Past the ending call's 0.5 s wait for the lock by a little, by a lot, and by
            // nearly the run's own 1.5 s wait for a reply.
            for (const int holdMs : {550, 900, 1400}) {
                rows.push_back({ending, held, holdMs});
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, CaptureEndingWire, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return Name(info.param); });

}  // namespace
