// Measurement packets: validation, channel lists and frame splitting.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "measurement/FEC_SERPacketFramesParsing.h"
#include "measurement/PacketFramesParsing.h"

using namespace QX::SignalTestKit;
using Content = IPacketFramesParsing::PacketContent;
using Settings = IPacketFramesParsing::ParsingSettings;

namespace {

constexpr Settings kPlain{false, false, 0};
constexpr Settings kChecksum{true, false, 0};
constexpr Settings kChecksumAck{true, true, 0x42};

// A 1024-byte packet: the given bytes from byte 0, zeros after them.
std::vector<uint8_t> packet(std::initializer_list<uint8_t> head,
                            std::initializer_list<std::pair<int, uint8_t>> further = {})
{
    std::vector<uint8_t> bytes(1024, 0);
    std::copy(head.begin(), head.end(), bytes.begin());
    for (auto [at, value] : further) {
        bytes[static_cast<std::size_t>(at)] = value;
    }
    return bytes;
}

// A read shorter than the packet leaves only `length` bytes in the buffer, so a read past
// them shows under the address sanitizer.
Content parse(IPacketFramesParsing& parser, std::vector<uint8_t> bytes, Settings settings, int linkGroups = 8,
              int length = 1024)
{
    bytes.resize(static_cast<std::size_t>(length));
    return parser.ParsePacket(bytes.data(), length, settings, linkGroups);
}

struct StatusCase {
    std::string name;
    std::vector<uint8_t> bytes;
    Settings settings;
    int length;
    int32_t status;
    std::vector<int32_t> channels;
    std::size_t frames;
    int32_t pending;
};

// Header: frames, -, record length, mask high, mask low, -, busy, pending low, pending high, -.
std::vector<StatusCase> statusCases()
{
    return {
        {"NoFramesIsEmptyWhateverMaskAndBusy", packet({0, 0, 4, 0xFF, 0xFF, 0, 1, 9, 0, 0}), kPlain, 1024, 0, {}, 0, 0},
        {"MarkerAtByte0IsEmptyWithoutChecksum", packet({0xBA, 0xDA, 1, 0, 1, 0, 0, 3, 0, 0}), kPlain, 1024, 0, {}, 0,
         0},
        {"MarkerAtByte1IsEmptyWithChecksum", packet({1, 0xBA, 0xDA, 0, 1, 0, 0, 3, 0, 0}), kChecksum, 1024, 0, {}, 0,
         0},
        // Without the checksum mode the same bytes are one frame of one 0xDA-byte record.
        {"MarkerAtByte1IsDataWithoutChecksum", packet({1, 0xBA, 0xDA, 0, 1, 0, 0, 3, 0, 0}), kPlain, 1024, 0, {0}, 1,
         3},
        {"BusyBitWithFrames", packet({1, 0, 2, 0, 1, 0, 0x03, 5, 0, 0, 0xAA, 0xBB}), kPlain, 1024, 2, {}, 0, 0},
        {"PlainValid", packet({1, 0, 2, 0, 1, 0, 0xFE, 5, 0, 0, 0xAA, 0xBB}), kPlain, 1024, 0, {0}, 1, 5},
        {"PendingCountIsLowByteFirst", packet({1, 0, 1, 0, 1, 0, 0, 0x05, 0x01, 0, 0x77}), kPlain, 1024, 0, {0}, 1,
         261},
        // 1+0+2+0+1+0+0+5+0+0+0xAA+0xBB = 0x16E: checksum 0x6E at byte 12, request id at 13.
        {"ChecksumMatches", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB, 0x6E, 0x42}), kChecksum, 1024, 0, {0}, 1,
         5},
        {"ChecksumAndAckMatch", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB, 0x6E, 0x42}), kChecksumAck, 1024, 0,
         {0}, 1, 5},
        {"ChecksumWrongKeepsChannels", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB, 0x6F, 0x42}), kChecksum, 1024,
         1, {0}, 0, 0},
        {"AckMismatch", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB, 0x6E, 0x41}), kChecksumAck, 1024, 3, {0}, 0,
         0},
        {"AckMismatchWinsOverBadChecksum", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB, 0x00, 0x41}),
         kChecksumAck, 1024, 3, {0}, 0, 0},
        {"AckIgnoredWhenNotUsed", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB, 0x6E, 0x99}), kChecksum, 1024, 0,
         {0}, 1, 5},
        {"AckIgnoredWithoutChecksum", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB, 0x00, 0x99}),
         Settings{false, true, 0x42}, 1024, 0, {0}, 1, 5},
        {"DoubleMarkerInFrames", packet({1, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0xBA, 0xDA, 0xBA, 0xDA}), kPlain, 1024, 1, {0},
         0, 0},
        {"EmptyChannelListGivesEmptyFrames", packet({3, 0, 4, 0, 0, 0, 0, 2, 0, 0}), kPlain, 1024, 0, {}, 3, 2},
        // 255 frames of 255 bytes cannot fit in 1024 bytes.
        {"FramesPastPacket", packet({255, 0, 255, 0, 1, 0, 0, 0, 0, 0}), kPlain, 1024, 1, {0}, 0, 0},
        // Six records of 169 bytes end at the packet's last byte; five of 203 one byte past it.
        {"FramesFillPacket", packet({1, 0, 169, 0, 0x3F, 0, 0, 0, 0, 0}), kPlain, 1024, 0, {0, 1, 2, 3, 4, 5}, 1, 0},
        {"FramesOneBytePastPacket", packet({1, 0, 203, 0, 0x1F, 0, 0, 0, 0, 0}), kPlain, 1024, 1, {0, 1, 2, 3, 4}, 0,
         0},
        // Two frames of two 253-byte records end before byte 1022, where the trailer stands:
        // 2 + 253 + 3 = 258, checksum 0x02.
        {"FramesEndAtChecksumTrailer", packet({2, 0, 253, 0, 0x03, 0, 0, 0, 0, 0}, {{1022, 0x02}}), kChecksum, 1024, 0,
         {0, 1}, 2, 0},
        // With the trailer the frames must end by byte 1022; these would end at 1024.
        {"FramesOverChecksumTrailer", packet({1, 0, 169, 0, 0x3F, 0, 0, 0, 0, 0}, {{1022, 0xE9}}), kChecksum, 1024, 1,
         {0, 1, 2, 3, 4, 5}, 0, 0},
        {"ReadShorterThanFrames", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB}), kPlain, 11, 1, {0}, 0, 0},
        {"ReadShorterThanHeader", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB}), kPlain, 9, 1, {}, 0, 0},
        {"ReadCoversFramesExactly", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB}), kPlain, 12, 0, {0}, 1, 5},
        // The frames end in 0xBA and the packet's next byte is 0xDA: a marker word at the range's end.
        {"MarkerAcrossTheEndOfTheFrames", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBA}, {{12, 0xDA}}), kPlain,
         1024, 1, {0}, 0, 0},
        // A read that ends with the frames has no byte after them to pair with.
        {"ReadEndsInMarkerHalf", packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBA}), kPlain, 12, 0, {0}, 1, 5},
    };
}

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(PacketStatus, StatusChannelsFramesAndPending)
{
    const StatusCase& c = GetParam();
    PacketFramesParsing parser;
    const Content content = parse(parser, c.bytes, c.settings, 8, c.length);
    EXPECT_EQ(content.status, c.status);
    EXPECT_EQ(content.channels, c.channels);
    EXPECT_EQ(content.frames.size(), c.frames);
    EXPECT_EQ(content.pendingFrames, c.pending);
}

INSTANTIATE_TEST_SUITE_P(Measurement, PacketStatus, testing::ValuesIn(statusCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PacketFrames, FramesAreCutInOrderWithOneRecordPerChannel)
{
    // Channels 0 and 2, records of 3 bytes: frames of 6 bytes.
    const auto bytes = packet({2, 0, 3, 0, 0x05, 0, 0, 0, 0, 0,  //
                               1, 2, 3, 4, 5, 6,                 //
                               7, 8, 9, 10, 11, 12,              //
                               13, 14});
    PacketFramesParsing parser;
    const Content content = parse(parser, bytes, kPlain);
    ASSERT_EQ(content.status, 0);
    EXPECT_EQ(content.channels, (std::vector<int32_t>{0, 2}));
    ASSERT_EQ(content.frames.size(), 2u);
    EXPECT_EQ(content.frames[0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(content.frames[1], (std::vector<uint8_t>{7, 8, 9, 10, 11, 12}));
}

TEST(PacketFrames, ChannelListOfEachParser)
{
    struct Case {
        const char* name;
        bool fecParser;
        uint8_t maskHigh, maskLow;
        int linkGroups;
        std::vector<int32_t> channels;
    };
    const Case cases[] = {
        {"mask bits 0 and 15", false, 0x80, 0x01, 8, {0, 15}},
        {"all sixteen bits", false, 0xFF, 0xFF, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"lanes ignore bits 8 to 15", true, 0x80, 0x01, 8, {0}},
        {"lanes", true, 0x00, 0xA6, 8, {1, 2, 5, 7}},
        {"link 1 from bit 4", true, 0x00, 0x10, 2, {1}},
        {"two links look at bits 0 to 7 only", true, 0x0F, 0x00, 2, {}},
        {"both links", true, 0x00, 0x88, 2, {0, 1}},
        {"four links", true, 0x90, 0x01, 4, {0, 3}},
        {"links 8 and 9 wrap to 0 and 1", true, 0x00, 0x11, 10, {0, 1, 8, 9}},
        {"no link groups", true, 0xFF, 0xFF, 0, {}},
        {"negative link groups", true, 0xFF, 0xFF, -3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames of 0 bytes keep every list valid.
        const auto bytes = packet({1, 0, 0, c.maskHigh, c.maskLow, 0, 0, 0, 0, 0});
        PacketFramesParsing plain;
        FEC_SERPacketFramesParsing fec;
        const Content content = c.fecParser ? parse(fec, bytes, kPlain, c.linkGroups) : parse(plain, bytes, kPlain);
        EXPECT_EQ(content.status, 0);
        EXPECT_EQ(content.channels, c.channels);
    }
}

TEST(PacketFrames, LinkGroupsOfFourLanesCutFramesPerLink)
{
    // Links 0 and 1 (lanes 2 and 5 set), 2 frames of 2 records of 2 bytes.
    const auto bytes = packet({2, 0, 2, 0, 0x24, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    FEC_SERPacketFramesParsing parser;
    const Content content = parse(parser, bytes, kPlain, 2);
    ASSERT_EQ(content.status, 0);
    EXPECT_EQ(content.channels, (std::vector<int32_t>{0, 1}));
    ASSERT_EQ(content.frames.size(), 2u);
    EXPECT_EQ(content.frames[1], (std::vector<uint8_t>{5, 6, 7, 8}));
}

TEST(PacketFrames, BaseParserRefuses)
{
    IPacketFramesParsing base;
    auto bytes = packet({1, 0, 2, 0, 1, 0, 0, 5, 0, 0, 0xAA, 0xBB});
    const Content content = base.ParsePacket(bytes.data(), 1024, kPlain, 8);
    EXPECT_EQ(content.status, 1);
    EXPECT_TRUE(content.channels.empty());
    EXPECT_TRUE(content.frames.empty());
}

// Arbitrary headers over a packet-sized buffer: whatever they claim, the content is
// consistent with the header and nothing is read past the buffer.
TEST(PacketFrames, ArbitraryHeadersStayInsideThePacket)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    PacketFramesParsing plain;
    FEC_SERPacketFramesParsing fec;
    int validWithFrames = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes(1024);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(byte(random));
        }
        // Mostly plausible sizes, so that many packets fit.
        bytes[0] = static_cast<uint8_t>(byte(random) % 8);
        bytes[2] = static_cast<uint8_t>(byte(random) % 40);
        bytes[6] &= 0xFE;
        const Settings settings{(round & 1) != 0, (round & 2) != 0, byte(random)};
        IPacketFramesParsing& parser = (round & 4) != 0 ? static_cast<IPacketFramesParsing&>(fec) : plain;
        const Content content = parser.ParsePacket(bytes.data(), 1024, settings, (round & 8) != 0 ? 2 : 8);
        ASSERT_TRUE(content.status == 0 || content.status == 1 || content.status == 3) << round;
        if (content.status != 0) {
            EXPECT_TRUE(content.frames.empty());
            EXPECT_EQ(content.pendingFrames, 0);
            continue;
        }
        validWithFrames += content.frames.empty() ? 0 : 1;
        EXPECT_EQ(content.frames.size(), bytes[0]);
        const std::size_t frameLength = std::size_t{bytes[2]} * content.channels.size();
        EXPECT_LE(10 + bytes[0] * frameLength, settings.useCheckSum ? 1022u : 1024u);
        for (const auto& frame : content.frames) {
            EXPECT_EQ(frame.size(), frameLength);
        }
    }
    EXPECT_GT(validWithFrames, 200);
}

// The double-marker scan without checksum over a range of n bytes.
TEST(PacketValidation, MarkerScan)
{
    struct Case {
        const char* name;
        int n;
        std::vector<std::pair<int, uint8_t>> bytes;
        int status;
    };
    const Case cases[] = {
        {"no marker", 100, {}, 0},
        {"double marker at 20", 100, {{20, 0xBA}, {21, 0xDA}, {22, 0xBA}, {23, 0xDA}}, 1},
        {"double marker at odd 21", 100, {{21, 0xBA}, {22, 0xDA}, {23, 0xBA}, {24, 0xDA}}, 1},
        {"single marker at n-4", 100, {{96, 0xBA}, {97, 0xDA}}, 0},
        {"single marker at n-3", 100, {{97, 0xBA}, {98, 0xDA}}, 1},
        {"single marker at n-2", 100, {{98, 0xBA}, {99, 0xDA}}, 1},
        {"single marker early", 100, {{30, 0xBA}, {31, 0xDA}}, 0},
        // After the marker at 10 the scan resumes at 14, so the markers at 13 and 15 are
        // never seen as a pair.
        {"word after a marker is skipped", 100,
         {{10, 0xBA}, {11, 0xDA}, {13, 0xBA}, {14, 0xDA}, {15, 0xBA}, {16, 0xDA}},
         0},
        {"marker pair past the range", 100, {{100, 0xBA}, {101, 0xDA}, {102, 0xBA}, {103, 0xDA}}, 0},
        // Inside the packet the word at the range's last byte takes its low half from the next.
        {"marker word from the last byte into the next", 100, {{99, 0xBA}, {100, 0xDA}}, 1},
        {"last byte without a marker after it", 100, {{99, 0xBA}, {100, 0xDB}}, 0},
        // A word starting at the last byte has nothing after it in the packet.
        {"last byte of a full packet", 1024, {{1023, 0xBA}}, 0},
        {"single marker at the end of a full packet", 1024, {{1022, 0xBA}, {1023, 0xDA}}, 1},
        {"range longer than the packet", 5000, {{1000, 0xBA}, {1001, 0xDA}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(1024, 0x11);
        for (auto [at, value] : c.bytes) {
            bytes[static_cast<std::size_t>(at)] = value;
        }
        IPacketFramesParsing base;
        EXPECT_EQ(base.ValidateData(bytes.data(), c.n, kPlain), c.status);
    }
}

TEST(PacketValidation, ChecksumStandsAtByte1022ForLongRanges)
{
    std::vector<uint8_t> bytes(1024, 0x01);
    bytes[1022] = static_cast<uint8_t>(1022 % 256);
    bytes[1023] = 0x42;
    IPacketFramesParsing base;
    EXPECT_EQ(base.ValidateData(bytes.data(), 1500, kChecksumAck), 0);
    bytes[1022] ^= 1;
    EXPECT_EQ(base.ValidateData(bytes.data(), 1500, kChecksumAck), 1);
    EXPECT_EQ(base.ValidateData(bytes.data(), 1500, Settings{true, true, 0x43}), 3);
}

}  // namespace
