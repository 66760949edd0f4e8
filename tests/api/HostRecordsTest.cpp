// The host's configuration record: field positions as the host sees them, and the
// conversion both ways through a test device.
#include <gtest/gtest.h>

#include <cstring>

#include "TestDevice.h"
#include "bertdrive.h"

namespace apitest {
namespace {

// A configuration whose every field holds its own value, each one the record check takes.
ConfigurationSettings Distinct()
{
    // Value-initialised, so every field this function never assigns, `reserved` among them, starts
    // as zero bytes; the last test relies on `reserved` still being zero after a set.
    ConfigurationSettings c{};
    int n = 1;
    // Each call returns the next integer from 1 upward, so every numeric per-channel field below
    // gets a value no other field shares. On channel 0 that gives amplitude 401, mainTap 2,
    // postEmphasis -3 and so on.
    auto next = [&n] { return n++; };
    c.linerate = 53.125;
    c.eyeMode = IBERT_EYEMODE_3;
    c.grayCoding = true;
    c.spareFlag1 = false;
    c.spareFlag2 = true;
    c.clockSource = IBERT_CLOCKSOURCE_0;
    c.clockMode = IBERT_CLOCKMODE_CDR;
    c.divider = 64;
    c.fecEnabled = true;
    c.fecMode = IBERT_FECMODE_KALO_RS544_200G;
    // 0x5A is not one of the named patterns; the record check finds the same 0x5A at offset 0x024.
    c.fecPattern = static_cast<IBERT_FECPATTERN>(0x5A);
    c.tapsMode = IBERT_TAPSMODE_FFE;
    c.spareFlag3 = true;
    for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
        c.rxPattern[ch] = static_cast<IBERT_PATTERNTYPE>(ch);
        // Receive and transmit patterns differ on every channel (rx 0, tx 16 on channel 0), so a
        // record that swapped the two arrays would fail the offset checks.
        c.txPattern[ch] = static_cast<IBERT_PATTERNTYPE>(16 - ch);
        c.rxPatternInvert[ch] = ch % 2 == 0;
        c.txPatternInvert[ch] = ch % 3 == 0;
        c.txEnabled[ch] = ch % 2 == 1;
        c.rxEnabled[ch] = ch < 5;
        c.amplitude[ch] = 400 + next();
        AdvancedAmplitude& a = c.advancedAmplitude[ch];
        a.mainTap = next();
        a.postEmphasis = -next();
        a.preEmphasis = next();
        a.innerEyeLevel = next();
        a.outerEyeLevel = next();
        a.scalingLevel = next();
        for (int& tap : a.ffeTaps) {
            tap = -next();
        }
        // A braced list evaluates its elements left to right, so the first next() always lands in
        // the first member and the order is repeatable.
        c.amplitudeRange[ch] = AmplitudeRange{next(), next(), ch % 4};
        c.errorType[ch] = 7 - ch;
        c.errorCount[ch] = static_cast<uint8_t>(next());
        c.errorRate[ch] = static_cast<uint8_t>(next());
        c.errorInsertionOn[ch] = ch == 6;
        static const IBERT_DSPMODE dsp[] = {IBERT_DSPMODE_15, IBERT_DSPMODE_13, IBERT_DSPMODE_11, IBERT_DSPMODE_10,
                                            IBERT_DSPMODE_9,  IBERT_DSPMODE_8,  IBERT_DSPMODE_7,  IBERT_DSPMODE_4};
        c.dspMode[ch] = dsp[ch];
        c.noiseEnabled[ch] = ch == 2;
        c.noiseLevel[ch] = next();
        c.noiseTxPattern[ch] = static_cast<IBERT_PATTERNTYPE>(ch + 3);
        // Each 64-bit word carries its own high prefix (0x1111, 0x2222, 0x3333, 0x4444), so a
        // noise pattern confused with a user pattern, or A with B, shows up in the comparison.
        c.noiseUserPattern[ch] = {0x1111000000000000ull + next(), static_cast<uint8_t>(next()),
                                  0x2222000000000000ull + next(), static_cast<uint8_t>(next())};
        c.userPattern[ch] = {0x3333000000000000ull + next(), static_cast<uint8_t>(next()),
                             0x4444000000000000ull + next(), static_cast<uint8_t>(next())};
        c.ctle[ch] = next();
    }
    c.noiseLinerate = 29.0;
    c.noiseStatus = true;
    c.noiseEyeMode = IBERT_EYEMODE_NRZ;
    c.shallowLoopback = true;
    c.fecLaneMask = 0xA5C3;
    c.afeTrim = IBERT_AFETRIM_OPT_2;
    c.readBackFlag = true;
    c.rateBand = 0;  // the host record never receives it
    c.cdrDivider = next();
    c.cdrChannelSource = next();
    c.pmEnabled = true;
    c.pmRJEnabled = false;
    c.pmAmplitude = 0x1234;
    c.pmFrequency = 0x123456789Aull;
    c.pmRJAmplitude = 0x2345;
    c.pmPhaseShift = 0x3456;
    c.pmPRBSAmplitude = 0x4567;
    c.pmDataSwing = 0x5678;
    c.pmDataPattern = 0x6789;
    c.fmEnabled = false;
    c.fmRJEnabled = true;
    c.fmAmplitude = 0x789A;
    c.fmFrequency = 0x89AB;
    c.fmRJAmplitude = 0x9ABC;
    c.fmShift = 0xABCD;
    return c;
}

// Field by field: the records have padding that a copy need not keep.
void ExpectSameConfig(const ConfigurationSettings& a, const ConfigurationSettings& b)
{
// memcmp compares each field's bytes exactly, doubles and whole arrays included, and streams the
// field's name with any mismatch.
#define SAME(f) EXPECT_EQ(std::memcmp(&a.f, &b.f, sizeof a.f), 0) << #f
    SAME(linerate); SAME(eyeMode); SAME(grayCoding); SAME(spareFlag1); SAME(spareFlag2); SAME(clockSource);
    SAME(clockMode); SAME(divider); SAME(fecEnabled); SAME(fecMode); SAME(fecPattern); SAME(tapsMode);
    SAME(spareFlag3); SAME(reserved); SAME(rxPattern); SAME(txPattern); SAME(rxPatternInvert);
    SAME(txPatternInvert); SAME(txEnabled); SAME(rxEnabled); SAME(amplitude); SAME(advancedAmplitude);
    SAME(amplitudeRange); SAME(errorType); SAME(errorCount); SAME(errorRate); SAME(errorInsertionOn);
    SAME(dspMode); SAME(noiseLinerate); SAME(noiseStatus); SAME(noiseEnabled); SAME(noiseLevel);
    SAME(noiseTxPattern); SAME(noiseEyeMode); SAME(shallowLoopback); SAME(fecLaneMask); SAME(afeTrim);
    SAME(readBackFlag); SAME(rateBand); SAME(cdrDivider); SAME(cdrChannelSource); SAME(ctle); SAME(pmEnabled);
    SAME(pmRJEnabled); SAME(pmAmplitude); SAME(pmFrequency); SAME(pmRJAmplitude); SAME(pmPhaseShift);
    SAME(pmPRBSAmplitude); SAME(pmDataSwing); SAME(pmDataPattern); SAME(fmEnabled); SAME(fmRJEnabled);
    SAME(fmAmplitude); SAME(fmFrequency); SAME(fmRJAmplitude); SAME(fmShift);
    // The pattern structs are compared member by member. Their 32-byte stride, with countA at
    // offset 8 after an 8-byte patternA, leaves padding bytes after each count.
    for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
        SAME(noiseUserPattern[ch].patternA); SAME(noiseUserPattern[ch].countA);
        SAME(noiseUserPattern[ch].patternB); SAME(noiseUserPattern[ch].countB);
        SAME(userPattern[ch].patternA); SAME(userPattern[ch].countA);
        SAME(userPattern[ch].patternB); SAME(userPattern[ch].countB);
    }
#undef SAME
}

// Reads a T from a raw byte offset through memcpy, so the check follows the host's layout and not
// the struct's member names. It also never makes an unaligned access.
template <class T>
T At(const ActiveConfigRecord& record, size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
    return value;
}

TEST(HostRecords, ActiveConfigFieldsSitAtTheHostsOffsets)
{
    TestInstance t;
    t.device->reported = Distinct();
    t.device->calibrationValid = true;
    ActiveConfigRecord record;
    std::memset(&record, 0, sizeof record);
    // Sentinels getActiveConfig must leave in place. The device reports rateBand 0, so a 77 that
    // survives shows the field was not copied from the device.
    record.spareWord = 0x5EA5EA;
    record.rateBand = 77;
    ASSERT_EQ(qxbertmgr_getActiveConfig(t.instance, &record), 0);

    const ConfigurationSettings& c = t.device->reported;
    EXPECT_EQ(At<double>(record, 0x000), 53.125);
    EXPECT_EQ(At<int32_t>(record, 0x008), 3);
    EXPECT_EQ(At<int32_t>(record, 0x020), 51);
    EXPECT_EQ(At<int32_t>(record, 0x024), 0x5A);
    // The host puts the transmit arrays first.
    EXPECT_EQ(At<int32_t>(record, 0x034), c.txPattern[0]);
    EXPECT_EQ(At<int32_t>(record, 0x034 + 4 * 7), c.txPattern[7]);
    EXPECT_EQ(At<int32_t>(record, 0x054), c.rxPattern[0]);
    EXPECT_EQ(At<bool>(record, 0x074 + 3), c.txPatternInvert[3]);
    EXPECT_EQ(At<bool>(record, 0x07C + 2), c.rxPatternInvert[2]);
    // Each channel's advanced amplitude block is 52 bytes, and six 4-byte fields come before the
    // taps. So tap 6 of channel 2 sits at 0x0B4 + 104 + 24 + 24 = 0x14C.
    EXPECT_EQ(At<int32_t>(record, 0x0B4 + 52 * 2 + 4 * 6 + 4 * 6), c.advancedAmplitude[2].ffeTaps[6]);
    // Amplitude ranges are 12 bytes per channel, with the maximum at +4: 0x254 + 60 + 4 = 0x294
    // for channel 5.
    EXPECT_EQ(At<int32_t>(record, 0x254 + 12 * 5 + 4), c.amplitudeRange[5].maxAmplitude);
    EXPECT_EQ(At<uint8_t>(record, 0x2DC + 4), c.errorRate[4]);
    EXPECT_EQ(At<int32_t>(record, 0x2EC + 4 * 7), c.dspMode[7]);
    EXPECT_TRUE(At<bool>(record, 0x30C));
    EXPECT_EQ(At<double>(record, 0x310), 29.0);
    EXPECT_EQ(At<int32_t>(record, 0x364), 1);
    // Noise user patterns are 32 bytes per channel, with countA after the 8-byte patternA: 0x368 +
    // 32 + 8 = 0x390 for channel 1.
    EXPECT_EQ(At<uint8_t>(record, 0x368 + 32 * 1 + 8), c.noiseUserPattern[1].countA);
    EXPECT_EQ(At<uint16_t>(record, 0x46A), 0xA5C3);
    // patternB follows patternA and its count at +16: 0x470 + 224 + 16 = 0x560 for channel 7.
    EXPECT_EQ(At<uint64_t>(record, 0x470 + 32 * 7 + 16), c.userPattern[7].patternB);
    EXPECT_EQ(At<int32_t>(record, 0x570), 2);
    // The full 40-bit PM frequency arrives intact in the 64-bit slot.
    EXPECT_EQ(At<uint64_t>(record, 0x5A8), 0x123456789Aull);
    EXPECT_EQ(At<uint16_t>(record, 0x5B8), 0x6789);
    // The device's 16-bit FM frequency widened into the host's 64 bits.
    EXPECT_EQ(At<uint64_t>(record, 0x5C0), 0x89ABu);
    EXPECT_EQ(At<uint16_t>(record, 0x5CA), 0xABCD);
    // Two fields the host keeps.
    EXPECT_EQ(At<int32_t>(record, 0x030), 0x5EA5EA);
    EXPECT_EQ(At<int32_t>(record, 0x578), 77);
}

TEST(HostRecords, ARecordPassedBackHandsTheDeviceWhatItReported)
{
    TestInstance t;
    t.device->reported = Distinct();
    ActiveConfigRecord record{};
    ASSERT_EQ(qxbertmgr_getActiveConfig(t.instance, &record), 0);
    ASSERT_EQ(qxbertmgr_setActiveConfig(t.instance, record), 0);
    // Passing a record back must not ask the device to commit.
    EXPECT_FALSE(t.device->commit);
    ExpectSameConfig(t.device->applied, t.device->reported);
    // This ties the device's applied transmit pattern to the same host offset that get wrote, so
    // get and set agree on positions.
    EXPECT_EQ(t.device->applied.txPattern[0], At<int32_t>(record, 0x34));
}

TEST(HostRecords, SetKeepsTheLow16BitsOfTheFmFrequencyAndTheRateBand)
{
    TestInstance t;
    ActiveConfigRecord record{};
    // Both rates are set because a zeroed record would carry rate 0.0, one of the values
    // setActiveConfig refuses.
    record.linerate = 25.0;
    record.noiseLinerate = 25.0;
    record.fmFrequency = 70000;  // 70000 modulo 65536 = 4464
    // Unlike get, which leaves rateBand in the record alone, set hands it to the device.
    record.rateBand = 9;
    record.calibrationValid = true;
    // Non-zero values, so any leak of these host-only fields into the device's `reserved` bytes
    // would be visible.
    record.spareWord = -1;
    ASSERT_EQ(qxbertmgr_setActiveConfig(t.instance, record), 0);
    EXPECT_EQ(t.device->applied.fmFrequency, 4464);
    EXPECT_EQ(t.device->applied.rateBand, 9);
    // calibrationValid and spareWord have no counterpart.
    const uint8_t zeros[4] = {};
    EXPECT_EQ(std::memcmp(t.device->applied.reserved, zeros, 4), 0);
}

}  // namespace
}  // namespace apitest
