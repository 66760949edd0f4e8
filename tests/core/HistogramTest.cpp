// Histogram snapshots and region reads of the device against the simulated histogram
// engine: the mask of the board's channels, the option gate, the region addresses and the
// big-endian bins.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "HistogramsAndLinks.h"
#include "InstrumentProfile.h"
#include "SimFixture.h"
#include "core/IBert.h"

using namespace QX::SignalTestKit;
using bertsim::HistogramsAndLinks;
using bertsim::RequestKind;
using coretest::Bytes;

namespace {

// Exposes numberOfChannels so a test can give the device any channel count.
class HistogramBert : public IBert {
public:
    using IBert::IBert;
    void SetChannels(int n) { numberOfChannels = n; }
};

class Histograms : public coretest::SimFixture {
protected:
    // A device of `channels` channels that has read an option block with word 10.
    std::unique_ptr<HistogramBert> Device(int channels, uint64_t histogramChannels)
    {
        // Board 6307's profile with option word 10, the mask of channels allowed in a histogram
        // snapshot, replaced by the case's value.
        bertsim::InstrumentProfile profile = bertsim::InstrumentProfile::forBoard(6307);
        profile.options[10] = histogramChannels;
        profile.apply(*sim);
        auto device = std::make_unique<HistogramBert>(handle);
        device->SetChannels(channels);
        std::array<uint64_t, 58> words{};
        // The snapshot checks its mask against the option words, so they must be read first;
        // clearing the log afterwards leaves only the snapshot's own requests.
        EXPECT_TRUE(device->ReadFWOptions(words.data(), true));
        sim->clearRequests();
        return device;
    }

    static std::vector<uint32_t> Ramp(uint32_t start)
    {
        std::vector<uint32_t> bins(160);
        for (size_t i = 0; i < bins.size(); ++i) {
            // Each step adds 0x01010101, so every byte of a bin changes from one bin to the next
            // and a swapped byte order shows up; bin 2 of Ramp(100) is 100 + 0x02020202.
            bins[i] = start + static_cast<uint32_t>(i) * 0x01010101u;
        }
        return bins;
    }
};

TEST_F(Histograms, SnapshotMaskAndOptionGate)
{
    struct Case {
        int channels;
        uint64_t allowed;  // option word 10
        uint16_t select;
        bool ok;
        uint16_t mask;
    };
    const Case cases[] = {
        {8, 0xFF, 0x0000, true, 0x00FF},    // nothing selected: every channel of the board
        {8, 0x7F, 0x0000, false, 0x00FF},   // channel 7 not allowed
        {4, 0x01, 0x0003, false, 0x0003},   // channel 1 selected and not allowed
        {4, 0x0F, 0x0030, true, 0x0000},    // only channels the board lacks: an empty snapshot
        {4, 0x05, 0x0005, true, 0x0005},
        {8, 0xFF, 0xFF81, true, 0x0081},    // bits past the board are dropped
        {16, 0xFFFF, 0x0000, true, 0xFFFF},
        {0, 0xFF, 0x0003, false, 0x0000},   // a board without channels
    };
    // The mask is the select, or every board channel when select is 0, cut to the board's
    // channels; it is refused when any of its bits is not allowed, and a board of 0 channels is
    // refused even with an empty mask. Example: 8 channels and select 0xFF81 give 0xFF81 & 0x00FF
    // = 0x0081, and every bit of 0x0081 is in 0xFF, so it passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, allowed 0x" << std::hex << c.allowed
                                        << ", select 0x" << c.select);
        auto device = Device(c.channels, c.allowed);
        // 0xABCD is no mask any case expects, so a mask left unwritten would fail the check.
        uint16_t mask = 0xABCD;
        EXPECT_EQ(device->CaptureHistogramSnapshot(c.select, mask), c.ok);
        EXPECT_EQ(mask, c.mask) << "the mask is reported whatever the outcome";
        const auto log = Log();
        if (!c.ok) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        // An accepted snapshot is one stream write, command 0x00, of the mask to 0x00B0, high byte
        // first: 0x0081 goes out as 00 81.
        EXPECT_EQ(log[0].kind, RequestKind::StreamWrite);
        EXPECT_EQ(log[0].command, 0x00);
        ASSERT_EQ(log[0].blocks.size(), 1u);
        EXPECT_EQ(log[0].blocks[0].address, 0x00B0u);
        EXPECT_EQ(log[0].blocks[0].data, (Bytes{static_cast<uint8_t>(c.mask >> 8), static_cast<uint8_t>(c.mask)}));
    }
}

TEST_F(Histograms, SnapshotWithoutOptionsIsRefused)
{
    // Without an option block no snapshot is sent; the reported mask is still 0x0001.
    HistogramBert device(handle);  // no option block read yet
    uint16_t mask = 0;
    EXPECT_FALSE(device.CaptureHistogramSnapshot(0x0001, mask));
    EXPECT_EQ(mask, 0x0001);
    EXPECT_EQ(sim->requestCount(), 0u);
}

TEST_F(Histograms, SnapshotWriteThatFailsReportsFailure)
{
    auto device = Device(4, 0x0F);
    // The next request fails, so the snapshot write is tried once and reported as a failure.
    sim->closeAtRequest(sim->nextRequestNumber());
    uint16_t mask = 0;
    EXPECT_FALSE(device->CaptureHistogramSnapshot(0x0001, mask));
    EXPECT_EQ(sim->requests().size(), 1u);
}

TEST_F(Histograms, RegionOfEachChannelReadsItsBinsBigEndian)
{
    HistogramsAndLinks engine(*sim);
    IBert device(handle);
    for (int region : {0, 2, 7, 15}) {
        SCOPED_TRACE(region);
        const auto frozen = Ramp(0x10203040u + static_cast<uint32_t>(region));
        engine.setFrozenBins(region, frozen);
        sim->clearRequests();
        std::vector<uint32_t> bins(160, 0);
        ASSERT_TRUE(device.ReadHistogramData(region, bins.data()));
        EXPECT_EQ(bins, frozen);
        const auto log = Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, RequestKind::StreamRead);
        ASSERT_EQ(log[0].blocks.size(), 1u);
        // Each region is 160 bins of 4 bytes, 640 bytes, laid end to end from 0x140D0: region 2
        // starts at 0x140D0 + 1280 = 0x145D0.
        EXPECT_EQ(log[0].blocks[0].address, 0x140D0u + 640u * static_cast<uint32_t>(region));
        EXPECT_EQ(log[0].blocks[0].length, 640);
    }
    // The bytes themselves: bin 1 of region 2 from its four bytes, most significant first.
    sim->setBytes(0x140D0 + 2 * 640 + 4, {0xDE, 0xAD, 0xBE, 0xEF});
    std::vector<uint32_t> bins(160, 0);
    ASSERT_TRUE(device.ReadHistogramData(2, bins.data()));
    // Bin 1 starts at offset 4 of the region, and its bytes DE AD BE EF read as 0xDEADBEEF.
    EXPECT_EQ(bins[1], 0xDEADBEEFu);
}

TEST_F(Histograms, SnapshotThenReadGivesTheFrozenBins)
{
    HistogramsAndLinks engine(*sim);
    auto device = Device(4, 0x0F);
    engine.setLiveBins(1, Ramp(100));
    engine.setLiveBins(3, Ramp(300));
    engine.setFrozenBins(3, Ramp(9));
    uint16_t mask = 0;
    // Select 0x0002 freezes only channel 1, so region 1 now shows its live bins.
    ASSERT_TRUE(device->CaptureHistogramSnapshot(0x0002, mask));
    EXPECT_EQ(engine.lastSnapshotMask(), 0x0002);
    std::vector<uint32_t> bins(160);
    ASSERT_TRUE(device->ReadHistogramData(1, bins.data()));
    EXPECT_EQ(bins, Ramp(100));
    ASSERT_TRUE(device->ReadHistogramData(3, bins.data()));
    EXPECT_EQ(bins, Ramp(9)) << "a channel outside the snapshot keeps its earlier bins";
}

TEST_F(Histograms, RegionsOutsideTheSixteenAndFailedReadsLeaveTheBins)
{
    IBert device(handle);
    std::vector<uint32_t> bins(160, 7);
    // Region 16 would be the first monitor block, -1 the bytes before the regions.
    for (int channel : {-1, 16, 17, 1000}) {
        // Only regions 0-15 are read; any other number is refused before a request.
        EXPECT_FALSE(device.ReadHistogramData(channel, bins.data())) << channel;
    }
    EXPECT_FALSE(device.ReadHistogramData(0, nullptr));
    EXPECT_EQ(sim->requestCount(), 0u);

    // The first request fails: the read reports failure and the bins keep their 7s.
    sim->closeAtRequest(0);
    EXPECT_FALSE(device.ReadHistogramData(0, bins.data()));
    EXPECT_EQ(bins, std::vector<uint32_t>(160, 7));
}

}  // namespace
