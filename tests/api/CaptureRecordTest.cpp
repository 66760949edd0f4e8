// The host record of a measurement frame: its fixed layout, and the conversion that writes
// only the fields of valid blocks, maps links to their positions and adjusts for PAM4.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "api/CaptureApi.h"

namespace {

using namespace QX::SignalTestKit;
using QX::SignalTestKit::api::LinkPositions;
using QX::SignalTestKit::api::ToHostRecord;

// Every byte of a fresh host record is set to this value first, so a byte that still holds it
// after a conversion was never written.
constexpr uint8_t kHostByte = 0x5A;

BERDataRecord HostFilled()
{
    BERDataRecord out;
    // The memset covers padding too, so Untouched can compare any byte range.
    std::memset(&out, kHostByte, sizeof out);
    return out;
}

// Whether every byte of [offset, offset + length) of the record still holds the host's byte.
bool Untouched(const BERDataRecord& out, std::size_t offset, std::size_t length)
{
    // Reads the record as raw bytes; callers pass offsets from offsetof and sizes in bytes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
    for (std::size_t i = offset; i < offset + length; ++i) {
        if (bytes[i] != kHostByte) {
            return false;
        }
    }
    return true;
}

// Every lane at -1, the value the link test gives lanes that start no link.
constexpr LinkPositions kNoLinks = {-1, -1, -1, -1, -1, -1, -1, -1};

// Pins the byte layout the host reads: adding, removing or resizing a member ahead of any of these
// moves its offset and fails here.
TEST(CaptureRecord, LayoutIsFixed)
{
    EXPECT_EQ(sizeof(BERDataRecord), 12480u);
    EXPECT_EQ(offsetof(BERDataRecord, fec), 0x398u);
    EXPECT_EQ(offsetof(BERDataRecord, extended), 0x1570u);
    EXPECT_EQ(offsetof(BERDataRecord, kalo), 0x2268u);
    EXPECT_EQ(offsetof(BERDataRecord, kalo.reportedBits), 0x3080u);
}

TEST(CaptureRecord, Pam4HalvesTheRatiosAndDoublesTheReportedBitsOfTheBitErrorPart)
{
    // Value-initialised, so only channel 2 carries figures and every other field is zero.
    MeasurementsData r{};
    r.berData.valid = true;
    r.berData.channelPresent[2] = true;
    r.berData.bitCount[2] = 1000;
    r.berData.ber[2] = 1e-6;
    r.berData.totalBer[2] = 2e-6;
    r.berData.totalBitErrors[2] = 9;
    r.fecData.valid = true;
    r.fecData.channelPresent[2] = true;
    r.fecData.bitCount[2] = 1000;
    r.fecData.fecValue1[2] = 0.25;

    BERDataRecord out = HostFilled();
    // Under PAM4 the bit-error part doubles reportedBits (1000 to 2000) and halves both ratios
    // (1e-6 to 5e-7, 2e-6 to 1e-6). The raw bitCount and totalBitErrors pass through unchanged.
    ToHostRecord(r, IBERT_EYEMODE_PAM4, kNoLinks, out);
    EXPECT_EQ(out.ber.reportedBits[2], 2000u);
    EXPECT_DOUBLE_EQ(out.ber.ber[2], 5e-7);
    EXPECT_DOUBLE_EQ(out.ber.totalBer[2], 1e-6);
    EXPECT_EQ(out.ber.bitCount[2], 1000u);
    EXPECT_EQ(out.ber.totalBitErrors[2], 9u);
    EXPECT_EQ(out.fec.bitCount[2], 1000u);
    EXPECT_EQ(out.fec.reportedBits[2], 1000u) << "FEC bit counts are bits already";
    EXPECT_DOUBLE_EQ(out.fec.fecValue1[2], 0.25);

    // The same input under NRZ passes through unadjusted, which is the control for the halving and
    // doubling above.
    BERDataRecord nrz = HostFilled();
    ToHostRecord(r, IBERT_EYEMODE_NRZ, kNoLinks, nrz);
    EXPECT_EQ(nrz.ber.reportedBits[2], 1000u);
    EXPECT_DOUBLE_EQ(nrz.ber.ber[2], 1e-6);
    EXPECT_EQ(nrz.fec.reportedBits[2], 1000u);
}

TEST(CaptureRecord, WritesOnlyTheFieldsOfValidBlocksAndPresentChannels)
{
    MeasurementsData r{};
    r.berData.valid = true;
    r.berData.channelPresent[0] = true;
    r.berData.bitCount[0] = 5;
    BERDataRecord out = HostFilled();
    // Only the bit-error block is valid, and only its channel 0 is present.
    ToHostRecord(r, IBERT_EYEMODE_NRZ, kNoLinks, out);

    EXPECT_TRUE(out.ber.valid);
    EXPECT_FALSE(out.fec.valid);
    EXPECT_FALSE(out.extended.valid);
    EXPECT_FALSE(out.kalo.valid);
    EXPECT_EQ(out.ber.bitCount[0], 5u);
    EXPECT_FALSE(out.ber.channelPresent[1]);
    // An absent channel keeps the host's bytes.
    EXPECT_TRUE(Untouched(out, offsetof(BERDataRecord, ber.bitCount) + 8, 7 * 8));
    EXPECT_TRUE(Untouched(out, offsetof(BERDataRecord, ber.locked) + 1, 7));
    // Blocks that are not valid keep everything but their flag.
    EXPECT_TRUE(Untouched(out, offsetof(BERDataRecord, fec.channelPresent), sizeof(BERDataFECPart) - 1));
    EXPECT_TRUE(Untouched(out, offsetof(BERDataRecord, kalo.linkPresent), sizeof(BERDataKaloPart) - 1));
}

TEST(CaptureRecord, LinksGoToTheirPositionsAndUnmappedLanesWriteOnlyTheirPresenceFlag)
{
    MeasurementsData r{};
    r.kaloFecData.valid = true;
    for (int lane = 0; lane < 8; ++lane) {
        r.kaloFecData.linkMap[lane] = -1;
        r.kaloFecData.codewordCount[lane] = 100 + lane;
        r.kaloFecData.bitCount[lane] = 1000 + lane;
    }
    r.kaloFecData.linkMap[0] = 0;
    r.kaloFecData.linkMap[4] = 4;
    // The expectation below is 31: the count is capped, and bin 30, the last one kept, is still
    // copied.
    r.kaloFecData.histogram[4].binCount = 40;  // more than a histogram holds
    r.kaloFecData.histogram[4].bins[30] = 77;
    r.extendedFecData.valid = true;
    for (int slot = 0; slot < 8; ++slot) {
        r.extendedFecData.linkChannel[slot] = -1;
    }
    r.extendedFecData.linkChannel[0] = 3;
    r.extendedFecData.linkCounter1[0] = 11;
    // Slot 1 names a position beyond the eight, so it gets no presence flag and its 99 is never
    // written.
    r.extendedFecData.linkChannel[1] = 12;  // past the eight positions
    r.extendedFecData.linkCounter1[1] = 99;

    // Four-lane links: lanes 0 and 4 start links 0 and 1; lane 3 closes link 0.
    const LinkPositions links = {0, -1, -1, 0, 1, -1, -1, -1};
    BERDataRecord out = HostFilled();
    ToHostRecord(r, IBERT_EYEMODE_PAM4, links, out);

    EXPECT_TRUE(out.kalo.linkPresent[0]);
    EXPECT_TRUE(out.kalo.linkPresent[1]);
    for (int p = 2; p < 8; ++p) {
        EXPECT_FALSE(out.kalo.linkPresent[p]) << p;
        EXPECT_FALSE(out.extended.linkPresent[p]) << p;
    }
    EXPECT_EQ(out.kalo.codewordCount[0], 100u);
    EXPECT_EQ(out.kalo.codewordCount[1], 104u);
    // Unlike the bit-error part, kalo reportedBits is not doubled under PAM4: 1004 is lane 4's
    // bitCount as it came in.
    EXPECT_EQ(out.kalo.reportedBits[1], 1004u);
    EXPECT_EQ(out.kalo.histogram[1].binCount, 31);
    EXPECT_EQ(out.kalo.histogram[1].bins[30], 77u);
    // codewordCount entries are four bytes, so positions 2 to 7 keep the host's bytes.
    EXPECT_TRUE(Untouched(out, offsetof(BERDataRecord, kalo.codewordCount) + 8, 6 * 4));

    EXPECT_TRUE(out.extended.linkPresent[0]);
    EXPECT_EQ(out.extended.linkCounter1[0], 11u);
    EXPECT_FALSE(out.extended.linkPresent[1]);
    // Positions 1 to 7 are untouched, so slot 1's counter of 99 went nowhere.
    EXPECT_TRUE(Untouched(out, offsetof(BERDataRecord, extended.linkCounter1) + 4, 7 * 4));
}

// A record converts with its own view: the eye mode and link positions of the run that
// captured it.
TEST(CaptureRecord, ARecordConvertsWithTheEyeModeAndLinksOfItsOwnView)
{
    MeasurementsData r{};
    r.berData.valid = true;
    r.berData.channelPresent[0] = true;
    r.berData.bitCount[0] = 1000;
    r.berData.ber[0] = 1e-6;
    r.extendedFecData.valid = true;
    for (int slot = 0; slot < 8; ++slot) {
        r.extendedFecData.linkChannel[slot] = -1;
    }
    r.extendedFecData.linkChannel[0] = 1;
    r.extendedFecData.linkCounter1[0] = 11;

    const struct {
        CaptureView view;
        uint64_t reportedBits;
        double ber;
        int position;
    } cases[] = {
        {{7, IBERT_EYEMODE_PAM4, {-1, 3, -1, -1, -1, -1, -1, -1}}, 2000, 5e-7, 3},
        {{8, IBERT_EYEMODE_NRZ, {-1, 0, -1, -1, -1, -1, -1, -1}}, 1000, 1e-6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // The two-argument ToHostRecord takes the eye mode and link positions from r.view. Slot 0
        // names lane 1, which the first view maps to position 3 under PAM4 (1000 bits become 2000)
        // and the second to position 0 under NRZ.
        r.view = c.view;
        BERDataRecord out = HostFilled();
        ToHostRecord(r, out);
        EXPECT_EQ(out.ber.reportedBits[0], c.reportedBits);
        EXPECT_DOUBLE_EQ(out.ber.ber[0], c.ber);
        for (int p = 0; p < 8; ++p) {
            EXPECT_EQ(out.extended.linkPresent[p], p == c.position) << p;
        }
        EXPECT_EQ(out.extended.linkCounter1[c.position], 11u);
    }
}

}  // namespace
