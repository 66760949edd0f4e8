// The six setters of one tap or eye level: one immediate write of the field's low 16 bits,
// whatever the modes and the commit flag, and the two copies of the configuration.
#include <cstring>
#include <functional>

#include "ModelHarness.h"
#include "WireItems.h"

namespace modeltest {
namespace {

// One row per setter: the call under test, the wire item number it must write, and a member
// pointer to the field it must change in both configuration copies.
struct TapSetter {
    const char* name;
    std::function<bool(IBert&, int, int, bool)> set;
    uint16_t item;
    int32_t AdvancedAmplitude::*field;
};

// Each lambda wraps a device method so all six setters share the signature (device, channel,
// value, commit) and one test body can drive them.
const TapSetter kSetters[] = {
    {"MainTap", [](IBert& d, int c, int v, bool k) { return d.SetMainTap(c, v, k); }, 0x202,
     &AdvancedAmplitude::mainTap},
    {"PostEmphasis", [](IBert& d, int c, int v, bool k) { return d.SetPostEmphasis(c, v, k); }, 0x201,
     &AdvancedAmplitude::postEmphasis},
    {"PreEmphasis", [](IBert& d, int c, int v, bool k) { return d.SetPreEmphasis(c, v, k); }, 0x200,
     &AdvancedAmplitude::preEmphasis},
    {"InnerEyeLevel", [](IBert& d, int c, int v, bool k) { return d.SetInnerEyeLevel(c, v, k); }, 0x203,
     &AdvancedAmplitude::innerEyeLevel},
    {"OuterEyeLevel", [](IBert& d, int c, int v, bool k) { return d.SetOutterEyeLevel(c, v, k); }, 0x204,
     &AdvancedAmplitude::outerEyeLevel},
    {"ScalingLevel", [](IBert& d, int c, int v, bool k) { return d.SetScalingLevel(c, v, k); }, 0x207,
     &AdvancedAmplitude::scalingLevel},
};

class TapSetters : public ModelOnSim, public ::testing::WithParamInterface<TapSetter> {
protected:
    // Every field of the channel's tap set but the setter's own.
    static void ExpectOthersUnchanged(const AdvancedAmplitude& before, const AdvancedAmplitude& after,
                                      int32_t AdvancedAmplitude::*own)
    {
        // Zeroing the setter's own field in both copies lets a single memcmp check that every
        // other field of the channel's tap set is unchanged.
        AdvancedAmplitude a = before;
        AdvancedAmplitude b = after;
        a.*own = 0;
        b.*own = 0;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
};

TEST_P(TapSetters, OneWriteOfTheLow16Bits)
{
    const TapSetter& s = GetParam();
    // Eye mode NRZ and FFE taps: every item is written all the same.
    Open(Model::QX7120E);
    state.common.mode = 0x0B01;
    state.applyConfiguration(*sim);
    ConfigurationSettings read{};
    // Reading the configuration back fills the device's active copy from the simulator before the
    // log is cleared, so each case starts from a known copy.
    ASSERT_TRUE(Dev().GetActiveConfig(read, true));
    sim->clearRequests();

    struct Case {
        int channel;
        int value;
        bool commit;
        std::vector<uint8_t> data;
    };
    // Each expected pair of bytes is the value's low 16 bits, high byte first: -100 gives 0xFF9C,
    // 70000 (0x11170) gives 0x1170, 80 gives 0x0050 and -32768 gives 0x8000. The copies still hold
    // the full value, as the checks below expect.
    for (const Case& c : {Case{2, -100, true, {0xFF, 0x9C}}, Case{0, 70000, false, {0x11, 0x70}},
                          Case{3, 80, false, {0x00, 0x50}}, Case{6, -32768, true, {0x80, 0x00}}}) {
        SCOPED_TRACE(c.value);
        sim->clearRequests();
        // The tap set and the plain amplitude are captured first, so the checks below can show
        // that the setter changed only its own field.
        const AdvancedAmplitude before = device->Active().advancedAmplitude[c.channel];
        const int32_t amplitude = device->Active().amplitude[c.channel];
        ASSERT_TRUE(s.set(Dev(), c.channel, c.value, c.commit));
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);  // no chip reset, no re-apply, commit or not
        ExpectItems(log[0], {{s.item, c.channel, c.data}});
        EXPECT_EQ(device->Active().advancedAmplitude[c.channel].*s.field, c.value);
        EXPECT_EQ(device->Pending().advancedAmplitude[c.channel].*s.field, c.value);
        ExpectOthersUnchanged(before, device->Active().advancedAmplitude[c.channel], s.field);
        EXPECT_EQ(device->Active().amplitude[c.channel], amplitude);
    }
}

TEST_P(TapSetters, ARefusedWriteLeavesTheActiveCopy)
{
    const TapSetter& s = GetParam();
    Open(Model::QX7160EN);
    device->Active().advancedAmplitude[1].*s.field = 5;
    device->Pending().advancedAmplitude[1].*s.field = 5;
    // The simulator closes at the very next request, so the setter's write fails. Pending already
    // holds 77 while active keeps 5.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(s.set(Dev(), 1, 77, false));
    EXPECT_EQ(device->Pending().advancedAmplitude[1].*s.field, 77);
    EXPECT_EQ(device->Active().advancedAmplitude[1].*s.field, 5);
}

TEST_P(TapSetters, ChannelsOutsideTheTablesAreRefused)
{
    const TapSetter& s = GetParam();
    Open(Model::QX7120D);
    // Negative and too-large channel numbers are refused before any request reaches the simulator.
    for (int channel : {-1, 8, 4096}) {
        EXPECT_FALSE(s.set(Dev(), channel, 12, false));
    }
    EXPECT_TRUE(sim->requests().empty());
    // A four-channel board takes channel 7 like any other.
    ASSERT_TRUE(s.set(Dev(), 7, 12, false));
    EXPECT_EQ(device->Active().advancedAmplitude[7].*s.field, 12);
}

// Each instance is named after its setter's name field, so a failure shows which setter broke.
INSTANTIATE_TEST_SUITE_P(Setters, TapSetters, ::testing::ValuesIn(kSetters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace modeltest
