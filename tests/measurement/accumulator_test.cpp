// The four accumulators against hand-computed running totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "measurement/BERAccumulator.h"
#include "measurement/FECAccumulator.h"
#include "measurement/FECEmulatorAccumulator.h"
#include "measurement/Kalo_FECAccumulator.h"

using namespace QX::SignalTestKit;

namespace {

// Short names for the two eye modes used most below; the third mode, IBERT_EYEMODE_2, is written
// out where a case needs it.
constexpr IBERT_EYEMODE_QX7100 PAM4 = IBERT_EYEMODE_PAM4;
constexpr IBERT_EYEMODE_QX7100 NRZ = IBERT_EYEMODE_NRZ;

// Only the line rate and eye mode are set; every other setting stays value-initialised. The
// comments below read the line rate in Gb/s and elapsed times in milliseconds.
ConfigurationSettings config(double linerate, IBERT_EYEMODE_QX7100 eyeMode = PAM4)
{
    ConfigurationSettings settings{};
    settings.linerate = linerate;
    settings.eyeMode = eyeMode;
    return settings;
}

// Builds a valid BER record with one present channel. Every other channel stays zeroed and not
// present, so the accumulator leaves it as it is.
MeasurementsData berFrame(int channel, bool locked, uint64_t bits, uint64_t errors, uint32_t counterA = 0,
                          uint32_t counterB = 0)
{
    MeasurementsData record{};
    record.berData.valid = true;
    record.berData.channelPresent[channel] = true;
    record.berData.locked[channel] = locked;
    record.berData.bitCount[channel] = bits;
    record.berData.bitErrors[channel] = errors;
    record.berData.counterA[channel] = counterA;
    record.berData.counterB[channel] = counterB;
    return record;
}

// Errors are halved only in NRZ and only without the board-6311 flag, by integer division: 7 / 2 =
// 3, the odd error is dropped, and the per-frame count, the total and the ratio 3 / 1000 all use
// the halved value. PAM4 and eye mode 2 keep all 7.
TEST(BERAccumulation, HalvingInNRZExceptOnTheBoard6311Instrument)
{
    struct Case {
        const char* name;
        IBERT_EYEMODE_QX7100 eyeMode;
        bool board6311;
        uint64_t errors;
    };
    const Case cases[] = {
        {"NRZ halves, remainder dropped", NRZ, false, 3},
        {"NRZ on the board-6311 instrument", NRZ, true, 7},
        {"PAM4", PAM4, false, 7},
        {"PAM4 on the board-6311 instrument", PAM4, true, 7},
        {"eye mode 2", IBERT_EYEMODE_2, false, 7},
    };
    // Each case builds a fresh accumulator, so the totals equal the single frame's values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BERAccumulator accumulator(config(25.0, c.eyeMode), c.board6311);
        const MeasurementsData out = accumulator.update(berFrame(2, true, 1000, 7));
        EXPECT_EQ(out.berData.bitErrors[2], c.errors);
        EXPECT_EQ(out.berData.totalBitErrors[2], c.errors);
        EXPECT_DOUBLE_EQ(out.berData.ber[2], static_cast<double>(c.errors) / 1000.0);
    }

    // The extended FEC engine's bit-error records are taken as they come, NRZ included.
    for (IBERT_EYEMODE_QX7100 eyeMode : {NRZ, PAM4}) {
        // This accumulator takes no board flag. Every link slot is set to -1, so no slot is tied
        // to channel 2, yet the BER block is still summed because extendedFecData.valid is true.
        FECEmulatorAccumulator emulator(config(25.0, eyeMode));
        MeasurementsData record = berFrame(2, true, 1000, 7);
        record.extendedFecData.valid = true;
        std::fill(std::begin(record.extendedFecData.linkChannel), std::end(record.extendedFecData.linkChannel), -1);
        const MeasurementsData out = emulator.update(record);
        EXPECT_EQ(out.berData.bitErrors[2], 7u) << eyeMode;
        EXPECT_EQ(out.berData.totalBitErrors[2], 7u) << eyeMode;
    }
}

TEST(BERAccumulation, TwoLockedPAM4FramesAndAnUnlockedOne)
{
    // PAM4 at 10 Gb/s counts symbols at 5 GBd, so 1000 counted symbols last 1000 / 5e9 s = 2e-4
    // ms.
    BERAccumulator accumulator(config(10.0, PAM4), false);
    const MeasurementsData first = accumulator.update(berFrame(0, true, 1000, 1, 10, 30));
    EXPECT_DOUBLE_EQ(first.berData.ber[0], 0.001);
    EXPECT_DOUBLE_EQ(first.berData.totalBer[0], 0.001);

    // Per-frame values come from this frame: 3 / 1000 = 0.003, 20 / 1000 = 0.02 and 50 / 1000 =
    // 0.05. Totals come from both frames: 4 / 2000 = 0.002, 30 / 2000 = 0.015 and 80 / 2000 =
    // 0.04. The reported bitCount is the running 2000, while bitErrors stays this frame's 3.
    const MeasurementsData second = accumulator.update(berFrame(0, true, 1000, 3, 20, 50));
    const BERMeasurements& ber = second.berData;
    EXPECT_DOUBLE_EQ(ber.ber[0], 0.003);
    EXPECT_DOUBLE_EQ(ber.totalBer[0], 0.002);
    EXPECT_EQ(ber.totalBitErrors[0], 4u);
    EXPECT_EQ(ber.bitCount[0], 2000u);
    EXPECT_EQ(ber.bitErrors[0], 3u);
    EXPECT_EQ(ber.totalCounterA[0], 30u);
    EXPECT_EQ(ber.totalCounterB[0], 80u);
    EXPECT_DOUBLE_EQ(ber.ratioA[0], 0.02);
    EXPECT_DOUBLE_EQ(ber.totalRatioA[0], 0.015);
    EXPECT_DOUBLE_EQ(ber.ratioB[0], 0.05);
    EXPECT_DOUBLE_EQ(ber.totalRatioB[0], 0.04);
    // 1000 PAM4 symbols at 10 Gb/s (5 GBd) take 2e-4 ms.
    EXPECT_DOUBLE_EQ(ber.elapsedTime[0], 4e-4);

    // An unlocked frame adds nothing to the totals, neither its 777 bits, 9 errors nor counters.
    // Every ratio is set to 1.0, and elapsed time grows by a flat 100 ms instead of the frame's
    // own duration.
    const MeasurementsData third = accumulator.update(berFrame(0, false, 777, 9, 5, 5));
    const BERMeasurements& unlocked = third.berData;
    for (double ratio : {unlocked.ber[0], unlocked.totalBer[0], unlocked.ratioA[0], unlocked.totalRatioA[0],
                         unlocked.ratioB[0], unlocked.totalRatioB[0]}) {
        // An exact comparison is enough, because the value is assigned rather than computed.
        EXPECT_EQ(ratio, 1.0);
    }
    EXPECT_DOUBLE_EQ(unlocked.elapsedTime[0], 100.0 + 4e-4);
    EXPECT_EQ(unlocked.bitCount[0], 2000u);
    EXPECT_EQ(unlocked.totalBitErrors[0], 4u);
    EXPECT_EQ(unlocked.totalCounterA[0], 30u);
}

TEST(BERAccumulation, UnlockedBeforeAnyLockedFrame)
{
    // With no locked frame yet, the running bit count is 0 and the ratio still reads 1.0.
    BERAccumulator accumulator(config(25.0, NRZ), false);
    const MeasurementsData out = accumulator.update(berFrame(5, false, 5000, 8));
    EXPECT_EQ(out.berData.bitCount[5], 0u);
    EXPECT_EQ(out.berData.elapsedTime[5], 100.0);
    EXPECT_EQ(out.berData.ber[5], 1.0);
    EXPECT_EQ(out.berData.totalBitErrors[5], 0u);
    // Unlocked errors are neither halved nor counted.
    EXPECT_EQ(out.berData.bitErrors[5], 8u);
}

// A locked frame lasts what it counted at the rate it is counted: the bit-error checkers
// count symbols, which PAM4 sends at half the line rate; the FEC figures are bits at the
// line rate in every eye mode.
TEST(Accumulation, FrameTimeAtTheRateOfWhatIsCounted)
{
    struct Case {
        const char* name;
        IBERT_EYEMODE_QX7100 eyeMode;
        double berMs;  // of 2.5e9 counted symbols at 25 Gb/s
    };
    // At 25 Gb/s, 2.5e9 NRZ bits take 0.1 s = 100 ms. PAM4 symbols run at 12.5 GBd, which doubles
    // that to 200 ms. Eye mode 2 is timed like NRZ.
    const Case cases[] = {{"NRZ", NRZ, 100.0}, {"PAM4", PAM4, 200.0}, {"eye mode 2", IBERT_EYEMODE_2, 100.0}};
    constexpr uint64_t counted = 2500000000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BERAccumulator ber(config(25.0, c.eyeMode), false);
        const MeasurementsData berOut = ber.update(berFrame(1, true, counted, 0));
        EXPECT_DOUBLE_EQ(berOut.berData.elapsedTime[1], c.berMs);
        EXPECT_EQ(berOut.berData.ber[1], 0.0);

        // The emulator's BER block times frames exactly as BERAccumulator does, per eye mode.
        FECEmulatorAccumulator emulator(config(25.0, c.eyeMode));
        MeasurementsData extended = berFrame(1, true, counted, 0);
        extended.extendedFecData.valid = true;
        std::fill(std::begin(extended.extendedFecData.linkChannel), std::end(extended.extendedFecData.linkChannel), -1);
        EXPECT_DOUBLE_EQ(emulator.update(extended).berData.elapsedTime[1], c.berMs);

        // FEC bit counts are timed at the line rate in every eye mode: 2.5e9 / 25e9 s = 100 ms.
        FECAccumulator fec(config(25.0, c.eyeMode));
        MeasurementsData fecRecord{};
        fecRecord.fecData.valid = true;
        fecRecord.fecData.channelPresent[1] = true;
        fecRecord.fecData.locked[1] = true;
        fecRecord.fecData.bitCount[1] = counted;
        EXPECT_DOUBLE_EQ(fec.update(fecRecord).fecData.elapsedTime[1], 100.0);

        // Kalo lanes have no presence flag. Only lanes whose linkMap entry is not -1 are
        // accumulated, so lane 1 is mapped here.
        Kalo_FECAccumulator kalo(config(25.0, c.eyeMode));
        MeasurementsData kaloRecord{};
        kaloRecord.kaloFecData.valid = true;
        std::fill(std::begin(kaloRecord.kaloFecData.linkMap), std::end(kaloRecord.kaloFecData.linkMap), -1);
        kaloRecord.kaloFecData.linkMap[1] = 1;
        kaloRecord.kaloFecData.locked[1] = true;
        kaloRecord.kaloFecData.bitCount[1] = counted;
        EXPECT_DOUBLE_EQ(kalo.update(kaloRecord).kaloFecData.elapsedTime[1], 100.0);
    }
}

// Channel 3 is locked but not present. Its preset fields, including a negative ratio, must come
// back untouched.
TEST(BERAccumulation, ChannelsNotPresentKeepTheirValues)
{
    BERAccumulator accumulator(config(25.0, PAM4), false);
    MeasurementsData record = berFrame(0, true, 1000, 1);
    record.berData.locked[3] = true;  // not present
    record.berData.bitCount[3] = 4242;
    record.berData.ber[3] = -7.0;
    record.berData.elapsedTime[3] = 3.5;
    const MeasurementsData out = accumulator.update(record);
    EXPECT_EQ(out.berData.bitCount[3], 4242u);
    EXPECT_EQ(out.berData.ber[3], -7.0);
    EXPECT_EQ(out.berData.elapsedTime[3], 3.5);
    EXPECT_EQ(out.berData.totalBitErrors[3], 0u);

    // The channel's totals did not move either.
    const MeasurementsData next = accumulator.update(berFrame(3, true, 1000, 2));
    // A bit count of 1000 rather than 5242 shows that the skipped frame never entered channel 3's
    // totals.
    EXPECT_EQ(next.berData.bitCount[3], 1000u);
    EXPECT_EQ(next.berData.totalBitErrors[3], 2u);
}

// fecValue2 is twice value1 and fecValue3 is its negative, so each mean can be checked on its own.
// fecCounter3 sits at the 32-bit maximum so that a sum which wrapped would show. binTotals preset
// to 999 reveal which bins the accumulator writes: with binCount 15, only bins 0 to 14.
MeasurementsData fecFrame(int channel, bool locked, uint32_t countX, uint32_t codewords, double value1)
{
    MeasurementsData record{};
    FECMeasurements& fec = record.fecData;
    fec.valid = true;
    fec.channelPresent[channel] = true;
    fec.locked[channel] = locked;
    fec.countX[channel] = countX;
    fec.codewordCount[channel] = codewords;
    fec.fecValue1[channel] = value1;
    fec.fecValue2[channel] = 2 * value1;
    fec.fecValue3[channel] = -value1;
    fec.fecCounter1[channel] = 1;
    fec.fecCounter3[channel] = 0xFFFFFFFFu;
    fec.countY[channel] = 2;
    fec.countYBits[channel] = 2 * 5440;
    fec.exactCountYBits[channel] = 2 * 5440;
    fec.bitCount[channel] = 54400;
    // The accumulator passes this through: the third frame still reports 0.25 as its per-frame
    // ratioX.
    fec.ratioX[channel] = 0.25;  // as the capture path set it
    fec.histogram[channel].binCount = 15;
    for (uint32_t j = 0; j < 31; ++j) {
        fec.histogram[channel].bins[j] = j + 1;
        fec.histogram[channel].binTotals[j] = 999;
    }
    return record;
}

TEST(FECAccumulation, MeansAreNaNUntilTheFirstLockedFrame)
{
    FECAccumulator accumulator(config(50.0));
    const MeasurementsData unlocked = accumulator.update(fecFrame(4, false, 1, 10, 5.0));
    const FECMeasurements& fec = unlocked.fecData;
    EXPECT_TRUE(std::isnan(fec.meanFecValue1[4]));
    EXPECT_TRUE(std::isnan(fec.meanFecValue2[4]));
    EXPECT_TRUE(std::isnan(fec.meanFecValue3[4]));
    EXPECT_EQ(fec.totalRatioX[4], 0.0);
    EXPECT_EQ(fec.totalCountX[4], 0u);
    EXPECT_EQ(fec.totalFecCounter1[4], 0u);
    EXPECT_EQ(fec.elapsedTime[4], 100.0);
    EXPECT_EQ(fec.histogram[4].binTotals[0], 0u);
}

// The first frame's ratio is 1 / 10 = 0.1. After the third frame, totalCountX is 1 + 3 = 4 over 20
// codewords, giving 0.2. The means are (1 + 3) / 2 = 2, (2 + 6) / 2 = 4 and (-1 - 3) / 2 = -2.
TEST(FECAccumulation, RunningTotalsRatiosAndMeans)
{
    FECAccumulator accumulator(config(50.0));
    const MeasurementsData first = accumulator.update(fecFrame(1, true, 1, 10, 1.0));
    EXPECT_DOUBLE_EQ(first.fecData.totalRatioX[1], 0.1);

    // Its countX of 7 and value of 100 would change every sum and mean if they were counted.
    accumulator.update(fecFrame(1, false, 7, 10, 100.0));  // unlocked: left out of every sum
    const MeasurementsData third = accumulator.update(fecFrame(1, true, 3, 10, 3.0));
    const FECMeasurements& fec = third.fecData;
    EXPECT_DOUBLE_EQ(fec.totalRatioX[1], 0.2);
    EXPECT_EQ(fec.ratioX[1], 0.25);
    EXPECT_EQ(fec.countX[1], 3u);
    EXPECT_EQ(fec.bitCount[1], 54400u);
    EXPECT_EQ(fec.totalCountX[1], 4u);
    EXPECT_EQ(fec.totalCodewordCount[1], 20u);
    EXPECT_EQ(fec.totalCountY[1], 4u);
    EXPECT_EQ(fec.totalCountYBits[1], 4u * 5440);
    EXPECT_EQ(fec.totalFecCounter1[1], 2u);
    // Two frames of 0xFFFFFFFF add up past 32 bits, so the total must be kept in 64 bits.
    EXPECT_EQ(fec.totalFecCounter3[1], uint64_t{2} * 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(fec.meanFecValue1[1], 2.0);
    EXPECT_DOUBLE_EQ(fec.meanFecValue2[1], 4.0);
    EXPECT_DOUBLE_EQ(fec.meanFecValue3[1], -2.0);
    // Two locked frames of 54400 bits at 50 Gb/s and one unlocked frame.
    EXPECT_DOUBLE_EQ(fec.elapsedTime[1], 100.0 + 2 * 54400 / 50e6);
    // Bins 0 to 14 hold 2 x (j + 1); bins 15 to 30 are neither summed nor written.
    for (int j = 0; j < 15; ++j) {
        EXPECT_EQ(fec.histogram[1].binTotals[j], 2u * (j + 1)) << j;
    }
    for (int j = 15; j < 31; ++j) {
        EXPECT_EQ(fec.histogram[1].binTotals[j], 999u) << j;
    }
}

// A binCount of 1000 is held to the 31 bins, so bin 30 receives 30 + 1 = 31. Channel 1 is not
// present, and its histogram fields pass through unchanged.
TEST(FECAccumulation, BinCountIsBoundedByTheHistogram)
{
    FECAccumulator accumulator(config(50.0));
    MeasurementsData record = fecFrame(0, true, 1, 10, 1.0);
    record.fecData.histogram[0].binCount = 1000;
    record.fecData.histogram[1].binCount = 15;
    record.fecData.histogram[1].bins[0] = 77;
    const MeasurementsData out = accumulator.update(record);
    EXPECT_EQ(out.fecData.histogram[0].binTotals[30], 31u);
    EXPECT_EQ(out.fecData.histogram[1].binCount, 15);
    EXPECT_EQ(out.fecData.histogram[1].bins[0], 77u);

    // A negative binCount sums no bin, so bin 0 keeps the input record's preset 999.
    record.fecData.histogram[0].binCount = -4;
    const MeasurementsData negative = accumulator.update(record);
    EXPECT_EQ(negative.fecData.histogram[0].binTotals[0], 999u);
}

// A channel that is locked but not present keeps its preset total, and its elapsed time is never
// set.
TEST(FECAccumulation, EntriesNotPresentAreLeftAlone)
{
    FECAccumulator accumulator(config(50.0));
    MeasurementsData record = fecFrame(0, true, 1, 10, 1.0);
    record.fecData.locked[6] = true;
    record.fecData.countX[6] = 5;
    record.fecData.totalCountX[6] = 123;
    const MeasurementsData out = accumulator.update(record);
    EXPECT_EQ(out.fecData.totalCountX[6], 123u);
    EXPECT_EQ(out.fecData.elapsedTime[6], 0.0);
}

// Pairs a BER frame of 1000 bits and 6 errors on the channel with one link slot mapped to that
// channel. The bins hold 10 * j, and the binTotals are preset to 555 to show which entries are
// written.
MeasurementsData extendedFrame(int slot, int channel, bool linkLocked, bool berLocked)
{
    MeasurementsData record = berFrame(channel, berLocked, 1000, 6);
    ExtendedFECMeasurements& links = record.extendedFecData;
    links.valid = true;
    std::fill(std::begin(links.linkChannel), std::end(links.linkChannel), -1);
    links.linkChannel[slot] = channel;
    links.linkLocked[slot] = linkLocked;
    links.linkCounter1[slot] = 1;
    links.linkCounter2[slot] = 20;
    links.linkCounter3[slot] = 300;
    links.histogram[slot].binCount = 15;
    for (uint32_t j = 0; j < 31; ++j) {
        links.histogram[slot].bins[j] = 10 * j;
        links.histogram[slot].binTotals[j] = 555;
    }
    return record;
}

// Slot 1 maps to channel 3 across three frames, the middle one unlocked on both the link and the
// BER side. The link totals are 2 * 1, 2 * 20 and 2 * 300, bin 14 holds 2 * 140 = 280, and bin 15
// keeps its 555. The BER side sums 12 errors over 2000 bits = 0.006. Each locked frame lasts 1000
// / 12.5e9 s = 8e-5 ms.
TEST(FECEmulatorAccumulation, LinkSlotsAndTheBERBlock)
{
    FECEmulatorAccumulator accumulator(config(25.0));
    accumulator.update(extendedFrame(1, 3, true, true));
    accumulator.update(extendedFrame(1, 3, false, false));
    const MeasurementsData out = accumulator.update(extendedFrame(1, 3, true, true));
    const ExtendedFECMeasurements& links = out.extendedFecData;
    EXPECT_EQ(links.totalLinkCounter1[1], 2u);
    EXPECT_EQ(links.totalLinkCounter2[1], 40u);
    EXPECT_EQ(links.totalLinkCounter3[1], 600u);
    EXPECT_EQ(links.histogram[1].binTotals[14], 280u);
    EXPECT_EQ(links.histogram[1].binTotals[15], 555u);
    // Slot 0 is unmapped in every frame, so its total never moves.
    EXPECT_EQ(links.totalLinkCounter1[0], 0u);

    EXPECT_EQ(out.berData.bitCount[3], 2000u);
    EXPECT_EQ(out.berData.totalBitErrors[3], 12u);
    EXPECT_DOUBLE_EQ(out.berData.totalBer[3], 0.006);
    // Two frames of 1000 PAM4 symbols at 12.5 GBd, one without lock.
    EXPECT_DOUBLE_EQ(out.berData.elapsedTime[3], 100.0 + 2 * 1000 / 12.5e6);
}

// With extendedFecData.valid false the record comes back as given: ratio and elapsed time stay 0.
// The next frame's bit count of 1000 confirms that nothing was summed.
TEST(FECEmulatorAccumulation, RecordWithoutValidLinksIsReturnedUnchanged)
{
    FECEmulatorAccumulator accumulator(config(25.0));
    MeasurementsData record = extendedFrame(0, 2, true, true);
    record.extendedFecData.valid = false;
    const MeasurementsData out = accumulator.update(record);
    EXPECT_EQ(out.berData.bitCount[2], 1000u);
    EXPECT_EQ(out.berData.ber[2], 0.0);
    EXPECT_EQ(out.berData.elapsedTime[2], 0.0);
    EXPECT_EQ(out.extendedFecData.totalLinkCounter1[0], 0u);

    const MeasurementsData next = accumulator.update(extendedFrame(0, 2, true, true));
    EXPECT_EQ(next.berData.bitCount[2], 1000u);
    EXPECT_EQ(next.berData.totalBitErrors[2], 6u);
    EXPECT_EQ(next.extendedFecData.totalLinkCounter1[0], 1u);
}

// Lanes 0 and 4 map to themselves, while lane 2 carries the same counts with no mapping. Each lane
// counts 2 for countX, 3 for countY and 8 codewords, over 1e6 bits, with every bin holding 1.
MeasurementsData kaloFrame(bool lane0Locked, bool lane4Locked)
{
    MeasurementsData record{};
    KaloFECMeasurements& kalo = record.kaloFecData;
    kalo.valid = true;
    std::fill(std::begin(kalo.linkMap), std::end(kalo.linkMap), -1);
    kalo.linkMap[0] = 0;
    kalo.linkMap[4] = 4;
    kalo.locked[0] = lane0Locked;
    kalo.locked[4] = lane4Locked;
    for (int lane : {0, 2, 4}) {
        kalo.countX[lane] = 2;
        kalo.countY[lane] = 3;
        kalo.codewordCount[lane] = 8;
        kalo.bitCount[lane] = 1000000;
        kalo.histogram[lane].binCount = 15;
        for (uint32_t j = 0; j < 31; ++j) {
            kalo.histogram[lane].bins[j] = 1;
        }
    }
    return record;
}

// At 100 Gb/s, 1e6 bits take 0.01 ms. Lane 0 is locked twice, giving totals of 4, 6 and 16 and a
// ratio of 4 / 16 = 0.25 over 0.02 ms. Its bin 14 holds 2, while bin 15, beyond binCount, stays 0.
// Lane 4 is unlocked first, which adds 100 ms, and then locked once.
TEST(KaloFECAccumulation, MappedLanesOnly)
{
    Kalo_FECAccumulator accumulator(config(100.0));
    accumulator.update(kaloFrame(true, false));
    const MeasurementsData out = accumulator.update(kaloFrame(true, true));
    const KaloFECMeasurements& kalo = out.kaloFecData;
    EXPECT_EQ(kalo.totalCountX[0], 4u);
    EXPECT_EQ(kalo.totalCountY[0], 6u);
    EXPECT_EQ(kalo.totalCodewordCount[0], 16u);
    EXPECT_DOUBLE_EQ(kalo.totalRatioX[0], 0.25);
    EXPECT_DOUBLE_EQ(kalo.elapsedTime[0], 2 * 1000000 / 100e6);
    EXPECT_EQ(kalo.histogram[0].binTotals[14], 2u);
    EXPECT_EQ(kalo.histogram[0].binTotals[15], 0u);

    EXPECT_EQ(kalo.totalCountX[4], 2u);
    EXPECT_DOUBLE_EQ(kalo.elapsedTime[4], 100.0 + 0.01);

    // Lane 2 has counts but no link.
    EXPECT_EQ(kalo.totalCountX[2], 0u);
    EXPECT_EQ(kalo.elapsedTime[2], 0.0);
    EXPECT_EQ(kalo.histogram[2].binTotals[0], 0u);
}

// Unlike the BER accumulator's 1.0, a lane that has never locked keeps a total ratio of 0, though
// elapsed time still grows by 100 ms.
TEST(KaloFECAccumulation, NeverLockedLaneKeepsZeroRatio)
{
    Kalo_FECAccumulator accumulator(config(100.0));
    const MeasurementsData out = accumulator.update(kaloFrame(false, false));
    EXPECT_EQ(out.kaloFecData.totalRatioX[0], 0.0);
    EXPECT_EQ(out.kaloFecData.elapsedTime[0], 100.0);
}

}  // namespace
