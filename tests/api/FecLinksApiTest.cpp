// qxbertmgr_configureFECLinks over TCP: the lane-mask write, the chip reset and re-apply,
// and the polls of the FEC link status until the configured lanes are up, 3 s have passed or
// a poll has failed on the link. Assertions count polls; wall time as a lower bound, and as an
// upper one only where a failed poll ends the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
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

// How a poll's link fails, and which call of another thread, if any, ends the poll's wait.
enum class PollFault { PeerCloses, Swallowed };
enum class Ender { None, StopBER, CloseConnection };

struct FailedPollCase {
    const char* name;
    PollFault fault;
    Ender ender;
};

class FailedPoll : public FecLinksApi, public ::testing::WithParamInterface<FailedPollCase> {};

// A poll that fails on the link ends the wait for the links at once: the call polls no more
// and returns the configuration's status.
TEST_P(FailedPoll, EndsTheWaitWithTheConfigurationsStatus)
{
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    const FailedPollCase& c = GetParam();
    OpenInitialised(InstrumentProfile::forBoard(6307));
    if (c.ender == Ender::StopBER) {
        // A stop waits for another call only while the instrument answers it once a capture
        // has been started on the instance.
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        ASSERT_EQ(qxbertmgr_stopBER(instance), 0);
    }
    // An answered poll never passes: only the failed one can end the wait early.
    links->setLinksUpAfterReads(std::nullopt);
    if (c.fault == PollFault::PeerCloses) {
        links->closeOnStatusRead(true);
    } else {
        links->swallowStatusReads(true);
    }
    const auto start = Clock::now();
    auto configured = std::async(std::launch::async, [this] {
        const int status = qxbertmgr_configureFECLinks(instance, 0x000F, false, false);
        return std::make_pair(status, Clock::now());
    });
    std::optional<Clock::time_point> ended;
    if (c.ender != Ender::None) {
        const auto limit = start + 5s;
        while (links->statusReads() == 0 && Clock::now() < limit) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(links->statusReads(), 1);
        const int endStatus =
            c.ender == Ender::StopBER ? qxbertmgr_stopBER(instance) : qxbertmgr_closeConnection(instance);
        EXPECT_EQ(endStatus, 0);
        ended = Clock::now();
    }
    // A call still polling a swallowing link would wait out each poll's time-out: closes cut
    // it short, so that the test reports it rather than wait.
    if (configured.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting for the links 5 s on";
        while (configured.wait_for(200ms) != std::future_status::ready) {
            qxbertmgr_closeConnection(instance);
        }
    }
    const auto [status, returned] = configured.get();
    EXPECT_EQ(status, 0) << "the status is the configuration's";
    EXPECT_EQ(links->statusReads(), 1) << "no poll after the failed one";
    const std::chrono::duration<double> took = returned - start;
    // 1 s before the first poll; five polls, none passing, take 3.5 s.
    EXPECT_GE(took.count(), 1.0 - 0.05);
    EXPECT_LT(took.count(), 2.5);
    if (ended) {
        const std::chrono::duration<double> after = returned - *ended;
        EXPECT_LT(after.count(), 1.0) << "the call ends with the poll its wait was cancelled in";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FecLinks, FailedPoll,
    ::testing::Values(FailedPollCase{"PeerClosesAtThePoll", PollFault::PeerCloses, Ender::None},
                      FailedPollCase{"SwallowedPollCancelledByAStop", PollFault::Swallowed, Ender::StopBER},
                      FailedPollCase{"SwallowedPollCancelledByAClose", PollFault::Swallowed,
                                     Ender::CloseConnection}),
    [](const ::testing::TestParamInfo<FailedPollCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
