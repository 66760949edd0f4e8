// An instance that was opened but not initialised holds no configuration yet: every setter
// of one setting is refused with nothing sent, so that no commit re-applies an empty
// configuration over what the instrument keeps. A whole configuration is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TwoInstances.h"

namespace apitest {
namespace {

// Each entry is one setter under test: a label for SCOPED_TRACE, a call with fixed arguments, and
// the status it must return when refused.
struct Setter {
    const char* name;
    std::function<int(qxbertmgr_instance*)> call;
    int refused;  // the status that refuses: 0 for the jitter functions
};

// Where the setters with an output put it.
double achieved = -1.0;
// The lambdas write these globals without capturing them. The test resets both to -1 and expects
// them unchanged, which shows that no refused setter wrote its output.
int amplitude = -1;

// Each setter with arguments a board could take, committing where it can.
std::vector<Setter> Setters(double linerate)
{
    using I = qxbertmgr_instance*;
    // The record is zeroed before patternType is set, so every other field goes out as 0.
    PatternConfigRecord pattern;
    std::memset(&pattern, 0, sizeof pattern);
    pattern.patternType = 2;
    // The taps record is zeroed too, so only the main tap and scaling level carry values.
    AdvancedAmplitudeRecord taps;
    std::memset(&taps, 0, sizeof taps);
    taps.mainTap = 500;
    taps.scalingLevel = 80;
    const UserDefinedPatternRecord user{0x0123456789ABCDEFull, 8, 0, 0};
    // The list is built anew on each call, with the board's linerate captured by value. Every
    // entry up to the FEC-link ones expects 1, and the PM and FM entries expect 0.
    return {
        {"setLinerate", [linerate](I i) { double r = linerate; return qxbertmgr_setLinerate(i, &r, true); }, 1},
        {"setTxPattern", [pattern](I i) { return qxbertmgr_setTxPattern(i, 1, pattern, true); }, 1},
        {"setRxPattern", [pattern](I i) { return qxbertmgr_setRxPattern(i, 1, pattern, true); }, 1},
        {"setEyeMode", [](I i) { return qxbertmgr_setEyeMode(i, 1, true); }, 1},
        {"setClockSource", [](I i) { return qxbertmgr_setClockSource(i, 1, true); }, 1},
        {"setClockMode", [](I i) { return qxbertmgr_setClockMode(i, 0, true); }, 1},
        {"setMonitorDivider", [](I i) { return qxbertmgr_setMonitorDivider(i, 8, true); }, 1},
        {"setAmplitude", [](I i) { return qxbertmgr_setAmplitude(i, 1, 400, true); }, 1},
        {"setMainTap", [](I i) { return qxbertmgr_setMainTap(i, 1, 500, true); }, 1},
        {"setPostEmphasis", [](I i) { return qxbertmgr_setPostEmphasis(i, 1, -10, true); }, 1},
        {"setPreEmphasis", [](I i) { return qxbertmgr_setPreEmphasis(i, 1, -10, true); }, 1},
        {"setInnerEyeLevel", [](I i) { return qxbertmgr_setInnerEyeLevel(i, 1, 800, true); }, 1},
        {"setOuterEyeLevel", [](I i) { return qxbertmgr_setOuterEyeLevel(i, 1, 1800, true); }, 1},
        {"setScalingLevel", [](I i) { return qxbertmgr_setScalingLevel(i, 1, 80, true); }, 1},
        {"setAdvancedAmplitude", [taps](I i) { return qxbertmgr_setAdvancedAmplitude(i, 1, taps, &amplitude, true); },
         1},
        {"setFECMode", [](I i) { return qxbertmgr_setFECMode(i, -1, 0, true); }, 1},
        {"setGrayCoding", [](I i) { return qxbertmgr_setGrayCoding(i, true, true); }, 1},
        {"RxEnable", [](I i) { return qxbertmgr_RxEnable(i, 1, false); }, 1},
        {"TxEnable", [](I i) { return qxbertmgr_TxEnable(i, 1, false); }, 1},
        {"setErrorRate", [](I i) { return qxbertmgr_setErrorRate(i, 1, 1.0, &achieved, true); }, 1},
        {"setErrorPattern", [](I i) { return qxbertmgr_setErrorPattern(i, 1, ErrorStructRecord{2, 10, 20}, true); },
         1},
        {"stopErrorInsertion", [](I i) { return qxbertmgr_stopErrorInsertion(i, 1, true); }, 1},
        {"setTapsMode", [](I i) { return qxbertmgr_setTapsMode(i, 1, true); }, 1},
        {"setDSPMode", [](I i) { return qxbertmgr_setDSPMode(i, 1, 1, true); }, 1},
        {"setAFETrim", [](I i) { return qxbertmgr_setAFETrim(i, 2, true); }, 1},
        {"setCDRChannelSource", [](I i) { return qxbertmgr_setCDRChannelSource(i, 1); }, 1},
        {"setCDRDivider", [](I i) { return qxbertmgr_setCDRDivider(i, 2); }, 1},
        {"setCTLE", [](I i) { return qxbertmgr_setCTLE(i, 1, 3, true); }, 1},
        {"setUserDefinedPattern", [user](I i) { return qxbertmgr_setUserDefinedPattern(i, 1, user, true); }, 1},
        {"setNoiseLinerate", [](I i) { double r = 26.5625; return qxbertmgr_setNoiseLinerate(i, &r, true); }, 1},
        {"setNoiseEyeMode", [](I i) { return qxbertmgr_setNoiseEyeMode(i, 1, true); }, 1},
        {"setShallowLoopback", [](I i) { return qxbertmgr_setShallowLoopback(i, true, true); }, 1},
        {"setNoiseStatus", [](I i) { return qxbertmgr_setNoiseStatus(i, true, true); }, 1},
        {"enableNoise", [](I i) { return qxbertmgr_enableNoise(i, 1, true, true); }, 1},
        {"setNoiseLevel", [](I i) { return qxbertmgr_setNoiseLevel(i, 1, 5, true); }, 1},
        {"setNoiseTxPattern", [pattern](I i) { return qxbertmgr_setNoiseTxPattern(i, 1, pattern, true); }, 1},
        {"setNoiseBurstRate", [](I i) { return qxbertmgr_setNoiseBurstRate(i, 1, 1.0, &achieved, true); }, 1},
        {"configureFECLinks", [](I i) { return qxbertmgr_configureFECLinks(i, 0x000F, true, true); }, 1},
        {"configureFECLinks with reset", [](I i) { return qxbertmgr_configureFECLinks(i, 0x000F, false, true); },
         1},
        {"EnablePM", [](I i) { return qxbertmgr_EnablePM(i, false, true); }, 0},
        {"SetPMamplitude", [](I i) { return qxbertmgr_SetPMamplitude(i, 5, true); }, 0},
        {"SetPMfrequency", [](I i) { return qxbertmgr_SetPMfrequency(i, 1000, true); }, 0},
        {"EnablePMRJ", [](I i) { return qxbertmgr_EnablePMRJ(i, false, true); }, 0},
        {"SetPMRJamplitude", [](I i) { return qxbertmgr_SetPMRJamplitude(i, 5, true); }, 0},
        {"SetPMPhaseShift", [](I i) { return qxbertmgr_SetPMPhaseShift(i, 5, true); }, 0},
        {"SetPMPRBBSamplitude", [](I i) { return qxbertmgr_SetPMPRBBSamplitude(i, 5, true); }, 0},
        {"SetPMdataSwing", [](I i) { return qxbertmgr_SetPMdataSwing(i, 5, true); }, 0},
        {"SetPMdataPattern", [](I i) { return qxbertmgr_SetPMdataPattern(i, 5, true); }, 0},
        {"EnableFM", [](I i) { return qxbertmgr_EnableFM(i, false, true); }, 0},
        {"SetFMamplitude", [](I i) { return qxbertmgr_SetFMamplitude(i, 5, true); }, 0},
        {"SetFMfrequency", [](I i) { return qxbertmgr_SetFMfrequency(i, 1000, true); }, 0},
        {"EnableFMRJ", [](I i) { return qxbertmgr_EnableFMRJ(i, false, true); }, 0},
        {"SetFMRJamplitude", [](I i) { return qxbertmgr_SetFMRJamplitude(i, 5, true); }, 0},
        {"SetFMPhaseShift", [](I i) { return qxbertmgr_SetFMPhaseShift(i, 5, true); }, 0},
    };
}

// This fixture adds three helpers: one that leaves a known channel-1 state on the instrument, one
// that checks it, and one that opens an instance without initialising it.
class UninitialisedSetters : public TwoInstances {
protected:
    // Channel 1 as a host left it: tx 7, rx 7, pre -40, main 650, post -90.
    void SetChannelOne(qxbertmgr_instance* instance)
    {
        PatternConfigRecord pattern;
        std::memset(&pattern, 0, sizeof pattern);
        pattern.patternType = 7;
        // An ASSERT here returns only from this helper. Callers therefore wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_EQ(qxbertmgr_setTxPattern(instance, 1, pattern, false), 0);
        ASSERT_EQ(qxbertmgr_setRxPattern(instance, 1, pattern, false), 0);
        ASSERT_EQ(qxbertmgr_setPreEmphasis(instance, 1, -40, false), 0);
        ASSERT_EQ(qxbertmgr_setMainTap(instance, 1, 650, false), 0);
        ASSERT_EQ(qxbertmgr_setPostEmphasis(instance, 1, -90, false), 0);
    }

    // Only the five fields that SetChannelOne writes are compared. Other channels and settings may
    // differ.
    static void ExpectChannelOne(const ActiveConfigRecord& r)
    {
        EXPECT_EQ(r.txPattern[1], 7);
        EXPECT_EQ(r.rxPattern[1], 7);
        EXPECT_EQ(r.advancedAmplitude[1].preEmphasis, -40);
        EXPECT_EQ(r.advancedAmplitude[1].mainTap, 650);
        EXPECT_EQ(r.advancedAmplitude[1].postEmphasis, -90);
    }

    // A new instance in place of `k`, opened on the instrument and not initialised.
    qxbertmgr_instance* OpenOnly(int k)
    {
        // Unlike Connect, this never calls qxbertmgr_initializeInstance, which is the state the
        // setters are tested in.
        Disconnect(k);
        instances[k] = qxbertmgr_createInstance();
        EXPECT_NE(instances[k], nullptr);
        EXPECT_EQ(qxbertmgr_openConnection(instances[k], sim->address().c_str()), 0);
        return instances[k];
    }
};

TEST_P(UninitialisedSetters, RefuseAndSendNothingUntilTheConfigurationIsReadBack)
{
    // If a step in SetChannelOne fails, the test stops here instead of checking a state that was
    // never set.
    ASSERT_NO_FATAL_FAILURE(SetChannelOne(Connect(0)));
    Disconnect(0);

    // Instance 1 is opened on the same instrument but never initialised.
    qxbertmgr_instance* fresh = OpenOnly(1);
    // Clearing after the open means only requests caused by the setters are looked at.
    sim->clearRequests();
    // These are sentinels: a setter that wrote its output would change them.
    achieved = -1.0;
    amplitude = -1;
    for (const Setter& s : Setters(GetParam().linerate)) {
        SCOPED_TRACE(s.name);
        // Each setter must return its own refusal status: 1, or 0 for the PM and FM entries.
        EXPECT_EQ(s.call(fresh), s.refused);
        // The log is checked and cleared per setter, so a stray request is pinned to the setter
        // named in the trace.
        EXPECT_TRUE(sim->requests().empty());
        sim->clearRequests();
    }
    EXPECT_EQ(achieved, -1.0);
    EXPECT_EQ(amplitude, -1);

    // Initialising reads back what the instrument kept, untouched.
    ASSERT_EQ(qxbertmgr_initializeInstance(fresh, ::InstanceParams{}), 0);
    // Reading back pattern 7, pre-emphasis -40, main tap 650 and post-emphasis -90 shows the
    // refused setters changed nothing on the instrument.
    ExpectChannelOne(Read(fresh));
    // From here a committed setter re-applies that configuration, not an empty one.
    double rate = GetParam().linerate;
    // This is a committed setter on the now-initialised instance. A new instance in slot 0 must
    // still read channel 1 unchanged afterwards.
    ASSERT_EQ(qxbertmgr_setLinerate(fresh, &rate, true), 0);
    ExpectChannelOne(Read(Connect(0)));
}

// A whole configuration needs nothing read back: it is applied before initialisation.
TEST_P(UninitialisedSetters, WholeConfigurationIsTakenBeforeInitialisation)
{
    qxbertmgr_instance* first = Connect(0);
    ASSERT_NO_FATAL_FAILURE(SetChannelOne(first));
    // The record starts from what the first host set, with only channel 1's main tap changed from
    // 650 to 600. A read-back of 600 then shows the record reached the instrument.
    ActiveConfigRecord record = Read(first);
    record.advancedAmplitude[1].mainTap = 600;
    Disconnect(0);

    qxbertmgr_instance* fresh = OpenOnly(1);
    sim->clearRequests();
    // The single setters are refused, but the whole record must succeed on the uninitialised
    // instance and send requests.
    ASSERT_EQ(qxbertmgr_setActiveConfig(fresh, record), 0);
    EXPECT_FALSE(sim->requests().empty());
    // A fresh, initialised instance in slot 0 must read 600, together with the unchanged tx
    // pattern 7 and post-emphasis -90 from the same record.
    const ActiveConfigRecord back = Read(Connect(0));
    EXPECT_EQ(back.advancedAmplitude[1].mainTap, 600);
    EXPECT_EQ(back.txPattern[1], 7);
    EXPECT_EQ(back.advancedAmplitude[1].postEmphasis, -90);
}

// Each test runs once per board in kBoards and is named by the board's name, so a failure shows
// which board it came from.
INSTANTIATE_TEST_SUITE_P(Boards, UninitialisedSetters, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
