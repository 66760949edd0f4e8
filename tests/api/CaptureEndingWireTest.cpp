// A capture whose own exchange (its start's acknowledgement, or a cycle's measurement read)
// the instrument leaves unanswered while the host ends the capture or the link. Whichever of
// the run and the ending call gives up on that exchange, the instrument gets a stop after the
// start, and a setting made once the ending call has returned reaches an instrument that no
// longer captures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// The measurement packets a cycle reads.
constexpr uint32_t kPacket = 0x13A00;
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

bool ReadsPacket(const Request& r)
{
    if (r.kind != RequestKind::StreamRead) {
        return false;
    }
    for (const auto& block : r.blocks) {
        if (block.address == kPacket) {
            return true;
        }
    }
    return false;
}

bool WritesStartOrStop(const Request& r)
{
    return WritesStartStop(r, 1) || WritesStartStop(r, 0);
}

class CaptureEndingWire : public simtest::SimInstrumentTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimInstrumentTest::SetUp());
        // Where the start and the first cycle's packet read stand among a capture's requests:
        // the capture thread is the only traffic, so they come in the same order every time.
        bertsim::Simulator& sim = *instrument->sim;
        instance = simtest::OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        sim.clearRequests();
        ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
        std::vector<BERDataRecord> records(1024);
        ASSERT_GT(simtest::AwaitRecords(instance, records), 0);
        ASSERT_EQ(qxbertmgr_stopBER(instance), 0);
        const std::vector<Request> log = sim.requests();
        startAt = FirstWrite(log, 1, 0);
        ASSERT_LT(startAt, log.size());
        readAt = startAt + 1;
        while (readAt < log.size() && !ReadsPacket(log[readAt])) {
            ++readAt;
        }
        ASSERT_LT(readAt, log.size()) << "no packet read after the start";
    }

    void TearDown() override
    {
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    qxbertmgr_instance* instance = nullptr;
    size_t startAt = 0;
    size_t readAt = 0;
};

TEST_P(CaptureEndingWire, AStopFollowsTheStartAndASettingMeetsNoCapture)
{
    const Row row = GetParam();
    bertsim::Simulator& sim = *instrument->sim;
    sim.clearRequests();
    const size_t base = sim.nextRequestNumber();
    const size_t held = base + (row.held == Held::StartWrite ? startAt : readAt);
    sim.delayReply(held, row.holdMs);

    const auto started = Clock::now();
    ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
    ASSERT_TRUE(sim.waitForRequests(held + 1, 5000)) << "the held request never came";
    if (row.held == Held::StartWrite) {
        // While the start's acknowledgement is on its way: 20-60 ms after startBER.
        std::this_thread::sleep_until(started + 40ms);
    } else {
        std::this_thread::sleep_for(20ms);
    }
    const auto heldUntil = sim.requests().at(held - base).received + std::chrono::milliseconds(row.holdMs);
    ASSERT_LT(Clock::now(), heldUntil) << "the ending call came after the held reply";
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
    ASSERT_LT(start, log.size()) << "no start reached the instrument";
    const size_t stop = FirstWrite(log, 0, start + 1);
    EXPECT_LT(stop, log.size()) << "no stop followed the start at " << start;
    if (row.ending == Ending::Restart) {
        const size_t restart = FirstWrite(log, 1, start + 1);
        EXPECT_LT(restart, log.size()) << "the restart never started the instrument";
        EXPECT_LT(stop, restart) << "the first capture was never stopped before the second began";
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
                                               << last;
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
