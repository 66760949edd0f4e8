// The noise, loopback and jitter settings through their host functions, then a second
// instance's read-back of the same instrument: the instrument keeps every write where the
// read-back finds it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TwoInstances.h"

namespace apitest {
namespace {

using NoiseRoundTrip = TwoInstances;

TEST_P(NoiseRoundTrip, SettingsShowInASecondInstancesReadBack)
{
    const bool tarsa = GetParam().model == Model::QX7160EN;
    qxbertmgr_instance* first = Connect(0);
    double rate = 53.125;
    ASSERT_EQ(qxbertmgr_setNoiseLinerate(first, &rate, false), 0);
    ASSERT_EQ(qxbertmgr_setNoiseEyeMode(first, 3, false), 0);
    ASSERT_EQ(qxbertmgr_setNoiseStatus(first, true, false), 0);
    ASSERT_EQ(qxbertmgr_enableNoise(first, 1, true, false), 0);
    ASSERT_EQ(qxbertmgr_setNoiseLevel(first, 2, -300, false), 0);
    PatternConfigRecord pattern;
    std::memset(&pattern, 0, sizeof pattern);
    pattern.patternType = 3;
    ASSERT_EQ(qxbertmgr_setNoiseTxPattern(first, 1, pattern, false), 0);
    // 531.25 bits between bursts at 100 million a second: 512 is the nearest period.
    double achieved = 0.0;
    ASSERT_EQ(qxbertmgr_setNoiseBurstRate(first, 0, 100.0, &achieved, false), 0);
    EXPECT_DOUBLE_EQ(achieved, 53125.0 / 512.0);
    ASSERT_EQ(qxbertmgr_setShallowLoopback(first, true, false), 0);
    if (tarsa) {
        ASSERT_EQ(qxbertmgr_EnablePM(first, true, false), 1);
        ASSERT_EQ(qxbertmgr_SetPMfrequency(first, 0x12345678ull, false), 1);
        ASSERT_EQ(qxbertmgr_SetPMamplitude(first, 77, false), 1);
        ASSERT_EQ(qxbertmgr_EnableFMRJ(first, true, false), 1);
        ASSERT_EQ(qxbertmgr_SetFMfrequency(first, 70000, false), 1);
        ASSERT_EQ(qxbertmgr_SetFMPhaseShift(first, 9, false), 1);
    }

    const ActiveConfigRecord back = Read(Connect(1));
    EXPECT_EQ(back.noiseLinerate, 53.125);
    EXPECT_TRUE(back.noiseStatus);
    EXPECT_TRUE(back.noiseEnabled[1]);
    EXPECT_FALSE(back.noiseEnabled[0]);
    EXPECT_EQ(back.noiseLevel[2], -300);
    EXPECT_EQ(back.noiseTxPattern[1], 3);
    EXPECT_TRUE(back.shallowLoopback);
    if (tarsa) {
        // Only this board reads its noise eye mode and its jitter back.
        EXPECT_EQ(back.noiseEyeMode, 1);  // bit 0 of mode 3
        EXPECT_TRUE(back.pmEnabled);
        EXPECT_EQ(back.pmFrequency, 0x12345678ull);
        EXPECT_EQ(back.pmAmplitude, 77);
        EXPECT_TRUE(back.fmRJEnabled);
        EXPECT_EQ(back.fmFrequency, 4464u);
        EXPECT_EQ(back.fmShift, 9);
        EXPECT_EQ(back.clockSource, 0);  // held at source 0 while jitter is on
    } else {
        // Only this board reads its noise user pattern back.
        EXPECT_EQ(back.noiseUserPattern[0].patternA, 0xF000000000000000ull);
        EXPECT_EQ(back.noiseUserPattern[0].countA, 1);
        EXPECT_EQ(back.noiseUserPattern[0].patternB, 0u);
        EXPECT_EQ(back.noiseUserPattern[0].countB, 7);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, NoiseRoundTrip, ::testing::Values(kBoards[6], kBoards[7]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
