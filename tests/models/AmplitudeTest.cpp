// Amplitude and tap arithmetic on tables set in the device: the fallback tables, the
// calibration cubic and its scaling, the bisection solver and the calibrated ranges.
#include <cmath>
#include <climits>
#include <limits>

#include "ModelHarness.h"

namespace modeltest {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Six settings, all -1, which the cases treat as all unset.
const std::vector<int32_t> kNoSettings(6, -1);

AdvancedAmplitude Taps(int mainTap, int scalingLevel)
{
    AdvancedAmplitude t{};
    t.mainTap = mainTap;
    t.scalingLevel = scalingLevel;
    t.preEmphasis = 123;  // never read
    return t;
}

// One case: the board, an optional block of coefficients and settings stored for channel 1 under
// the given mode, and the taps to evaluate.
struct AmplitudeCase {
    const char* name;
    Model model;
    bool tables;                 // valid tables holding the block below
    std::vector<double> c;
    std::vector<int32_t> s;
    int mode;
    int mainTap;
    int scalingLevel;
    int expected;
};

class Amplitude : public ::testing::TestWithParam<AmplitudeCase> {};

// Without tables the device keeps no block, so the result comes from the fallback of the scaling
// level.
TEST_P(Amplitude, FromTapsAndCalibration)
{
    const AmplitudeCase& a = GetParam();
    auto device = MakeModel(a.model, nullptr);
    if (a.tables) {
        device->SetBlock(1, a.mode, a.c, a.s);
    }
    EXPECT_EQ(device->Device().CalculateAmplitude(Taps(a.mainTap, a.scalingLevel), 1,
                                                   static_cast<IBERT_CALIBRATION_MODES>(a.mode)),
              a.expected);
}

const std::vector<double> kLine = {0, 0, 1, 0, 0, 1000};  // P(x) = x

// Worked cases. Cubic: P(450) = 450, times 80 / 100 gives 360. CubicOrder: 0.001·100^3 + 0.5·100^2
// + 2·100 + 3 = 6203, so the first coefficient is the cubic term. NoSettings: 0.5·100 + 10.7 =
// 60.7, truncated to 60. DReference: 700·80 / 70 = 800. NaNCoefficient: 427·80 / 100 = 341.6,
// truncated to 341. InfinitiesCancel: 1e300·1000^3 overflows to +inf and -1e305·1000^2 to -inf,
// and their sum has no value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Amplitude,
    ::testing::Values(
        // Without valid tables: the fallback of the scaling level, unscaled.
        AmplitudeCase{"NoTablesLowRate", Model::QX7120E, false, {}, {}, 1, 500, 80, 427},
        AmplitudeCase{"NoTablesHighRate", Model::QX7120E, false, {}, {}, 3, 500, 80, 292},
        AmplitudeCase{"NoTablesOddLevel", Model::QX7120E, false, {}, {}, 1, 500, 85, 0},
        AmplitudeCase{"NoTablesLevel120", Model::QX7160EN, false, {}, {}, 3, 0, 120, 419},
        AmplitudeCase{"DLowRateMode0", Model::QX7120D, false, {}, {}, 0, 0, 60, 322},
        AmplitudeCase{"DHighRateMode2", Model::QX7160D, false, {}, {}, 2, 0, 120, 419},
        AmplitudeCase{"DModeOneIsNotItsLowRate", Model::QX7120D, false, {}, {}, 1, 0, 60, 224},
        // S1 = 0: the fallback, scaled by the mode's reference level 80.
        AmplitudeCase{"MainTapNotStored", Model::QX7120B, true, kLine, {-1, 0, -1, -1, -1, -1}, 1, 400, 60, 241},
        AmplitudeCase{"Cubic", Model::QX7120B, true, kLine, {-1, 500, -1, -1, -1, 100}, 1, -450, 80, 360},
        AmplitudeCase{"CubicOrder", Model::QX7140B, true, {0.001, 0.5, 2.0, 3.0, 0, 900}, {-1, 500, -1, -1, -1, 80},
                      3, 100, 80, 6203},
        // All settings unset: the cubic untouched by the scaling level.
        AmplitudeCase{"NoSettings", Model::QX7120E, true, {0, 0, 0.5, 10.7, 0, 1000}, kNoSettings, 3, 100, 120, 60},
        // The D boards refer to 70 when no scaling level is stored.
        AmplitudeCase{"DReference", Model::QX7120D, true, kLine, {-1, 500, -1, -1, -1, 0}, 0, 700, 80, 800},
        // A NaN coefficient counts as missing: the fallback, scaled.
        AmplitudeCase{"NaNCoefficient", Model::QX7120E, true, {0, kNaN, 1, 0, 0, 1000}, {-1, 500, -1, -1, -1, 100},
                      1, 450, 80, 341},
        AmplitudeCase{"InfiniteCoefficient", Model::QX7120E, true, {0, kInf, 1, 0, 0, 1000},
                      {-1, 500, -1, -1, -1, 100}, 1, 450, 80, 341},
        // Values beyond int saturate.
        AmplitudeCase{"OverflowsHigh", Model::QX7120E, true, {0, 0, 0, 1e12, 0, 1000}, kNoSettings, 1, 1, 80, INT_MAX},
        AmplitudeCase{"OverflowsLow", Model::QX7120E, true, {0, 0, 0, -1e12, 0, 1000}, kNoSettings, 1, 1, 80, INT_MIN},
        AmplitudeCase{"OverflowsToInfinity", Model::QX7120E, true, {1e300, 0, 0, 0, 0, 1000}, kNoSettings, 1, 1000,
                      80, INT_MAX},
        // Infinities that cancel give no amplitude: the fallback of level 80.
        AmplitudeCase{"InfinitiesCancel", Model::QX7120E, true, {1e300, -1e305, 0, 0, 0, 1000}, kNoSettings, 1,
                      1000, 80, 427}),
    [](const auto& info) { return std::string(info.param.name); });

// A block exists only at channel 0. Channels 8 and -1 get the low-rate fallback 427, and mode 4
// gets 292. Outside the tables, FFETaps keeps the default main tap of 859.
TEST(AmplitudeIndex, OutsideTheTablesUsesTheFallback)
{
    auto device = MakeModel(Model::QX7120E, nullptr);
    device->SetBlock(0, 1, kLine, {-1, 500, -1, -1, -1, 100});
    EXPECT_EQ(device->Device().CalculateAmplitude(Taps(400, 80), 8, IBERT_CALIBRATION_LOWRATE), 427);
    EXPECT_EQ(device->Device().CalculateAmplitude(Taps(400, 80), -1, IBERT_CALIBRATION_LOWRATE), 427);
    EXPECT_EQ(device->Device().CalculateAmplitude(Taps(400, 80), 0, static_cast<IBERT_CALIBRATION_MODES>(4)), 292);
    EXPECT_EQ(device->Device().GetAmplitudeRange(static_cast<IBERT_CALIBRATION_MODES>(-1), 0).calibrationMode, -1);
    EXPECT_EQ(device->FFETaps(300, 9, IBERT_CALIBRATION_LOWRATE).mainTap, 859);
}

// The base device holds no tables: the fallback, with mode 1 as its low-rate mode.
TEST(BaseAmplitude, IsTheFallbackOfTheScalingLevel)
{
    // Level 80 gives 427 in low-rate mode but 292 in the D low-rate mode. Level 85 gives 0.
    IBert base(nullptr);
    EXPECT_EQ(base.CalculateAmplitude(Taps(500, 80), 0, IBERT_CALIBRATION_LOWRATE), 427);
    EXPECT_EQ(base.CalculateAmplitude(Taps(500, 80), 0, IBERT_CALIBRATION_D_LOWRATE), 292);
    EXPECT_EQ(base.CalculateAmplitude(Taps(500, 110), 7, IBERT_CALIBRATION_HIGHRATE), 386);
    EXPECT_EQ(base.CalculateAmplitude(Taps(500, 85), 0, IBERT_CALIBRATION_LOWRATE), 0);
    EXPECT_EQ(base.GetAmplitudeRange(IBERT_CALIBRATION_LOWRATE, 0).calibrationMode, -1);
}

struct TapsCase {
    const char* name;
    bool tables;
    std::vector<double> c;
    std::vector<int32_t> s;
    int amplitude;
    AdvancedAmplitude expected;  // FFE taps stay 0
};

class FFETaps : public ::testing::TestWithParam<TapsCase> {};

// The block is set at channel 2 under mode 3, matching the high-rate FFETaps call. The seven FFE
// taps must stay zero in every case.
TEST_P(FFETaps, FromAmplitude)
{
    const TapsCase& t = GetParam();
    auto device = MakeModel(Model::QX7160E, nullptr);
    if (t.tables) {
        device->SetBlock(2, 3, t.c, t.s);
    }
    const AdvancedAmplitude got = device->FFETaps(t.amplitude, 2, IBERT_CALIBRATION_HIGHRATE);
    EXPECT_EQ(got.mainTap, t.expected.mainTap);
    EXPECT_EQ(got.postEmphasis, t.expected.postEmphasis);
    EXPECT_EQ(got.preEmphasis, t.expected.preEmphasis);
    EXPECT_EQ(got.innerEyeLevel, t.expected.innerEyeLevel);
    EXPECT_EQ(got.outerEyeLevel, t.expected.outerEyeLevel);
    EXPECT_EQ(got.scalingLevel, t.expected.scalingLevel);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(got.ffeTaps[k], 0);
    }
}

// Fields: mainTap, postEmphasis, preEmphasis, inner, outer, scaling.
INSTANTIATE_TEST_SUITE_P(
    Cases, FFETaps,
    ::testing::Values(
        TapsCase{"Level60", false, {}, {}, 322, {859, -82, -59, 1000, 2000, 60, {}}},
        TapsCase{"Level70", false, {}, {}, 323, {859, -82, -59, 1000, 2000, 70, {}}},
        TapsCase{"Level110", false, {}, {}, 573, {859, -82, -59, 1000, 2000, 110, {}}},
        TapsCase{"Level120", false, {}, {}, 574, {859, -82, -59, 1000, 2000, 120, {}}},
        TapsCase{"NoSettings", true, kLine, kNoSettings, 450, {859, -82, -59, 1000, 2000, 90, {}}},
        // P(x) = x, target 300: the bisection stops at 296.875; the stored taps scale by 296 / 500.
        TapsCase{"Solved", true, kLine, {-50, 500, -80, 600, 1200, 90}, 300, {296, -47, -29, 600, 1200, 90, {}}},
        TapsCase{"LeastLevelsTakenOver", true, kLine, {-50, 500, -80, 500, 1000, 60}, 300,
                 {296, -47, -29, 500, 1000, 60, {}}},
        TapsCase{"LevelsBelowTheLeast", true, kLine, {-50, 500, -80, 499, 999, 59}, 300,
                 {296, -47, -29, 1000, 2000, 60, {}}},
        // Unstored pre- and post-emphasis (0) take the defaults; S1 = -1 scales by -mainTap.
        TapsCase{"UnstoredEmphasis", true, kLine, {0, -1, 0, 600, 1200, 90}, 300, {296, -82, -59, 600, 1200, 90, {}}},
        TapsCase{"MainTapMinusOne", true, kLine, {10, -1, 20, 600, 1200, 90}, 300,
                 {296, -5920, -2960, 600, 1200, 90, {}}},
        // A NaN coefficient keeps the default main tap, the settings still apply.
        TapsCase{"NaNCoefficient", true, {kNaN, 0, 1, 0, 0, 1000}, {-50, 500, -80, 600, 1200, 90}, 300,
                 {859, -137, -85, 600, 1200, 90, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments are four cubic coefficients, the upper end of the search interval starting at 0,
// the target, the number of halvings and the tolerance. Targets above or below the reachable
// values end at 999 and 0.
TEST(ReturnXFromY, BisectionBounds)
{
    auto device = MakeModel(Model::QX7120D, nullptr);
    // P(x) = x on [0, 1000].
    EXPECT_EQ(device->XFromY(0, 0, 1, 0, 1000.0, 5000, 10, 5.0), 999);
    EXPECT_EQ(device->XFromY(0, 0, 1, 0, 1000.0, -5000, 10, 5.0), 0);
    EXPECT_EQ(device->XFromY(0, 0, 1, 0, 1000.0, 300, 10, 5.0), 296);
    EXPECT_EQ(device->XFromY(0, 0, 1, 0, 1000.0, 502, 10, 5.0), 500);   // within the tolerance at once
    // With no halvings the midpoint 500 is returned. With one halving the interval becomes [0,
    // 500] and its midpoint 250 is returned unchecked.
    EXPECT_EQ(device->XFromY(0, 0, 1, 0, 1000.0, 300, 0, 5.0), 500);    // no halvings
    EXPECT_EQ(device->XFromY(0, 0, 1, 0, 1000.0, 300, 1, 5.0), 250);    // last step not evaluated
    // x^3 / 1e6 reaches 125 at x = 500.
    EXPECT_EQ(device->XFromY(1e-6, 0, 0, 0, 1000.0, 125, 10, 5.0), 500);
}

struct RangeCase {
    const char* name;
    bool valid;
    double low;
    double high;
    AmplitudeRange expected;
};

class Range : public ::testing::TestWithParam<RangeCase> {};

// The range comes from coefficients 4 and 5 of the block at channel 3, mode 1. The Valid flag is
// forced per case. The returned range never carries a calibration mode.
TEST_P(Range, FromTheBoundCoefficients)
{
    const RangeCase& r = GetParam();
    auto device = MakeModel(Model::QX7120B, nullptr);
    device->SetBlock(3, 1, {0, 0, 1, 0, r.low, r.high}, {-1, 500, -1, -1, -1, 80});
    device->Valid() = r.valid;
    const AmplitudeRange got = device->Device().GetAmplitudeRange(IBERT_CALIBRATION_LOWRATE, 3);
    EXPECT_EQ(got.minAmplitude, r.expected.minAmplitude);
    EXPECT_EQ(got.maxAmplitude, r.expected.maxAmplitude);
    EXPECT_EQ(got.calibrationMode, -1);
}

// Bounds truncate toward zero: 200.7 becomes 200 and 650.2 becomes 650. Equal or reversed bounds,
// invalid tables, and NaN or infinite bounds all give 0 to 0. ±1e10 saturate to INT_MIN and
// INT_MAX.
INSTANTIATE_TEST_SUITE_P(Cases, Range,
                         ::testing::Values(RangeCase{"Truncated", true, 200.7, 650.2, {200, 650, -1}},
                                           RangeCase{"Equal", true, 400.0, 400.0, {0, 0, -1}},
                                           RangeCase{"Reversed", true, 650.0, 200.0, {0, 0, -1}},
                                           RangeCase{"NotValid", false, 200.7, 650.2, {0, 0, -1}},
                                           RangeCase{"NaNBound", true, kNaN, 650.2, {0, 0, -1}},
                                           RangeCase{"InfiniteBound", true, 200.0, kInf, {0, 0, -1}},
                                           RangeCase{"BeyondInt", true, -1e10, 1e10, {INT_MIN, INT_MAX, -1}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TagCase {
    const char* name;
    int mainTap;   // P(x) = x, S5 = 80: the computed amplitude is the main tap at level 80
    int approx;
    int scalingLevel;
    IBERT_TAPSMODE tapsMode;
    bool tagged;
};

class RangeTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(RangeTag, MarksThePendingCopyOnly)
{
    const TagCase& t = GetParam();
    auto device = MakeModel(Model::QX7120B, nullptr);
    // P(x) = x on 100 to 900 under mode 3, with reference level 80. At scaling level 80, the
    // computed amplitude equals the main tap.
    device->SetBlock(0, 3, {0, 0, 1, 0, 100, 900}, {-1, 500, -1, -1, -1, 80});
    ConfigurationSettings& active = device->Active();
    active.amplitude[0] = t.approx;
    active.advancedAmplitude[0] = Taps(t.mainTap, t.scalingLevel);
    active.tapsMode = t.tapsMode;
    // Both copies start at -1, so any tag seen afterwards can only come from this call.
    device->Pending().amplitudeRange[0].calibrationMode = -1;
    active.amplitudeRange[0].calibrationMode = -1;

    const AmplitudeRange got = device->Device().GetAmplitudeRange(IBERT_CALIBRATION_HIGHRATE, 0);
    EXPECT_EQ(got.calibrationMode, -1);
    EXPECT_EQ(device->Pending().amplitudeRange[0].calibrationMode, t.tagged ? 3 : -1);
    EXPECT_EQ(active.amplitudeRange[0].calibrationMode, -1);
}

// The pending copy is tagged at 500 against 510 and at 475 / 500 = 0.95, but not at 474 / 500 =
// 0.948, nor at an exact match. It is also tagged with approx 0. It is not tagged in FFE mode, at
// level 90, with approx 1001 against 1200, or with approx -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeTag,
    ::testing::Values(TagCase{"Confirmed", 500, 510, 80, IBERT_TAPSMODE_EMPHASIS, true},
                      TagCase{"RatioJustBelow", 474, 500, 80, IBERT_TAPSMODE_EMPHASIS, false},
                      TagCase{"RatioExactly", 475, 500, 80, IBERT_TAPSMODE_EMPHASIS, true},
                      TagCase{"ApproxZero", 300, 0, 80, IBERT_TAPSMODE_EMPHASIS, true},
                      TagCase{"Equal", 500, 500, 80, IBERT_TAPSMODE_EMPHASIS, false},
                      TagCase{"FFEMode", 500, 510, 80, IBERT_TAPSMODE_FFE, false},
                      TagCase{"OtherLevel", 500, 510, 90, IBERT_TAPSMODE_EMPHASIS, false},
                      TagCase{"ApproxAbove1000", 1200, 1001, 80, IBERT_TAPSMODE_EMPHASIS, false},
                      TagCase{"ApproxNegative", 500, -1, 80, IBERT_TAPSMODE_EMPHASIS, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace modeltest
