// The per-channel functions on four-channel boards: channels 4-7 name none of the board's,
// so each call on them is refused with nothing sent and its outputs left as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TwoInstances.h"

namespace apitest {
namespace {

// Outputs, filled with a value no call writes, so that a write shows.
struct Outputs {
    // Each field starts at a value the tested calls are not expected to write, so any write shows
    // as a change.
    double rate = -1.0;
    int amplitude = -1;
    bool flag = true;
    int count = -1;
    int settings[6] = {-1, -1, -1, -1, -1, -1};
    double values[6] = {-1, -1, -1, -1, -1, -1};
    uint32_t bins[256];

    // bins has no initialiser, so every byte is set to 0xA5 here; Untouched compares against that
    // pattern.
    Outputs() { std::memset(bins, 0xA5, sizeof bins); }

    // Compares against a freshly built Outputs rather than literals, so the sentinels above are
    // defined in one place. flag must still be true.
    bool Untouched() const
    {
        Outputs fresh;
        return rate == -1.0 && amplitude == -1 && flag && count == -1 &&
               std::memcmp(settings, fresh.settings, sizeof settings) == 0 &&
               std::memcmp(values, fresh.values, sizeof values) == 0 &&
               std::memcmp(bins, fresh.bins, sizeof bins) == 0;
    }
};

struct PerChannel {
    const char* name;
    // Gets the instance, the channel under test and the Outputs that the call may write into.
    std::function<int(qxbertmgr_instance*, int channel, Outputs&)> call;
};

// The table and the records it uses are function-local statics: built once, shared by every board
// instantiation, and reachable from lambdas without captures.
const std::vector<PerChannel>& Functions()
{
    using I = qxbertmgr_instance*;
    // The record is zeroed before one field is set, so the fields the code does not name are 0
    // rather than indeterminate.
    static const PatternConfigRecord pattern = [] {
        PatternConfigRecord p;
        std::memset(&p, 0, sizeof p);
        p.patternType = 2;
        return p;
    }();
    static const AdvancedAmplitudeRecord taps = [] {
        AdvancedAmplitudeRecord t;
        std::memset(&t, 0, sizeof t);
        t.mainTap = 500;
        t.scalingLevel = 80;
        return t;
    }();
    // Six values, and saveOptimalSettings passes a count of 6 to match. The coefficients below are
    // used the same way by saveCalibrationValues.
    static const int settings[6] = {-10, 500, -10, 900, 1900, 80};
    static const double coefficients[6] = {0.0, 0.0, 1.0, 0.0, 150.0, 700.0};
    // Calls that have outputs point them into Outputs, so a refusal must leave those untouched.
    // The rest are judged only by their status and by the simulator's request log.
    static const std::vector<PerChannel> functions = {
        {"setTxPattern", [](I i, int c, Outputs&) { return qxbertmgr_setTxPattern(i, c, pattern, false); }},
        {"setRxPattern", [](I i, int c, Outputs&) { return qxbertmgr_setRxPattern(i, c, pattern, false); }},
        {"setAmplitude", [](I i, int c, Outputs&) { return qxbertmgr_setAmplitude(i, c, 400, false); }},
        {"setMainTap", [](I i, int c, Outputs&) { return qxbertmgr_setMainTap(i, c, 500, false); }},
        {"setPostEmphasis", [](I i, int c, Outputs&) { return qxbertmgr_setPostEmphasis(i, c, -10, false); }},
        {"setPreEmphasis", [](I i, int c, Outputs&) { return qxbertmgr_setPreEmphasis(i, c, -10, false); }},
        {"setInnerEyeLevel", [](I i, int c, Outputs&) { return qxbertmgr_setInnerEyeLevel(i, c, 800, false); }},
        {"setOuterEyeLevel", [](I i, int c, Outputs&) { return qxbertmgr_setOuterEyeLevel(i, c, 1800, false); }},
        {"setScalingLevel", [](I i, int c, Outputs&) { return qxbertmgr_setScalingLevel(i, c, 80, false); }},
        {"setAdvancedAmplitude",
         [](I i, int c, Outputs& o) { return qxbertmgr_setAdvancedAmplitude(i, c, taps, &o.amplitude, false); }},
        {"RxEnable", [](I i, int c, Outputs&) { return qxbertmgr_RxEnable(i, c, true); }},
        {"TxEnable", [](I i, int c, Outputs&) { return qxbertmgr_TxEnable(i, c, true); }},
        {"getRxStatus", [](I i, int c, Outputs& o) { return qxbertmgr_getRxStatus(i, c, &o.flag); }},
        {"getTxStatus", [](I i, int c, Outputs& o) { return qxbertmgr_getTxStatus(i, c, &o.flag); }},
        {"setErrorRate", [](I i, int c, Outputs& o) { return qxbertmgr_setErrorRate(i, c, 1.0, &o.rate, false); }},
        {"setErrorPattern",
         [](I i, int c, Outputs&) { return qxbertmgr_setErrorPattern(i, c, ErrorStructRecord{2, 10, 20}, false); }},
        {"stopErrorInsertion", [](I i, int c, Outputs&) { return qxbertmgr_stopErrorInsertion(i, c, false); }},
        {"setDSPMode", [](I i, int c, Outputs&) { return qxbertmgr_setDSPMode(i, c, 1, false); }},
        {"setCTLE", [](I i, int c, Outputs&) { return qxbertmgr_setCTLE(i, c, 3, false); }},
        {"setUserDefinedPattern",
         [](I i, int c, Outputs&) {
             return qxbertmgr_setUserDefinedPattern(i, c, UserDefinedPatternRecord{0x55, 8, 0, 0}, false);
         }},
        {"enableNoise", [](I i, int c, Outputs&) { return qxbertmgr_enableNoise(i, c, true, false); }},
        {"setNoiseLevel", [](I i, int c, Outputs&) { return qxbertmgr_setNoiseLevel(i, c, 5, false); }},
        {"setNoiseTxPattern", [](I i, int c, Outputs&) { return qxbertmgr_setNoiseTxPattern(i, c, pattern, false); }},
        {"setNoiseBurstRate",
         [](I i, int c, Outputs& o) { return qxbertmgr_setNoiseBurstRate(i, c, 1.0, &o.rate, false); }},
        {"loadOptimalSettings",
         [](I i, int c, Outputs& o) { return qxbertmgr_loadOptimalSettings(i, c, 0, o.settings, &o.count, false); }},
        {"loadOptimalSettings forced",
         [](I i, int c, Outputs& o) { return qxbertmgr_loadOptimalSettings(i, c, 0, o.settings, &o.count, true); }},
        {"saveOptimalSettings",
         [](I i, int c, Outputs&) { return qxbertmgr_saveOptimalSettings(i, c, 0, settings, 6, false); }},
        {"loadCalibrationValues",
         [](I i, int c, Outputs& o) { return qxbertmgr_loadCalibrationValues(i, c, 0, o.values, &o.count, false); }},
        {"loadCalibrationValues forced",
         [](I i, int c, Outputs& o) { return qxbertmgr_loadCalibrationValues(i, c, 0, o.values, &o.count, true); }},
        {"saveCalibrationValues",
         [](I i, int c, Outputs&) { return qxbertmgr_saveCalibrationValues(i, c, 0, coefficients, 6, false); }},
        {"readHistogramData", [](I i, int c, Outputs& o) { return qxbertmgr_readHistogramData(i, c, o.bins); }},
    };
    return functions;
}

using BoardChannels = TwoInstances;

// For every function and each of channels 4 to 7, the call must return 1, send no request and
// leave its outputs as they were.
TEST_P(BoardChannels, ChannelsTheBoardLacksAreRefusedWithNothingSent)
{
    ASSERT_EQ(state.channels, 4);
    qxbertmgr_instance* instance = Connect(0);
    for (const PerChannel& f : Functions()) {
        SCOPED_TRACE(f.name);
        for (int channel = 4; channel < 8; ++channel) {
            SCOPED_TRACE(channel);
            // The log is cleared before each call, so requests from an earlier round cannot be
            // counted against this one.
            sim->clearRequests();
            Outputs out;
            EXPECT_EQ(f.call(instance, channel, out), 1);
            EXPECT_TRUE(sim->requests().empty());
            EXPECT_TRUE(out.Untouched());
        }
    }
    // The board's own last channel is served.
    Outputs out;
    // front() is setTxPattern. Channel 3 returning 0 shows that the refusals above come from the
    // channel, not from the function or the connection.
    EXPECT_EQ(Functions().front().call(instance, 3, out), 0);
    EXPECT_EQ(qxbertmgr_getTxStatus(instance, 3, &out.flag), 0);
}

// Each board chosen here must report four channels, which the test asserts before anything else.
const Board kFourChannelBoards[] = {kBoards[0], kBoards[2], kBoards[4], kBoards[6]};

// Each instantiation is named after its board's name.
INSTANTIATE_TEST_SUITE_P(Boards, BoardChannels, ::testing::ValuesIn(kFourChannelBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
