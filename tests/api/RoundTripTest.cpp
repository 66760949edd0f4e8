// The whole configuration through the host functions, end to end: a configuration read
// with qxbertmgr_getActiveConfig, changed in many fields and applied with
// qxbertmgr_setActiveConfig, comes back from a second instance's read-back of the same
// instrument field by field; and the first instance's own copy agrees with it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "TwoInstances.h"

namespace apitest {
namespace {

using bertsim::Family;

// Every field of the host record, for the comparison of two records.
struct Field {
    const char* name;
    size_t offset;
    size_t size;
};

#define FIELD(f) Field{#f, offsetof(ActiveConfigRecord, f), sizeof(ActiveConfigRecord::f)}
const Field kFields[] = {
    FIELD(linerate),         FIELD(eyeMode),          FIELD(grayCoding),      FIELD(spareFlag1),
    FIELD(spareFlag2),       FIELD(clockSource),      FIELD(clockMode),       FIELD(divider),
    FIELD(fecEnabled),       FIELD(fecMode),          FIELD(fecPattern),      FIELD(tapsMode),
    FIELD(spareFlag3),       FIELD(spareWord),        FIELD(txPattern),       FIELD(rxPattern),
    FIELD(txPatternInvert),  FIELD(rxPatternInvert),  FIELD(txEnabled),       FIELD(rxEnabled),
    FIELD(amplitude),        FIELD(advancedAmplitude), FIELD(amplitudeRange), FIELD(errorType),
    FIELD(errorCount),       FIELD(errorRate),        FIELD(errorInsertionOn), FIELD(dspMode),
    FIELD(calibrationValid), FIELD(noiseLinerate),    FIELD(noiseStatus),     FIELD(noiseEnabled),
    FIELD(noiseLevel),       FIELD(noiseTxPattern),   FIELD(noiseEyeMode),    FIELD(noiseUserPattern),
    FIELD(shallowLoopback),  FIELD(fecLaneMask),      FIELD(userPattern),     FIELD(afeTrim),
    FIELD(readBackFlag),     FIELD(rateBand),         FIELD(cdrDivider),      FIELD(cdrChannelSource),
    FIELD(ctle),             FIELD(pmEnabled),        FIELD(pmRJEnabled),     FIELD(pmAmplitude),
    FIELD(pmFrequency),      FIELD(pmRJAmplitude),    FIELD(pmPhaseShift),    FIELD(pmPRBSAmplitude),
    FIELD(pmDataSwing),      FIELD(pmDataPattern),    FIELD(fmEnabled),       FIELD(fmRJEnabled),
    FIELD(fmAmplitude),      FIELD(fmFrequency),      FIELD(fmRJAmplitude),   FIELD(fmShift),
};
#undef FIELD

class RoundTrip : public TwoInstances {
protected:
    // Many fields changed, each channel differently: every value one the board can take
    // and its read-back can tell apart.
    ActiveConfigRecord Changed(ActiveConfigRecord r) const
    {
        const Board& b = GetParam();
        r.linerate = b.linerate;
        r.eyeMode = 0;  // PAM4: the eye levels go out
        r.grayCoding = true;
        r.clockSource = 0;
        r.clockMode = 0;  // divided: the divider comes back from its register
        r.divider = 32;
        r.fecMode = 3;
        r.fecPattern = 6;
        r.fecLaneMask = 0x0011;
        r.tapsMode = b.tapsMode;
        // Ignored by the apply, which clears them on the instrument.
        r.fecEnabled = false;
        r.shallowLoopback = true;
        r.afeTrim = 2;
        static const int generator[] = {2, 10, 14, 0, 6, 9, 3, 11};
        static const int checker[] = {7, 0, 2, 8, 4, 6, 3, 5};
        for (int ch = 0; ch < state.channels; ++ch) {
            r.txPattern[ch] = generator[ch];
            r.rxPattern[ch] = checker[ch];
            r.rxPatternInvert[ch] = ch % 2 == 0;
            r.txEnabled[ch] = ch % 3 != 0;
            AdvancedAmplitudeRecord& t = r.advancedAmplitude[ch];
            t.preEmphasis = -30 - ch;
            t.postEmphasis = -60 - 2 * ch;
            t.mainTap = 600 + 3 * ch;
            for (int k = 0; k < 7; ++k) {
                t.ffeTaps[k] = k == 3 ? 900 - ch : -k - ch;
            }
            t.innerEyeLevel = 700 + ch;
            t.outerEyeLevel = 1500 + ch;
            t.scalingLevel = 90 + ch;
            r.amplitude[ch] = 350 + 5 * ch;
            r.errorType[ch] = (ch + 1) % 8;
            r.errorRate[ch] = static_cast<uint8_t>(10 + ch);
            r.errorCount[ch] = static_cast<uint8_t>(200 + ch);
            r.errorInsertionOn[ch] = true;
            r.dspMode[ch] = ch % 4;
            r.noiseLevel[ch] = -200 + ch;
            r.noiseEnabled[ch] = ch % 2 == 1;
            r.noiseTxPattern[ch] = 14 - ch;
        }
        return r;
    }

};

TEST_P(RoundTrip, ASecondInstanceReadsBackWhatWasApplied)
{
    qxbertmgr_instance* first = Connect(0);
    const ActiveConfigRecord applied = Changed(Read(first));
    ASSERT_EQ(qxbertmgr_setActiveConfig(first, applied), 0);
    const ActiveConfigRecord kept = Read(first);

    const ActiveConfigRecord back = Read(Connect(1));
    const bool en = state.family == Family::EN;

    // Common fields the apply writes.
    EXPECT_EQ(back.linerate, applied.linerate);
    EXPECT_EQ(back.eyeMode, applied.eyeMode);
    EXPECT_EQ(back.grayCoding, applied.grayCoding);
    EXPECT_EQ(back.clockSource, applied.clockSource);
    EXPECT_EQ(back.clockMode, applied.clockMode);
    EXPECT_EQ(back.divider, applied.divider);
    EXPECT_EQ(back.fecMode, applied.fecMode);
    EXPECT_EQ(back.fecLaneMask, applied.fecLaneMask);
    EXPECT_EQ(back.tapsMode, applied.tapsMode);
    // Only one board keeps a FEC pattern; the others report none.
    EXPECT_EQ(back.fecPattern, state.model == Model::QX7140B ? applied.fecPattern : -1);
    // Read back from the mode word the apply rebuilt, not from the record.
    EXPECT_TRUE(back.fecEnabled);
    EXPECT_FALSE(back.shallowLoopback);
    EXPECT_EQ(back.afeTrim, 0);

    for (int ch = 0; ch < state.channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_EQ(back.txPattern[ch], applied.txPattern[ch]);
        EXPECT_EQ(back.rxPattern[ch], applied.rxPattern[ch]);
        EXPECT_EQ(back.rxPatternInvert[ch], applied.rxPatternInvert[ch]);
        EXPECT_EQ(back.txEnabled[ch], applied.txEnabled[ch]);
        const AdvancedAmplitudeRecord& t = back.advancedAmplitude[ch];
        const AdvancedAmplitudeRecord& a = applied.advancedAmplitude[ch];
        if (applied.tapsMode == 0) {
            EXPECT_EQ(t.preEmphasis, a.preEmphasis);
            EXPECT_EQ(t.postEmphasis, a.postEmphasis);
            EXPECT_EQ(t.mainTap, a.mainTap);
        } else {
            for (int k = 0; k < 7; ++k) {
                EXPECT_EQ(t.ffeTaps[k], a.ffeTaps[k]) << k;
            }
        }
        EXPECT_EQ(t.innerEyeLevel, a.innerEyeLevel);
        EXPECT_EQ(t.outerEyeLevel, a.outerEyeLevel);
        EXPECT_EQ(t.scalingLevel, a.scalingLevel);
        EXPECT_EQ(back.amplitude[ch], applied.amplitude[ch]);
        EXPECT_EQ(back.errorType[ch], applied.errorType[ch]);
        EXPECT_EQ(back.errorRate[ch], applied.errorRate[ch]);
        EXPECT_EQ(back.errorCount[ch], applied.errorCount[ch]);
        EXPECT_EQ(back.dspMode[ch], applied.dspMode[ch]);
        // The apply stops error insertion: the count goes out without its start bit.
        EXPECT_FALSE(back.errorInsertionOn[ch]);
        if (en) {
            EXPECT_EQ(back.noiseLevel[ch], applied.noiseLevel[ch]);
            EXPECT_EQ(back.noiseEnabled[ch], applied.noiseEnabled[ch]);
            EXPECT_EQ(back.noiseTxPattern[ch], applied.noiseTxPattern[ch]);
        }
    }
    // Not compared with the record, because the read-back cannot see them or the apply does
    // not write them: the spare flags and word and the rate band (no register), the taps of
    // the other taps mode, the generator inversion, the receiver enables, the user and
    // noise-user patterns, the noise rate, status and eye mode, the CDR and CTLE fields,
    // the jitter fields, the flag register, and the calibrated ranges with their validity.

    // The first instance's copy agrees with the instrument, field by field.
    for (const Field& f : kFields) {
        const auto* k = reinterpret_cast<const uint8_t*>(&kept) + f.offset;
        const auto* b = reinterpret_cast<const uint8_t*>(&back) + f.offset;
        EXPECT_EQ(std::memcmp(k, b, f.size), 0) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, RoundTrip, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
