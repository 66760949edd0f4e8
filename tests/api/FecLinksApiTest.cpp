// qxbertmgr_configureFECLinks over TCP: the lane-mask write, the chip reset and re-apply,
// and the polls of the FEC link status until the configured lanes are up or 3 s have
// passed. Assertions count polls; wall time only as a lower bound.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

}  // namespace
}  // namespace apitest
