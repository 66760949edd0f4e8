// Histogram functions over TCP: the snapshot's mask and gate, the region read, and the
// whole sequence of qxbertmgr_getHistogramData that fills the selected slots.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "HistogramsAndLinks.h"
#include "SimInstance.h"

namespace apitest {
namespace {

using bertsim::HistogramsAndLinks;
using bertsim::InstrumentProfile;
using bertsim::RequestKind;

// Each channel's histogram gets a 1024-byte slot in the caller's buffer, and the buffers here hold
// 16 slots. One region read is 640 bytes, which is 160 uint32 bins. That leaves bytes 640-1023 of
// every slot, and every unselected slot, to stay at the fill byte.
constexpr size_t kSlotBytes = 1024;
constexpr size_t kRegionBytes = 640;

// Builds 160 bins that differ from region to region: the upper 16 bits carry `start` and the lower
// bits the index. For example, Ramp(3)[5] is 0x00030005.
std::vector<uint32_t> Ramp(uint32_t start)
{
    std::vector<uint32_t> bins(160);
    for (size_t i = 0; i < bins.size(); ++i) {
        bins[i] = start * 0x10000u + static_cast<uint32_t>(i);
    }
    return bins;
}

// Copies the 640 bytes at the start of slot `slot` as native uint32 bins. Slot 2, for example,
// begins at byte 2048.
std::vector<uint32_t> SlotBins(const std::vector<uint8_t>& buffer, int slot)
{
    std::vector<uint32_t> bins(160);
    std::memcpy(bins.data(), buffer.data() + kSlotBytes * static_cast<size_t>(slot), kRegionBytes);
    return bins;
}

class HistogramApi : public SimInstance {
protected:
    // Option word 10 of the profile is the allowed histogram channel mask that these tests vary
    // per board.
    InstrumentProfile Board(uint16_t boardId, uint64_t histogramChannels)
    {
        InstrumentProfile profile = InstrumentProfile::forBoard(boardId);
        profile.options[10] = histogramChannels;
        return profile;
    }
};

TEST_F(HistogramApi, SnapshotMaskAndGate)
{
    struct Case {
        uint16_t board;
        uint64_t allowed;
        uint16_t select;
        int status;
        uint16_t mask;  // the host's mask afterwards
    };
    // Expected results. With select 0 the call takes every allowed channel (0xFF gives 0x00FF). On
    // board 6307, an allowed mask of 0x7F is refused. On 6305, selecting bits outside the allowed
    // mask is refused (0x0003 with 0x01) or yields 0x0000 (0x0030 with 0x0F). A selection inside
    // the allowed mask is kept as given (0x0009).
    const Case cases[] = {
        {6307, 0xFF, 0x0000, 0, 0x00FF},
        {6307, 0x7F, 0x0000, 1, 0xABCD},  // refused: the host's mask stays
        {6305, 0x01, 0x0003, 1, 0xABCD},
        {6305, 0x0F, 0x0030, 0, 0x0000},
        {6305, 0x0F, 0x0009, 0, 0x0009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << c.board << ", allowed 0x" << std::hex << c.allowed
                                        << ", select 0x" << c.select);
        // Reconnects with this case's profile, so that the only requests counted afterwards are
        // those of this capture.
        qxbertmgr_closeConnection(instance);
        OpenInitialised(Board(c.board, c.allowed));
        // 0xABCD is a sentinel that shows whether a refused call touched the host's mask.
        uint16_t mask = 0xABCD;
        EXPECT_EQ(qxbertmgr_captureHistogramData(instance, c.select, &mask), c.status);
        EXPECT_EQ(mask, c.mask);
        const auto writes = Writes();
        if (c.status != 0) {
            EXPECT_EQ(sim->requests().size(), 0u);
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        ASSERT_EQ(writes[0].blocks.size(), 1u);
        // The snapshot is a single write of two bytes at 0x00B0, high byte first; 0x0009 goes out
        // as {0x00, 0x09}.
        EXPECT_EQ(writes[0].blocks[0].address, 0x00B0u);
        EXPECT_EQ(writes[0].blocks[0].data, (Bytes{static_cast<uint8_t>(c.mask >> 8), static_cast<uint8_t>(c.mask)}));
    }
}

TEST_F(HistogramApi, ArgumentsAndConnection)
{
    uint16_t mask = 0;
    uint32_t bins[160] = {};
    std::vector<uint8_t> buffer(16 * kSlotBytes);
    // Before OpenInitialised, the fixture's instance is not connected, so it must fail with 1 just
    // as a null instance does.
    for (qxbertmgr_instance* i : {static_cast<qxbertmgr_instance*>(nullptr), instance}) {
        EXPECT_EQ(qxbertmgr_captureHistogramData(i, 0, &mask), 1);
        EXPECT_EQ(qxbertmgr_readHistogramData(i, 0, bins), 1);
        EXPECT_EQ(qxbertmgr_getHistogramData(i, 0, buffer.data()), 1);
    }
    OpenInitialised(Board(6305, 0x0F));
    EXPECT_EQ(qxbertmgr_captureHistogramData(instance, 0, nullptr), 1);
    EXPECT_EQ(qxbertmgr_readHistogramData(instance, 0, nullptr), 1);
    EXPECT_EQ(qxbertmgr_getHistogramData(instance, 0, nullptr), 1);
    // Slots run 0-15, so 16 and -1 are outside the buffer and must be refused before any request
    // is sent.
    EXPECT_EQ(qxbertmgr_readHistogramData(instance, 16, bins), 1);
    EXPECT_EQ(qxbertmgr_readHistogramData(instance, -1, bins), 1);
    EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_F(HistogramApi, ReadOfOneRegion)
{
    HistogramsAndLinks engine(*sim);
    OpenInitialised(Board(6307, 0xFF));
    // A region read takes no snapshot, so it returns the frozen bins as they are.
    engine.setFrozenBins(2, Ramp(2));
    std::vector<uint32_t> bins(160, 0);
    ASSERT_EQ(qxbertmgr_readHistogramData(instance, 2, bins.data()), 0);
    EXPECT_EQ(bins, Ramp(2));
    // Region n starts at 0x140D0 + n * 640; region 2 is at 0x145D0.
    const auto reads = RequestsAt(RequestKind::StreamRead, 0x140D0 + 2 * 640);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].blocks[0].length, 640);
    EXPECT_EQ(sim->requests().size(), 1u);
}

TEST_F(HistogramApi, GetFillsOnlyTheSelectedSlots)
{
    HistogramsAndLinks engine(*sim);
    OpenInitialised(Board(6307, 0xFF));
    for (int region = 0; region < 8; ++region) {
        engine.setLiveBins(region, Ramp(static_cast<uint32_t>(region + 1)));
    }
    std::vector<uint8_t> buffer(16 * kSlotBytes, 0xEE);
    const auto start = std::chrono::steady_clock::now();
    // 0x0005 selects channels 0 and 2. Live region n holds Ramp(n + 1), so slot 0 must get Ramp(1)
    // and slot 2 must get Ramp(3).
    ASSERT_EQ(qxbertmgr_getHistogramData(instance, 0x0005, buffer.data()), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(300)) << "the regions settle before they are read";

    EXPECT_EQ(SlotBins(buffer, 0), Ramp(1));
    EXPECT_EQ(SlotBins(buffer, 2), Ramp(3));
    for (int slot = 0; slot < 16; ++slot) {
        const size_t from = slot == 0 || slot == 2 ? kRegionBytes : 0;
        for (size_t b = from; b < kSlotBytes; ++b) {
            ASSERT_EQ(buffer[kSlotBytes * static_cast<size_t>(slot) + b], 0xEE) << "slot " << slot << " byte " << b;
        }
    }

    const auto log = sim->requests();
    // The expected order is the snapshot write, then one read per selected region in ascending
    // region order.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, RequestKind::StreamWrite);
    EXPECT_EQ(log[0].blocks[0].address, 0x00B0u);
    EXPECT_EQ(log[0].blocks[0].data, (Bytes{0x00, 0x05}));
    EXPECT_EQ(log[1].blocks[0].address, 0x140D0u);
    EXPECT_EQ(log[2].blocks[0].address, 0x140D0u + 2 * 640);
    EXPECT_EQ(engine.snapshots(), 1);
}

TEST_F(HistogramApi, GetWithoutSelectionTakesEveryChannelOfTheBoard)
{
    HistogramsAndLinks engine(*sim);
    OpenInitialised(Board(6305, 0x0F));
    for (int region = 0; region < 4; ++region) {
        engine.setLiveBins(region, Ramp(static_cast<uint32_t>(10 + region)));
    }
    std::vector<uint8_t> buffer(16 * kSlotBytes, 0xEE);
    // Selection 0 on a board that allows 0x0F covers channels 0-3, so slot 4 keeps its fill byte.
    ASSERT_EQ(qxbertmgr_getHistogramData(instance, 0, buffer.data()), 0);
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(SlotBins(buffer, slot), Ramp(static_cast<uint32_t>(10 + slot))) << slot;
    }
    EXPECT_EQ(buffer[4 * kSlotBytes], 0xEE);
    EXPECT_EQ(engine.lastSnapshotMask(), 0x000F);
}

TEST_F(HistogramApi, LostRegionFailsTheCallAndKeepsWhatWasRead)
{
    HistogramsAndLinks engine(*sim);
    OpenInitialised(Board(6307, 0xFF));
    engine.setLiveBins(0, Ramp(1));
    engine.setLiveBins(2, Ramp(3));
    engine.setLiveBins(5, Ramp(6));
    std::vector<uint8_t> buffer(16 * kSlotBytes, 0xEE);
    // Request 0 is the snapshot, 1 the read of region 0, 2 the read of region 2.
    sim->closeAtRequest(sim->nextRequestNumber() + 2);
    // 0x0025 selects channels 0, 2 and 5. Region 0 is read before the loss, while region 5 is
    // never requested.
    EXPECT_EQ(qxbertmgr_getHistogramData(instance, 0x0025, buffer.data()), 1);
    EXPECT_EQ(SlotBins(buffer, 0), Ramp(1));
    for (int slot : {2, 5}) {
        for (size_t b = 0; b < kSlotBytes; ++b) {
            ASSERT_EQ(buffer[kSlotBytes * static_cast<size_t>(slot) + b], 0xEE) << "slot " << slot;
        }
    }
    EXPECT_EQ(sim->requests().size(), 3u) << "nothing is read after the lost region";
}

TEST_F(HistogramApi, RefusedSnapshotReadsNothing)
{
    // 0x7F on board 6307 is the refused case from the table above, so neither a snapshot nor a
    // read may go out.
    OpenInitialised(Board(6307, 0x7F));
    std::vector<uint8_t> buffer(16 * kSlotBytes, 0xEE);
    EXPECT_EQ(qxbertmgr_getHistogramData(instance, 0, buffer.data()), 1);
    EXPECT_EQ(sim->requests().size(), 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16 * kSlotBytes, 0xEE));
}

}  // namespace
}  // namespace apitest
