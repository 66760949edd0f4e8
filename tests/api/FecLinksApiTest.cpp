// qxbertmgr_configureFECLinks over TCP: the lane-mask write, the chip reset and re-apply,
// and the polls of the FEC link status until the configured lanes are up or 3 s have
// passed. Assertions count polls; wall time only as a lower bound.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "HistogramsAndLinks.h"
#include "SimInstance.h"

namespace apitest {
namespace {

using bertsim::HistogramsAndLinks;
using bertsim::InstrumentProfile;
using bertsim::RequestKind;

constexpr uint32_t kLaneMaskRegister = 0x13006;
constexpr uint32_t kChipReset = 0x1500;
constexpr uint32_t kLinkStatus = 0x14040;

class FecLinksApi : public SimInstance {
protected:
    void SetUp() override
    {
        SimInstance::SetUp();
        links = std::make_unique<HistogramsAndLinks>(*sim);
    }

    void TearDown() override
    {
        SimInstance::TearDown();
        links.reset();
    }

    // Configures with a reset and returns the status and the seconds it took.
    std::pair<int, double> ConfigureWithReset(uint16_t laneMask)
    {
        const auto start = std::chrono::steady_clock::now();
        const int status = qxbertmgr_configureFECLinks(instance, laneMask, false, false);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return {status, took.count()};
    }

    std::unique_ptr<HistogramsAndLinks> links;
};

TEST_F(FecLinksApi, WithoutResetWritesTheMaskAndReturns)
{
    OpenInitialised(InstrumentProfile::forBoard(6307));
    links->setLinksUpAfterReads(std::nullopt);
    EXPECT_EQ(qxbertmgr_configureFECLinks(instance, 0x00F0, true, true), 0);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, RequestKind::StreamWrite);
    EXPECT_EQ(log[0].command, 0x00);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    EXPECT_EQ(log[0].blocks[0].address, kLaneMaskRegister);
    EXPECT_EQ(log[0].blocks[0].data, (Bytes{0x00, 0xF0}));
    EXPECT_EQ(links->statusReads(), 0);

    ActiveConfigRecord record{};
    ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &record), 0);
    EXPECT_EQ(record.fecLaneMask, 0x00F0);
}

TEST_F(FecLinksApi, FailedConfigurationIsReportedWithoutWaiting)
{
    OpenInitialised(InstrumentProfile::forBoard(6307));
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_EQ(qxbertmgr_configureFECLinks(instance, 0x000F, true, false), 1);
    EXPECT_EQ(qxbertmgr_configureFECLinks(nullptr, 0x000F, false, false), 1);
    qxbertmgr_instance* unconnected = qxbertmgr_createInstance();
    EXPECT_EQ(qxbertmgr_configureFECLinks(unconnected, 0x000F, false, false), 1);
    qxbertmgr_destroyInstance(unconnected);
}

struct PollCase {
    const char* name;
    uint16_t laneMask;
    std::optional<int> upAfter;  // status reads until the configured lanes report up
    uint16_t deadLanes;
    int polls;
};

class ResetAndPolls : public FecLinksApi, public ::testing::WithParamInterface<PollCase> {};

TEST_P(ResetAndPolls, UntilTheLanesAreUpOrThreeSecondsHavePassed)
{
    const PollCase& c = GetParam();
    OpenInitialised(InstrumentProfile::forBoard(6307));
    links->setLinksUpAfterReads(c.upAfter);
    links->setDeadLanes(c.deadLanes);
    const auto [status, seconds] = ConfigureWithReset(c.laneMask);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(links->statusReads(), c.polls);
    // 1 s before the first poll and 500 ms after each.
    EXPECT_GE(seconds, 1.0 + 0.5 * c.polls - 0.05);

    // The mask, the chip reset, the re-apply, then the polls and nothing else.
    const auto log = sim->requests();
    ASSERT_GE(log.size(), 2u + static_cast<size_t>(c.polls));
    EXPECT_EQ(log[0].blocks[0].address, kLaneMaskRegister);
    EXPECT_EQ(log[0].blocks[0].data, (Bytes{static_cast<uint8_t>(c.laneMask >> 8), static_cast<uint8_t>(c.laneMask)}));
    EXPECT_EQ(log[1].kind, RequestKind::StreamWrite);
    EXPECT_EQ(log[1].blocks[0].address, kChipReset);
    EXPECT_EQ(log[1].blocks[0].data, (Bytes{0x00, 0x01}));
    EXPECT_EQ(sim->chipResets(), 1u);
    const size_t firstPoll = log.size() - static_cast<size_t>(c.polls);
    for (size_t i = 2; i < firstPoll; ++i) {
        EXPECT_EQ(log[i].kind, RequestKind::StreamWrite) << "re-apply packet " << i;
    }
    for (size_t i = firstPoll; i < log.size(); ++i) {
        EXPECT_EQ(log[i].kind, RequestKind::StreamRead);
        ASSERT_EQ(log[i].blocks.size(), 1u);
        EXPECT_EQ(log[i].blocks[0].address, kLinkStatus);
        EXPECT_EQ(log[i].blocks[0].length, 8) << "one byte per channel of the board";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FecLinks, ResetAndPolls,
    ::testing::Values(PollCase{"UpAtTheFirstPoll", 0x000F, 1, 0, 1}, PollCase{"UpAtTheThirdPoll", 0x00FF, 3, 0, 3},
                      PollCase{"UpAtTheFifthPoll", 0x0003, 5, 0, 5},
                      PollCase{"NeverUp", 0x000F, std::nullopt, 0, 5},
                      PollCase{"OneLaneNeverUp", 0x0033, 1, 0x0020, 5},
                      PollCase{"DeadLaneOutsideTheMask", 0x0003, 2, 0x00F0, 2},
                      PollCase{"NoLaneAmongZeroToSeven", 0x0F00, std::nullopt, 0, 1}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

TEST_F(FecLinksApi, FailedResetIsReportedWithoutPolls)
{
    OpenInitialised(InstrumentProfile::forBoard(6307));
    // Request 0 writes the mask, request 1 resets the chip.
    sim->closeAtRequest(sim->nextRequestNumber() + 1);
    EXPECT_EQ(ConfigureWithReset(0x000F).first, 1);
    EXPECT_EQ(links->statusReads(), 0);
    EXPECT_EQ(sim->requests().size(), 2u);
}

TEST_F(FecLinksApi, FailedPollsCountAsDown)
{
    OpenInitialised(InstrumentProfile::forBoard(6305));
    links->setLinksUpAfterReads(1);
    // The first poll loses the connection, so every poll after it fails as well.
    links->closeOnStatusRead(true);
    const auto [status, seconds] = ConfigureWithReset(0x0001);
    EXPECT_EQ(status, 0) << "the status is the configuration's";
    EXPECT_EQ(links->statusReads(), 1);
    EXPECT_GE(seconds, 3.5 - 0.05) << "five polls, none of them passing";
}

}  // namespace
}  // namespace apitest
