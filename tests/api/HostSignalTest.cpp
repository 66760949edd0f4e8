// The library's pauses while the host's own signal handler keeps interrupting the calling
// thread, installed without SA_RESTART as a host may: every pause lasts its figure all the
// same, since a pause cut short would read an instrument that has not settled yet.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "HistogramsAndLinks.h"
#include "SimInstance.h"
#include "support/AlarmStorm.h"

namespace apitest {
namespace {

using bertsim::HistogramsAndLinks;
using bertsim::InstrumentProfile;
using bertsim::RequestKind;
using Clock = std::chrono::steady_clock;

using testsupport::AlarmStorm;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class HostSignals : public SimInstance {};

TEST_F(HostSignals, HistogramRegionsAreReadOnlyOnceTheFreezeHasSettled)
{
    HistogramsAndLinks engine(*sim);
    InstrumentProfile profile = InstrumentProfile::forBoard(6307);
    profile.options[10] = 0xFF;
    OpenInitialised(profile);
    std::vector<uint8_t> buffer(16 * 1024, 0);
    {
        AlarmStorm storm;
        ASSERT_EQ(qxbertmgr_getHistogramData(instance, 0x0007, buffer.data()), 0);
        EXPECT_GT(AlarmStorm::caught(), 0);
    }
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, RequestKind::StreamWrite);
    // 300 ms after the freeze, 10 ms after each region.
    EXPECT_GE(log[1].received - log[0].received, std::chrono::milliseconds(300));
    EXPECT_GE(log[2].received - log[1].received, std::chrono::milliseconds(10));
    EXPECT_GE(log[3].received - log[2].received, std::chrono::milliseconds(10));
}

TEST_F(HostSignals, FecLinksArePolledHalfASecondApart)
{
    HistogramsAndLinks links(*sim);
    OpenInitialised(InstrumentProfile::forBoard(6307));
    links.setLinksUpAfterReads(std::nullopt);
    AlarmStorm storm;
    const auto start = Clock::now();
    EXPECT_EQ(qxbertmgr_configureFECLinks(instance, 0x000F, false, false), 0);
    // 1 s before the first poll and 500 ms after each of the five.
    EXPECT_GE(SecondsSince(start), 3.5 - 0.01);
    EXPECT_EQ(links.statusReads(), 5);
}

TEST_F(HostSignals, Board6311IsAskedAgainOnlyFiveSecondsLater)
{
    int polls = 0;
    sim->setReadHandler([&polls](const bertsim::Request& r) -> std::optional<std::vector<uint8_t>> {
        if (r.blocks.size() == 1 && r.blocks[0].address == 0xC8) {
            ++polls;
            return std::vector<uint8_t>{static_cast<uint8_t>(polls >= 2 ? 1 : 0)};
        }
        return std::nullopt;
    });
    InstrumentProfile::forBoard(6311).apply(*sim);
    {
        AlarmStorm storm;
        ASSERT_EQ(qxbertmgr_openConnection(instance, sim->address().c_str()), 0);
    }
    std::vector<Clock::time_point> asked;
    for (const auto& r : sim->requests()) {
        if (r.kind == RequestKind::StreamRead && r.blocks.size() == 1 && r.blocks[0].address == 0xC8) {
            asked.push_back(r.received);
        }
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_GE(asked[1] - asked[0], std::chrono::seconds(5));
    sim->setReadHandler(nullptr);
}

// A reply held within the part of the exchange where the link blocks in its receive (the
// lock's cancel cannot come yet), and one held past it, where it polls: each is taken, the
// call lasting as long as the reply was held.
TEST_F(HostSignals, RepliesHeldWhileTheReceiveBlocksOrPollsAreTaken)
{
    OpenInitialised(InstrumentProfile::forBoard(6307));
    uint16_t expected = 0;
    ASSERT_EQ(qxbertmgr_readLOS(instance, &expected), 0);
    AlarmStorm storm;
    for (const int heldMs : {150, 700}) {
        SCOPED_TRACE(std::to_string(heldMs) + " ms");
        sim->delayReply(sim->nextRequestNumber(), heldMs);
        uint16_t los = static_cast<uint16_t>(~expected);
        const auto start = Clock::now();
        EXPECT_EQ(qxbertmgr_readLOS(instance, &los), 0);
        EXPECT_GE(SecondsSince(start), heldMs / 1000.0);
        EXPECT_EQ(los, expected);
    }
    EXPECT_GT(AlarmStorm::caught(), 0);
}

}  // namespace
}  // namespace apitest
