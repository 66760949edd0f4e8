// Opening, initialising and reading back an instrument of every board through the host
// functions: the defaults of never-programmed registers, the divider by clock mode, the
// FEC and noise fields, and the calibration the initialisation loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "InstrumentProfile.h"
#include "ModelState.h"
#include "SimInstance.h"
#include "Simulator.h"
#include "api/SignalTestKitLib.h"
#include "bertdrive.h"

namespace apitest {
namespace {

using bertsim::Family;
using bertsim::InstrumentProfile;
using bertsim::Model;
using bertsim::ModelState;

// Divider expected in each clock mode of the table below.
struct Board {
    // Passed as the instance name on each initialisation and used as the test-name suffix at
    // instantiation.
    const char* name;
    // ModelState::forModel builds the simulated registers, family and feature flags from this.
    Model model;
    // Line rate in Gb/s that splits clock mode 2. A rate equal to it already takes ratioHigh, as
    // the step {2, b.threshold, ..., high} requires, so the comparison is >=.
    double threshold;
    // Divider clock mode 2 gives below the threshold; the erased, not-a-number line rate takes it
    // too.
    int ratioLow;
    // Divider clock mode 2 gives at or above the threshold, e.g. 340 for the B boards at 51.56.
    int ratioHigh;
    // True where clock mode 3 reports the divider register: 0x0020 reads 32 and 0xFFFF reads 128.
    // False boards report 1 in that mode.
    bool clockMode3Register;
    // True where clock mode 4 reports 64, the divider the mode-0 step just before it read,
    // although the register holds 0x0020 by then. Otherwise 1. The order of the steps therefore
    // matters.
    bool cdrKeepsDivider;
};

// Each test in this file runs once per row. The B and D boards split at 23 Gb/s, the E and EN
// boards at 30.
const Board kBoards[] = {
    {"QX7120B", Model::QX7120B, 23.0, 170, 340, false, true},
    {"QX7140B", Model::QX7140B, 23.0, 170, 340, false, true},
    {"QX7120D", Model::QX7120D, 23.0, 66, 165, false, false},
    {"QX7160D", Model::QX7160D, 23.0, 66, 165, true, false},
    {"QX7120E", Model::QX7120E, 30.0, 170, 340, false, false},
    {"QX7160E", Model::QX7160E, 30.0, 170, 340, true, false},
    {"QX7120EN", Model::QX7120EN, 30.0, 170, 340, false, false},
    {"QX7160EN", Model::QX7160EN, 30.0, 170, 340, false, false},
};

// SimInstance supplies the simulator (sim), the host instance and Connect. The tests change
// `state`, push it with applyConfiguration or applyCalibration, then Read the host's view.
class ReadBack : public SimInstance, public ::testing::WithParamInterface<Board> {
protected:
    void SetUp() override
    {
        // Stops before `state` is built when the base could not start the simulator.
        ASSERT_NO_FATAL_FAILURE(SimInstance::SetUp());
        state = ModelState::forModel(GetParam().model);
        InstrumentProfile profile = InstrumentProfile::forBoard(state.boardId);
        // The profile built from the board id is given the model's variant flag in option 26
        // before the instrument is connected.
        profile.options[26] = state.optionVariantFlag ? 1 : 0;
        ASSERT_EQ(Connect(profile), 0);
    }

    // Initialises (which reads everything back) and hands the host's record over.
    ActiveConfigRecord Read()
    {
        ::InstanceParams params{};
        std::strcpy(params.instanceName, GetParam().name);
        // Each call initialises again, so registers changed since the last Read are read anew.
        // EXPECT rather than ASSERT means a failure still returns the zeroed record.
        EXPECT_EQ(qxbertmgr_initializeInstance(instance, params), 0);
        ActiveConfigRecord record{};
        EXPECT_EQ(qxbertmgr_getActiveConfig(instance, &record), 0);
        return record;
    }

    // True when the model's family equals f; it selects which per-family expectations apply.
    bool Is(Family f) const { return state.family == f; }

    ModelState state;
};

// A board whose registers were never programmed reads every 0xFFFF and 0xFF.
TEST_P(ReadBack, UnsetRegistersGiveTheDefaults)
{
    const Board& b = GetParam();
    const ActiveConfigRecord r = Read();
    // An erased rate register gives not-a-number, not zero.
    EXPECT_TRUE(std::isnan(r.linerate));
    EXPECT_EQ(r.clockSource, 1);
    EXPECT_EQ(r.eyeMode, 1);
    EXPECT_FALSE(r.grayCoding);
    EXPECT_FALSE(r.fecEnabled);
    EXPECT_EQ(r.fecMode, -1);
    EXPECT_EQ(r.fecPattern, -1);
    EXPECT_EQ(r.tapsMode, 0);
    EXPECT_EQ(r.clockMode, 2);
    EXPECT_EQ(r.divider, b.ratioLow);  // a rate that is not a number takes the low ratio
    EXPECT_EQ(r.afeTrim, 0);
    EXPECT_FALSE(r.shallowLoopback);
    EXPECT_FALSE(r.calibrationValid);
    // The 0xFF checksum register is not the byte sum of the erased blocks.
    EXPECT_EQ(r.readBackFlag, state.hasFlag138A);
    // CDR boards read the erased 16-bit source word as 65535; boards without a CDR report 0.
    EXPECT_EQ(r.cdrChannelSource, state.hasCdr ? 65535 : 0);
    EXPECT_EQ(r.cdrDivider, 0);

    // Only the model's own channels are checked; the record's arrays may hold more.
    for (int ch = 0; ch < state.channels; ++ch) {
        SCOPED_TRACE(ch);
        const AdvancedAmplitudeRecord& t = r.advancedAmplitude[ch];
        EXPECT_EQ(t.mainTap, -1);
        EXPECT_EQ(t.preEmphasis, -1);
        EXPECT_EQ(t.postEmphasis, -1);
        EXPECT_EQ(t.innerEyeLevel, -1);
        EXPECT_EQ(t.outerEyeLevel, -1);
        EXPECT_EQ(t.ffeTaps[6], -1);
        EXPECT_EQ(t.scalingLevel, 65535);
        EXPECT_EQ(r.amplitude[ch], 65535);
        EXPECT_TRUE(r.txEnabled[ch]);
        EXPECT_TRUE(r.rxEnabled[ch]);
        EXPECT_EQ(r.txPattern[ch], 0);
        EXPECT_EQ(r.rxPattern[ch], 0);
        EXPECT_FALSE(r.txPatternInvert[ch]);
        EXPECT_FALSE(r.rxPatternInvert[ch]);
        EXPECT_EQ(r.errorType[ch], 7);
        EXPECT_EQ(r.errorRate[ch], 255);
        EXPECT_EQ(r.errorCount[ch], 255);
        EXPECT_TRUE(r.errorInsertionOn[ch]);
        EXPECT_EQ(r.dspMode[ch], 0);
        EXPECT_EQ(r.userPattern[ch].patternA, 0u);
        EXPECT_EQ(r.userPattern[ch].countB, 0);
        EXPECT_EQ(r.ctle[ch], 0);
        EXPECT_EQ(r.amplitudeRange[ch].minAmplitude, 0);
        EXPECT_EQ(r.amplitudeRange[ch].maxAmplitude, 0);
        EXPECT_EQ(r.amplitudeRange[ch].calibrationMode, -1);
        // Only the EN family reads its noise registers. Erased, they give enabled, level -1 and
        // pattern type 8; the other families report zeros.
        if (Is(Family::EN)) {
            EXPECT_TRUE(r.noiseEnabled[ch]);
            EXPECT_EQ(r.noiseLevel[ch], -1);
            EXPECT_EQ(r.noiseTxPattern[ch], 8);
        } else {
            EXPECT_FALSE(r.noiseEnabled[ch]);
            EXPECT_EQ(r.noiseLevel[ch], 0);
            EXPECT_EQ(r.noiseTxPattern[ch], 0);
        }
        EXPECT_EQ(r.noiseUserPattern[ch].patternB, 0u);
    }
    // 29.0 stands for an erased noise-rate register on every board.
    EXPECT_EQ(r.noiseLinerate, 29.0);
    EXPECT_FALSE(r.noiseStatus);
    EXPECT_EQ(r.noiseEyeMode, 1);
    // Jitter boards read the erased words as all ones: 32 bits for the PM frequency, 16 for the PM
    // amplitude and FM frequency.
    if (state.hasJitter) {
        EXPECT_TRUE(r.pmEnabled);
        EXPECT_EQ(r.pmFrequency, 0xFFFFFFFFull);
        EXPECT_EQ(r.pmAmplitude, 0xFFFF);
        EXPECT_TRUE(r.fmRJEnabled);
        EXPECT_EQ(r.fmFrequency, 0xFFFFu);
    } else {
        EXPECT_FALSE(r.pmEnabled);
        EXPECT_EQ(r.pmFrequency, 0u);
    }
}

TEST_P(ReadBack, DividerByClockMode)
{
    const Board& b = GetParam();
    struct Step {
        uint16_t clockMode;
        double linerate;
        uint16_t dividerRegister;
        int expected;
    };
    const int high = b.ratioHigh;
    const int low = b.ratioLow;
    // 25.78 Gb/s lies above the B and D threshold (23) and below the E and EN one (30).
    const int at2578 = 25.78 >= b.threshold ? high : low;
    // Worked cases: mode 2 at 10.3125 is below both thresholds and gives 170 (B, E, EN) or 66 (D).
    // Mode 0 takes the register, 0x0040 giving 64 and 0x00FF giving 255. Modes 1 and 7 give 1.
    const std::vector<Step> steps = {
        {0, 25.78, 0x0040, 64},
        {4, 25.78, 0x0020, b.cdrKeepsDivider ? 64 : 1},
        {2, 10.3125, 0x0020, low},
        {2, 25.78, 0x0020, at2578},
        {2, 51.56, 0x0020, high},
        {2, b.threshold, 0x0020, high},
        {3, 25.78, 0x0020, b.clockMode3Register ? 32 : 1},
        {3, 25.78, 0xFFFF, b.clockMode3Register ? 128 : 1},
        {1, 25.78, 0x0020, 1},
        {7, 25.78, 0x0020, 1},
        {0, 25.78, 0xFFFF, 128},
        {0, 25.78, 0x00FF, 255},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "clock mode " << s.clockMode << " at " << s.linerate);
        state.common.clockMode = s.clockMode;
        state.common.lineRate = s.linerate;
        state.common.clockDivider = s.dividerRegister;
        // A fixed CDR divider, checked only in clock mode 4 on boards with a CDR.
        state.common.cdrDivider = 12;
        // Every step overwrites all four registers it tests, so a step's result does not come from
        // its own earlier settings.
        state.applyConfiguration(*sim);
        const ActiveConfigRecord r = Read();
        EXPECT_EQ(r.clockMode, s.clockMode);
        EXPECT_EQ(r.linerate, s.linerate);
        EXPECT_EQ(r.divider, s.expected);
        if (state.hasCdr && s.clockMode == 4) {
            EXPECT_EQ(r.cdrDivider, 12);
        }
    }
}

TEST_P(ReadBack, FecAndNoiseFields)
{
    state.common.mode = 0x1929;  // FEC, gray coding, NRZ, shallow loopback on the EN boards
    // The FEC mode differs per board: 22 for the D family, 48 for QX7140B and 3 otherwise. Each
    // must read back unchanged.
    state.common.fecMode = Is(Family::D) ? 22 : (state.model == Model::QX7140B ? 48 : 3);
    state.common.fecLaneMask = 0x0033;
    state.common.fecPattern = 0x05;
    state.common.noiseLineRate = 26.5625;
    state.common.noiseStatus = 1;
    // Noise mode 0 gives eye mode 0 on QX7160EN only; the other EN boards still report 1.
    state.common.noiseMode = 0x0000;
    for (int ch = 0; ch < state.channels; ++ch) {
        state.channel[ch].noiseEnable = ch % 2;
        // Stored as the 16-bit two's complement of -ch; the EN boards read it back signed as -ch,
        // e.g. 0xFFFD as -3.
        state.channel[ch].noiseLevel = static_cast<uint16_t>(-ch);
        state.channel[ch].noisePattern = static_cast<uint16_t>(ch);
        state.channel[ch].noisePatternA = 0xAAAA0000ull + ch;
        state.channel[ch].noiseCountA = static_cast<uint16_t>(ch + 1);
    }
    state.applyConfiguration(*sim);
    const ActiveConfigRecord r = Read();

    EXPECT_TRUE(r.fecEnabled);
    EXPECT_TRUE(r.grayCoding);
    EXPECT_EQ(r.fecMode, state.common.fecMode);
    EXPECT_EQ(r.fecLaneMask, 0x0033);
    // Boards without a FEC pattern register report -1 even though 5 was written.
    EXPECT_EQ(r.fecPattern, state.hasFecPattern ? 5 : -1);
    EXPECT_EQ(r.shallowLoopback, Is(Family::EN));
    if (Is(Family::EN)) {
        EXPECT_EQ(r.noiseLinerate, 26.5625);
        EXPECT_TRUE(r.noiseStatus);
        EXPECT_EQ(r.noiseEyeMode, state.model == Model::QX7160EN ? 0 : 1);
    } else {
        EXPECT_EQ(r.noiseLinerate, 29.0);
        EXPECT_FALSE(r.noiseStatus);
        EXPECT_EQ(r.noiseEyeMode, 1);
    }
    // Noise codes 0-7 of the channels: types 0, 2, 3, 5, 7, 8, 8, 8.
    const int types[] = {0, 2, 3, 5, 7, 8, 8, 8};
    for (int ch = 0; ch < state.channels; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(r.noiseEnabled[ch], Is(Family::EN) && ch % 2 == 1);
        EXPECT_EQ(r.noiseLevel[ch], Is(Family::EN) ? -ch : 0);
        EXPECT_EQ(r.noiseTxPattern[ch], Is(Family::EN) ? types[ch] : 0);
        // Only models with a noise user pattern read it back; the others report zeros.
        EXPECT_EQ(r.noiseUserPattern[ch].patternA, state.hasNoiseUserPattern ? 0xAAAA0000ull + ch : 0u);
        EXPECT_EQ(r.noiseUserPattern[ch].countA, state.hasNoiseUserPattern ? ch + 1 : 0);
    }
}

// The line rate, clock source, clock mode, FEC mode and DSP modes come back as the instrument
// holds them, so the record of an instrument holding a value outside its range is one that
// qxbertmgr_setActiveConfig refuses, sending nothing.
TEST_P(ReadBack, RecordOfValuesOutOfRangeIsRefusedBack)
{
    struct Case {
        const char* name;
        void (*change)(ModelState&);
        bool refused;
    };
    const Case cases[] = {
        {"line rate erased", [](ModelState& s) { s.common.lineRate = std::nan(""); }, true},
        {"clock mode 6", [](ModelState& s) { s.common.clockMode = 6; }, true},
        {"clock-source register 2", [](ModelState& s) { s.common.clockSource = 2; }, true},
        {"FEC on in mode 12", [](ModelState& s) {
             // Sets the FEC-on bit in the mode word, so FEC mode 12 is read back as active.
             s.common.mode |= 0x0020;
             s.common.fecMode = 12;
         }, true},
        {"DSP mode 5", [](ModelState& s) { s.channel[0].dspMode = 5; }, true},
        {"nothing out of range", [](ModelState&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an unchanged copy, so changes do not pile up. The last case shows
        // that an untouched record is accepted and sent.
        ModelState instrument = state;
        c.change(instrument);
        instrument.applyConfiguration(*sim);
        const ActiveConfigRecord record = Read();
        // Cleared after Read, so requests() holds only what setActiveConfig sent.
        sim->clearRequests();
        EXPECT_EQ(qxbertmgr_setActiveConfig(instance, record), c.refused ? 1 : 0);
        EXPECT_EQ(sim->requests().empty(), c.refused);
    }
}

TEST_P(ReadBack, InitialisationLoadsTheCalibrationOfTheActiveRate)
{
    for (int ch = 0; ch < state.channels; ++ch) {
        for (int mode : state.calibrationModes) {
            bertsim::CalibrationEntry e;
            // Coefficient 4 gives the minimum and 5 the maximum. 100.5 + mode arrives as the
            // integer 100 + mode, e.g. 102.5 for mode 2 becomes 102.
            e.coefficients = {0, 0, 1, 0, 100.5 + mode, 800.0 + ch};
            e.settings = {-50, 500, -80, 600, 1200, 80};
            state.calibration[{ch, mode}] = e;
        }
    }
    state.applyCalibration(*sim);
    state.common.lineRate = 53.125;  // above every threshold: the family's high-rate mode
    state.applyConfiguration(*sim);
    const ActiveConfigRecord r = Read();
    EXPECT_TRUE(r.calibrationValid);
    // The second of the family's two modes is the one a rate above every threshold uses.
    const int high = state.calibrationModes[1];
    for (int ch = 0; ch < state.channels; ++ch) {
        EXPECT_EQ(r.amplitudeRange[ch].minAmplitude, 100 + high);
        EXPECT_EQ(r.amplitudeRange[ch].maxAmplitude, 800 + ch);
        EXPECT_EQ(r.amplitudeRange[ch].calibrationMode, -1);
    }

    // The host's cached and forced loads.
    double values[6] = {};
    int count = 0;
    sim->clearRequests();
    // Unforced, the values come from the tables initialisation filled, with no request to the
    // instrument.
    ASSERT_EQ(qxbertmgr_loadCalibrationValues(instance, state.channels - 1, high, values, &count, false), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(values[5], 800.0 + state.channels - 1);
    EXPECT_TRUE(sim->requests().empty());
    int settings[6] = {};
    // Forced, the settings are fetched again in exactly one request.
    ASSERT_EQ(qxbertmgr_loadOptimalSettings(instance, 0, high, settings, &count, true), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(settings[2], -80);
    EXPECT_EQ(sim->requests().size(), 1u);
}

// Initialisation reads the family's two calibration modes only: the tables hold zeros for the
// other two, and a forced load reads what the instrument keeps there.
TEST_P(ReadBack, OtherCalibrationModesAreNotInTheTables)
{
    std::vector<int> others;
    // Collects the two of modes 0-3 that are not the family's; the assertion below requires
    // exactly two.
    for (int mode = 0; mode < 4; ++mode) {
        if (mode != state.calibrationModes[0] && mode != state.calibrationModes[1]) {
            others.push_back(mode);
        }
    }
    ASSERT_EQ(others.size(), 2u);
    // Channel 0 holds blocks in the other modes too; channel 1's stay erased.
    for (const int mode : others) {
        bertsim::CalibrationEntry e;
        e.coefficients = {1, 2, 3, 4, 100.0 + mode, 900.0};
        e.settings = {-5, 6, 7, 8, 9, static_cast<int16_t>(10 + mode)};
        state.calibration[{0, mode}] = e;
    }
    state.applyCalibration(*sim);
    EXPECT_TRUE(Read().calibrationValid);

    for (const int mode : others) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        double values[6];
        int settings[6];
        int count = 0;
        // Filled with -7 so that the zeros checked below must have been written by the calls.
        std::fill(std::begin(values), std::end(values), -7.0);
        std::fill(std::begin(settings), std::end(settings), -7);
        sim->clearRequests();
        ASSERT_EQ(qxbertmgr_loadCalibrationValues(instance, 0, mode, values, &count, false), 0);
        EXPECT_EQ(count, 6);
        ASSERT_EQ(qxbertmgr_loadOptimalSettings(instance, 0, mode, settings, &count, false), 0);
        EXPECT_EQ(count, 6);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(values[k], 0.0) << k;
            EXPECT_EQ(settings[k], 0) << k;
        }
        EXPECT_TRUE(sim->requests().empty());

        // Forced loads read the blocks written to channel 0 in these modes.
        ASSERT_EQ(qxbertmgr_loadCalibrationValues(instance, 0, mode, values, &count, true), 0);
        EXPECT_EQ(values[0], 1.0);
        EXPECT_EQ(values[4], 100.0 + mode);
        ASSERT_EQ(qxbertmgr_loadOptimalSettings(instance, 0, mode, settings, &count, true), 0);
        EXPECT_EQ(settings[0], -5);
        EXPECT_EQ(settings[5], 10 + mode);
        // Channel 1's blocks stay erased: values come back as not-a-number and settings as -1.
        ASSERT_EQ(qxbertmgr_loadCalibrationValues(instance, 1, mode, values, &count, true), 0);
        ASSERT_EQ(qxbertmgr_loadOptimalSettings(instance, 1, mode, settings, &count, true), 0);
        for (int k = 0; k < 6; ++k) {
            EXPECT_TRUE(std::isnan(values[k])) << k;
            EXPECT_EQ(settings[k], -1) << k;
        }
    }
}

// What a re-apply writes in clock mode 3 is the library's divider: where the read-back gave
// 1, a committed setter writes 1 over the instrument's divider, until the host sets one.
TEST_P(ReadBack, ReApplyInClockMode3WritesTheDividerReadBack)
{
    const Board& b = GetParam();
    state.common.clockMode = 3;
    state.common.lineRate = 25.78125;
    state.common.clockDivider = 8;
    state.applyConfiguration(*sim);
    // The read-back divider: 8 from the register, or 1 where clock mode 3 has none.
    ASSERT_EQ(Read().divider, b.clockMode3Register ? 8 : 1);

    // A committed setter writes the clock mode word (0x1404) and the divider word (0x140E) again,
    // the divider being the one the read-back gave.
    ASSERT_EQ(qxbertmgr_setTapsMode(instance, IBERT_TAPSMODE_FFE, true), 0);
    EXPECT_EQ(sim->word(0x1404), 3);
    EXPECT_EQ(sim->word(0x140E), b.clockMode3Register ? 8 : 1);

    // Not committed, so nothing is written until the next committed setter carries 16 to 0x140E.
    ASSERT_EQ(qxbertmgr_setMonitorDivider(instance, 16, false), 0);
    ASSERT_EQ(qxbertmgr_setTapsMode(instance, IBERT_TAPSMODE_EMPHASIS, true), 0);
    EXPECT_EQ(sim->word(0x140E), 16);
}

INSTANTIATE_TEST_SUITE_P(Boards, ReadBack, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
