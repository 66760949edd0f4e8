// Hostile values through the host functions, on a simulated instrument of every board: each
// value the instrument has no meaning for is refused with status 1 before anything reaches
// the instrument, and the instance's configuration reads back as it was.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TwoInstances.h"

namespace apitest {
namespace {

// NaN and infinities, used both as rates and as calibration values.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Values no rate can take.
const double kBadRates[] = {kNaN, kInf, -kInf, 0.0, -1.0, -25.78125};

// A labelled call; the label goes into SCOPED_TRACE so a failure names the value that slipped
// through.
struct Refusal {
    std::string what;
    std::function<int(qxbertmgr_instance*)> call;
};

// Runs once per board. GetParam() supplies that board's line rate, and Connect, Read, sim and
// state come from TwoInstances.
class HostValues : public TwoInstances {
protected:
    // What a refused call must leave alone: the configuration the instance reports and the
    // clock it would program (which follows the requested line rate).
    struct Snapshot {
        ActiveConfigRecord config;
        double clockOut = 0.0;
    };

    Snapshot Take(qxbertmgr_instance* instance)
    {
        // Read fills the configuration, then getClockOut adds the clock value; both reads must
        // succeed for the comparison to mean anything.
        Snapshot s{Read(instance)};
        EXPECT_EQ(qxbertmgr_getClockOut(instance, &s.clockOut), 0);
        return s;
    }

    void ExpectRefused(qxbertmgr_instance* instance, const Refusal& r, int failure = 1)
    {
        SCOPED_TRACE(r.what);
        // The snapshot is taken before the request log is cleared and again only after its count
        // is checked. That way the snapshots' own reads never count as requests made by the
        // refused call.
        const Snapshot before = Take(instance);
        sim->clearRequests();
        EXPECT_EQ(r.call(instance), failure);
        EXPECT_EQ(sim->requests().size(), 0u) << "the instrument received a request";
        const Snapshot after = Take(instance);
        // Bytewise comparison treats a NaN left in place as unchanged, which operator== on doubles
        // would not.
        EXPECT_EQ(std::memcmp(&before.config, &after.config, sizeof before.config), 0) << "the configuration changed";
        EXPECT_EQ(std::memcmp(&before.clockOut, &after.clockOut, sizeof before.clockOut), 0)
            << "the requested line rate changed";
    }
};

std::vector<Refusal> EnumerationRefusals()
{
    std::vector<Refusal> all;
    // Expands one setter into a Refusal per value, named like "setEyeMode(-1)". call and v are
    // captured by copy, so each entry outlives this function.
    auto add = [&all](const std::string& name, const std::vector<int>& values,
                      std::function<int(qxbertmgr_instance*, int)> call) {
        for (const int v : values) {
            all.push_back(
                {name + "(" + std::to_string(v) + ")", [call, v](qxbertmgr_instance* i) { return call(i, v); }});
        }
    };
    // -1 and 4 probe either side of the accepted modes, and INT_MIN and INT_MAX the extremes of
    // the int.
    add("setEyeMode", {-1, 4, INT_MIN, INT_MAX}, [](auto i, int v) { return qxbertmgr_setEyeMode(i, v, true); });
    add("setNoiseEyeMode", {-1, 4, INT_MIN, INT_MAX},
        [](auto i, int v) { return qxbertmgr_setNoiseEyeMode(i, v, false); });
    // Source 1 is accepted in the in-range test, so 2 is the first value above it that must fail.
    add("setClockSource", {-1, 2, 99, INT_MIN, INT_MAX},
        [](auto i, int v) { return qxbertmgr_setClockSource(i, v, true); });
    add("setClockMode", {-1, 5, INT_MIN, INT_MAX}, [](auto i, int v) { return qxbertmgr_setClockMode(i, v, false); });
    // Taps modes 0 and 1 are taken in the in-range test.
    add("setTapsMode", {-1, 2, 99, INT_MIN, INT_MAX},
        [](auto i, int v) { return qxbertmgr_setTapsMode(i, v, true); });
    add("setAFETrim", {-1, 4, INT_MIN, INT_MAX}, [](auto i, int v) { return qxbertmgr_setAFETrim(i, v, true); });
    // The list includes values between the named DSP modes, not only past the ends, so a plain
    // minimum/maximum bound would not pass.
    add("setDSPMode", {-1, 5, 6, 12, 14, 16, INT_MIN, INT_MAX},
        [](auto i, int v) { return qxbertmgr_setDSPMode(i, 0, v, true); });
    // Nothing is a divider at or below zero, and beyond 63 only 64 and 128 name a bit of
    // their own: 65536 would test divider 1's bit and write 0.
    add("setMonitorDivider", {0, -1, -64, 65, 127, 129, 256, 65536, INT_MIN, INT_MAX},
        [](auto i, int v) { return qxbertmgr_setMonitorDivider(i, v, false); });
    // -1 fills the other argument and appears in neither refused list, which probe -2 instead. The
    // refusal can thus come only from the value under test.
    add("setFECMode mode", {-2, 12, 19, 27, 39, 52, 255, INT_MIN, INT_MAX},
        [](auto i, int v) { return qxbertmgr_setFECMode(i, v, -1, true); });
    // 256 is one past what a byte holds.
    add("setFECMode pattern", {-2, 256, INT_MIN, INT_MAX},
        [](auto i, int v) { return qxbertmgr_setFECMode(i, -1, v, true); });
    add("setErrorPattern type", {-1, 64, INT_MIN, INT_MAX}, [](auto i, int v) {
        ErrorStructRecord error{};
        error.errorType = v;
        // Rate and count are valid, so only the type is out of range.
        error.errorRate = 1;
        error.errorCount = 1;
        return qxbertmgr_setErrorPattern(i, 0, error, false);
    });
    // 0x1000000 is the first value past 24 bits; 0xFFFFFE, just below it, is written successfully
    // in the in-range test.
    add("writeAddress", {-1, 0x1000000, INT_MIN, INT_MAX}, [](auto i, int v) {
        uint16_t words[1] = {0x1234};
        return qxbertmgr_writeAddress(i, v, words, 1);
    });
    using PatternSetter = int (*)(qxbertmgr_instance*, int, PatternConfigRecord, bool);
    const std::pair<const char*, PatternSetter> patternSetters[] = {
        {"setTxPattern", qxbertmgr_setTxPattern},
        {"setRxPattern", qxbertmgr_setRxPattern},
        {"setNoiseTxPattern", qxbertmgr_setNoiseTxPattern},
    };
    for (const auto& [name, setter] : patternSetters) {
        // 17 is one past the highest pattern, 16, that the records test stores in a transmit slot.
        add(std::string(name) + " type", {-1, 17, INT_MIN, INT_MAX}, [setter](auto i, int v) {
            PatternConfigRecord pattern{};
            pattern.patternType = v;
            return setter(i, 1, pattern, false);
        });
        // A byte of the host's bool that is neither false nor true.
        add(std::string(name) + " invert byte", {2, 0xFF}, [setter](auto i, int v) {
            PatternConfigRecord pattern{};
            pattern.patternType = 0;
            // memset stores the raw byte, a value no assignment to a bool can produce.
            std::memset(&pattern.invert, v, sizeof pattern.invert);
            return setter(i, 1, pattern, false);
        });
    }
    return all;
}

std::vector<Refusal> RateRefusals()
{
    std::vector<Refusal> all;
    for (const double rate : kBadRates) {
        // Each bad rate is tried on all four rate setters.
        const std::string r = std::to_string(rate);
        all.push_back({"setLinerate(" + r + ")", [rate](qxbertmgr_instance* i) {
                           double value = rate;
                           return qxbertmgr_setLinerate(i, &value, true);
                       }});
        all.push_back({"setNoiseLinerate(" + r + ")", [rate](qxbertmgr_instance* i) {
                           double value = rate;
                           return qxbertmgr_setNoiseLinerate(i, &value, true);
                       }});
        all.push_back({"setErrorRate(" + r + ")", [rate](qxbertmgr_instance* i) {
                           // The achieved-rate output is preset to 123.0; a refused call must
                           // leave it unwritten.
                           double achieved = 123.0;
                           const int status = qxbertmgr_setErrorRate(i, 0, rate, &achieved, false);
                           EXPECT_EQ(achieved, 123.0);
                           return status;
                       }});
        all.push_back({"setNoiseBurstRate(" + r + ")", [rate](qxbertmgr_instance* i) {
                           double achieved = 123.0;
                           const int status = qxbertmgr_setNoiseBurstRate(i, 0, rate, &achieved, false);
                           EXPECT_EQ(achieved, 123.0);
                           return status;
                       }});
    }
    return all;
}

TEST_P(HostValues, SettersRefuseValuesOutsideTheirRangeAndSendNothing)
{
    qxbertmgr_instance* instance = Connect(0);
    // Every refusal runs on the same instance with a fresh snapshot, so one that altered state
    // fails on its own entry rather than on a later one.
    for (const auto& refusals : {EnumerationRefusals(), RateRefusals()}) {
        for (const Refusal& r : refusals) {
            ExpectRefused(instance, r);
        }
    }
}

// The same setters still take values in their range: what they refuse is the value, not
// the call.
TEST_P(HostValues, SettersStillTakeValuesInTheirRange)
{
    qxbertmgr_instance* instance = Connect(0);
    // The board's own line rate, which must be accepted.
    double rate = GetParam().linerate;
    EXPECT_EQ(qxbertmgr_setLinerate(instance, &rate, false), 0);
    EXPECT_EQ(qxbertmgr_setClockSource(instance, 1, false), 0);
    EXPECT_EQ(qxbertmgr_setTapsMode(instance, 1, false), 0);
    EXPECT_EQ(qxbertmgr_setTapsMode(instance, 0, false), 0);
    EXPECT_EQ(qxbertmgr_setAFETrim(instance, 3, false), 0);
    ErrorStructRecord error{};
    error.errorType = 0;  // allowed by every board's options in eye mode NRZ
    EXPECT_EQ(qxbertmgr_setErrorPattern(instance, 0, error, false), 0);
    uint16_t words[1] = {0x1234};
    EXPECT_EQ(qxbertmgr_writeAddress(instance, 0xFFFFFE, words, 1), 0);
    // The write reaches the simulated instrument, read back from the same address.
    EXPECT_EQ(sim->word(0xFFFFFE), 0x1234);
}

TEST_P(HostValues, CalibrationValuesMustBeNumbers)
{
    qxbertmgr_instance* instance = Connect(0);
    // The first calibration mode the board offers.
    const int mode = state.calibrationModes[0];
    for (const double bad : {kNaN, kInf, -kInf}) {
        for (const int at : {0, 4, 5}) {
            double values[6] = {0.0, 0.0, 1.0, 0.0, 100.0, 900.0};
            values[at] = bad;
            ExpectRefused(instance, {"saveCalibrationValues " + std::to_string(bad) + " at " + std::to_string(at),
                                     [&](qxbertmgr_instance* i) {
                                         return qxbertmgr_saveCalibrationValues(i, 0, mode, values, 6, true);
                                     }});
        }
    }
    // The instrument still holds the calibration it had.
    double stored[6] = {};
    int count = 0;
    ASSERT_EQ(qxbertmgr_loadCalibrationValues(instance, 0, mode, stored, &count, true), 0);
    ASSERT_EQ(count, 6);
    // 150 and 700 are the bounds already stored; none of the refused saves replaced them.
    EXPECT_EQ(stored[4], 150.0);
    EXPECT_EQ(stored[5], 700.0);
    // Magnitudes near the double limit are taken: the check is for finiteness, not size.
    const double finite[6] = {0.0, 0.0, 1.0, 0.0, -1e300, 1e300};
    EXPECT_EQ(qxbertmgr_saveCalibrationValues(instance, 0, mode, finite, 6, true), 0);
}

// One field of the whole configuration made hostile at a time, from a record the instance
// itself reported.
struct FieldCase {
    std::string what;
    std::function<void(ActiveConfigRecord&)> spoil;
};

std::vector<FieldCase> FieldCases()
{
    std::vector<FieldCase> all;
    // Each value becomes a case that writes it through the pointer to member.
    auto ints = [&all](const std::string& name, int32_t ActiveConfigRecord::*field, std::vector<int32_t> values) {
        for (const int32_t v : values) {
            all.push_back({name + " " + std::to_string(v), [field, v](ActiveConfigRecord& r) { r.*field = v; }});
        }
    };
    // Only the first and last of the eight channels are spoiled.
    auto perChannel = [&all](const std::string& name, int32_t (ActiveConfigRecord::*field)[8],
                             std::vector<int32_t> values) {
        for (const int ch : {0, 7}) {
            for (const int32_t v : values) {
                all.push_back({name + "[" + std::to_string(ch) + "] " + std::to_string(v),
                               [field, ch, v](ActiveConfigRecord& r) { (r.*field)[ch] = v; }});
            }
        }
    };
    // Reuses the six values no rate can take.
    auto doubles = [&all](const std::string& name, double ActiveConfigRecord::*field) {
        for (const double v : kBadRates) {
            all.push_back({name + " " + std::to_string(v), [field, v](ActiveConfigRecord& r) { r.*field = v; }});
        }
    };
    doubles("linerate", &ActiveConfigRecord::linerate);
    doubles("noiseLinerate", &ActiveConfigRecord::noiseLinerate);
    ints("eyeMode", &ActiveConfigRecord::eyeMode, {-1, 4, INT_MIN, INT_MAX});
    ints("noiseEyeMode", &ActiveConfigRecord::noiseEyeMode, {-1, 4, INT_MIN, INT_MAX});
    ints("clockSource", &ActiveConfigRecord::clockSource, {-1, 2, INT_MIN, INT_MAX});
    ints("clockMode", &ActiveConfigRecord::clockMode, {-1, 5, INT_MIN, INT_MAX});
    // 0 is absent here because the record as reported, with divider 0, must be accepted below.
    ints("divider", &ActiveConfigRecord::divider, {-1, 65536, INT_MIN, INT_MAX});
    ints("fecMode", &ActiveConfigRecord::fecMode, {-2, 12, 27, 52, INT_MIN, INT_MAX});
    ints("fecPattern", &ActiveConfigRecord::fecPattern, {-2, 256, INT_MIN, INT_MAX});
    ints("tapsMode", &ActiveConfigRecord::tapsMode, {-1, 2, INT_MIN, INT_MAX});
    ints("afeTrim", &ActiveConfigRecord::afeTrim, {-1, 4, INT_MIN, INT_MAX});
    perChannel("txPattern", &ActiveConfigRecord::txPattern, {-1, 17, INT_MIN, INT_MAX});
    perChannel("rxPattern", &ActiveConfigRecord::rxPattern, {-1, 17, INT_MIN, INT_MAX});
    perChannel("noiseTxPattern", &ActiveConfigRecord::noiseTxPattern, {-1, 17, INT_MIN, INT_MAX});
    perChannel("dspMode", &ActiveConfigRecord::dspMode, {-1, 5, 16, INT_MIN, INT_MAX});
    perChannel("errorType", &ActiveConfigRecord::errorType, {-1, 64, INT_MIN, INT_MAX});
    // Bool fields holding a byte that is neither false nor true.
    auto flag = [&all](const std::string& name, size_t offset) {
        all.push_back({name + " byte 2", [offset](ActiveConfigRecord& r) {
                           // The byte is written through an unsigned char pointer, since assigning
                           // to the bool member could not store a 2.
                           reinterpret_cast<unsigned char*>(&r)[offset] = 2;
                       }});
    };
    flag("grayCoding", offsetof(ActiveConfigRecord, grayCoding));
    flag("txEnabled[3]", offsetof(ActiveConfigRecord, txEnabled) + 3);
    flag("rxPatternInvert[7]", offsetof(ActiveConfigRecord, rxPatternInvert) + 7);
    // calibrationValid has no counterpart on the device, yet a non-bool byte in it still refuses
    // the whole record.
    flag("calibrationValid", offsetof(ActiveConfigRecord, calibrationValid));
    flag("fmRJEnabled", offsetof(ActiveConfigRecord, fmRJEnabled));
    return all;
}

TEST_P(HostValues, WholeConfigurationWithOneHostileFieldIsRefused)
{
    qxbertmgr_instance* instance = Connect(0);
    const ActiveConfigRecord reported = Read(instance);
    for (const FieldCase& c : FieldCases()) {
        ExpectRefused(instance, {"setActiveConfig " + c.what, [&](qxbertmgr_instance* i) {
                                     // Each case starts from a fresh copy, so exactly one field is
                                     // hostile at a time.
                                     ActiveConfigRecord record = reported;
                                     c.spoil(record);
                                     return qxbertmgr_setActiveConfig(i, record);
                                 }});
    }
    // The record as reported is taken, divider 0 and the fixed ratio of a read-back included.
    ActiveConfigRecord record = reported;
    record.divider = 0;
    EXPECT_EQ(qxbertmgr_setActiveConfig(instance, record), 0);
    // 340 is refused by no check here, though setMonitorDivider would refuse values like it.
    record.divider = 340;
    EXPECT_EQ(qxbertmgr_setActiveConfig(instance, record), 0);
}

// Channel 0 calibrated with a smallest amplitude of -inf: the amplitude range reports no
// calibration for it, and neither amplitude setter takes it (the fallback table would set
// main tap 859 where the cubic gives about 400).
TEST_P(HostValues, AmplitudeSettersRefuseAnInfiniteCalibratedBound)
{
    for (const int mode : state.calibrationModes) {
        // Coefficient 4 is the one reported as the smallest amplitude, 150 on the untouched
        // channel 1. Every mode of channel 0 gets -inf.
        state.calibration[{0, mode}].coefficients[4] = -kInf;
    }
    // The calibration is written to the simulator before connecting, so the instance reads it
    // while opening.
    state.applyCalibration(*sim);
    qxbertmgr_instance* instance = Connect(0);
    // Taps mode 0 is the mode in which both amplitude setters apply.
    ASSERT_EQ(Read(instance).tapsMode, 0);
    ExpectRefused(instance,
                  {"setAmplitude", [](qxbertmgr_instance* i) { return qxbertmgr_setAmplitude(i, 0, 400, false); }});
    ExpectRefused(instance, {"setAdvancedAmplitude", [](qxbertmgr_instance* i) {
                                 AdvancedAmplitudeRecord taps{};
                                 taps.mainTap = 400;
                                 taps.scalingLevel = 80;
                                 int amplitude = 77;
                                 const int status = qxbertmgr_setAdvancedAmplitude(i, 0, taps, &amplitude, false);
                                 // A refused call must leave the amplitude output at its preset.
                                 EXPECT_EQ(amplitude, 77);
                                 return status;
                             }});
    const ActiveConfigRecord config = Read(instance);
    EXPECT_EQ(config.amplitudeRange[0].minAmplitude, 0);
    EXPECT_EQ(config.amplitudeRange[0].maxAmplitude, 0);
    EXPECT_EQ(config.amplitudeRange[1].minAmplitude, 150);

    // Channel 1 keeps its calibration: the taps come from the cubic.
    ASSERT_EQ(qxbertmgr_setAmplitude(instance, 1, 400, false), 0);
    // The cubic maps amplitude 400 to a main tap within 5 of 400.
    EXPECT_NEAR(Read(instance).advancedAmplitude[1].mainTap, 400, 5);
    AdvancedAmplitudeRecord taps{};
    taps.mainTap = 400;
    taps.scalingLevel = 80;
    int amplitude = 0;
    ASSERT_EQ(qxbertmgr_setAdvancedAmplitude(instance, 1, taps, &amplitude, false), 0);
    EXPECT_EQ(amplitude, 400);
}

// Without a valid calibration the amplitude of a tap set is that of its scaling level, and
// a level far outside the table has none.
TEST_P(HostValues, ScalingLevelsAtTheEndsOfTheIntRangePredictNoAmplitude)
{
    // Offsets the checksum so the stored calibration is no longer valid, leaving the scaling-level
    // table as the only source of amplitude.
    state.checksumOffset = 1;
    state.applyCalibration(*sim);
    qxbertmgr_instance* instance = Connect(0);
    for (const int level : {INT_MIN, INT_MIN + 59, -1, INT_MAX}) {
        SCOPED_TRACE(level);
        AdvancedAmplitudeRecord taps{};
        taps.mainTap = 400;
        taps.scalingLevel = level;
        int amplitude = 77;
        // Such levels are taken with status 0, and the predicted amplitude is 0.
        ASSERT_EQ(qxbertmgr_setAdvancedAmplitude(instance, 0, taps, &amplitude, false), 0);
        EXPECT_EQ(amplitude, 0);
        // setScalingLevel accepts the same extremes.
        EXPECT_EQ(qxbertmgr_setScalingLevel(instance, 1, level, false), 0);
    }
    AdvancedAmplitudeRecord taps{};
    taps.scalingLevel = 80;
    int amplitude = 0;
    // A level inside the table predicts a positive amplitude, so the zeros above come from the
    // level and not from the setup.
    ASSERT_EQ(qxbertmgr_setAdvancedAmplitude(instance, 0, taps, &amplitude, false), 0);
    EXPECT_GT(amplitude, 0);
}

// One instantiation per board, each test named after the board.
INSTANTIATE_TEST_SUITE_P(Boards, HostValues, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused configuration leaves the requested clock source alone: switching the jitter off
// writes it back as it was.
using HostValuesJitter = HostValues;

TEST_P(HostValuesJitter, ARefusedClockSourceIsNotWrittenBackByTheJitterSwitch)
{
    qxbertmgr_instance* instance = Connect(0);
    ActiveConfigRecord record = Read(instance);
    ASSERT_EQ(record.clockSource, 1);
    // On this board enabling PM reports 1, yet it moves the source register to the held value.
    ASSERT_EQ(qxbertmgr_EnablePM(instance, true, false), 1);
    EXPECT_EQ(sim->word(0x1400), 1);  // held at source 0
    record.clockSource = INT_MIN;
    // The refused record must not replace the source saved for when the jitter is switched off.
    EXPECT_EQ(qxbertmgr_setActiveConfig(instance, record), 1);
    ASSERT_EQ(qxbertmgr_EnablePM(instance, false, false), 1);
    EXPECT_EQ(sim->word(0x1400), 0);  // source 1 again
}

// Only the eighth board runs the jitter case.
INSTANTIATE_TEST_SUITE_P(Boards, HostValuesJitter, ::testing::Values(kBoards[7]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
