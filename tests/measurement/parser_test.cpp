// The four record parsers, on frames laid out byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "measurement/BERMeasurementParser.h"
#include "measurement/ExtendedFEC_MeasurementParser.h"
#include "measurement/FEC_SER_MeasurementParser.h"
#include "measurement/Kalo_FEC_SER_MeasurementParser.h"

using namespace QX::SignalTestKit;
using Bytes = std::vector<unsigned char>;

namespace {

// Joins the records back to back in the order given, with nothing between them. Each record's own
// length or padding therefore sets how far apart the entries lie in the frame. An empty list gives
// an empty frame.
Bytes frameOf(std::initializer_list<Bytes> records)
{
    Bytes frame;
    for (const Bytes& record : records) {
        frame.insert(frame.end(), record.begin(), record.end());
    }
    return frame;
}

// Bins 0x80000001, 2, 3 ... 15, big-endian.
const Bytes kBins = {
    0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x0A,
    0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x0F,
};

// Checks a histogram decoded from kBins. 0x80000001 must come back as an unsigned value with its
// top bit intact. Bins 1 to 14 must hold j + 1. Slot 15 lies past the 15 encoded bins and must
// stay at zero.
void expectBins(const SymbolErrorHistogram& histogram)
{
    EXPECT_EQ(histogram.binCount, 15);
    EXPECT_EQ(histogram.bins[0], 0x80000001u);
    for (uint32_t j = 1; j < 15; ++j) {
        EXPECT_EQ(histogram.bins[j], j + 1) << "bin " << j;
    }
    EXPECT_EQ(histogram.bins[15], 0u);
}

// BER records of 25 bytes, padded to a stride of 30.
const Bytes kBerLocked = {
    0x01,                                            // lock byte
    0x00, 0x00, 0x01, 0x02,                          // counterB 258
    0x00, 0x00, 0x00, 0x07,                          // counterA 7
    0x00, 0x00, 0x00, 0x00, 0x3B, 0x9A, 0xCA, 0x00,  // bits 1e9
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2A,  // bit errors 2^32 + 42
    0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
};
// With 2 entries in a 60-byte frame, this record starts at byte 30. Its 0x03 lock byte has bit 0
// set, yet it must read as unlocked.
const Bytes kBerLockByte3 = {
    0x03,                                            // only the value 1 means locked
    0x00, 0x00, 0x00, 0x01,                          //
    0x00, 0x00, 0x00, 0x02,                          //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,  // bits 100
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // bit errors 5
    0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
};

// Two 30-byte records for channels 0 and 1. The entries lie 30 bytes apart, which is the frame
// size divided by the number of listed channels. Only the BER family is marked valid.
TEST(RecordParsers, BERRecordsAtTheirStride)
{
    BERMeasurementParser parser;
    const MeasurementParseResult result = parser.parse(frameOf({kBerLocked, kBerLockByte3}), {0, 1});
    ASSERT_TRUE(result.ok);
    const BERMeasurements& ber = result.data.berData;
    EXPECT_TRUE(ber.valid);
    EXPECT_FALSE(result.data.fecData.valid);
    EXPECT_FALSE(result.data.extendedFecData.valid);
    EXPECT_FALSE(result.data.kaloFecData.valid);

    EXPECT_TRUE(ber.locked[0]);
    EXPECT_EQ(ber.counterB[0], 258u);
    EXPECT_EQ(ber.counterA[0], 7u);
    EXPECT_EQ(ber.bitCount[0], 1000000000u);
    // 0x00000001 followed by 0x0000002A reads big-endian as 2^32 + 42 = 4294967338, so the top
    // half of the 64-bit count is kept.
    EXPECT_EQ(ber.bitErrors[0], 4294967338u);

    // Entry 1 begins at byte 30.
    EXPECT_FALSE(ber.locked[1]);
    EXPECT_EQ(ber.counterB[1], 1u);
    EXPECT_EQ(ber.counterA[1], 2u);
    EXPECT_EQ(ber.bitCount[1], 100u);
    EXPECT_EQ(ber.bitErrors[1], 5u);

    // Of the eight channel slots, only the listed channels 0 and 1 are present.
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(ber.channelPresent[c], c < 2) << c;
    }
}

// Entry positions come from an entry's place in the list, not from its channel number. Channel 9
// has no slot among the eight, so its record is dropped. The second record is still read at byte
// 30 for channel 1.
TEST(RecordParsers, EntriesPastTheArraysKeepTheirPlace)
{
    BERMeasurementParser parser;
    // Entry 9 owns the first record; entry 1 still reads the second.
    const MeasurementParseResult result = parser.parse(frameOf({kBerLocked, kBerLockByte3}), {9, 1});
    const BERMeasurements& ber = result.data.berData;
    EXPECT_TRUE(ber.channelPresent[1]);
    EXPECT_EQ(ber.bitCount[1], 100u);
    // Apart from channel 1, no slot is marked or filled, so the dropped entry for channel 9 writes
    // nowhere.
    for (int c = 0; c < 8; ++c) {
        if (c != 1) {
            EXPECT_FALSE(ber.channelPresent[c]) << c;
            EXPECT_EQ(ber.bitCount[c], 0u) << c;
        }
    }
}

TEST(RecordParsers, RecordsRunningPastTheFrameAreSkipped)
{
    BERMeasurementParser parser;
    // 40 bytes for two entries: stride 20. Record 0 reads into record 1's place, which is
    // allowed; record 1 would need bytes 20 to 44.
    Bytes frame(kBerLocked.begin(), kBerLocked.begin() + 25);
    // The 0x01 fill, together with byte 20 of kBerLocked (the last byte of the first bit-error
    // word), means byte 20 holds the value that reads as locked. A false locked[1] therefore shows
    // that record 1 was not read at all.
    frame.resize(40, 0x01);
    const MeasurementParseResult result = parser.parse(frame, {0, 1});
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.data.berData.channelPresent[0]);
    EXPECT_EQ(result.data.berData.bitErrors[0], 4294967338u);
    // Record 1 would need bytes 20 to 44 of a 40-byte frame, so it is skipped. The parse as a
    // whole still succeeds.
    EXPECT_FALSE(result.data.berData.channelPresent[1]);
    EXPECT_FALSE(result.data.berData.locked[1]);

    FEC_SER_MeasurementParser fec;
    // A 139-byte frame is one byte short of a 140-byte FEC record. The 0x20 fill has bit 5 set, so
    // any record that was read would show as locked.
    const MeasurementParseResult shortFec = fec.parse(Bytes(139, 0x20), {0});
    EXPECT_TRUE(shortFec.ok);
    EXPECT_FALSE(shortFec.data.fecData.channelPresent[0]);
    EXPECT_FALSE(shortFec.data.fecData.locked[0]);

    Kalo_FEC_SER_MeasurementParser kalo;
    // Per-lane records are 76 bytes. At 75 bytes the record is skipped. At 76 bytes it is read,
    // and the 0x20 fill reads as locked.
    EXPECT_FALSE(kalo.parse(Bytes(75, 0x20), {0}).data.kaloFecData.locked[0]);
    EXPECT_TRUE(kalo.parse(Bytes(76, 0x20), {0}).data.kaloFecData.locked[0]);
}

// With no listed channels, each parser still sets the valid flags of its own families. The
// extended parser sets both the BER flag and the extended flag. No channel slot is written. The
// 0x21 fill has bits 0 and 5 set, so any record that was read would show as locked for the
// extended, FEC and per-lane parsers.
TEST(RecordParsers, EmptyChannelListMarksNothing)
{
    // Each case pairs a parser, held through the base type, with the valid flags it is expected to
    // raise.
    struct Case {
        const char* name;
        std::shared_ptr<IBERMeasurementParser> parser;
        bool ber, fec, extended, kalo;
    };
    const Case cases[] = {
        {"ber", std::make_shared<BERMeasurementParser>(), true, false, false, false},
        {"extended", std::make_shared<ExtendedFEC_MeasurementParser>(), true, false, true, false},
        {"fec", std::make_shared<FEC_SER_MeasurementParser>(), false, true, false, false},
        {"kalo", std::make_shared<Kalo_FEC_SER_MeasurementParser>(), false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 200-byte frame parsed with an empty channel list.
        const MeasurementParseResult result = c.parser->parse(Bytes(200, 0x21), {});
        EXPECT_TRUE(result.ok);
        const MeasurementsData& d = result.data;
        EXPECT_EQ(d.berData.valid, c.ber);
        EXPECT_EQ(d.fecData.valid, c.fec);
        EXPECT_EQ(d.extendedFecData.valid, c.extended);
        EXPECT_EQ(d.kaloFecData.valid, c.kalo);
        for (int i = 0; i < 8; ++i) {
            EXPECT_FALSE(d.berData.channelPresent[i] || d.berData.locked[i]);
            EXPECT_FALSE(d.fecData.channelPresent[i] || d.fecData.locked[i]);
            EXPECT_FALSE(d.kaloFecData.locked[i]);
            // For the extended parser, every link slot must be empty, which is shown as -1.
            if (c.extended) {
                EXPECT_EQ(d.extendedFecData.linkChannel[i], -1);
            }
        }
    }
}

// The base parser can be built and called directly, but its parse reports failure.
TEST(RecordParsers, BaseParserReportsFailure)
{
    IBERMeasurementParser base;
    EXPECT_FALSE(base.parse(frameOf({kBerLocked}), {0}).ok);
}

// Extended records: 29 bytes, 101 when link word 1 and link word 2 are both non-zero.
const Bytes kExtendedLinkCh2 = frameOf({
    {0x03,                                            // lock byte: bit 0 counts
     0x00, 0x01,                                      // link word 1
     0x00, 0x02,                                      // link word 2
     0x00, 0x00, 0x00, 0x09,                          // counterB 9
     0x00, 0x00, 0x00, 0x08,                          // counterA 8
     0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x40,  // bits 1 000 000
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C,  // bit errors 12
     0x00, 0x00, 0x00, 0x15,                          // link counter 1: 21
     0x00, 0x00, 0x00, 0x16,                          // link counter 2: 22
     0xFF, 0xFF, 0xFF, 0xFF},                         // link counter 3
    kBins,
});
// Both link words are non-zero, so this record carries a link and is 101 bytes long: 29 bytes,
// then 12 bytes of link counters, then 60 bytes of bins. Lock byte 0x02 leaves bit 0 clear.
const Bytes kExtendedLinkCh5 = frameOf({
    {0x02,                                            // bit 0 clear: not locked
     0xFF, 0xFF,                                      //
     0x80, 0x00,                                      //
     0x00, 0x00, 0x00, 0x01,                          //
     0x00, 0x00, 0x00, 0x02,                          //
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,  //
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,  //
     0x00, 0x00, 0x00, 0x05,                          //
     0x00, 0x00, 0x00, 0x06,                          //
     0x00, 0x00, 0x00, 0x07},
    kBins,
});
// 29 bytes with one link word at zero, so the record has no link part.
const Bytes kExtendedNoLink = {
    0x01,                                            //
    0x00, 0x01,                                      // link word 1 set,
    0x00, 0x00,                                      // link word 2 zero: no link
    0x00, 0x00, 0x00, 0x0A,                          //
    0x00, 0x00, 0x00, 0x0B,                          //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D,
};

// Two 101-byte records give a stride of 101. Each record that carries a link takes the next free
// link slot, in list order. The slot stores the record's channel number, 2 or 5, next to the
// link's counters and bins.
TEST(RecordParsers, ExtendedRecordsFillLinkSlotsInOrder)
{
    ExtendedFEC_MeasurementParser parser;
    const MeasurementParseResult result = parser.parse(frameOf({kExtendedLinkCh2, kExtendedLinkCh5}), {2, 5});
    ASSERT_TRUE(result.ok);
    const BERMeasurements& ber = result.data.berData;
    const ExtendedFECMeasurements& links = result.data.extendedFecData;
    EXPECT_TRUE(ber.valid);
    EXPECT_TRUE(links.valid);
    EXPECT_FALSE(result.data.fecData.valid);
    EXPECT_FALSE(result.data.kaloFecData.valid);

    EXPECT_TRUE(ber.channelPresent[2]);
    EXPECT_TRUE(ber.locked[2]);
    EXPECT_EQ(ber.counterB[2], 9u);
    EXPECT_EQ(ber.counterA[2], 8u);
    EXPECT_EQ(ber.bitCount[2], 1000000u);
    EXPECT_EQ(ber.bitErrors[2], 12u);
    EXPECT_TRUE(ber.channelPresent[5]);
    EXPECT_FALSE(ber.locked[5]);
    EXPECT_EQ(ber.bitErrors[5], 4u);

    // Link locking follows the same bit 0 as the BER lock.
    EXPECT_EQ(links.linkChannel[0], 2);
    EXPECT_TRUE(links.linkLocked[0]);
    EXPECT_EQ(links.linkCounter1[0], 21u);
    EXPECT_EQ(links.linkCounter2[0], 22u);
    EXPECT_EQ(links.linkCounter3[0], 0xFFFFFFFFu);
    expectBins(links.histogram[0]);
    EXPECT_EQ(links.linkChannel[1], 5);
    EXPECT_FALSE(links.linkLocked[1]);
    EXPECT_EQ(links.linkCounter3[1], 7u);
    expectBins(links.histogram[1]);
    // Only two records carry links, so slots 2 to 7 keep the empty marker -1.
    for (int slot = 2; slot < 8; ++slot) {
        EXPECT_EQ(links.linkChannel[slot], -1) << slot;
    }
}

TEST(RecordParsers, ExtendedRecordWithOneLinkWordCarriesNoLink)
{
    ExtendedFEC_MeasurementParser parser;
    // 29 bytes are enough for a record without a link.
    const MeasurementParseResult result = parser.parse(kExtendedNoLink, {4});
    // The 29-byte frame for one entry gives a stride of 29, which is exactly enough for a record
    // without a link.
    EXPECT_TRUE(result.data.berData.channelPresent[4]);
    EXPECT_TRUE(result.data.berData.locked[4]);
    EXPECT_EQ(result.data.berData.bitErrors[4], 13u);
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(result.data.extendedFecData.linkChannel[slot], -1);
    }
    // A record that announces a link but ends before its histogram is skipped whole.
    const Bytes cut(kExtendedLinkCh2.begin(), kExtendedLinkCh2.end() - 1);
    // The frame is cut to 100 bytes. The record's link words announce 101 bytes, so the whole
    // record is dropped, including its BER fields.
    const MeasurementParseResult shortLink = parser.parse(cut, {4});
    // The skip covers the BER part as well, not just the link part.
    EXPECT_FALSE(shortLink.data.berData.channelPresent[4]);
    EXPECT_EQ(shortLink.data.extendedFecData.linkChannel[0], -1);
}

TEST(RecordParsers, ExtendedLinksOfHighChannelsAndTheNinthLink)
{
    ExtendedFEC_MeasurementParser parser;
    // A channel past the arrays still hands its link to a slot.
    Bytes noLink = kExtendedNoLink;
    // The no-link record is padded to 101 bytes so that both entries share the stride of 202 / 2.
    noLink.resize(kExtendedLinkCh2.size(), 0xEE);
    // Channel 12 has no BER slot, but its link still goes into link slot 0 with linkChannel 12.
    const MeasurementParseResult high = parser.parse(frameOf({noLink, kExtendedLinkCh2}), {3, 12});
    EXPECT_EQ(high.data.extendedFecData.linkChannel[0], 12);
    EXPECT_EQ(high.data.extendedFecData.linkCounter1[0], 21u);
    EXPECT_TRUE(high.data.berData.channelPresent[3]);

    std::vector<int> channels;
    std::initializer_list<Bytes> nine = {kExtendedLinkCh2, kExtendedLinkCh2, kExtendedLinkCh2,
                                         kExtendedLinkCh2, kExtendedLinkCh2, kExtendedLinkCh2,
                                         kExtendedLinkCh2, kExtendedLinkCh2, kExtendedLinkCh5};
    // Nine linked records for channels 0 to 8. Only the last one, kExtendedLinkCh5, has link
    // counter 1 equal to 5.
    for (int c = 0; c < 9; ++c) {
        channels.push_back(c);
    }
    const MeasurementParseResult full = parser.parse(frameOf(nine), channels);
    // Every slot holds counter 21, so the eight slots take the first eight links in order. The
    // ninth link finds no free slot.
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(full.data.extendedFecData.linkChannel[slot], slot);
        EXPECT_EQ(full.data.extendedFecData.linkCounter1[slot], 21u);
    }
}

// FEC record of 140 bytes.
const Bytes kFecRecord = frameOf({
    {0x21,                                                        // lock: bit 5
     0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,  // 1-19 not read
     0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,        //
     0x00, 0x00, 0x00, 0x0B,                                      // counter 1: 11
     0x00, 0x01, 0x00, 0x00,                                      // counter 2: 65536
     0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,              // counter 3: 2^32
     0xEE, 0xEE, 0xEE, 0xEE,                                      // 36-39 not read
     0x12, 0x34, 0x56, 0x78,                                      // counter 4
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,              // value 1: 1.0, low byte first
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0,              // value 2: -2.5
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,              // value 3: 0.5
     0x00, 0x00, 0x00, 0x03,                                      // countX 3
     0x00, 0x00, 0x00, 0x04,                                      // countY 4
     0x00, 0x00, 0x27, 0x10},                                     // codewords 10000
    kBins,
});

TEST(RecordParsers, FECRecord)
{
    FEC_SER_MeasurementParser parser;
    Bytes unlocked = kFecRecord;
    unlocked[0] = 0xDF;  // every bit but bit 5
    // A 280-byte frame for two entries gives a 140-byte stride. Channels 3 and 6 receive the
    // records in that order.
    const MeasurementParseResult result = parser.parse(frameOf({kFecRecord, unlocked}), {3, 6});
    ASSERT_TRUE(result.ok);
    const FECMeasurements& fec = result.data.fecData;
    EXPECT_TRUE(fec.valid);
    EXPECT_FALSE(result.data.berData.valid);
    EXPECT_FALSE(result.data.extendedFecData.valid);
    EXPECT_FALSE(result.data.kaloFecData.valid);

    EXPECT_TRUE(fec.channelPresent[3]);
    EXPECT_TRUE(fec.locked[3]);
    EXPECT_EQ(fec.fecCounter1[3], 11u);
    EXPECT_EQ(fec.fecCounter2[3], 65536u);
    EXPECT_EQ(fec.fecCounter3[3], 4294967296u);
    EXPECT_EQ(fec.fecCounter4[3], 0x12345678u);
    // The three values are stored low byte first as IEEE doubles, whereas the counters are
    // big-endian. For example, bytes ending F0 3F read as 1.0.
    EXPECT_EQ(fec.fecValue1[3], 1.0);
    EXPECT_EQ(fec.fecValue2[3], -2.5);
    EXPECT_EQ(fec.fecValue3[3], 0.5);
    EXPECT_EQ(fec.countX[3], 3u);
    EXPECT_EQ(fec.countY[3], 4u);
    EXPECT_EQ(fec.codewordCount[3], 10000u);
    expectBins(fec.histogram[3]);

    EXPECT_TRUE(fec.channelPresent[6]);
    // Clearing bit 5 alone unlocks the record, yet its counters are still read, as codewordCount
    // shows.
    EXPECT_FALSE(fec.locked[6]);
    EXPECT_EQ(fec.codewordCount[6], 10000u);
    for (int c : {0, 1, 2, 4, 5, 7}) {
        EXPECT_FALSE(fec.channelPresent[c]) << c;
    }
}

// Per-lane record of 76 bytes.
const Bytes kKaloRecord = frameOf({
    {0x20,                    // lock: bit 5
     0xEE, 0xEE, 0xEE,        // not read
     0x00, 0x00, 0x00, 0x05,  // countX 5
     0x00, 0x00, 0x00, 0x06,  // countY 6
     0x00, 0x00, 0x03, 0xE8}, // codewords 1000
    kBins,
});

TEST(RecordParsers, PerLaneFECRecord)
{
    Kalo_FEC_SER_MeasurementParser parser;
    Bytes unlocked = kKaloRecord;
    // 0x1F sets bits 0 to 4 but leaves bit 5 clear, so this record reads as unlocked.
    unlocked[0] = 0x1F;
    // The unlocked record goes to channel 0 and the locked one to channel 4. The stride is 152 / 2
    // = 76.
    const MeasurementParseResult result = parser.parse(frameOf({unlocked, kKaloRecord}), {0, 4});
    ASSERT_TRUE(result.ok);
    const KaloFECMeasurements& kalo = result.data.kaloFecData;
    EXPECT_TRUE(kalo.valid);
    EXPECT_FALSE(result.data.berData.valid);
    EXPECT_FALSE(result.data.fecData.valid);
    EXPECT_FALSE(result.data.extendedFecData.valid);

    EXPECT_FALSE(kalo.locked[0]);
    EXPECT_EQ(kalo.countX[0], 5u);
    EXPECT_TRUE(kalo.locked[4]);
    EXPECT_EQ(kalo.countX[4], 5u);
    EXPECT_EQ(kalo.countY[4], 6u);
    EXPECT_EQ(kalo.codewordCount[4], 1000u);
    expectBins(kalo.histogram[4]);
    // Slots of unlisted channels stay zero.
    EXPECT_EQ(kalo.codewordCount[1], 0u);
}

// Frames of any length with any channel list: every parser succeeds, reads nothing past the
// frame and marks only listed channels.
TEST(RecordParsers, ArbitraryFramesStayInsideTheFrame)
{
    // The fixed seed 11 makes every run draw the same frames and channel lists.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    BERMeasurementParser ber;
    ExtendedFEC_MeasurementParser extended;
    FEC_SER_MeasurementParser fec;
    Kalo_FEC_SER_MeasurementParser kalo;
    IBERMeasurementParser* parsers[] = {&ber, &extended, &fec, &kalo};
    for (int round = 0; round < 2000; ++round) {
        // Frame lengths are multiples of 3 from 0 to 765 bytes, so they seldom match a record size
        // exactly.
        Bytes frame(static_cast<std::size_t>(byte(random) * 3));
        for (auto& b : frame) {
            b = static_cast<unsigned char>(byte(random));
        }
        std::vector<int> channels;
        // A 16-bit mask picks channels 0 to 15 in ascending order. Half of these channels have no
        // slot in the eight-entry arrays.
        const int mask = byte(random) | (byte(random) << 8);
        for (int c = 0; c < 16; ++c) {
            if ((mask >> c) & 1) {
                channels.push_back(c);
            }
        }
        // round % 4 cycles through the four parsers, so each parser gets 500 frames.
        const MeasurementParseResult result = parsers[round % 4]->parse(frame, channels);
        ASSERT_TRUE(result.ok);
        // Only the eight slots exist, so unlisted channels are checked there alone.
        for (int c = 0; c < 8; ++c) {
            const bool listed = ((mask >> c) & 1) != 0;
            if (!listed) {
                EXPECT_FALSE(result.data.berData.channelPresent[c] || result.data.fecData.channelPresent[c]);
                EXPECT_FALSE(result.data.kaloFecData.locked[c]);
            }
        }
    }
}

}  // namespace
