// Value encodings and addresses of the register map, and the bounded byte access under them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SimFixture.h"
#include "core/CommonBlock.h"
#include "core/FirmwareOptions.h"
#include "vocabulary/RegisterMap.h"
#include "vocabulary/WireBytes.h"

using namespace QX::SignalTestKit;
using coretest::Bytes;

namespace {

TEST(RegisterMap, DoublesTravelLeastSignificantWordFirst)
{
    // 53.125 has the bit pattern 0x404A900000000000, which goes out as the words 0x0000, 0x0000,
    // 0x9000, 0x404A, lowest first.
    EXPECT_EQ(DoubleToWords(53.125), (std::array<uint16_t, 4>{0x0000, 0x0000, 0x9000, 0x404A}));
    EXPECT_EQ(DoubleToWords(28.125), (std::array<uint16_t, 4>{0x0000, 0x0000, 0x2000, 0x403C}));
    EXPECT_EQ(WordsToDouble({0x0000, 0x0000, 0x2000, 0x403C}), 28.125);
    // Four UNSET_WORD words read back as NaN.
    EXPECT_TRUE(std::isnan(WordsToDouble({UNSET_WORD, UNSET_WORD, UNSET_WORD, UNSET_WORD})));
    const Bytes unset(8, 0xFF);
    const auto fromReply = ReadDouble(unset, 0);
    ASSERT_TRUE(fromReply.has_value());
    EXPECT_TRUE(std::isnan(*fromReply));
    // From offset 1 only 7 of the 8 bytes remain, so ReadDouble returns no value instead of
    // reading past the reply.
    EXPECT_FALSE(ReadDouble(unset, 1).has_value());
}

TEST(RegisterMap, PatternsTravelMostSignificantWordFirst)
{
    // Patterns use the opposite word order to doubles: the top word goes first.
    EXPECT_EQ(PatternToWords(0x0123456789ABCDEFull), (std::array<uint16_t, 4>{0x0123, 0x4567, 0x89AB, 0xCDEF}));
    EXPECT_EQ(WordsToPattern({0x0123, 0x4567, 0x89AB, 0xCDEF}), 0x0123456789ABCDEFull);
}

TEST(RegisterMap, ItemAddressesAndHeaders)
{
    EXPECT_EQ(ConfigItemAddress(CONFIG_ADDR_TX_PATTERN, 3), 0x540C);
    EXPECT_EQ(ConfigItemAddress(CONFIG_ADDR_TX_ENABLE, 2), 0x440A);
    EXPECT_EQ(ConfigItemAddress(CONFIG_ADDR_RX_PATTERN, 7), 0x9412);
    EXPECT_EQ(ConfigItemHeader(CONFIG_ADDR_TX_ENABLE, 2), (std::array<uint8_t, 3>{0x02, 0x02, 0x05}));
    EXPECT_EQ(ConfigCommonHeader(REG_MODE, 0), (std::array<uint8_t, 3>{0x0A, 0x00, 0x01}));
    EXPECT_EQ(ConfigCommonHeader(REG_CHIP_RESET, 0), (std::array<uint8_t, 3>{0x0A, 0x00, 0x80}));
    EXPECT_EQ(CalibrationItem(2, 5), 0x54);
    EXPECT_EQ(OptimalSettingItem(3, 4), 0x664);
    EXPECT_EQ(HistogramRegionAddress(2), 0x140D0 + 1280);
    EXPECT_EQ(ModuleControlAddress(2), 0x18004);
}

TEST(WireBytes, AccessOutsideTheBufferIsRefused)
{
    Bytes buffer{0x12, 0x34, 0x56};
    // Bytes 1 and 2 read big-endian give 0x3456; bytes 0 and 1 read little-endian give 0x3412.
    EXPECT_EQ(wire::getU16BE(buffer, 1), 0x3456);
    EXPECT_EQ(wire::getU16LE(buffer, 0), 0x3412);
    // Every access needs all its bytes inside the buffer: at offset 2 only one byte remains, and a
    // 32-bit read needs four bytes where there are three.
    EXPECT_FALSE(wire::getU16BE(buffer, 2).has_value());
    EXPECT_FALSE(wire::getU32BE(buffer, 0).has_value());
    // An offset of SIZE_MAX is refused even though offset plus length would wrap around to a small
    // number.
    EXPECT_FALSE(wire::getBE(buffer, SIZE_MAX, 2).has_value());
    // A refused write leaves the buffer unchanged.
    EXPECT_FALSE(wire::putU16BE(buffer, 2, 0xFFFF));
    EXPECT_EQ(buffer, (Bytes{0x12, 0x34, 0x56}));
    EXPECT_TRUE(wire::putU16LE(buffer, 1, 0xABCD));
    EXPECT_EQ(buffer, (Bytes{0x12, 0xCD, 0xAB}));
}

TEST(FirmwareOptionBits, HostBitNumbersOutsideTheWordAreNeverSet)
{
    // Bits 0 to 63 are accepted; any other bit number reads as unset even when every bit is set.
    EXPECT_TRUE(FirmwareOptions::HasBit(0x8000000000000001ull, 63));
    EXPECT_TRUE(FirmwareOptions::HasBit(0x8000000000000001ull, 0));
    EXPECT_FALSE(FirmwareOptions::HasBit(~0ull, 64));
    EXPECT_FALSE(FirmwareOptions::HasBit(~0ull, -1));
    EXPECT_FALSE(FirmwareOptions::HasBit(~0ull, 1000));
}

using LineRateRegister = coretest::SimFixture;

TEST_F(LineRateRegister, WrittenAndReadBack)
{
    CommonBlock b(handle);
    const auto words = DoubleToWords(28.125);
    ASSERT_TRUE(b.AddWriteBlock(REG_LINE_RATE, words.data(), 4, 0) && b.Send());
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    // REG_LINE_RATE sits at 0x9E.
    EXPECT_EQ(log[0].blocks[0].address, 0x9Eu);
    // The words go lowest first, each with its high byte first: 0x2000 is sent as 0x20, 0x00 and
    // 0x403C as 0x40, 0x3C.
    EXPECT_EQ(log[0].blocks[0].data, (Bytes{0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x40, 0x3C}));

    CommonBlock r(handle);
    r.AddReadBlock(REG_LINE_RATE, 8, 0);
    std::array<uint8_t, 1024> reply{};
    int length = 0;
    ASSERT_TRUE(r.GetResponse(reply.data(), length));
    // The simulator returns the bytes just written, so the reply decodes back to 28.125.
    EXPECT_EQ(ReadDouble(reply, 0), 28.125);
}

}  // namespace
