// The Tarsa board's 256-bin histogram through the host functions over TCP: a read gives the
// channel's region and the start of its partner region, and a whole get fills 1024 bytes of
// each selected slot.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HistogramsAndLinks.h"
#include "SimInstance.h"

namespace apitest {
namespace {

using bertsim::HistogramsAndLinks;
using bertsim::InstrumentProfile;

constexpr size_t kSlotBytes = 1024;
constexpr int kWideBins = 256;

std::vector<uint32_t> Region(uint32_t region)
{
    std::vector<uint32_t> bins(HistogramsAndLinks::kBins);
    for (size_t i = 0; i < bins.size(); ++i) {
        bins[i] = (region + 1) << 24 | static_cast<uint32_t>(i) << 8 | region;
    }
    return bins;
}

// A channel's 256 bins: its region whole, then the first 96 of region channel + 8.
std::vector<uint32_t> Wide(uint32_t channel)
{
    std::vector<uint32_t> bins = Region(channel);
    const std::vector<uint32_t> partner = Region(channel + 8);
    bins.insert(bins.end(), partner.begin(), partner.begin() + (kWideBins - HistogramsAndLinks::kBins));
    return bins;
}

class WideHistogramApi : public SimInstance {
protected:
    void SetUp() override
    {
        SimInstance::SetUp();
        engine = std::make_unique<HistogramsAndLinks>(*sim);
        for (int region = 8; region < 16; ++region) {
            engine->setFrozenBins(region, Region(static_cast<uint32_t>(region)));
        }
        OpenInitialised(InstrumentProfile::forBoard(6311));
    }

    void TearDown() override
    {
        SimInstance::TearDown();
        engine.reset();
    }

    std::unique_ptr<HistogramsAndLinks> engine;
};

TEST_F(WideHistogramApi, ReadGivesTheRegionAndTheStartOfItsPartner)
{
    engine->setFrozenBins(3, Region(3));
    std::vector<uint32_t> bins(kWideBins + 1, 0xEEEEEEEE);
    ASSERT_EQ(qxbertmgr_readHistogramData(instance, 3, bins.data()), 0);
    EXPECT_EQ(std::vector<uint32_t>(bins.begin(), bins.begin() + kWideBins), Wide(3));
    EXPECT_EQ(bins[kWideBins], 0xEEEEEEEE);
    EXPECT_EQ(sim->requests().size(), 1u);
    // A partner region is no channel of its own on this board.
    EXPECT_EQ(qxbertmgr_readHistogramData(instance, 11, bins.data()), 1);
    EXPECT_EQ(sim->requests().size(), 1u);
}

TEST_F(WideHistogramApi, GetFillsWholeSlotsOfTheSelectedChannels)
{
    engine->setLiveBins(0, Region(0));
    engine->setLiveBins(2, Region(2));
    std::vector<uint8_t> buffer(16 * kSlotBytes, 0xEE);
    ASSERT_EQ(qxbertmgr_getHistogramData(instance, 0x0005, buffer.data()), 0);
    for (const int slot : {0, 2}) {
        std::vector<uint32_t> bins(kWideBins);
        std::memcpy(bins.data(), buffer.data() + kSlotBytes * static_cast<size_t>(slot), kSlotBytes);
        EXPECT_EQ(bins, Wide(static_cast<uint32_t>(slot))) << slot;
    }
    for (size_t b = kSlotBytes; b < 2 * kSlotBytes; ++b) {
        ASSERT_EQ(buffer[b], 0xEE) << b;
    }
    EXPECT_EQ(engine->lastSnapshotMask(), 0x0005);
}

}  // namespace
}  // namespace apitest
