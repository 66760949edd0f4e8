// Command blocks on the wire: each case builds on a fresh connection (request id 0) and
// compares the packet with the bytes written out by hand.
#include <gtest/gtest.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "SimFixture.h"
#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "core/ConfigCommonBlock.h"
#include "core/ConfigurationSetting.h"

using namespace QX::SignalTestKit;
using coretest::Bytes;
using coretest::PacketIs;

namespace {

// One row of the parameterised packet table. build runs builder calls against the fixture's
// connection and returns true only if every call succeeded. packet holds the bytes PacketIs
// compares the single logged packet with.
struct PacketCase {
    std::string name;
    std::function<bool(qxconnection*)> build;
    Bytes packet;  // up to the last non-zero byte; the id is 0 on a fresh connection
};

// Each lambda is expected to cause exactly one exchange, because the test checks for one logged
// packet. Cases that end in GetResponse or ReadBERPacket log a read request, and the others log a
// send.
const PacketCase kPacketCases[] = {
    {"ConfigBlockWrite",
     [](qxconnection* c) {
         ConfigBlock b(c);
         const uint16_t one = 1;
         // Arguments are the address, a pointer to the words, the word count and a last value that
         // is placed in the packet. Because && short-circuits, a refused block skips Send, and the
         // case then fails at ASSERT_TRUE before the log is read.
         return b.AddWriteBlock(0x205, &one, 1, 2) && b.Send();
     },
     {0xF1, 0x1B, 0x00, 0x00, 0x02, 0x00, 0x44, 0x0A, 0x02, 0x02, 0x05, 0x00, 0x01}},
    {"ConfigCommonBlockWrite",
     [](qxconnection* c) {
         ConfigCommonBlock b(c);
         const uint16_t mode = 0x0103;
         return b.AddWriteBlock(0x1402, &mode, 1, 0) && b.Send();
     },
     {0xF1, 0x1B, 0x00, 0x00, 0x02, 0x00, 0x14, 0x02, 0x0A, 0x00, 0x01, 0x01, 0x03}},
    {"SetConfiguration",
     [](qxconnection* c) {
         ConfigurationSetting s(c);
         const uint16_t level = 80;
         // SetConfiguration makes its own exchange with no separate Send, yet it must still leave
         // exactly one packet in the log.
         return s.SetConfiguration(CONFIG_ADDR_SCALING_LEVEL, 3, &level, 1);
     },
     {0xF1, 0x1B, 0x00, 0x00, 0x02, 0x00, 0x54, 0x0E, 0x02, 0x03, 0x07, 0x00, 0x50}},
    {"CommonChipReset",
     [](qxconnection* c) {
         CommonBlock b(c);
         return b.AddChipResetBlock() && b.Send();
     },
     {0xF1, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x15, 0x00, 0x00, 0x01}},
    {"ConfigCommonChipReset",
     [](qxconnection* c) {
         ConfigCommonBlock b(c);
         return b.AddChipResetBlock() && b.Send();
     },
     {0xF1, 0x1B, 0x00, 0x00, 0x02, 0x00, 0x15, 0x00, 0x0A, 0x00, 0x80, 0x00, 0x01}},
    {"TwoCommonWrites",
     [](qxconnection* c) {
         CommonBlock b(c);
         const uint16_t source = 0x0001;
         const uint16_t mode = 0x0903;
         // Both writes queued on one builder go out together, so the log still holds a single
         // packet that carries the two blocks in the order they were added.
         return b.AddWriteBlock(0x1400, &source, 1, 5) && b.AddWriteBlock(0x1402, &mode, 1, 0) && b.Send();
     },
     {0xF1, 0x0C, 0x00, 0x00, 0x02, 0x00, 0x14, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x14, 0x02, 0x09, 0x03}},
    {"EmptySend",
     [](qxconnection* c) {
         CommonBlock b(c);
         // A Send with nothing queued is not refused: it returns true and still puts one packet on
         // the wire.
         return b.Send();
     },
     {0xF1, 0x0C, 0x00}},
    {"StartBERStop",
     [](qxconnection* c) {
         CommonBlock b(c);
         // StartBER queues its block and sends in one call. The Stop and Run cases differ only in
         // the flag passed here.
         return b.StartBER(false);
     },
     {0xF1, 0x0B, 0x00, 0x00, 0x01, 0x01, 0x30, 0x04, 0x00}},
    {"StartBERRun",
     [](qxconnection* c) {
         CommonBlock b(c);
         return b.StartBER(true);
     },
     {0xF1, 0x0B, 0x00, 0x00, 0x01, 0x01, 0x30, 0x04, 0x01}},
    {"ConfigureBER",
     [](qxconnection* c) {
         CommonBlock b(c);
         const uint16_t ignored = 0xAAAA;
         b.AddWriteBlock(0x1400, &ignored, 1, 0);  // cleared before the mask is queued
         // ConfigureBER sends by itself, and the packet must show only its mask, not the 0xAAAA
         // write queued just above.
         return b.ConfigureBER(0x00F3);
     },
     {0xF1, 0x0B, 0x00, 0x00, 0x02, 0x01, 0x30, 0x00, 0x00, 0xF3}},
    {"ConfigBlockRead",
     [](qxconnection* c) {
         ConfigBlock b(c);
         std::array<uint8_t, 1024> reply{};
         // length starts at -1 so that a GetResponse which never writes it cannot pass the length
         // == 2 check.
         int length = -1;
         return b.AddReadBlock(0x209, 2, 7) && b.GetResponse(reply.data(), length) && length == 2;
     },
     {0xF1, 0x0B, 0x01, 0x00, 0x02, 0x00, 0x94, 0x12}},
    {"ConfigCommonBlockRead",
     [](qxconnection* c) {
         ConfigCommonBlock b(c);
         std::array<uint8_t, 1024> reply{};
         int length = -1;
         return b.AddReadBlock(0x1402, 2, 3) && b.GetResponse(reply.data(), length) && length == 2;
     },
     {0xF1, 0x1B, 0x01, 0x00, 0x02, 0x00, 0x14, 0x02}},
    {"ReadBERPacket",
     [](qxconnection* c) {
         CommonBlock b(c);
         std::array<uint8_t, 1024> reply{};
         int id = -1;
         // ReadBERPacket returns the number of bytes it received, 1024 here. It also reports the
         // request id through id, which is 0 on a fresh connection.
         return b.ReadBERPacket(reply.data(), id) == 1024 && id == 0;
     },
     {0xF1, 0x0B, 0x01, 0x04, 0x00, 0x01, 0x3A, 0x00}},
    {"ReadWithCallerId",
     [](qxconnection* c) {
         CommonBlock b(c);
         std::array<uint8_t, 1024> reply{};
         int length = 0;
         int id = 7;
         // This GetResponse overload takes the id from the caller. id starts at 7 and must still
         // be 7 afterwards.
         return b.AddReadBlock(0x00, 2, 0) && b.GetResponse(reply.data(), length, id) && id == 7;
     },
     {0xF1, 0x0B, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01}},
};

// Combines the simulator fixture, which supplies handle and Log(), with the PacketCase parameter.
class Packets : public coretest::SimFixture, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(Packets, MatchTheWireFormat)
{
    const PacketCase& c = GetParam();
    // ASSERT stops the case here if any builder call failed, so the log checks below run only
    // after a successful build.
    ASSERT_TRUE(c.build(handle));
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    // The logged packet is 1024 bytes in every case, whatever its content. PacketIs compares only
    // the meaningful prefix.
    EXPECT_EQ(log[0].raw.size(), 1024u);
    EXPECT_TRUE(PacketIs(log[0].raw, c.packet));
}

// Test names come from PacketCase::name, so each name in the table must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Builders, Packets, ::testing::ValuesIn(kPacketCases),
                         [](const auto& info) { return info.param.name; });

using Builders = coretest::SimFixture;

TEST_F(Builders, ReplyHoldsTheBlocksEndToEnd)
{
    // Three blocks of 2, 4 and 1 bytes at separate addresses. The reply must join them in the
    // order they are queued.
    sim->setBytes(0x0100, {0xA1, 0xA2});
    sim->setBytes(0x0200, {0xB1, 0xB2, 0xB3, 0xB4});
    sim->setBytes(0x13004, {0xC1});
    CommonBlock b(handle);
    b.AddReadBlock(0x0100, 2, 0);
    b.AddReadBlock(0x0200, 4, 0);
    b.AddReadBlock(0x13004, 1, 0);
    std::array<uint8_t, 1024> reply{};
    int length = 0;
    ASSERT_TRUE(b.GetResponse(reply.data(), length));
    // 2 + 4 + 1 = 7 bytes, so the byte of the third block, 0xC1, lands at index 6.
    EXPECT_EQ(length, 7);
    EXPECT_EQ(reply[6], 0xC1);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 7), (Bytes{0xA1, 0xA2, 0xB1, 0xB2, 0xB3, 0xB4, 0xC1}));
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(PacketIs(log[0].raw, {0xF1, 0x0C, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00,
                                      0x00, 0x01, 0x01, 0x30, 0x04}));
}

TEST_F(Builders, ClearedBuilderRequestsNoBlocks)
{
    sim->padReadReplies(true);  // an empty request still gets an answer
    CommonBlock b(handle);
    b.AddReadBlock(0x0100, 2, 0);
    // ClearBlocks drops the queued read, so both the block count and the byte count go back to 0.
    b.ClearBlocks();
    EXPECT_EQ(b.BlockCount(), 0);
    EXPECT_EQ(b.ByteCount(), 0);
    std::array<uint8_t, 1024> reply{};
    int length = -1;
    ASSERT_TRUE(b.GetResponse(reply.data(), length));
    // An empty request still gets a reply of length 0, which overwrites the -1 set above.
    EXPECT_EQ(length, 0);
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(PacketIs(log[0].raw, {0xF1, 0x0C, 0x01}));
}

TEST_F(Builders, ListsSurviveSendSoASecondSendRepeatsThePacket)
{
    CommonBlock b(handle);
    const uint16_t word = 0x1234;
    b.AddWriteBlock(0x1410, &word, 1, 0);
    ASSERT_TRUE(b.Send());
    // Send leaves the block list in place, so this second Send queues nothing new and repeats the
    // same write.
    ASSERT_TRUE(b.Send());
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(PacketIs(log[0].raw, {0xF1, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x14, 0x10, 0x12, 0x34}));
    // Only the counter-assigned id differs.
    EXPECT_TRUE(PacketIs(log[1].raw, {0xF1, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x14, 0x10, 0x12, 0x34, 0x00, 0x00, 0x01}));
}

TEST_F(Builders, ByteCountIncludesHeadersOfWrites)
{
    const uint16_t words[] = {1, 2};
    ConfigBlock channel(handle);
    // Two words are 4 data bytes, yet the channel builder counts 7.
    channel.AddWriteBlock(0x22C, words, 2, 0);
    EXPECT_EQ(channel.ByteCount(), 7);
    CommonBlock common(handle);
    // The common builder counts 5 here: the 4 bytes of the two words plus the one byte from
    // AddWriteByte.
    common.AddWriteBlock(0x1400, words, 2, 0);
    common.AddWriteByte(0x13004, 1);
    EXPECT_EQ(common.ByteCount(), 5);
    EXPECT_EQ(common.BlockCount(), 2);
}

TEST_F(Builders, RefusesCountsNoPacketCanCarry)
{
    const uint16_t word = 1;
    CommonBlock common(handle);
    ConfigBlock channel(handle);
    ConfigCommonBlock config(handle);
    ConfigurationSetting setting(handle);
    // Counts on both sides of the accepted range are refused by every builder, including the
    // setting helper that sends on its own.
    for (int count : {-1, 513}) {
        EXPECT_FALSE(common.AddWriteBlock(0x1400, &word, count, 0)) << count;
        EXPECT_FALSE(channel.AddWriteBlock(0x200, &word, count, 0)) << count;
        EXPECT_FALSE(config.AddWriteBlock(0x1400, &word, count, 0)) << count;
        EXPECT_FALSE(setting.SetConfiguration(CONFIG_ADDR_MAIN_TAP, 0, &word, count)) << count;
    }
    // A null data pointer and a negative read length are refused as well.
    EXPECT_FALSE(common.AddWriteBlock(0x1400, nullptr, 1, 0));
    EXPECT_FALSE(common.AddReadBlock(0x1400, -2, 0));
    // Every call above was refused before anything was queued or sent, so the builder is empty and
    // the simulator saw no request.
    EXPECT_EQ(common.BlockCount(), 0);
    EXPECT_EQ(sim->requestCount(), 0u);
}

TEST_F(Builders, FailedExchangeIsReported)
{
    // Closing the connection at request 0 makes the first exchange fail, so Send reports false.
    sim->closeAtRequest(0);
    CommonBlock b(handle);
    const uint16_t word = 1;
    b.AddWriteBlock(0x1500, &word, 1, 0);
    EXPECT_FALSE(b.Send());
    EXPECT_EQ(b.BlockCount(), 1);  // the list is left as it was
    // Reconnect gives the builder a working link again. The next line then makes the following
    // request fail too, so ReadBERPacket returns 0 received bytes.
    Reconnect();
    std::array<uint8_t, 1024> reply{};
    int id = -1;
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_EQ(b.ReadBERPacket(reply.data(), id), 0);
}

// The common builder's own GetInfo and SetSilab are what a call with a record or a
// frequency reaches, unambiguously, beside the base's stand-ins.
static_assert(requires(CommonBlock& b, BoardInfo& info, std::optional<uint64_t> flag) {
    { b.GetInfo(info) } -> std::same_as<bool>;
    { b.SetSilab(156.25) } -> std::same_as<bool>;
    { b.SetSilab(156.25, flag) } -> std::same_as<bool>;
});

TEST_F(Builders, BaseStandInsFailAndSendNothing)
{
    char name[] = "clock";
    CommonBlock common(handle);
    ConfigBlock channel(handle);
    ConfigCommonBlock config(handle);
    BlockBuilder* builders[] = {&common, &channel, &config};
    for (BlockBuilder* b : builders) {
        EXPECT_FALSE(b->SetSilab(name, 156.25));
        EXPECT_FALSE(b->GetInfoByValue(BoardInfo{}));
    }
    EXPECT_FALSE(common.SetSilab(name, 156.25));
    EXPECT_EQ(sim->requestCount(), 0u);
}

}  // namespace
