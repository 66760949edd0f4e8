// The option block: read once, decoded into 58 words, cached.
#include <gtest/gtest.h>

#include <array>

#include "SimFixture.h"
#include "core/FirmwareOptions.h"
#include "core/IBert.h"
#include "vocabulary/RegisterMap.h"

using namespace QX::SignalTestKit;
using coretest::Bytes;

namespace {

// Byte i of the block holds i, so every word's value shows where it was taken from.
Bytes CountingBlock()
{
    // 176 bytes is one whole option block: the read below asks for exactly that length, and Decode
    // refuses a block one byte shorter.
    Bytes block(176);
    // Every index stays below 256, so no byte value repeats and each word's digits name its source
    // bytes: word 0 is bytes 0-1, word 20 is bytes 40-47, word 40 is bytes 134-135.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    return block;
}

// The words of CountingBlock, worked out by hand from the block layout.
const std::array<uint64_t, 58> kCountingWords = {
    0x0001, 0x0203, 0x0405, 0x0607, 0x0809, 0x0A0B, 0x0C0D, 0x0E0F, 0x1011, 0x1213,  // 0-9
    0x1415, 0x1617, 0x1819, 0x1A1B, 0x1C1D, 0x1E1F, 0x2021, 0x2223, 0x2425, 0x2627,  // 10-19
    0x28292A2B2C2D2E2Full, 0x3031323334353637ull, 0x3839, 0x3A3B,                    // 20-23
    0x3C3D, 0x3E3F, 0x4041, 0x4243, 0x4445464748494A4Bull, 0x4C4D, 0x4E4F,           // 24-30
    0x5051525354555657ull, 0x58595A5B5C5D5E5Full, 0x6061626364656667ull,             // 31-33
    0x68696A6B6C6D6E6Full, 0x7071727374757677ull, 0x78797A7B7C7D7E7Full,             // 34-36
    0x8081, 0x8283, 0x8485, 0x8687, 0x8889, 0x8A8B, 0x8C8D, 0x8E8F, 0x9091, 0x9293,  // 37-46
    0x9495, 0, 0, 0, 0, 0, 0xA0A1, 0xA2A3, 0xA4A5, 0xAAABACAD, 0xAEAF,               // 47-57
};

// Stands in for the models' protocol answers.
class Device : public IBert {
public:
    Device(qxconnection* c, int fecTypeBytes, int defaultPam4)
        : IBert(c), fecTypeBytes(fecTypeBytes), defaultPam4(defaultPam4)
    {
    }
    // Overriding these two answers changes how the read decodes the FEC engine word and what fills
    // an unset PAM4 word.
    int GetFECTypeBytes() override { return fecTypeBytes; }
    int GetDefaultPAM4Availability() override { return defaultPam4; }
    // Expose the cached words and their validity flag so a test can see the cache after a failed
    // read.
    const FirmwareOptions::Words& Cached() const { return fwOptions; }
    bool CacheValid() const { return fwOptionsValid; }

private:
    int fecTypeBytes;
    int defaultPam4;
};

using FirmwareOptionBlock = coretest::SimFixture;

TEST_F(FirmwareOptionBlock, DecodedWordByWord)
{
    sim->setBytes(REG_FW_OPTIONS, CountingBlock());
    // With padded replies the answer is longer than the block, so matching words below also show
    // that only the first 176 bytes are decoded.
    sim->padReadReplies(true);  // the whole packet comes back, not just 176 bytes
    IBert device(handle);
    std::array<uint64_t, 58> out{};
    // true forces a fresh read, although this new device has no cache yet.
    ASSERT_TRUE(device.ReadFWOptions(out.data(), true));
    for (size_t w = 0; w < out.size(); ++w) {
        EXPECT_EQ(out[w], kCountingWords[w]) << "word " << w;
    }
    const auto log = Log();
    // One request carrying one block: the 176 bytes arrive in a single read at 0x1200, not in
    // pieces.
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    EXPECT_EQ(log[0].blocks[0].address, 0x1200u);
    EXPECT_EQ(log[0].blocks[0].length, 176u);
}

TEST_F(FirmwareOptionBlock, FecEngineWordOfOneOrTwoBytes)
{
    Bytes block(176, 0);
    // Bytes 58-59 are the FEC engine word; with one byte only byte 58 counts, giving 0x02, and
    // with two both count, giving 0x0205.
    block[58] = 0x02;
    block[59] = 0x05;
    sim->setBytes(REG_FW_OPTIONS, block);
    for (auto [bytes, word] : {std::pair{1, 0x02ull}, std::pair{2, 0x0205ull}}) {
        Device device(handle, bytes, 3);
        std::array<uint64_t, 58> out{};
        ASSERT_TRUE(device.ReadFWOptions(out.data(), true));
        EXPECT_EQ(out[FirmwareOptions::fecEngineType], word) << bytes;
    }
}

TEST_F(FirmwareOptionBlock, UnsetPam4WordTakesTheModelDefault)
{
    struct Case {
        Bytes bytes134;
        int defaultPam4;
        uint64_t word40;
    };
    const Case cases[] = {
        {{0xFF, 0xFF}, 3, 3},
        {{0xFF, 0xFF}, 2, 2},
        {{0xFF, 0xFE}, 3, 0xFFFE},
        {{0x00, 0x01}, 2, 1},
    };
    for (const Case& c : cases) {
        Bytes block(176, 0);
        block[40 + 6] = 0x01;  // word 20: bytes 40-47 = 00 .. 01 02
        block[40 + 7] = 0x02;
        // Bytes 134-135 hold word 40; only the all-ones value 0xFFFF is replaced by the model's
        // default, so 0xFFFE and 0x0001 pass through unchanged.
        block[134] = c.bytes134[0];
        block[135] = c.bytes134[1];
        sim->setBytes(REG_FW_OPTIONS, block);
        Device device(handle, 2, c.defaultPam4);
        std::array<uint64_t, 58> out{};
        ASSERT_TRUE(device.ReadFWOptions(out.data(), true));
        EXPECT_EQ(out[FirmwareOptions::pam4Availability], c.word40);
        // Word 20 must read 0x0102 in every case, so the PAM4 substitution touches no other word.
        EXPECT_EQ(out[FirmwareOptions::txPatternCaps], 0x102u);
    }
    // The base class answers 3 and 2, the values the Device overrides replace.
    IBert base(handle);
    EXPECT_EQ(base.GetDefaultPAM4Availability(), 3);
    EXPECT_EQ(base.GetFECTypeBytes(), 2);
}

TEST_F(FirmwareOptionBlock, CacheAnswersUntilAReadFails)
{
    sim->setBytes(REG_FW_OPTIONS, CountingBlock());
    Device device(handle, 2, 3);
    std::array<uint64_t, 58> out{};
    // An unforced call on an empty cache still reads once.
    ASSERT_TRUE(device.ReadFWOptions(out.data(), false));
    EXPECT_EQ(sim->requestCount(), 1u);

    std::array<uint64_t, 58> again{};
    ASSERT_TRUE(device.ReadFWOptions(again.data(), false));
    EXPECT_EQ(sim->requestCount(), 1u) << "a valid cache sends nothing";
    EXPECT_EQ(again, out);

    // A forced read that fails keeps the words but no longer trusts them.
    sim->closeAtRequest(sim->nextRequestNumber());
    std::array<uint64_t, 58> untouched{};
    untouched.fill(0x55);
    // The failed read leaves the caller's array as it was, here every word 0x55.
    EXPECT_FALSE(device.ReadFWOptions(untouched.data(), true));
    EXPECT_EQ(untouched[0], 0x55u);
    EXPECT_EQ(device.Cached()[1], kCountingWords[1]);
    EXPECT_FALSE(device.CacheValid());

    // After reconnecting, the untrusted cache makes even an unforced call read again, and the same
    // block gives the same words.
    Reconnect();
    const size_t before = sim->requestCount();
    ASSERT_TRUE(device.ReadFWOptions(again.data(), false));
    EXPECT_EQ(sim->requestCount(), before + 1) << "the next unforced call reads again";
    EXPECT_EQ(again, out);
}

TEST_F(FirmwareOptionBlock, NullOutputIsRefusedWithoutAnExchange)
{
    IBert device(handle);
    // A null output is refused before any request is sent.
    EXPECT_FALSE(device.ReadFWOptions(nullptr, true));
    EXPECT_EQ(sim->requestCount(), 0u);
}

TEST(FirmwareOptionDecode, ShortBlockIsRefused)
{
    FirmwareOptions::Words words{};
    words.fill(7);
    const Bytes block(175, 0);
    // 175 bytes is one short of a block: Decode fails and leaves every word at its earlier value
    // 7.
    EXPECT_FALSE(FirmwareOptions::Decode(block, 2, 3, words));
    EXPECT_EQ(words[0], 7u);
}

}  // namespace
