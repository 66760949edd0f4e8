// The board-information read: ten blocks in one stream read, decoded field by field.
#include <gtest/gtest.h>

#include <cstring>

#include "SimFixture.h"
#include "core/CommonBlock.h"

using namespace QX::SignalTestKit;
using coretest::Bytes;

namespace {

// Each test loads bytes into the simulator, runs CommonBlock::GetInfo over the fixture's handle,
// and then checks either the logged request or the decoded record.
class BoardInformation : public coretest::SimFixture {
protected:
    // Every byte of the record distinct, so a field taken from the wrong place shows.
    void FillDistinct()
    {
        sim->setBytes(0x00, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
        Bytes tail;
        // 0x20 through 0x3B is 28 bytes, exactly the 4+4+4+6+10 bytes of the five blocks that
        // start at 0x51.
        for (uint8_t b = 0x20; b <= 0x3B; ++b) tail.push_back(b);
        sim->setBytes(0x51, tail);
        sim->setBytes(0x18028, {0x40, 0x41});
    }
};

TEST_F(BoardInformation, TenBlocksInOneReadDecodedInOrder)
{
    FillDistinct();
    CommonBlock b(handle);
    BoardInfo info{};
    ASSERT_TRUE(b.GetInfo(info));

    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    // All ten blocks go out as a single request with command byte 0x0C.
    EXPECT_EQ(log[0].commandByte, 0x0C);
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {
        {0x00, 2}, {0x02, 2}, {0x04, 2}, {0x06, 2}, {0x51, 4}, {0x55, 4}, {0x59, 4}, {0x5D, 6}, {0x63, 10}, {0x18028, 2}};
    ASSERT_EQ(log[0].blocks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[0].blocks[i].address, expected[i].first) << i;
        EXPECT_EQ(log[0].blocks[i].length, expected[i].second) << i;
    }
    // 38 is the sum of the block lengths: four 2-byte words, 28 bytes from 0x51, and 2 bytes at
    // 0x18028.
    EXPECT_EQ(b.ByteCount(), 38);  // the reads stay queued

    EXPECT_EQ(info.boardId, 0x1011);
    EXPECT_EQ(info.hardwareVariant, 0x1213);
    EXPECT_EQ(info.firmwareVersion, 0x1415);
    EXPECT_EQ(info.infoWord, 0x1617);
    // Each multi-byte field is read big-endian from its block, so bytes 0x20 to 0x23 give
    // 0x20212223.
    EXPECT_EQ(info.ipAddress, 0x20212223u);
    EXPECT_EQ(info.subnetMask, 0x24252627u);
    EXPECT_EQ(info.gatewayAddress, 0x28292A2Bu);
    EXPECT_EQ(info.macAddress, 0x2C2D2E2F3031ull);
    const char text[] = {0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B};
    EXPECT_EQ(std::memcmp(info.infoText, text, sizeof text), 0);
    EXPECT_EQ(info.adapterType, 0x4041);
    // Board id 0x1011 is not the adapter board, so the adapter word 0x4041 does not make it
    // present.
    EXPECT_FALSE(info.adapterPresent);
}

TEST_F(BoardInformation, AdapterPresentOnlyOnTheAdapterBoard)
{
    struct Case {
        Bytes id;
        Bytes adapter;
        bool present;
    };
    // Board id bytes 0x18,0x9D are 6301 and 0x18,0x9F are 6303; only the first case has both the
    // adapter board and an adapter word of 1.
    const Case cases[] = {
        {{0x18, 0x9D}, {0x00, 0x01}, true},   // 6301
        {{0x18, 0x9D}, {0x00, 0x00}, false},  // 6301 without an adapter
        {{0x18, 0x9F}, {0x00, 0x01}, false},  // 6303
    };
    for (const Case& c : cases) {
        sim->setBytes(0x00, c.id);
        sim->setBytes(0x18028, c.adapter);
        CommonBlock b(handle);
        BoardInfo info{};
        ASSERT_TRUE(b.GetInfo(info));
        EXPECT_EQ(info.adapterPresent, c.present) << info.boardId;
        // Comparing with the low byte alone works because every case's high adapter byte is 0.
        EXPECT_EQ(info.adapterType, c.adapter[1]);
    }
}

TEST_F(BoardInformation, MacAddressIsOneBigEndianNumber)
{
    sim->setBytes(0x5D, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    CommonBlock b(handle);
    BoardInfo info{};
    ASSERT_TRUE(b.GetInfo(info));
    // The leading 0x00 byte shows that all six bytes form one 48-bit number and no byte is
    // dropped.
    EXPECT_EQ(info.macAddress, 0x001122334455ull);
}

TEST_F(BoardInformation, EarlierReadsOnTheBuilderComeFirstInTheReply)
{
    FillDistinct();
    sim->setBytes(0x1402, {0xAB, 0xCD});
    CommonBlock b(handle);
    // A read queued before GetInfo comes first in the reply, so GetInfo must decode from its own
    // offset; the first and last fields are checked to prove it.
    b.AddReadBlock(0x1402, 2, 0);
    BoardInfo info{};
    ASSERT_TRUE(b.GetInfo(info));
    EXPECT_EQ(info.boardId, 0x1011);
    EXPECT_EQ(info.adapterType, 0x4041);
}

TEST_F(BoardInformation, FailedReadLeavesTheRecord)
{
    // The simulator closes the link at the first request, so GetInfo fails and the preset 1234
    // shows the record was left unwritten.
    sim->closeAtRequest(0);
    CommonBlock b(handle);
    BoardInfo info{};
    info.boardId = 1234;
    EXPECT_FALSE(b.GetInfo(info));
    EXPECT_EQ(info.boardId, 1234);
}

}  // namespace
