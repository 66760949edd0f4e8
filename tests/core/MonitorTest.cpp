// Hardware monitors: one read per flag, packed multi-reads, loss of signal and the enables.
#include <gtest/gtest.h>

#include <vector>

#include "SimFixture.h"
#include "core/IMonitor.h"

using namespace QX::SignalTestKit;
using coretest::Bytes;

namespace {

// One row of the monitor table: the flag bit, the register address where its values start, and the
// size of its region, which Length turns into a byte count.
struct FlagShape {
    int flag;
    uint32_t address;
    int bytesPerChannel;  // 0 for a fixed-size monitor
    int fixedBytes;
    bool words;           // 16-bit values, else one value per byte
};

// The monitor table, flag by flag.
const FlagShape kFlags[] = {
    {1, 0x14008, 0, 3, false},     {2, 0x14010, 1, 0, false},     {4, 0x14020, 1, 0, false},
    {8, 0x14030, 1, 0, false},     {16, 0x14040, 1, 0, false},    {32, 0x14050, 2, 0, true},
    {64, 0x14070, 2, 0, true},     {128, 0x14090, 2, 0, true},    {256, 0x140B0, 2, 0, true},
    {512, 0x168D0, 32, 0, true},   {2048, 0x16AF0, 0, 52, true},  {4096, 0x16B54, 0, 160, true},
};

// Byte count of a monitor region. Per-channel monitors scale with the channel count and fixed ones
// ignore it: with 8 channels, flag 512 spans 32 * 8 = 256 bytes, while flag 2048 always spans 52.
int Length(const FlagShape& f, int channels) { return f.bytesPerChannel ? f.bytesPerChannel * channels : f.fixedBytes; }

class Monitors : public coretest::SimFixture {
protected:
    // Fills each monitor region with its own byte sequence and returns the values every
    // flag should yield, in flag order.
    std::vector<uint16_t> FillRegions(int channels, int mask)
    {
        std::vector<uint16_t> expected;
        // The counter is a byte and wraps after 255, so the 567 bytes of an eight-channel fill
        // repeat values; the checks still hold because expected is built from the same bytes.
        uint8_t next = 1;
        for (const FlagShape& f : kFlags) {
            Bytes data(static_cast<size_t>(Length(f, channels)));
            for (auto& b : data) b = next++;
            // Every region is written whether or not its flag is asked for, so a read of an
            // unasked region would show up as wrong or extra values.
            sim->setBytes(f.address, data);
            if ((mask & f.flag) == 0) continue;
            for (size_t i = 0; i < data.size(); i += f.words ? 2 : 1) {
                if (f.words) {
                    // Word monitors are big-endian: the first byte of each pair is the high byte.
                    expected.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
                } else {
                    // Flag 1 is loss of signal, and only bit 0 of each of its bytes counts.
                    expected.push_back(f.flag == 1 ? data[i] & 1 : data[i]);
                }
            }
        }
        return expected;
    }
};

TEST_F(Monitors, EveryFlagOnEightChannelsPacksWithoutGaps)
{
    IMonitor monitor(handle);
    monitor.channelCount = 8;
    const int all = 0x1FFF;
    const auto expected = FillRegions(8, all);
    // Flag 1 gives 3 values, flags 2 to 16 give 8 each, flags 32 to 256 give 8 words each, flag
    // 512 gives 128, flag 2048 gives 26 and flag 4096 gives 80: 3 + 32 + 32 + 128 + 26 + 80 = 301.
    ASSERT_EQ(expected.size(), 301u);
    // 0xEEEE marks slots that were never written, so the check at index 301 catches any write past
    // the packed values.
    std::vector<uint16_t> values(400, 0xEEEE);
    ASSERT_TRUE(monitor.MultiRead_Monitor(all, values.data()));
    EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.begin() + 301), expected);
    EXPECT_EQ(values[301], 0xEEEE);

    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    // All twelve regions go in one request, one block each, in table order; mask 0x1FFF also sets
    // 1024, which adds no block.
    ASSERT_EQ(log[0].blocks.size(), std::size(kFlags)) << "flag 1024 has no register";
    int total = 0;
    for (size_t i = 0; i < std::size(kFlags); ++i) {
        EXPECT_EQ(log[0].blocks[i].address, kFlags[i].address);
        EXPECT_EQ(log[0].blocks[i].length, Length(kFlags[i], 8));
        total += log[0].blocks[i].length;
    }
    // 3 + 32 + 64 + 256 + 52 + 160 bytes.
    EXPECT_EQ(total, 567);
}

TEST_F(Monitors, MultiReadTakesOnlyTheFlagsAsked)
{
    struct Case {
        int mask;
        int channels;
        std::vector<std::pair<uint32_t, uint16_t>> blocks;
        size_t values;
    };
    // Mask 0x401 adds 1024 to flag 1 and still reads one block. 0x12 reads flags 2 and 16 as two
    // 4-byte blocks at four channels. 0x200 at eight channels reads 256 bytes as 128 words. 0x6000
    // sets bits 8192 and 16384.
    const Case cases[] = {
        {0x401, 4, {{0x14008, 3}}, 3},
        {0x12, 4, {{0x14010, 4}, {0x14040, 4}}, 8},
        {0x200, 8, {{0x168D0, 256}}, 128},
        {0x6000 | 0x40, 4, {{0x14070, 8}}, 4},  // bits above 4096 are skipped
    };
    for (const Case& c : cases) {
        // Each case starts with an empty request log, so Log() holds only that case's one request.
        sim->clearRequests();
        IMonitor monitor(handle);
        monitor.channelCount = c.channels;
        const auto expected = FillRegions(c.channels, c.mask);
        ASSERT_EQ(expected.size(), c.values);
        std::vector<uint16_t> values(300, 0xEEEE);
        ASSERT_TRUE(monitor.MultiRead_Monitor(c.mask, values.data())) << c.mask;
        EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.begin() + c.values), expected) << c.mask;
        EXPECT_EQ(values[c.values], 0xEEEE);
        const auto log = Log();
        ASSERT_EQ(log.size(), 1u);
        ASSERT_EQ(log[0].blocks.size(), c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(log[0].blocks[i].address, c.blocks[i].first);
            EXPECT_EQ(log[0].blocks[i].length, c.blocks[i].second);
        }
    }
}

TEST_F(Monitors, SingleReadOfOneFlag)
{
    IMonitor monitor(handle);
    // Flag 2048 has a fixed 52 bytes, so the channel count makes no difference; the bytes read as
    // 26 words.
    const auto expected = FillRegions(4, 2048);
    std::vector<uint16_t> values(26);
    ASSERT_TRUE(monitor.SingleRead_Monitor(MONITORFLAGS_2048, values.data()));
    EXPECT_EQ(values, expected);
    EXPECT_EQ(getFlagAddress(MONITORFLAGS_2048), 0x16AF0);
}

TEST_F(Monitors, FlagsWithoutARegisterSendNothing)
{
    IMonitor monitor(handle);
    uint16_t values[4] = {9, 9, 9, 9};
    // 1024 has no register, 0 names no flag, 3 names two flags and 8192 lies past the table. Each
    // is refused before any request is sent, and the values are left as they were.
    for (int flag : {1024, 0, 3, 8192}) {
        EXPECT_FALSE(monitor.SingleRead_Monitor(static_cast<MonitorFlags>(flag), values)) << flag;
        EXPECT_EQ(getFlagAddress(static_cast<MonitorFlags>(flag)), 0);
    }
    EXPECT_EQ(values[0], 9);
    EXPECT_EQ(sim->requestCount(), 0u);
}

TEST_F(Monitors, LossOfSignalIsBitZeroOfEachByte)
{
    IMonitor monitor(handle);
    // Bit 0 of byte i becomes bit i of the result: {1, 0, 1} gives 1 + 4 = 5.
    sim->setBytes(0x14008, {0x01, 0x00, 0x01});
    uint16_t los = 0xFF;
    ASSERT_TRUE(monitor.ReadLOS(los));
    EXPECT_EQ(los, 5);
    // The higher bits of each byte are ignored. Only 0x03 has bit 0 set, and it sits at position
    // 1, so the result is 2.
    sim->setBytes(0x14008, {0xFE, 0x03, 0x80});
    ASSERT_TRUE(monitor.ReadLOS(los));
    EXPECT_EQ(los, 2);
}

TEST_F(Monitors, EnableMaskIsLowByteFirstAndChangedInPlace)
{
    IMonitor monitor(handle);
    // The mask goes to 0x14000 low byte first, so 0x0042 is sent as 0x42, 0x00.
    ASSERT_TRUE(monitor.EnableMonitor(0x0042));
    ASSERT_TRUE(monitor.EnableFlag(MONITORFLAGS_4, true));
    ASSERT_TRUE(monitor.EnableFlag(MONITORFLAGS_512, true));
    ASSERT_TRUE(monitor.EnableFlag(MONITORFLAGS_2, false));
    const auto log = Log();
    // One write comes first, then a read and a write for each of the three EnableFlag calls: 1 + 3
    // * 2 = 7. Each read returns what the simulator last stored, so the changes build up: 0x42 | 4
    // = 0x46, then 512 sets bit 1 of the high byte, then clearing 2 leaves 0x44.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].blocks[0].address, 0x14000u);
    EXPECT_EQ(log[0].blocks[0].data, (Bytes{0x42, 0x00}));
    EXPECT_EQ(log[1].kind, bertsim::RequestKind::StreamRead);
    EXPECT_EQ(log[2].blocks[0].data, (Bytes{0x46, 0x00}));
    EXPECT_EQ(log[4].blocks[0].data, (Bytes{0x46, 0x02}));
    EXPECT_EQ(log[6].blocks[0].data, (Bytes{0x44, 0x02}));
}

TEST_F(Monitors, FailedReadWritesNothing)
{
    IMonitor monitor(handle);
    // The link closes on the first request, the read of the enable mask. EnableFlag then fails,
    // that read is the only request, and nothing is written.
    sim->closeAtRequest(0);
    EXPECT_FALSE(monitor.EnableFlag(MONITORFLAGS_4, true));
    EXPECT_EQ(sim->requestCount(), 1u);
    Reconnect();
    // After reconnecting, the next request fails, and ReadLOS must leave its output at 77.
    sim->closeAtRequest(sim->nextRequestNumber());
    uint16_t los = 77;
    EXPECT_FALSE(monitor.ReadLOS(los));
    EXPECT_EQ(los, 77);
}

TEST_F(Monitors, ReplyLargerThanOnePacketIsRefused)
{
    IMonitor monitor(handle);
    monitor.channelCount = 40;  // flag 512 would need 1280 bytes
    std::vector<uint16_t> values(1000);
    // The oversized read is refused before any request is sent.
    EXPECT_FALSE(monitor.MultiRead_Monitor(0x200, values.data()));
    EXPECT_EQ(sim->requestCount(), 0u);
}

}  // namespace
