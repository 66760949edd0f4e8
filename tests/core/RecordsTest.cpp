// The configuration records are plain data of fixed layout, copied whole.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "core/IMonitor.h"
#include "vocabulary/ConfigurationSettings.h"

using namespace QX::SignalTestKit;

namespace {

// True when the enum's underlying type is exactly int32_t.
template <typename E>
constexpr bool Int32Enum = std::is_same_v<std::underlying_type_t<E>, int32_t>;

// Every enum held in the records must be 32 bits wide, so the records keep their fixed layout.
static_assert(Int32Enum<IBERT_EYEMODE_QX7100> && Int32Enum<IBERT_CLOCKSOURCE> && Int32Enum<IBERT_CLOCKMODE> &&
              Int32Enum<IBERT_TAPSMODE> && Int32Enum<IBERT_AFETRIM_OPT> && Int32Enum<IBERT_CALIBRATION_MODES> &&
              Int32Enum<IBERT_DSPMODE> && Int32Enum<IBERT_PATTERNTYPE> && Int32Enum<IBERT_FECMODE> &&
              Int32Enum<IBERT_FECPATTERN> && Int32Enum<MonitorFlags>);
// Trivial copy and standard layout make a whole-record copy and a byte-wise comparison meaningful.
static_assert(std::is_trivially_copyable_v<ConfigurationSettings> && std::is_standard_layout_v<ConfigurationSettings>);
static_assert(std::is_trivially_copyable_v<PatternConfig> && std::is_trivially_copyable_v<QX::SignalTestKit::InstanceParams>);
// ValidChannel works in constant expressions and accepts only channels 0 to 7; -1 and INT32_MIN
// are refused along with 8.
static_assert(ValidChannel(0) && ValidChannel(7) && !ValidChannel(8) && !ValidChannel(-1) && !ValidChannel(INT32_MIN));
// Sizes of 52 and 12 bytes.
static_assert(sizeof(AdvancedAmplitude) == 13 * 4 && sizeof(AmplitudeRange) == 3 * 4);

TEST(ConfigurationRecord, CopyKeepsEveryByteTheReservedOnesIncluded)
{
    ConfigurationSettings a{};
    a.linerate = 53.125;
    a.fecMode = IBERT_FECMODE_KALO_RS544_200G;
    a.reserved[0] = 1;
    a.reserved[3] = 4;
    a.advancedAmplitude[7].ffeTaps[6] = -12;
    a.noiseUserPattern[5].patternB = 0xFEDCBA9876543210ull;
    a.fmShift = 0xBEEF;
    ConfigurationSettings b{};
    // Assignment must carry the reserved words and nested arrays too; memcmp over the whole size
    // checks every byte at once.
    b = a;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(b.reserved[3], 4);
    EXPECT_EQ(b.advancedAmplitude[7].ffeTaps[6], -12);
}

}  // namespace
