// The instrument as bertsim plays each board, end to end through the C interface: its
// calibration gives every channel a real amplitude range at a line rate of each of the
// family's two calibration modes, qxbertmgr_setAmplitude takes an amplitude inside that
// range and writes the tap set the stored calibration gives for it, and refuses one
// outside; the monitors report the readings the instrument holds.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ModelState.h"
#include "SimInstance.h"
#include "models/WireItems.h"
#include "support/ParamName.h"

namespace apitest {
namespace {

using bertsim::InstrumentProfile;
using bertsim::Model;
using bertsim::ModelState;
using modeltest::Be16;
using modeltest::ExpectItems;

// A line rate of the board's clock bands and the calibration mode the family uses there.
struct Rate {
    double linerate;
    int mode;
};

struct BoardCase {
    const char* name;
    Model model;
    Rate low;   // below the family's rate threshold
    Rate high;  // above it
};

const BoardCase kBoards[] = {
    {"QX7120B", Model::QX7120B, {10.3125, 1}, {25.78125, 3}},
    {"QX7140B", Model::QX7140B, {10.3125, 1}, {25.78125, 3}},
    {"QX7120D", Model::QX7120D, {10.3125, 0}, {25.78125, 2}},
    {"QX7160D", Model::QX7160D, {10.3125, 0}, {25.78125, 2}},
    {"QX7120E", Model::QX7120E, {26.5625, 1}, {53.125, 3}},
    {"QX7160E", Model::QX7160E, {26.5625, 1}, {53.125, 3}},
    {"QX7120EN", Model::QX7120EN, {26.5625, 1}, {53.125, 3}},
    {"QX7160EN", Model::QX7160EN, {26.5625, 1}, {53.125, 3}},
};

// The calibration cubic of a stored block at main tap x.
double Cubic(const std::array<double, 6>& c, double x)
{
    return c[0] * x * x * x + c[1] * x * x + c[2] * x + c[3];
}

uint16_t Word(int value)
{
    return static_cast<uint16_t>(value);
}

class SimulatorBoard : public SimInstance, public ::testing::WithParamInterface<BoardCase> {
protected:
    // The simulator holding what bertsim gives the board, and the instance opened on it
    // and initialised.
    void OpenBoard()
    {
        state = ModelState::forModel(GetParam().model);
        InstrumentProfile profile = InstrumentProfile::forBoard(state.boardId);
        profile.options[26] = state.optionVariantFlag ? 1 : 0;
        state.applyCalibration(*sim);
        state.applyConfiguration(*sim);
        state.applyMonitors(*sim);
        OpenInitialised(profile);
    }

    ModelState state;
};

TEST_P(SimulatorBoard, AmplitudeRangeAtEachRateAndSettersKeepToIt)
{
    OpenBoard();
    for (const Rate rate : {GetParam().low, GetParam().high}) {
        SCOPED_TRACE("line rate " + std::to_string(rate.linerate));
        double linerate = rate.linerate;
        ASSERT_EQ(qxbertmgr_setLinerate(instance, &linerate, false), 0);
        ActiveConfigRecord r{};
        ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &r), 0);
        EXPECT_TRUE(r.calibrationValid);
        ASSERT_EQ(r.tapsMode, IBERT_TAPSMODE_EMPHASIS);
        for (int ch = 0; ch < state.channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const auto& stored = state.calibration.at({ch, rate.mode}).coefficients;
            EXPECT_EQ(r.amplitudeRange[ch].minAmplitude, static_cast<int>(stored[4]));
            EXPECT_EQ(r.amplitudeRange[ch].maxAmplitude, static_cast<int>(stored[5]));
            EXPECT_GT(r.amplitudeRange[ch].maxAmplitude - r.amplitudeRange[ch].minAmplitude, 100);
            EXPECT_EQ(r.amplitudeRange[ch].calibrationMode, -1);
        }

        // The last channel, whose items lie furthest from channel 0's.
        const int ch = state.channels - 1;
        const bertsim::CalibrationEntry& cal = state.calibration.at({ch, rate.mode});
        const int low = r.amplitudeRange[ch].minAmplitude;
        const int high = r.amplitudeRange[ch].maxAmplitude;
        for (const int amplitude : {low, (low + high) / 2, high}) {
            SCOPED_TRACE("amplitude " + std::to_string(amplitude));
            sim->clearRequests();
            ASSERT_EQ(qxbertmgr_setAmplitude(instance, ch, amplitude, false), 0);
            const auto writes = Writes();
            ASSERT_EQ(writes.size(), 2u);
            // In NRZ the tap set is the three emphasis taps and the scaling level: the main
            // tap at which the stored cubic reaches the amplitude, the stored emphasis taps
            // scaled with it, the stored scaling level.
            const auto items = modeltest::WrittenItems(writes[0]);
            ASSERT_EQ(items.size(), 4u);
            ASSERT_EQ(items[2].data.size(), 2u);
            const int mainTap = static_cast<int16_t>(items[2].data[0] << 8 | items[2].data[1]);
            EXPECT_NEAR(Cubic(cal.coefficients, mainTap), amplitude, 6.0) << "main tap " << mainTap;
            const double gain = static_cast<double>(mainTap) / cal.settings[1];
            ExpectItems(writes[0], {{0x200, ch, Be16(Word(static_cast<int>(cal.settings[0] * gain)))},
                                    {0x201, ch, Be16(Word(static_cast<int>(cal.settings[2] * gain)))},
                                    {0x202, ch, Be16(Word(mainTap))},
                                    {0x207, ch, Be16(Word(cal.settings[5]))}});
            ExpectItems(writes[1], {{0x400, ch, Be16(Word(amplitude))}});
        }
        sim->clearRequests();
        EXPECT_EQ(qxbertmgr_setAmplitude(instance, ch, low - 1, false), 1);
        EXPECT_EQ(qxbertmgr_setAmplitude(instance, ch, high + 1, false), 1);
        EXPECT_TRUE(Writes().empty());
    }
}

TEST_P(SimulatorBoard, MonitorsReportTheInstrumentsReadings)
{
    OpenBoard();
    const bertsim::MonitorRegisters& m = state.monitors;
    const int n = state.channels;
    // Every flag with a register, in flag order: loss of signal as bit 0 of each byte,
    // bytes by channel, 16-bit values by channel, sixteen a channel, then the two tables.
    std::vector<uint16_t> expected;
    for (uint8_t b : m.lossOfSignal) expected.push_back(b & 1);
    for (const auto* bytes : {&m.status2, &m.status4, &m.status8, &m.fecLinkUp}) {
        expected.insert(expected.end(), bytes->begin(), bytes->begin() + n);
    }
    for (const auto* words : {&m.value32, &m.value64, &m.value128, &m.value256}) {
        expected.insert(expected.end(), words->begin(), words->begin() + n);
    }
    for (int ch = 0; ch < n; ++ch) {
        expected.insert(expected.end(), m.value512[ch].begin(), m.value512[ch].end());
    }
    expected.insert(expected.end(), m.table2048.begin(), m.table2048.end());
    expected.insert(expected.end(), m.table4096.begin(), m.table4096.end());
    ASSERT_EQ(expected.size(), static_cast<size_t>(3 + 8 * n + 16 * n + 26 + 80));
    for (const uint16_t v : expected) {
        ASSERT_NE(v, 0xFFFF);
    }

    std::vector<uint16_t> values(expected.size() + 1, 0xEEEE);
    ASSERT_EQ(qxbertmgr_multiReadMonitor(instance, 0x1BFF, values.data()), 0);
    EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.end() - 1), expected);
    EXPECT_EQ(values.back(), 0xEEEE);
    uint16_t los = 9;
    ASSERT_EQ(qxbertmgr_readLOS(instance, &los), 0);
    EXPECT_EQ(los, 0) << "every signal is there";
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, SimulatorBoard, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return testsupport::ParamName(info.param.name); });

}  // namespace
}  // namespace apitest
