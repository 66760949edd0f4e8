// Setting a transmitter by amplitude or by tap set through calibration tables the
// simulated instrument holds: bounds, the worked example, the modes that select the
// items, the predicted amplitude and its record.
#include <limits>

#include "ModelHarness.h"
#include "WireItems.h"

namespace modeltest {
namespace {

using bertsim::CalibrationEntry;

constexpr uint16_t PAM4_EMPHASIS = 0x0900;
constexpr uint16_t NRZ_EMPHASIS = 0x0901;
constexpr uint16_t PAM4_FFE = 0x0B00;

// Amplitude equal to the main tap, calibrated from 200 to 650; stored taps for main tap 500.
CalibrationEntry Linear(double low = 200.0, double high = 650.0)
{
    CalibrationEntry e;
    e.coefficients = {0.0, 0.0, 1.0, 0.0, low, high};
    e.settings = {-50, 500, -80, 900, 1900, 80};
    return e;
}

// Fixture that builds a simulated board. Its calibration is read the same way the initialisation
// reads it.
class AmplitudeSetters : public ModelOnSim {
protected:
    // The board at a line rate and mode word, with calibration blocks, read as the
    // initialisation reads them.
    void Calibrated(Model model, double linerate, uint16_t modeWord,
                    const std::map<std::pair<int, int>, CalibrationEntry>& blocks, int64_t checksumOffset = 0)
    {
        // The line rate and the mode word are applied to the simulation before the calibration
        // blocks, so the calibration read sees the board already configured.
        Open(model);
        state.common.lineRate = linerate;
        state.common.mode = modeWord;
        state.applyConfiguration(*sim);
        // The blocks are keyed by (channel, calibration mode). For example, {1, 3} is the block
        // that channel 1 uses in mode 3.
        state.calibration = blocks;
        // A non-zero offset makes the stored tables fail validation, as the invalid-table test
        // relies on.
        state.checksumOffset = checksumOffset;
        state.applyCalibration(*sim);
        ASSERT_TRUE(Dev().InitializeCalibrations(true));
        ConfigurationSettings read{};
        ASSERT_TRUE(Dev().GetActiveConfig(read, true));
        // Clearing the log here leaves each test with only its own requests.
        sim->clearRequests();
    }
};

// The accepted range includes both ends, 200 and 650. Channel 2's lower bound of 200.5 refuses 200
// and accepts 201, so the check compares against the stored bound itself. Channel 0 has no block
// and is refused.
TEST_F(AmplitudeSetters, BoundsOfTheCalibratedRange)
{
    Calibrated(Model::QX7120B, 25.78125, PAM4_EMPHASIS, {{{1, 3}, Linear()}, {{2, 3}, Linear(200.5, 650.0)}});
    struct Case {
        int channel;
        int amplitude;
        bool accepted;
    };
    for (const Case c : {Case{1, 199, false}, Case{1, 651, false}, Case{1, 200, true}, Case{1, 650, true},
                         Case{2, 200, false}, Case{2, 201, true}, Case{0, 400, false}}) {
        SCOPED_TRACE(std::to_string(c.channel) + " " + std::to_string(c.amplitude));
        sim->clearRequests();
        const int before = device->Active().amplitude[c.channel];
        EXPECT_EQ(Dev().SetAmplitude(c.channel, c.amplitude, false), c.accepted);
        if (c.accepted) {
            // An accepted amplitude sends two requests: the tap write, then the amplitude record.
            EXPECT_EQ(sim->requests().size(), 2u);
            EXPECT_EQ(device->Active().amplitude[c.channel], c.amplitude);
        } else {
            // A refusal sends nothing and leaves both the active and the pending copies as they
            // were.
            EXPECT_TRUE(sim->requests().empty());
            EXPECT_EQ(device->Active().amplitude[c.channel], before);
            EXPECT_EQ(device->Pending().amplitude[c.channel], before);
        }
    }
}

// 400 on the linear calibration: the solver stops at main tap 398, the stored taps scale
// by 398/500 and are truncated toward zero.
TEST_F(AmplitudeSetters, AmplitudeToTapSetAndItsRecord)
{
    // Linear() stores main tap 500, so the stored pre-emphasis -50 and post-emphasis -80 scale by
    // 398 / 500. -39.8 truncates to -39 and -63.68 to -63.
    Calibrated(Model::QX7120B, 25.78125, PAM4_EMPHASIS, {{{1, 3}, Linear()}});
    ASSERT_TRUE(Dev().SetAmplitude(1, 400, true));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // The items are big-endian 16-bit values for channel 1. 0xFFD9 is -39 (pre), 0xFFC1 is -63
    // (post), 0x018E is 398 (main), 0x0384 is 900 and 0x076C is 1900 (the stored eye levels), and
    // 0x0050 is 80 (the scaling level).
    ExpectItems(log[0], {{0x200, 1, {0xFF, 0xD9}},
                         {0x201, 1, {0xFF, 0xC1}},
                         {0x202, 1, {0x01, 0x8E}},
                         {0x203, 1, {0x03, 0x84}},
                         {0x204, 1, {0x07, 0x6C}},
                         {0x207, 1, {0x00, 0x50}}});
    // The second request records the requested 400, 0x0190, rather than the amplitude that the 398
    // tap would predict.
    ExpectItems(log[1], {{0x400, 1, {0x01, 0x90}}});
    // Both the active and the pending copies take the new taps and the amplitude.
    for (const ConfigurationSettings* c : {&device->Active(), &device->Pending()}) {
        EXPECT_EQ(c->advancedAmplitude[1].mainTap, 398);
        EXPECT_EQ(c->advancedAmplitude[1].preEmphasis, -39);
        EXPECT_EQ(c->advancedAmplitude[1].postEmphasis, -63);
        EXPECT_EQ(c->amplitude[1], 400);
    }
    EXPECT_EQ(device->Active().amplitudeRange[1].calibrationMode, 3);
}

struct ModeCase {
    const char* name;
    Model model;
    double linerate;
    int mode;
};

class CalibrationModeInEffect : public AmplitudeSetters, public ::testing::WithParamInterface<ModeCase> {};

// For each board and line rate, the block is stored only under the expected mode. SetAmplitude
// succeeds only if it picks that mode, and it then records the mode. Setting taps afterwards, even
// the same taps, clears the record back to -1.
TEST_P(CalibrationModeInEffect, RecordedAfterSetAmplitude)
{
    const ModeCase& m = GetParam();
    Calibrated(m.model, m.linerate, PAM4_EMPHASIS, {{{0, m.mode}, Linear()}});
    ASSERT_TRUE(Dev().SetAmplitude(0, 300, false));
    EXPECT_EQ(device->Active().amplitudeRange[0].calibrationMode, m.mode);
    int amplitude = 0;
    AdvancedAmplitude taps = device->Active().advancedAmplitude[0];
    ASSERT_TRUE(Dev().SetAdvancedAmplitude(0, taps, amplitude, false));
    EXPECT_EQ(device->Active().amplitudeRange[0].calibrationMode, -1);
}

// Examples: QX7120B at 23.0 uses mode 3. The D boards use mode 0 at 10.3125 and mode 2 at
// 25.78125.
INSTANTIATE_TEST_SUITE_P(Boards, CalibrationModeInEffect,
                         ::testing::Values(ModeCase{"B_low", Model::QX7140B, 10.3125, 1},
                                           ModeCase{"B_threshold", Model::QX7120B, 23.0, 3},
                                           ModeCase{"D_low", Model::QX7120D, 10.3125, 0},
                                           ModeCase{"D_high", Model::QX7160D, 25.78125, 2},
                                           ModeCase{"E_low", Model::QX7160E, 25.78125, 1},
                                           ModeCase{"EN_high", Model::QX7120EN, 53.125, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AmplitudeSetters, TapSetWithPredictedAmplitude)
{
    // NRZ: no eye levels go out and the requested ones stay as they were.
    Calibrated(Model::QX7120E, 25.78125, NRZ_EMPHASIS, {{{3, 1}, Linear()}});
    // Saved so the test can show that NRZ mode leaves the requested inner eye level alone.
    const int32_t inner = device->Pending().advancedAmplitude[3].innerEyeLevel;
    AdvancedAmplitude taps{};
    taps.mainTap = -450;
    taps.preEmphasis = -20;
    taps.postEmphasis = 70000;
    taps.innerEyeLevel = 123;
    taps.outerEyeLevel = 456;
    taps.scalingLevel = 100;
    int amplitude = 0;
    ASSERT_TRUE(Dev().SetAdvancedAmplitude(3, taps, amplitude, true));
    // 450 on the cubic, scaled by 100 / 80.
    EXPECT_EQ(amplitude, 562);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // 0xFFEC is -20 and 0xFE3E is -450. 0x1170 is the low 16 bits of 70000, while the stored
    // setting keeps 70000. No 0x203 or 0x204 eye-level items go out.
    ExpectItems(log[0], {{0x200, 3, {0xFF, 0xEC}},
                         {0x201, 3, {0x11, 0x70}},
                         {0x202, 3, {0xFE, 0x3E}},
                         {0x207, 3, {0x00, 0x64}}});
    // 0x0232 is the predicted 562, recorded in both copies.
    ExpectItems(log[1], {{0x400, 3, {0x02, 0x32}}});
    EXPECT_EQ(device->Pending().advancedAmplitude[3].innerEyeLevel, inner);
    EXPECT_EQ(device->Active().advancedAmplitude[3].postEmphasis, 70000);
    EXPECT_EQ(device->Active().amplitude[3], 562);
    EXPECT_EQ(device->Pending().amplitude[3], 562);
}

// In FFE mode SetAmplitude is refused without sending anything. SetAdvancedAmplitude sends a
// single request: the seven taps as big-endian 16-bit words, then inner 1000, outer 2000 and
// scaling 90. No main-tap item and no amplitude record are sent.
TEST_F(AmplitudeSetters, FfeTapsModeWritesTheSevenTapsAndPredictsNothing)
{
    Calibrated(Model::QX7160EN, 53.125, PAM4_FFE, {{{5, 3}, Linear()}});
    EXPECT_FALSE(Dev().SetAmplitude(5, 400, false));
    EXPECT_TRUE(sim->requests().empty());

    AdvancedAmplitude taps{};
    for (int k = 0; k < 7; ++k) {
        taps.ffeTaps[k] = k == 3 ? 1000 : -k;
    }
    taps.mainTap = 777;
    taps.innerEyeLevel = 1000;
    taps.outerEyeLevel = 2000;
    taps.scalingLevel = 90;
    int amplitude = 0;
    ASSERT_TRUE(Dev().SetAdvancedAmplitude(5, taps, amplitude, false));
    EXPECT_EQ(amplitude, 0);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    // The taps 0, -1, -2, 1000, -4, -5, -6 encode as 0x0000, 0xFFFF, 0xFFFE, 0x03E8, 0xFFFC,
    // 0xFFFB, 0xFFFA.
    ExpectItems(log[0], {{0x20F, 5, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0x03, 0xE8, 0xFF, 0xFC, 0xFF, 0xFB, 0xFF,
                                     0xFA}},
                         {0x203, 5, {0x03, 0xE8}},
                         {0x204, 5, {0x07, 0xD0}},
                         {0x207, 5, {0x00, 0x5A}}});
    EXPECT_EQ(device->Active().advancedAmplitude[5].ffeTaps[6], -6);
    EXPECT_NE(device->Active().advancedAmplitude[5].mainTap, 777);
}

// Taps mode 2 sends only the three levels. It leaves the amplitude argument at -5 and does not
// store main tap 600.
TEST_F(AmplitudeSetters, AnotherTapsModeWritesOnlyTheLevels)
{
    Calibrated(Model::QX7120D, 25.78125, PAM4_EMPHASIS, {});
    device->Active().tapsMode = static_cast<IBERT_TAPSMODE>(2);
    AdvancedAmplitude taps{};
    taps.mainTap = 600;
    taps.innerEyeLevel = 11;
    taps.outerEyeLevel = 22;
    taps.scalingLevel = 70;
    int amplitude = -5;
    ASSERT_TRUE(Dev().SetAdvancedAmplitude(2, taps, amplitude, false));
    EXPECT_EQ(amplitude, -5);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    ExpectItems(log[0], {{0x203, 2, Be16(11)}, {0x204, 2, Be16(22)}, {0x207, 2, Be16(70)}});
    EXPECT_NE(device->Pending().advancedAmplitude[2].mainTap, 600);
}

// Tables read but not valid still give the fallback of the scaling level, unscaled.
TEST_F(AmplitudeSetters, InvalidTablesPredictTheFallback)
{
    // Checksum offset 1 makes the read tables invalid, so SetAmplitude has nothing to solve on.
    Calibrated(Model::QX7120B, 25.78125, PAM4_EMPHASIS, {{{0, 3}, Linear()}}, 1);
    ASSERT_FALSE(Dev().get_calIsValid());
    EXPECT_FALSE(Dev().SetAmplitude(0, 400, false));
    EXPECT_TRUE(sim->requests().empty());

    AdvancedAmplitude taps = device->Active().advancedAmplitude[0];
    taps.scalingLevel = 80;
    int amplitude = 0;
    ASSERT_TRUE(Dev().SetAdvancedAmplitude(0, taps, amplitude, false));
    // Setting taps still succeeds, and sends the taps followed by a record of 292.
    EXPECT_EQ(amplitude, 292);  // high-rate table at scaling level 80
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    ExpectItems(log[1], {{0x400, 0, Be16(292)}});
    EXPECT_EQ(device->Active().amplitude[0], 292);
}

// Without a readable calibration no amplitude is reported or recorded; the taps still go out
// and are kept, and the setter fails on the read.
TEST_F(AmplitudeSetters, UnreadableCalibrationPredictsNothing)
{
    // The board is opened without Calibrated, so the calibration has not yet been read when the
    // setter runs.
    Open(Model::QX7120E);
    device->Active().tapsMode = IBERT_TAPSMODE_EMPHASIS;
    device->Active().eyeMode = IBERT_EYEMODE_NRZ;
    device->Active().amplitude[1] = 11;
    // The tap write goes through; the next request, the calibration read, fails.
    sim->closeAtRequest(sim->nextRequestNumber() + 1);  // the calibration read after the tap write
    AdvancedAmplitude taps{};
    taps.scalingLevel = 80;
    int amplitude = 0;
    EXPECT_FALSE(Dev().SetAdvancedAmplitude(1, taps, amplitude, false));
    EXPECT_EQ(amplitude, 0);
    EXPECT_EQ(device->Active().amplitude[1], 11);
    EXPECT_EQ(device->Active().advancedAmplitude[1].scalingLevel, 80);
    // The log counts both the tap write and the failed read.
    EXPECT_EQ(sim->requests().size(), 2u);
}

// The amplitude record is a single 0x400 item. 70000 goes out as its low 16 bits, 0x1170.
TEST_F(AmplitudeSetters, ApproximateAmplitudeIsRecordedOnlyWhenTheInstrumentTookIt)
{
    Open(Model::QX7160D);
    auto* model = dynamic_cast<QX7160D*>(&Dev());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->SaveApproximateAmplitude(6, 70000));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    ExpectItems(log[0], {{0x400, 6, {0x11, 0x70}}});
    // The very next request fails. The pending copy already holds 321, but the active copy keeps
    // 70000 from the last write that succeeded.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(model->SaveApproximateAmplitude(6, 321));
    EXPECT_EQ(device->Active().amplitude[6], 70000);
    EXPECT_EQ(device->Pending().amplitude[6], 321);
    // Channel 8 and channel -1 are refused by both methods.
    EXPECT_FALSE(model->SaveApproximateAmplitude(8, 1));
    EXPECT_FALSE(model->SetAdvancedAmplitude(-1, AdvancedAmplitude{}, false));
}

TEST_F(AmplitudeSetters, ChannelsOutsideTheTablesAreRefused)
{
    // The block sits at channel 7, the last valid slot. -1, 8 and 64 lie outside the eight-entry
    // tables.
    Calibrated(Model::QX7140B, 25.78125, PAM4_EMPHASIS, {{{7, 3}, Linear()}});
    int amplitude = 9;
    for (int channel : {-1, 8, 64}) {
        EXPECT_FALSE(Dev().SetAmplitude(channel, 300, false));
        EXPECT_FALSE(Dev().SetAdvancedAmplitude(channel, AdvancedAmplitude{}, amplitude, false));
    }
    // Refusals never write the amplitude out-parameter.
    EXPECT_EQ(amplitude, 9);
    EXPECT_TRUE(sim->requests().empty());
}

}  // namespace
}  // namespace modeltest
