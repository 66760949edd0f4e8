// Every configuration function against the conventions they share: null instance, no
// device, status mapping, the busy guard, argument ranges and outputs written only on
// success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "TestDevice.h"
#include "bertdrive.h"

namespace apitest {
namespace {

// One row of the table: a call with fixed arguments that needs only the instance, so every test
// can run it against null, unconnected and simulated instances alike. The operation is matched
// against the device's last operation in StatusFollowsTheDevicesAnswer, and guarded chooses the
// expectation in the busy-guard test.
struct Function {
    std::string name;
    // Returns the library's status, which every test reads as 0 for success and 1 for refusal or
    // failure.
    std::function<int(qxbertmgr_instance*)> call;
    const char* operation;  // the device operation it reaches
    bool guarded;           // refused while a capture runs
};

// Arguments that every function accepts; the outputs go to scratch space.
const std::vector<Function>& Functions()
{
    // The lambdas capture nothing, so their arguments live in these function-local statics, which
    // outlive every call to Functions(). rate is passed by pointer to setLinerate and
    // setNoiseLinerate, and it is also copied into config, so those rows share the value 25.0.
    static double rate = 25.0;
    static double out = 0.0;
    static int amplitude = 0;
    static bool flag = false;
    // Two words for writeAddress, inside the 1 to 506 range that
    // ArgumentsOutOfRangeNeverReachTheDevice accepts.
    static uint16_t words[2] = {1, 2};
    // Fifty-eight words, the room readFWOptions fills: OutputsAreWrittenOnlyOnSuccess checks
    // words[0] through words[57].
    static uint64_t options[58];
    // An immediately invoked lambda lets the record stay const while its two rate fields are set.
    // Every other field is value-initialised to zero.
    static const ActiveConfigRecord config = [] {
        ActiveConfigRecord r{};
        r.linerate = rate;
        r.noiseLinerate = rate;
        return r;
    }();
    // Output targets. settings and coefficients hold six entries, the largest count the save calls
    // accept (seven is refused) and enough room for what the loads return.
    static ActiveConfigRecord readConfig;
    static BoardInfoRecord info;
    static int settings[6];
    static double coefficients[6];
    static int count = 0;
    // These records are value-initialised, so every field is zero. The tests that use these rows
    // check only status and device traffic, not the record contents.
    static const PatternConfigRecord pattern{};
    static const AdvancedAmplitudeRecord taps{};
    static const ErrorStructRecord error{};
    static const UserDefinedPatternRecord user{};
    using I = qxbertmgr_instance*;
    // Built on the first call and shared by every test. Each row uses channel 0, which is inside
    // every board's range. The operation strings must match the device's names exactly, as
    // spelled, for example SetOutterEyeLevel, SetDSPmode and SetCDRdivider. applyConfiguration and
    // commitConfig both expect ApplyConfiguration.
    static const std::vector<Function> functions = {
        {"setLinerate", [](I i) { return qxbertmgr_setLinerate(i, &rate, true); }, "SetLinerate", true},
        {"setTxPattern", [](I i) { return qxbertmgr_setTxPattern(i, 0, pattern, false); }, "SetTxPattern", false},
        {"setRxPattern", [](I i) { return qxbertmgr_setRxPattern(i, 0, pattern, false); }, "SetRxPattern", false},
        {"setEyeMode", [](I i) { return qxbertmgr_setEyeMode(i, 1, false); }, "SetEyeMode", true},
        {"setClockSource", [](I i) { return qxbertmgr_setClockSource(i, 1, false); }, "SetClockSource", true},
        {"setClockMode", [](I i) { return qxbertmgr_setClockMode(i, 2, false); }, "SetClockMode", false},
        {"setMonitorDivider", [](I i) { return qxbertmgr_setMonitorDivider(i, 8, false); }, "SetDivider", false},
        {"getClockOut", [](I i) { return qxbertmgr_getClockOut(i, &out); }, "GetClockOut", false},
        {"setAmplitude", [](I i) { return qxbertmgr_setAmplitude(i, 0, 500, false); }, "SetAmplitude", false},
        {"setMainTap", [](I i) { return qxbertmgr_setMainTap(i, 0, 1, false); }, "SetMainTap", false},
        {"setPostEmphasis", [](I i) { return qxbertmgr_setPostEmphasis(i, 0, 1, false); }, "SetPostEmphasis", false},
        {"setPreEmphasis", [](I i) { return qxbertmgr_setPreEmphasis(i, 0, 1, false); }, "SetPreEmphasis", false},
        {"setInnerEyeLevel", [](I i) { return qxbertmgr_setInnerEyeLevel(i, 0, 1, false); }, "SetInnerEyeLevel",
         false},
        {"setOuterEyeLevel", [](I i) { return qxbertmgr_setOuterEyeLevel(i, 0, 1, false); }, "SetOutterEyeLevel",
         false},
        {"setScalingLevel", [](I i) { return qxbertmgr_setScalingLevel(i, 0, 80, false); }, "SetScalingLevel", false},
        {"setAdvancedAmplitude", [](I i) { return qxbertmgr_setAdvancedAmplitude(i, 0, taps, &amplitude, false); },
         "SetAdvancedAmplitude", false},
        {"setFECMode", [](I i) { return qxbertmgr_setFECMode(i, -1, -1, false); }, "SetFECMode", true},
        {"setGrayCoding", [](I i) { return qxbertmgr_setGrayCoding(i, true, false); }, "SetGrayCoding", true},
        {"getGrayCoding", [](I i) { return qxbertmgr_getGrayCoding(i, &flag); }, "GetGrayCoding", false},
        {"RxEnable", [](I i) { return qxbertmgr_RxEnable(i, 0, true); }, "RxEnable", false},
        {"TxEnable", [](I i) { return qxbertmgr_TxEnable(i, 0, true); }, "TxEnable", false},
        {"getRxStatus", [](I i) { return qxbertmgr_getRxStatus(i, 0, &flag); }, "GetRxStatus", false},
        {"getTxStatus", [](I i) { return qxbertmgr_getTxStatus(i, 0, &flag); }, "GetTxStatus", false},
        {"setErrorRate", [](I i) { return qxbertmgr_setErrorRate(i, 0, 1.0, &out, false); }, "SetErrorRate", false},
        {"setErrorPattern", [](I i) { return qxbertmgr_setErrorPattern(i, 0, error, false); }, "SetErrorInsertion",
         false},
        {"stopErrorInsertion", [](I i) { return qxbertmgr_stopErrorInsertion(i, 0, false); }, "StopErrorInsertion",
         false},
        {"setTapsMode", [](I i) { return qxbertmgr_setTapsMode(i, 1, false); }, "SetTapsMode", true},
        {"setDSPMode", [](I i) { return qxbertmgr_setDSPMode(i, 0, 1, false); }, "SetDSPmode", true},
        {"writeAddress", [](I i) { return qxbertmgr_writeAddress(i, 0x100, words, 2); }, "WriteAddress", false},
        {"readFWOptions", [](I i) { return qxbertmgr_readFWOptions(i, options, false); }, "ReadFWOptions", false},
        {"setAFETrim", [](I i) { return qxbertmgr_setAFETrim(i, 1, false); }, "SetAFETrim", false},
        {"setCDRChannelSource", [](I i) { return qxbertmgr_setCDRChannelSource(i, 1); }, "SetCDRChannelSource",
         false},
        {"setCDRDivider", [](I i) { return qxbertmgr_setCDRDivider(i, 2); }, "SetCDRdivider", false},
        {"setCTLE", [](I i) { return qxbertmgr_setCTLE(i, 0, 3, false); }, "SetCTLE", false},
        {"setUserDefinedPattern", [](I i) { return qxbertmgr_setUserDefinedPattern(i, 0, user, false); },
         "SetUserDefinedPattern", false},
        {"setNoiseLinerate", [](I i) { return qxbertmgr_setNoiseLinerate(i, &rate, false); }, "SetNoiseLinerate",
         true},
        {"setNoiseEyeMode", [](I i) { return qxbertmgr_setNoiseEyeMode(i, 1, false); }, "SetNoiseEyeMode", true},
        {"setShallowLoopback", [](I i) { return qxbertmgr_setShallowLoopback(i, true, false); },
         "SetShallowLoopback", true},
        {"setNoiseStatus", [](I i) { return qxbertmgr_setNoiseStatus(i, true, false); }, "SetNoiseStatus", false},
        {"enableNoise", [](I i) { return qxbertmgr_enableNoise(i, 0, true, false); }, "EnableNoise", false},
        {"setNoiseLevel", [](I i) { return qxbertmgr_setNoiseLevel(i, 0, 5, false); }, "SetNoiseLevel", false},
        {"setNoiseTxPattern", [](I i) { return qxbertmgr_setNoiseTxPattern(i, 0, pattern, false); },
         "SetNoiseTxPattern", false},
        {"setNoiseBurstRate", [](I i) { return qxbertmgr_setNoiseBurstRate(i, 0, 1.0, &out, false); },
         "SetNoiseBurstRate", false},
        {"applyConfiguration", [](I i) { return qxbertmgr_applyConfiguration(i); }, "ApplyConfiguration", false},
        {"commitConfig", [](I i) { return qxbertmgr_commitConfig(i); }, "ApplyConfiguration", false},
        {"setActiveConfig", [](I i) { return qxbertmgr_setActiveConfig(i, config); }, "SetActiveConfig", true},
        {"getActiveConfig", [](I i) { return qxbertmgr_getActiveConfig(i, &readConfig); }, "GetActiveConfig", false},
        {"getInfo", [](I i) { return qxbertmgr_getInfo(i, &info); }, "GetBoardInformation", false},
        {"loadOptimalSettings", [](I i) { return qxbertmgr_loadOptimalSettings(i, 0, 1, settings, &count, false); },
         "LoadOptimalSettings", false},
        {"saveOptimalSettings", [](I i) { return qxbertmgr_saveOptimalSettings(i, 0, 1, settings, 6, false); },
         "SaveOptimalSettings", false},
        {"loadCalibrationValues",
         [](I i) { return qxbertmgr_loadCalibrationValues(i, 0, 3, coefficients, &count, false); },
         "LoadCalibrationValues", false},
        {"saveCalibrationValues",
         [](I i) { return qxbertmgr_saveCalibrationValues(i, 0, 3, coefficients, 6, false); },
         "SaveCalibrationValues", false},
    };
    // Returns a reference to the static vector. Callers iterate over it and never copy it.
    return functions;
}

// The setters of one setting: refused until a read-back has filled the configuration.
const std::set<std::string> kSettings = {
    "setLinerate", "setTxPattern", "setRxPattern", "setEyeMode", "setClockSource", "setClockMode",
    "setMonitorDivider", "setAmplitude", "setMainTap", "setPostEmphasis", "setPreEmphasis", "setInnerEyeLevel",
    "setOuterEyeLevel", "setScalingLevel", "setAdvancedAmplitude", "setFECMode", "setGrayCoding", "RxEnable",
    "TxEnable", "setErrorRate", "setErrorPattern", "stopErrorInsertion", "setTapsMode", "setDSPMode", "setAFETrim",
    "setCDRChannelSource", "setCDRDivider", "setCTLE", "setUserDefinedPattern", "setNoiseLinerate",
    "setNoiseEyeMode", "setShallowLoopback", "setNoiseStatus", "enableNoise", "setNoiseLevel", "setNoiseTxPattern",
    "setNoiseBurstRate",
};

// The getters that answer from the library's copy of the configuration: they too wait for
// the read-back, which alone fills the copy.
const std::set<std::string> kCopyGetters = {"getClockOut", "getGrayCoding", "getActiveConfig"};

// Every row must return 1 for a null instance and for one that was created but never connected.
// initializeInstance and closeConnection must do the same. openConnection is checked only with
// null. destroyInstance is called on both, so the test also requires that destroying null or an
// unconnected instance returns normally.
TEST(FunctionTable, NullInstanceAndInstanceWithoutDeviceFail)
{
    qxbertmgr_instance* unconnected = qxbertmgr_createInstance();
    // Stops the test if creation failed, because the unconnected checks would then repeat the null
    // ones.
    ASSERT_NE(unconnected, nullptr);
    for (const auto& f : Functions()) {
        // Attaches the row name to every failure reported inside this iteration.
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.call(nullptr), 1);
        EXPECT_EQ(f.call(unconnected), 1);
    }
    EXPECT_EQ(qxbertmgr_initializeInstance(nullptr, ::InstanceParams{}), 1);
    EXPECT_EQ(qxbertmgr_initializeInstance(unconnected, ::InstanceParams{}), 1);
    EXPECT_EQ(qxbertmgr_closeConnection(nullptr), 1);
    EXPECT_EQ(qxbertmgr_closeConnection(unconnected), 1);
    EXPECT_EQ(qxbertmgr_openConnection(nullptr, "127.0.0.1"), 1);
    qxbertmgr_destroyInstance(nullptr);
    qxbertmgr_destroyInstance(unconnected);
}

// Each row runs twice, each time on a fresh instance: a device answering true must give 0, and one
// answering false must give 1. In both cases last must equal the row's operation, which shows that
// a failed status came from the device's answer and not from an earlier refusal.
TEST(FunctionTable, StatusFollowsTheDevicesAnswer)
{
    for (const auto& f : Functions()) {
        SCOPED_TRACE(f.name);
        for (const bool answer : {true, false}) {
            // Declared inside the inner loop so that the failed run cannot leave state behind for
            // the successful one.
            TestInstance t;
            t.device->answer = answer;
            EXPECT_EQ(f.call(t.instance), answer ? 0 : 1);
            EXPECT_EQ(t.device->last, f.operation);
        }
    }
}

// With the device busy, the eleven guarded rows return 1 without reaching the device. Every other
// row succeeds and makes at least one device call.
TEST(FunctionTable, BusyGuardRefusesDataPathSettingsDuringACapture)
{
    for (const auto& f : Functions()) {
        SCOPED_TRACE(f.name);
        TestInstance t;
        t.device->SetBusy(true);
        const int status = f.call(t.instance);
        if (f.guarded) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(t.device->calls, 0);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_GT(t.device->calls, 0);
        }
        // Once the capture has stopped the same call reaches the device.
        t.device->SetBusy(false);
        // The same call succeeds once the device is no longer busy. This shows the refusal
        // depended only on the busy state and did not persist after it.
        EXPECT_EQ(f.call(t.instance), 0);
    }
}

// Until the configuration was read back the setters and the getters of the copy are refused
// without reaching the device; everything else is served. Initialising reads it back, and
// then they are served.
TEST(FunctionTable, SettersWaitForTheConfigurationReadBack)
{
    // Each row runs on a fresh instance whose configuration was never read back.
    for (const auto& f : Functions()) {
        SCOPED_TRACE(f.name);
        // Rows in neither set, such as getRxStatus, writeAddress, readFWOptions, getInfo and the
        // load and save calls, must reach the device even before a read-back.
        const bool setting = kSettings.count(f.name) != 0 || kCopyGetters.count(f.name) != 0;
        TestInstance t;
        // The instance starts without the read-back, so its copy of the configuration is empty.
        t.device->SetReadBack(false);
        const int status = f.call(t.instance);
        if (setting) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(t.device->calls, 0);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_GT(t.device->calls, 0);
        }
        // A read-back that failed fails the initialisation and leaves the configuration as
        // empty as before.
        t.device->readBackAnswer = false;
        // With readBackAnswer false, initialisation must return 1. The guarded rows are then
        // checked again to confirm they are still refused without any device traffic.
        ASSERT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}), 1);
        if (setting) {
            // Resets the count so that the initialisation's own traffic is not counted against the
            // retry.
            t.device->calls = 0;
            EXPECT_EQ(f.call(t.instance), 1);
            EXPECT_EQ(t.device->calls, 0);
        }
        t.device->readBackAnswer = true;
        // A read-back that succeeds lets initialisation return 0. From then on every row,
        // including the setters and copy getters, succeeds and reaches the device.
        ASSERT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}), 0);
        // Reset after initialising so that calls counts only the row's own traffic.
        t.device->calls = 0;
        EXPECT_EQ(f.call(t.instance), 0);
        EXPECT_GT(t.device->calls, 0);
    }
}

// Arguments outside what the device's tables and one stream packet hold: refused before
// the device is reached.
TEST(FunctionTable, ArgumentsOutOfRangeNeverReachTheDevice)
{
    // One instance serves every case. Each case resets calls first, so a nonzero count after a
    // refusal means the device was reached before the refusal.
    TestInstance t;
    qxbertmgr_instance* i = t.instance;
    const PatternConfigRecord pattern{};
    const AdvancedAmplitudeRecord taps{};
    const ErrorStructRecord error{};
    const UserDefinedPatternRecord user{};
    double out = 0.0;
    int amplitude = 0;
    bool flag = false;
    // Seven entries each, so the seven-count cases stay inside the host's own buffer; the refusal
    // must come from the count check alone.
    int settings[7] = {};
    double coefficients[7] = {};
    int count = 0;
    // 507 entries, so that both the refused 507-word call and the accepted 506-word call read
    // within the vector.
    std::vector<uint16_t> words(507, 0x5555);
    using Call = std::function<int(int channel)>;
    // Each entry takes only the channel, and its other arguments are in range, so the channel
    // alone decides whether the call is accepted.
    const std::vector<std::pair<std::string, Call>> perChannel = {
        {"setTxPattern", [&](int c) { return qxbertmgr_setTxPattern(i, c, pattern, false); }},
        {"setRxPattern", [&](int c) { return qxbertmgr_setRxPattern(i, c, pattern, false); }},
        {"setAmplitude", [&](int c) { return qxbertmgr_setAmplitude(i, c, 1, false); }},
        {"setMainTap", [&](int c) { return qxbertmgr_setMainTap(i, c, 1, false); }},
        {"setPostEmphasis", [&](int c) { return qxbertmgr_setPostEmphasis(i, c, 1, false); }},
        {"setPreEmphasis", [&](int c) { return qxbertmgr_setPreEmphasis(i, c, 1, false); }},
        {"setInnerEyeLevel", [&](int c) { return qxbertmgr_setInnerEyeLevel(i, c, 1, false); }},
        {"setOuterEyeLevel", [&](int c) { return qxbertmgr_setOuterEyeLevel(i, c, 1, false); }},
        {"setScalingLevel", [&](int c) { return qxbertmgr_setScalingLevel(i, c, 1, false); }},
        {"setAdvancedAmplitude", [&](int c) { return qxbertmgr_setAdvancedAmplitude(i, c, taps, &amplitude, false); }},
        {"RxEnable", [&](int c) { return qxbertmgr_RxEnable(i, c, true); }},
        {"TxEnable", [&](int c) { return qxbertmgr_TxEnable(i, c, true); }},
        {"getRxStatus", [&](int c) { return qxbertmgr_getRxStatus(i, c, &flag); }},
        {"getTxStatus", [&](int c) { return qxbertmgr_getTxStatus(i, c, &flag); }},
        {"setErrorRate", [&](int c) { return qxbertmgr_setErrorRate(i, c, 1.0, &out, false); }},
        {"setErrorPattern", [&](int c) { return qxbertmgr_setErrorPattern(i, c, error, false); }},
        {"stopErrorInsertion", [&](int c) { return qxbertmgr_stopErrorInsertion(i, c, false); }},
        {"setDSPMode", [&](int c) { return qxbertmgr_setDSPMode(i, c, 1, false); }},
        {"setCTLE", [&](int c) { return qxbertmgr_setCTLE(i, c, 1, false); }},
        {"setUserDefinedPattern", [&](int c) { return qxbertmgr_setUserDefinedPattern(i, c, user, false); }},
        {"enableNoise", [&](int c) { return qxbertmgr_enableNoise(i, c, true, false); }},
        {"setNoiseLevel", [&](int c) { return qxbertmgr_setNoiseLevel(i, c, 1, false); }},
        {"setNoiseTxPattern", [&](int c) { return qxbertmgr_setNoiseTxPattern(i, c, pattern, false); }},
        {"setNoiseBurstRate", [&](int c) { return qxbertmgr_setNoiseBurstRate(i, c, 1.0, &out, false); }},
        {"loadOptimalSettings", [&](int c) { return qxbertmgr_loadOptimalSettings(i, c, 1, settings, &count, false); }},
        {"saveOptimalSettings", [&](int c) { return qxbertmgr_saveOptimalSettings(i, c, 1, settings, 6, false); }},
        {"loadCalibrationValues",
         [&](int c) { return qxbertmgr_loadCalibrationValues(i, c, 1, coefficients, &count, false); }},
        {"saveCalibrationValues",
         [&](int c) { return qxbertmgr_saveCalibrationValues(i, c, 1, coefficients, 6, false); }},
    };
    for (const auto& [name, call] : perChannel) {
        SCOPED_TRACE(name);
        // -1 is below the range, 8 is one past the last channel of an eight-channel board, and 1
        // << 20 is far beyond it. All three must return 1 with no device call.
        for (const int channel : {-1, 8, 1 << 20}) {
            t.device->calls = 0;
            EXPECT_EQ(call(channel), 1);
            EXPECT_EQ(t.device->calls, 0);
        }
        // The last channel of the largest board is inside.
        t.device->calls = 0;
        // Channel 7 is accepted on the default board, so the default reaches channel 7.
        EXPECT_EQ(call(7), 0);
        EXPECT_GT(t.device->calls, 0);
        // A four-channel board has channels 0-3 only.
        t.device->SetChannels(4);
        for (const int channel : {4, 7}) {
            t.device->calls = 0;
            EXPECT_EQ(call(channel), 1) << channel;
            EXPECT_EQ(t.device->calls, 0) << channel;
        }
        t.device->calls = 0;
        EXPECT_EQ(call(3), 0);
        EXPECT_GT(t.device->calls, 0);
        // Restores eight channels. Without this, the next entry's call(7) would be refused and its
        // check would fail.
        t.device->SetChannels(8);
    }

    // Modes -1 and 4 are refused for both calibration and settings, while 0 and 3 are accepted
    // below, so the range is 0 to 3. Counts of 7 and -1 are refused, and 6 is accepted.
    // writeAddress refuses zero words with or without a pointer, refuses 507, and accepts 506. A
    // null output or a null pointer with a nonzero count is refused.
    const std::vector<std::pair<std::string, std::function<int()>>> others = {
        {"calibration mode -1", [&] { return qxbertmgr_loadCalibrationValues(i, 0, -1, coefficients, &count, false); }},
        {"calibration mode 4", [&] { return qxbertmgr_saveCalibrationValues(i, 0, 4, coefficients, 6, false); }},
        {"settings mode 4", [&] { return qxbertmgr_loadOptimalSettings(i, 0, 4, settings, &count, false); }},
        {"settings mode -1", [&] { return qxbertmgr_saveOptimalSettings(i, 0, -1, settings, 6, false); }},
        {"seven settings", [&] { return qxbertmgr_saveOptimalSettings(i, 0, 1, settings, 7, false); }},
        {"negative settings count", [&] { return qxbertmgr_saveOptimalSettings(i, 0, 1, settings, -1, false); }},
        {"seven coefficients", [&] { return qxbertmgr_saveCalibrationValues(i, 0, 1, coefficients, 7, false); }},
        {"negative coefficient count",
         [&] { return qxbertmgr_saveCalibrationValues(i, 0, 1, coefficients, -1, false); }},
        {"null coefficients", [&] { return qxbertmgr_saveCalibrationValues(i, 0, 1, nullptr, 2, false); }},
        {"507 words", [&] { return qxbertmgr_writeAddress(i, 0x100, words.data(), 507); }},
        {"negative word count", [&] { return qxbertmgr_writeAddress(i, 0x100, words.data(), -1); }},
        {"no words", [&] { return qxbertmgr_writeAddress(i, 0x100, words.data(), 0); }},
        {"no words, none given", [&] { return qxbertmgr_writeAddress(i, 0x100, nullptr, 0); }},
        {"null words", [&] { return qxbertmgr_writeAddress(i, 0x100, nullptr, 1); }},
        {"null line rate", [&] { return qxbertmgr_setLinerate(i, nullptr, false); }},
        {"null noise line rate", [&] { return qxbertmgr_setNoiseLinerate(i, nullptr, false); }},
        {"null clock output", [&] { return qxbertmgr_getClockOut(i, nullptr); }},
        {"null option words", [&] { return qxbertmgr_readFWOptions(i, nullptr, true); }},
        {"null record", [&] { return qxbertmgr_getActiveConfig(i, nullptr); }},
        {"null board record", [&] { return qxbertmgr_getInfo(i, nullptr); }},
        {"null count", [&] { return qxbertmgr_loadOptimalSettings(i, 0, 1, settings, nullptr, false); }},
    };
    // Each case must return 1 and leave calls at zero.
    for (const auto& [name, call] : others) {
        SCOPED_TRACE(name);
        t.device->calls = 0;
        EXPECT_EQ(call(), 1);
        EXPECT_EQ(t.device->calls, 0);
    }
    // The limits themselves are inside.
    EXPECT_EQ(qxbertmgr_writeAddress(i, 0x100, words.data(), 506), 0);
    // A null pointer with a count of zero is accepted, and mode 3 is the top of the mode range.
    EXPECT_EQ(qxbertmgr_saveOptimalSettings(i, 0, 3, nullptr, 0, false), 0);
    // Channel 7, mode 0 and a count of 6 each sit at a range edge and together are still accepted.
    EXPECT_EQ(qxbertmgr_saveCalibrationValues(i, 7, 0, coefficients, 6, false), 0);
}

// Each function with an output, run once refused and once accepted: the output keeps
// its sentinel on refusal and receives the device's value on acceptance.
TEST(FunctionTable, OutputsAreWrittenOnlyOnSuccess)
{
    using Check = std::function<void(qxbertmgr_instance*, TestDevice&, bool success)>;
    // Each check sets a sentinel in its output, calls the function and compares the result. The
    // expected values, such as 156.25, 321, 3.5, 100 and 157, -2 and -6, and 5.5, are what the
    // test device reports when it answers true.
    const std::vector<std::pair<std::string, Check>> checks = {
        {"getClockOut",
         [](qxbertmgr_instance* i, TestDevice&, bool ok) {
             double mhz = -1.0;
             qxbertmgr_getClockOut(i, &mhz);
             EXPECT_EQ(mhz, ok ? 156.25 : -1.0);
         }},
        {"setAdvancedAmplitude",
         [](qxbertmgr_instance* i, TestDevice&, bool ok) {
             int amplitude = -1;
             qxbertmgr_setAdvancedAmplitude(i, 1, AdvancedAmplitudeRecord{}, &amplitude, false);
             EXPECT_EQ(amplitude, ok ? 321 : -1);
         }},
        {"getGrayCoding",
         [](qxbertmgr_instance* i, TestDevice&, bool ok) {
             // A bool output has no distinct sentinel here. It starts false and must become true
             // only when the device answers true.
             bool on = false;
             qxbertmgr_getGrayCoding(i, &on);
             EXPECT_EQ(on, ok);
         }},
        {"getRxStatus",
         [](qxbertmgr_instance* i, TestDevice&, bool ok) {
             bool on = false;
             qxbertmgr_getRxStatus(i, 2, &on);
             EXPECT_EQ(on, ok);
         }},
        {"getTxStatus",
         [](qxbertmgr_instance* i, TestDevice&, bool ok) {
             bool on = false;
             qxbertmgr_getTxStatus(i, 2, &on);
             EXPECT_EQ(on, ok);
         }},
        {"setErrorRate",
         [](qxbertmgr_instance* i, TestDevice&, bool ok) {
             double achieved = -1.0;
             qxbertmgr_setErrorRate(i, 0, 2.0, &achieved, false);
             EXPECT_EQ(achieved, ok ? 3.5 : -1.0);
         }},
        {"setNoiseBurstRate",
         [](qxbertmgr_instance* i, TestDevice&, bool ok) {
             double achieved = -1.0;
             qxbertmgr_setNoiseBurstRate(i, 0, 2.0, &achieved, false);
             EXPECT_EQ(achieved, ok ? 3.5 : -1.0);
         }},
        {"readFWOptions",
         [](qxbertmgr_instance* i, TestDevice& d, bool ok) {
             uint64_t words[58];
             std::fill(std::begin(words), std::end(words), 7u);
             qxbertmgr_readFWOptions(i, words, true);
             // Passing true as the last argument must reach the device as force.
             EXPECT_TRUE(d.force);
             // Both the first and the last of the 58 words are checked, so a short copy on success
             // would show.
             EXPECT_EQ(words[0], ok ? 100u : 7u);
             EXPECT_EQ(words[57], ok ? 157u : 7u);
         }},
        {"loadOptimalSettings",
         [](qxbertmgr_instance* i, TestDevice& d, bool ok) {
             int values[6] = {9, 9, 9, 9, 9, 9};
             int count = -1;
             // Channel 3 and mode 2 are in range, and force true must reach the device.
             qxbertmgr_loadOptimalSettings(i, 3, 2, values, &count, true);
             EXPECT_TRUE(d.force);
             // On success, count holds the number of values returned, six. On refusal it keeps -1.
             EXPECT_EQ(count, ok ? 6 : -1);
             EXPECT_EQ(values[1], ok ? -2 : 9);
             EXPECT_EQ(values[5], ok ? -6 : 9);
         }},
        {"loadCalibrationValues",
         [](qxbertmgr_instance* i, TestDevice&, bool ok) {
             double values[6] = {9, 9, 9, 9, 9, 9};
             int count = -1;
             qxbertmgr_loadCalibrationValues(i, 3, 2, values, &count, false);
             EXPECT_EQ(count, ok ? 6 : -1);
             EXPECT_EQ(values[5], ok ? 5.5 : 9.0);
         }},
        {"getActiveConfig",
         [](qxbertmgr_instance* i, TestDevice& d, bool ok) {
             // Sets the value the device reports before the call. With ok false the record must
             // keep its sentinel -1.0, even though the device holds a value.
             d.reported.linerate = 53.125;
             ActiveConfigRecord record{};
             record.linerate = -1.0;
             qxbertmgr_getActiveConfig(i, &record);
             EXPECT_FALSE(d.force);  // the active copy, no instrument read
             EXPECT_EQ(record.linerate, ok ? 53.125 : -1.0);
             // calibrationValid must follow the outcome: true only when the record was filled.
             EXPECT_EQ(record.calibrationValid, ok);
         }},
        {"getInfo",
         [](qxbertmgr_instance* i, TestDevice& d, bool ok) {
             // The record's boardId 1 and adapterType 0xDEADBEEF are sentinels. A refusal must
             // leave both in place, and success must replace them with the device's values.
             d.board.boardId = 6301;
             d.board.adapterType = 6;
             BoardInfoRecord record{};
             record.boardId = 1;
             record.adapterType = 0xDEADBEEF;
             qxbertmgr_getInfo(i, &record);
             EXPECT_EQ(record.boardId, ok ? 6301 : 1);
             EXPECT_EQ(record.adapterType, ok ? 6u : 0xDEADBEEFu);
         }},
    };
    for (const auto& [name, check] : checks) {
        SCOPED_TRACE(name);
        // Each check runs refused first, then accepted, each time on a fresh instance.
        for (const bool ok : {false, true}) {
            TestInstance t;
            t.device->answer = ok;
            check(t.instance, *t.device, ok);
            // In both runs the device must have been reached, so a refusal came from its answer
            // and not from an argument check.
            EXPECT_GT(t.device->calls, 0);
        }
    }
}

TEST(FunctionTable, LoadRefusesAListLongerThanTheHostsRoom)
{
    TestInstance t;
    // Seven stored settings, one more than the six the host may receive.
    t.device->settings = {1, 2, 3, 4, 5, 6, 7};
    // Eight slots, so a write of the seventh entry would land inside the array and show at
    // values[6].
    int values[8] = {};
    int count = -1;
    // The load must fail, leaving count at -1 and values[6] at zero.
    EXPECT_EQ(qxbertmgr_loadOptimalSettings(t.instance, 0, 1, values, &count, false), 1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(values[6], 0);
}

TEST(FunctionTable, ArgumentsReachTheDeviceConverted)
{
    TestInstance t;
    TestDevice& d = *t.device;
    qxbertmgr_instance* i = t.instance;

    double rate = 26.5625;
    // The commit flag true must reach the device as commit, and the rate must arrive unchanged.
    // The caller's rate is also still 26.5625 afterwards.
    ASSERT_EQ(qxbertmgr_setLinerate(i, &rate, true), 0);
    EXPECT_EQ(d.rateIn, 26.5625);
    EXPECT_TRUE(d.commit);
    EXPECT_EQ(rate, 26.5625);

    PatternConfigRecord pattern{};
    pattern.patternType = 10;
    pattern.invert = true;
    // reserved is filled with nonzero bytes while the checked fields must come through as set.
    // patternType 10 must arrive as the device's IBERT_PATTERNTYPE_USER_DEFINED value.
    std::memset(pattern.reserved, 0xAB, sizeof pattern.reserved);
    pattern.patternValue = 0x0102030405060708ull;
    ASSERT_EQ(qxbertmgr_setRxPattern(i, 3, pattern, false), 0);
    EXPECT_EQ(d.channel, 3);
    EXPECT_EQ(d.pattern.patternType, IBERT_PATTERNTYPE_USER_DEFINED);
    EXPECT_TRUE(d.pattern.invert);
    EXPECT_EQ(d.pattern.patternValue, 0x0102030405060708ull);

    // Aggregate order is errorType, errorRate, errorCount, as the three checks below confirm.
    const ErrorStructRecord error{5, 200, 17};
    ASSERT_EQ(qxbertmgr_setErrorPattern(i, 1, error, false), 0);
    EXPECT_EQ(d.error.errorType, 5);
    EXPECT_EQ(d.error.errorRate, 200);
    EXPECT_EQ(d.error.errorCount, 17);

    AdvancedAmplitudeRecord taps{};
    taps.mainTap = 600;
    taps.scalingLevel = 80;
    // A negative tap at index 6 must keep its sign and its position.
    taps.ffeTaps[6] = -12;
    int amplitude = 0;
    ASSERT_EQ(qxbertmgr_setAdvancedAmplitude(i, 0, taps, &amplitude, false), 0);
    EXPECT_EQ(d.taps.mainTap, 600);
    EXPECT_EQ(d.taps.scalingLevel, 80);
    EXPECT_EQ(d.taps.ffeTaps[6], -12);

    // Aggregate order is patternA, countA, patternB, countB. Both 64-bit patterns and both counts
    // must arrive unchanged.
    const UserDefinedPatternRecord user{0xAAAA5555AAAA5555ull, 3, 0x0F0F0F0F0F0F0F0Full, 250};
    ASSERT_EQ(qxbertmgr_setUserDefinedPattern(i, 2, user, false), 0);
    EXPECT_EQ(d.userPattern.patternA, 0xAAAA5555AAAA5555ull);
    EXPECT_EQ(d.userPattern.countA, 3);
    EXPECT_EQ(d.userPattern.patternB, 0x0F0F0F0F0F0F0F0Full);
    EXPECT_EQ(d.userPattern.countB, 250);

    const int settings[3] = {-1, 40, 7};
    // Channel 5 and mode 3 are passed through. savedSettings must hold exactly three values, so
    // the count argument, not the six-entry limit, decides how many are sent.
    ASSERT_EQ(qxbertmgr_saveOptimalSettings(i, 5, 3, settings, 3, false), 0);
    EXPECT_EQ(d.channel, 5);
    EXPECT_EQ(d.mode, 3);
    EXPECT_EQ(d.savedSettings, (std::vector<int>{-1, 40, 7}));
    const double coefficients[2] = {1.25, -0.5};
    // Two coefficients on channel 6 with mode 0. Both values, including the negative one, must
    // arrive in order and without conversion loss.
    ASSERT_EQ(qxbertmgr_saveCalibrationValues(i, 6, 0, coefficients, 2, false), 0);
    EXPECT_EQ(d.savedCoefficients, (std::vector<double>{1.25, -0.5}));
}

}  // namespace
}  // namespace apitest
