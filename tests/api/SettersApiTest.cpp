// Settings made through the host functions and seen again by a second instance, whose
// initialisation reads the configuration back from the same instrument: line rate, clocking,
// the mode-word settings, FEC mode, error insertion and the DSP mode, one board of each family.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "TwoInstances.h"

namespace apitest {
namespace {

using bertsim::Family;
using bertsim::Model;

// One board of each family, with the FEC setting and the read-back that board is expected to give.
struct SetterCase {
    const char* name;
    Model model;
    double linerate;  // Gb/s, in the family's clock bands
    // The lane mask that the read-back should show once fecMode is set. The setter itself is
    // passed a mask of 0, so this is the value the board reports for that mode. It is checked only
    // when fecMode is not -1.
    int fecMode;      // -1: the board has no FEC mode setter
    uint16_t laneMask;
};

using SettersApi = TwoInstancesOf<SetterCase>;

TEST_P(SettersApi, SecondInstanceReadsBackWhatTheFirstSet)
{
    // Every setter below goes through the first instance. Later, only a fresh instance's read-back
    // can show whether the setter reached the instrument.
    const SetterCase& b = GetParam();
    qxbertmgr_instance* first = Connect(0);
    double rate = b.linerate;
    ASSERT_EQ(qxbertmgr_setLinerate(first, &rate, true), 0);
    ASSERT_EQ(qxbertmgr_setClockMode(first, 0, false), 0);
    ASSERT_EQ(qxbertmgr_setMonitorDivider(first, 8, false), 0);
    ASSERT_EQ(qxbertmgr_setClockSource(first, 0, false), 0);
    ASSERT_EQ(qxbertmgr_setEyeMode(first, 0, true), 0);
    ASSERT_EQ(qxbertmgr_setGrayCoding(first, true, false), 0);
    ASSERT_EQ(qxbertmgr_setTapsMode(first, 1, true), 0);
    // A board without a FEC setter gets mode 40 and must refuse it with 1. Every other board must
    // accept its own mode with 0.
    EXPECT_EQ(qxbertmgr_setFECMode(first, b.fecMode < 0 ? 40 : b.fecMode, 0, true), b.fecMode < 0 ? 1 : 0);
    ASSERT_EQ(qxbertmgr_setErrorPattern(first, 1, ErrorStructRecord{2, 10, 20}, false), 0);
    ASSERT_EQ(qxbertmgr_setDSPMode(first, 0, 1, false), 0);
    ASSERT_EQ(qxbertmgr_setAFETrim(first, 2, false), 0);
    // Only family B accepts a CTLE setting; the other families return 1 and store nothing.
    EXPECT_EQ(qxbertmgr_setCTLE(first, 2, 9, false), state.family == Family::B ? 0 : 1);
    bool gray = false;
    ASSERT_EQ(qxbertmgr_getGrayCoding(first, &gray), 0);
    EXPECT_TRUE(gray);
    double clock = 0.0;
    ASSERT_EQ(qxbertmgr_getClockOut(first, &clock), 0);
    EXPECT_GT(clock, 100.0);

    qxbertmgr_instance* second = Connect(1);
    ActiveConfigRecord r{};
    ASSERT_EQ(qxbertmgr_getActiveConfig(second, &r), 0);
    EXPECT_DOUBLE_EQ(r.linerate, b.linerate);
    EXPECT_EQ(r.clockSource, 0);
    EXPECT_EQ(r.clockMode, 0);
    EXPECT_EQ(r.divider, 8);
    EXPECT_EQ(r.eyeMode, 0);
    EXPECT_TRUE(r.grayCoding);
    EXPECT_EQ(r.tapsMode, 1);
    // FEC counts as enabled exactly when the board accepted the setter. QX7120B therefore reads
    // back disabled with mode -1.
    EXPECT_EQ(r.fecEnabled, b.fecMode >= 0);
    EXPECT_EQ(r.fecMode, b.fecMode);
    if (b.fecMode >= 0) {
        EXPECT_EQ(r.fecLaneMask, b.laneMask);
    }
    EXPECT_EQ(r.errorType[1], 2);
    EXPECT_EQ(r.errorRate[1], 10);
    EXPECT_EQ(r.errorCount[1], 20);
    EXPECT_TRUE(r.errorInsertionOn[1]);
    EXPECT_EQ(r.dspMode[0], 1);
    // The trim of 2 is read back only on family D. Other families report 0 even though the setter
    // returned 0.
    EXPECT_EQ(r.afeTrim, state.family == Family::D ? 2 : 0);
    if (state.family == Family::B) {
        EXPECT_EQ(r.ctle[2], 9);
    }

    // The first instance holds the same as active.
    ActiveConfigRecord own{};
    // The first instance's own copy must agree with what the instrument handed the second.
    ASSERT_EQ(qxbertmgr_getActiveConfig(first, &own), 0);
    EXPECT_DOUBLE_EQ(own.linerate, r.linerate);
    EXPECT_EQ(own.fecMode, r.fecMode);
    EXPECT_EQ(own.tapsMode, r.tapsMode);
    EXPECT_EQ(own.errorInsertionOn[1], r.errorInsertionOn[1]);

    // Stopping the insertion shows too.
    ASSERT_EQ(qxbertmgr_stopErrorInsertion(first, 1, false), 0);
    // Connecting slot 1 again makes a new initialisation read the instrument. The earlier record
    // would still show the insertion on.
    second = Connect(1);
    ASSERT_EQ(qxbertmgr_getActiveConfig(second, &r), 0);
    EXPECT_FALSE(r.errorInsertionOn[1]);
}

TEST_P(SettersApi, ErrorRateHandsOverTheRateAchievedOnlyOnSuccess)
{
    qxbertmgr_instance* first = Connect(0);
    double rate = GetParam().linerate;
    ASSERT_EQ(qxbertmgr_setLinerate(first, &rate, false), 0);
    double achieved = -1.0;
    // An error rate of 10.0 is reachable, so the rate achieved comes back within 0.5 of it.
    ASSERT_EQ(qxbertmgr_setErrorRate(first, 3, 10.0, &achieved, false), 0);
    EXPECT_NEAR(achieved, 10.0, 0.5);
    achieved = -1.0;
    // An out-of-range rate (1000.5) or a first argument of 8 fails with 1. In both cases achieved
    // keeps its sentinel of -1.
    EXPECT_EQ(qxbertmgr_setErrorRate(first, 3, 1000.5, &achieved, false), 1);
    EXPECT_EQ(achieved, -1.0);
    EXPECT_EQ(qxbertmgr_setErrorRate(first, 8, 10.0, &achieved, false), 1);
    EXPECT_EQ(achieved, -1.0);
}

// Each test is named after its board, for example SettersApiTest
// Families/SettersApi.SecondInstanceReadsBackWhatTheFirstSet/QX7160E.
INSTANTIATE_TEST_SUITE_P(Families, SettersApi,
                         ::testing::Values(SetterCase{"QX7120B", Model::QX7120B, 25.78125, -1, 0},
                                           SetterCase{"QX7120D", Model::QX7120D, 25.78125, 20, 0x000F},
                                           SetterCase{"QX7160E", Model::QX7160E, 53.125, 3, 0x0011},
                                           SetterCase{"QX7120EN", Model::QX7120EN, 53.125, 3, 0x0001}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
