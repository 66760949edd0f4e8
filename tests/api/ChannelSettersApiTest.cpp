// Each channel setter through its host function, then a second instance's read-back of the
// same instrument: the instrument keeps every write where the read-back finds it, and the
// first instance's copy agrees with it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TwoInstances.h"

namespace apitest {
namespace {

using bertsim::Family;

using ChannelSetters = TwoInstances;

// The first instance writes to channels 0 to 3. A second instance connected to the same instrument
// reads everything back, and then the first instance's own copy is read and compared with it.
TEST_P(ChannelSetters, ShowInASecondInstancesReadBack)
{
    qxbertmgr_instance* first = Connect(0);
    PatternConfigRecord pattern;
    std::memset(&pattern, 0, sizeof pattern);
    pattern.patternType = 9;
    pattern.invert = true;
    ASSERT_EQ(qxbertmgr_setTxPattern(first, 1, pattern, false), 0);
    // The record is reused with invert still true, so channel 2's Rx pattern is set inverted too;
    // the read-back checks this.
    pattern.patternType = 7;
    ASSERT_EQ(qxbertmgr_setRxPattern(first, 2, pattern, false), 0);
    UserDefinedPatternRecord user;
    std::memset(&user, 0, sizeof user);
    user.patternA = 0x0123456789ABCDEFull;
    user.countA = 12;
    user.patternB = 0xFEDCBA9876543210ull;
    user.countB = 34;
    ASSERT_EQ(qxbertmgr_setUserDefinedPattern(first, 0, user, false), 0);
    // Channel 3's transmitter and receiver are switched off. Channel 2's receiver is left on, as
    // getRxStatus shows below.
    ASSERT_EQ(qxbertmgr_TxEnable(first, 3, false), 0);
    ASSERT_EQ(qxbertmgr_RxEnable(first, 3, false), 0);
    ASSERT_EQ(qxbertmgr_setPreEmphasis(first, 0, -33, false), 0);
    ASSERT_EQ(qxbertmgr_setPostEmphasis(first, 0, -44, false), 0);
    ASSERT_EQ(qxbertmgr_setMainTap(first, 0, 555, false), 0);
    ASSERT_EQ(qxbertmgr_setInnerEyeLevel(first, 1, 811, false), 0);
    ASSERT_EQ(qxbertmgr_setOuterEyeLevel(first, 1, 1811, false), 0);
    ASSERT_EQ(qxbertmgr_setScalingLevel(first, 1, 90, false), 0);
    // The simulator starts in NRZ with emphasis taps: 400 on the linear calibration is main
    // tap 398 with the stored taps scaled by 398/500.
    ASSERT_EQ(qxbertmgr_setAmplitude(first, 2, 400, false), 0);
    AdvancedAmplitudeRecord taps;
    std::memset(&taps, 0, sizeof taps);
    taps.mainTap = 480;
    taps.preEmphasis = -12;
    taps.postEmphasis = -34;
    taps.scalingLevel = 80;
    int amplitude = 0;
    // amplitude is an output: it reports the amplitude the taps give, here the main tap of 480.
    ASSERT_EQ(qxbertmgr_setAdvancedAmplitude(first, 3, taps, &amplitude, false), 0);
    EXPECT_EQ(amplitude, 480);
    bool on = true;
    ASSERT_EQ(qxbertmgr_getTxStatus(first, 3, &on), 0);
    EXPECT_FALSE(on);
    ASSERT_EQ(qxbertmgr_getRxStatus(first, 2, &on), 0);
    EXPECT_TRUE(on);

    const ActiveConfigRecord back = Read(Connect(1));
    EXPECT_EQ(back.txPattern[1], 9);
    EXPECT_TRUE(back.txPatternInvert[1]);
    EXPECT_EQ(back.rxPattern[2], 7);
    EXPECT_TRUE(back.rxPatternInvert[2]);
    // Boards of family D skip the user-pattern checks altogether.
    if (state.family != Family::D) {
        EXPECT_EQ(back.userPattern[0].patternA, user.patternA);
        EXPECT_EQ(back.userPattern[0].countA, 12);
        // The wide E board's generator keeps one user word.
        const bool one = state.model == Model::QX7160E;
        EXPECT_EQ(back.userPattern[0].patternB, one ? 0u : user.patternB);
        EXPECT_EQ(back.userPattern[0].countB, one ? 0 : 34);
    }
    EXPECT_FALSE(back.txEnabled[3]);
    EXPECT_FALSE(back.rxEnabled[3]);
    EXPECT_EQ(back.advancedAmplitude[0].preEmphasis, -33);
    EXPECT_EQ(back.advancedAmplitude[0].postEmphasis, -44);
    EXPECT_EQ(back.advancedAmplitude[0].mainTap, 555);
    EXPECT_EQ(back.advancedAmplitude[1].innerEyeLevel, 811);
    EXPECT_EQ(back.advancedAmplitude[1].outerEyeLevel, 1811);
    EXPECT_EQ(back.advancedAmplitude[1].scalingLevel, 90);
    EXPECT_EQ(back.amplitude[2], 400);
    // Setting amplitude 400 on channel 2 rewrote its taps as the comment above describes; the
    // scaling level of 80 comes from an earlier write, not from this call.
    EXPECT_EQ(back.advancedAmplitude[2].mainTap, 398);
    EXPECT_EQ(back.advancedAmplitude[2].preEmphasis, -39);
    EXPECT_EQ(back.advancedAmplitude[2].postEmphasis, -63);
    EXPECT_EQ(back.advancedAmplitude[2].scalingLevel, 80);
    EXPECT_EQ(back.amplitude[3], 480);
    EXPECT_EQ(back.advancedAmplitude[3].mainTap, 480);

    // And the first instance's copy says the same of every channel it set.
    const ActiveConfigRecord kept = Read(first);
    // The comparison covers channels 0 to 3, every channel this test set. The tap records are
    // compared byte for byte, and the other fields one at a time.
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE(ch);
        const size_t tapBytes = sizeof(AdvancedAmplitudeRecord);
        EXPECT_EQ(std::memcmp(&kept.advancedAmplitude[ch], &back.advancedAmplitude[ch], tapBytes), 0);
        EXPECT_EQ(kept.amplitude[ch], back.amplitude[ch]);
        EXPECT_EQ(kept.txPattern[ch], back.txPattern[ch]);
        EXPECT_EQ(kept.rxPattern[ch], back.rxPattern[ch]);
        EXPECT_EQ(kept.txPatternInvert[ch], back.txPatternInvert[ch]);
        EXPECT_EQ(kept.rxPatternInvert[ch], back.rxPatternInvert[ch]);
        EXPECT_EQ(kept.txEnabled[ch], back.txEnabled[ch]);
        EXPECT_EQ(kept.rxEnabled[ch], back.rxEnabled[ch]);
    }
}

// One run per entry of kBoards, each named after the entry's name field.
INSTANTIATE_TEST_SUITE_P(Boards, ChannelSetters, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
