// Arithmetic on values at the ends of the int range, in the drivers themselves: the clock
// source register (1 - source), the fallback table of the scaling levels and an amplitude
// whose cubic overflows. Under the undefined-behaviour sanitizer an overflow here aborts.
#include <climits>
#include <vector>

#include "ModelHarness.h"

namespace modeltest {
namespace {

constexpr uint32_t kClockSource = 0x1400;

// The data of every write block the instrument received at `address`.
std::vector<std::vector<uint8_t>> WritesAt(const bertsim::Simulator& sim, uint32_t address)
{
    std::vector<std::vector<uint8_t>> found;
    for (const auto& request : sim.requests()) {
        for (const auto& block : request.blocks) {
            if (request.kind == bertsim::RequestKind::StreamWrite && block.address == address) {
                found.push_back(block.data);
            }
        }
    }
    return found;
}

using HostArithmetic = ModelOnSim;

// The driver writes what it is given (the host functions refuse such a source first); the
// register takes the low 16 bits of 1 - source, worked out without overflowing.
TEST_F(HostArithmetic, ClockSourceRegisterOfAnyIntSource)
{
    struct Case {
        int32_t source;
        std::vector<uint8_t> word;
    };
    const Case cases[] = {{INT_MIN, {0x00, 0x01}}, {INT_MAX, {0x00, 0x02}}, {1, {0x00, 0x00}}};
    Open(Model::QX7120E);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ConfigurationSettings config = device->Active();
        config.linerate = 25.78125;
        config.clockSource = static_cast<IBERT_CLOCKSOURCE>(c.source);
        sim->clearRequests();
        ASSERT_TRUE(Dev().SetActiveConfig(config, false));
        EXPECT_EQ(WritesAt(*sim, kClockSource), std::vector<std::vector<uint8_t>>{c.word});
    }

    Open(Model::QX7160EN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        device->Active().clockSource = static_cast<IBERT_CLOCKSOURCE>(c.source);
        sim->clearRequests();
        // Switching the jitter off writes the copy's source back, in both of its requests.
        ASSERT_TRUE(Dev().EnablePM(0, false));
        EXPECT_EQ(WritesAt(*sim, kClockSource), (std::vector<std::vector<uint8_t>>{c.word, c.word}));
    }
}

TEST_F(HostArithmetic, ScalingLevelsOutsideTheFallbackTableHaveNoAmplitude)
{
    Open(Model::QX7120E);
    IBert base(nullptr);
    for (const int level : {INT_MIN, INT_MIN + 59, 59, 65, 130, INT_MAX}) {
        SCOPED_TRACE(level);
        AdvancedAmplitude taps{};
        taps.scalingLevel = level;
        EXPECT_EQ(Dev().CalculateAmplitude(taps, 0, IBERT_CALIBRATION_LOWRATE), 0);
        EXPECT_EQ(base.CalculateAmplitude(taps, 0, IBERT_CALIBRATION_HIGHRATE), 0);
    }
    AdvancedAmplitude taps{};
    taps.scalingLevel = 60;
    EXPECT_EQ(Dev().CalculateAmplitude(taps, 0, IBERT_CALIBRATION_LOWRATE), 322);
    EXPECT_EQ(base.CalculateAmplitude(taps, 0, IBERT_CALIBRATION_HIGHRATE), 224);
}

// A cubic that overflows to infinity at the largest main tap, scaled by a level of 0, is no
// number: no amplitude rather than whatever the conversion of a NaN gives.
TEST_F(HostArithmetic, AnAmplitudeThatIsNoNumberIsZero)
{
    Open(Model::QX7120E);
    device->SetBlock(0, IBERT_CALIBRATION_LOWRATE, {1e300, 0, 0, 0, 0, 1000}, {-1, 500, -1, -1, -1, 100});
    AdvancedAmplitude taps{};
    taps.mainTap = INT_MIN;
    taps.scalingLevel = 0;
    EXPECT_EQ(Dev().CalculateAmplitude(taps, 0, IBERT_CALIBRATION_LOWRATE), 0);
    taps.scalingLevel = 100;
    EXPECT_EQ(Dev().CalculateAmplitude(taps, 0, IBERT_CALIBRATION_LOWRATE), INT_MAX);
}

}  // namespace
}  // namespace modeltest
