/*
 * Maps between transmitter tap settings and output amplitude through per-channel, per-mode
 * calibration rows: a cubic in the main tap plus stored reference settings. AmplitudeOf evaluates
 * the cubic, or a fallback, and scales the result by scaling level. TapsForAmplitude inverts the
 * cubic by halving and scales the stored emphasis taps with the new main tap. AmplitudeRangeOf
 * reads a row's bounds and may tag the pending configuration.
 */
#include "models/AmplitudeMath.h"

#include <array>
#include <climits>
#include <cmath>

#include "core/AmplitudeFallback.h"
#include "core/IBert.h"
#include "models/CalibrationTables.h"

namespace QX::SignalTestKit {

namespace {

// Marks a setting slot that holds no stored value.
constexpr int32_t NOT_STORED = -1;

// Default tap set, and the least stored values taken over.
constexpr int DEFAULT_MAIN_TAP = 859;
constexpr int DEFAULT_PRE_EMPHASIS = -59;
constexpr int DEFAULT_POST_EMPHASIS = -82;
constexpr int DEFAULT_INNER_EYE_LEVEL = 1000;
constexpr int DEFAULT_OUTER_EYE_LEVEL = 2000;
constexpr int LEAST_INNER_EYE_LEVEL = 500;
constexpr int LEAST_OUTER_EYE_LEVEL = 1000;
constexpr int LEAST_SCALING_LEVEL = 60;

// Upper amplitude bound (inclusive) of each scaling level; above the last one, 120.
struct ScalingBound {
    double amplitude;
    int scalingLevel;
};
// Example: amplitude 400 exceeds 377.41 but not 426.83, so it gets level 80; 600 passes every
// bound and gets 120.
constexpr std::array<ScalingBound, 6> kScalingBounds = {
    {{322.06, 60}, {377.41, 70}, {426.83, 80}, {473.98, 90}, {522.98, 100}, {573.21, 110}}};
constexpr int TOP_SCALING_LEVEL = 120;

// The solver searches main taps from 0 to 1000, halving its step ten times, and stops early once
// within 5 of the target.
constexpr double SOLVER_MAX_TAP = 1000.0;
constexpr int SOLVER_HALVINGS = 10;
constexpr double SOLVER_TOLERANCE = 5.0;

// The range tag marks a channel whose approximate amplitude the calibration confirms.
constexpr double TAG_RATIO = 0.95;
constexpr int TAG_MAX_APPROX = 1000;
constexpr int TAG_SCALING_LEVEL = 80;

// Truncation toward zero that saturates at the int range instead of overflowing; a value
// that is not a number (infinities that cancelled) has no amplitude.
int TruncToInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // Example: -2.7 gives -2, and 3e9 gives INT_MAX.
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

double Cubic(double c0, double c1, double c2, double c3, double x)
{
    // c0 is the cubic coefficient and c3 the constant term.
    return ((c0 * x) * x) * x + (c1 * x) * x + c2 * x + c3;
}

bool TablesValid(const CalibrationView& tables)
{
    return tables.loaded && tables.valid;
}

// A coefficient that is not a finite number counts as missing.
bool CoefficientsUsable(const CalibrationView& tables, int channel, int mode)
{
    if (!TablesValid(tables)) {
        return false;
    }
    // Every entry of the row counts, including the range bounds at [4] and [5].
    for (const double c : tables.coefficients[channel][mode]) {
        if (!std::isfinite(c)) {
            return false;
        }
    }
    return true;
}

bool SettingsUsable(const CalibrationView& tables, int channel, int mode)
{
    if (!TablesValid(tables)) {
        return false;
    }
    for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
        if (tables.settings[channel][mode][k] != NOT_STORED) {
            return true;
        }
    }
    return false;
}

int ScalingLevelForAmplitude(int amplitude)
{
    const double a = amplitude;
    for (const auto& bound : kScalingBounds) {
        if (a <= bound.amplitude) {
            return bound.scalingLevel;
        }
    }
    return TOP_SCALING_LEVEL;
}

}  // namespace

IBERT_CALIBRATION_MODES CalibrationModeFor(const ModelTraits& traits, double linerate, double rateThreshold)
{
    // A rate equal to the threshold takes the high-rate mode.
    return linerate < rateThreshold ? traits.lowRateMode : traits.highRateMode;
}

int AmplitudeOf(const ModelTraits& traits, const CalibrationView& tables, AdvancedAmplitude taps, int channel,
                IBERT_CALIBRATION_MODES mode)
{
    // Outside the tables there is no calibration to use.
    const bool valid = ValidCalibrationIndex(channel, mode) && TablesValid(tables);
    double amplitude = 0.0;
    bool fromCubic = false;
    // The cubic needs finite coefficients and a nonzero stored main tap; it is evaluated at the
    // main tap's magnitude.
    if (valid && CoefficientsUsable(tables, channel, mode) && tables.settings[channel][mode][1] != 0) {
        const double* c = tables.coefficients[channel][mode];
        amplitude = Cubic(c[0], c[1], c[2], c[3], std::fabs(static_cast<double>(taps.mainTap)));
        // Finite coefficients can still overflow into infinities that cancel.
        fromCubic = !std::isnan(amplitude);
    }
    if (!fromCubic) {
        amplitude = FallbackAmplitude(taps.scalingLevel, mode == traits.lowRateMode);
        if (!valid) {
            // Outside the tables the fallback is returned unscaled.
            return static_cast<int>(amplitude);
        }
    }
    const int32_t* s = tables.settings[channel][mode];
    bool anyStored = false;
    for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
        anyStored = anyStored || s[k] != NOT_STORED;
    }
    // With no stored setting, the amplitude is not rescaled.
    if (!anyStored) {
        return TruncToInt(amplitude);
    }
    // Example: amplitude 450 with scaling level 90 against a stored level of 100 gives 405; a
    // stored level below 60 uses the model's reference instead.
    const int reference = s[5] >= LEAST_SCALING_LEVEL ? s[5] : traits.referenceScaling;
    const double ratio = static_cast<double>(taps.scalingLevel) / reference;
    return TruncToInt(amplitude * ratio);
}

int SolveCubic(double c0, double c1, double c2, double c3, double xmax, int y, int iterations, double tolerance)
{
    // Starts at the midpoint and moves toward y by a halving step, so it assumes the cubic rises
    // with x; with xmax 1000 and 10 halvings the last step is about 0.5.
    double x = xmax * 0.5;
    double step = x;
    if (iterations <= 0) {
        return TruncToInt(x);
    }
    for (int count = 0;;) {
        const double p = Cubic(c0, c1, c2, c3, x);
        if (std::fabs(y - p) < tolerance) {
            return TruncToInt(x);
        }
        step *= 0.5;
        x = y > p ? x + step : x - step;
        // After the last move, x is returned without being checked.
        if (++count == iterations) {
            return TruncToInt(x);
        }
    }
}

AdvancedAmplitude TapsForAmplitude(const CalibrationView& tables, int amplitude, int channel,
                                   IBERT_CALIBRATION_MODES mode)
{
    AdvancedAmplitude taps{};
    const bool inTables = ValidCalibrationIndex(channel, mode);
    const bool settingsUsable = inTables && SettingsUsable(tables, channel, mode);
    const bool coefficientsUsable = inTables && CoefficientsUsable(tables, channel, mode);

    taps.mainTap = DEFAULT_MAIN_TAP;
    // Unless both the settings and the coefficients are usable, the main tap stays at 859.
    if (settingsUsable && coefficientsUsable) {
        const double* c = tables.coefficients[channel][mode];
        taps.mainTap = SolveCubic(c[0], c[1], c[2], c[3], SOLVER_MAX_TAP, amplitude, SOLVER_HALVINGS, SOLVER_TOLERANCE);
    }
    taps.preEmphasis = DEFAULT_PRE_EMPHASIS;
    taps.postEmphasis = DEFAULT_POST_EMPHASIS;
    taps.innerEyeLevel = DEFAULT_INNER_EYE_LEVEL;
    taps.outerEyeLevel = DEFAULT_OUTER_EYE_LEVEL;
    taps.scalingLevel = ScalingLevelForAmplitude(amplitude);
    if (settingsUsable) {
        const int32_t* s = tables.settings[channel][mode];
        // The stored taps belong to the stored main tap; they scale with the new one.
        const double gain = s[1] != 0 ? static_cast<double>(taps.mainTap) / s[1] : 1.0;
        if (s[0] != 0) {
            taps.preEmphasis = TruncToInt(s[0] * gain);
        }
        if (s[2] != 0) {
            taps.postEmphasis = TruncToInt(s[2] * gain);
        }
        // Eye and scaling levels are taken over only at or above their least values; otherwise the
        // defaults stand.
        if (s[3] >= LEAST_INNER_EYE_LEVEL) {
            taps.innerEyeLevel = s[3];
        }
        if (s[4] >= LEAST_OUTER_EYE_LEVEL) {
            taps.outerEyeLevel = s[4];
        }
        if (s[5] >= LEAST_SCALING_LEVEL) {
            taps.scalingLevel = s[5];
        }
    }
    return taps;
}

AmplitudeRange AmplitudeRangeOf(const DeviceView& device, IBERT_CALIBRATION_MODES mode, int channel)
{
    // Every returned range has -1 as its third field; the tag goes only to the pending
    // configuration.
    constexpr AmplitudeRange NO_RANGE{0, 0, -1};
    const CalibrationView& tables = device.calibration;
    if (!ValidCalibrationIndex(channel, mode) || !TablesValid(tables)) {
        return NO_RANGE;
    }
    const double low = tables.coefficients[channel][mode][4];
    const double high = tables.coefficients[channel][mode][5];
    // An infinite bound is no more a calibration than a missing one.
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low)) {
        return NO_RANGE;
    }
    const AmplitudeRange range{TruncToInt(low), TruncToInt(high), -1};

    const ConfigurationSettings& active = device.activeConfig;
    const int computed = device.device.CalculateAmplitude(active.advancedAmplitude[channel], channel, mode);
    const int approx = active.amplitude[channel];
    // Tags the channel when the computed amplitude differs from the stored approximation but is at
    // least 95% of it. For approx 400, computed 390 (0.975) and 420 are tagged, but 370 (0.925) is
    // not. The tag also needs non-FFE taps, an approx from 0 to 1000 and scaling level 80.
    if (computed != approx && active.tapsMode != IBERT_TAPSMODE_FFE && approx >= 0 && approx <= TAG_MAX_APPROX &&
        static_cast<double>(computed) / approx >= TAG_RATIO &&
        active.advancedAmplitude[channel].scalingLevel == TAG_SCALING_LEVEL) {
        device.pendingConfig.amplitudeRange[channel].calibrationMode = mode;
    }
    return range;
}

}  // namespace QX::SignalTestKit

// C entry point that returns an integer x from 0 to 1000 at which the cubic of the first four
// coefficients meets y within 0.5, or else within 1, 2, 4 or 8. It returns -1 for a null pointer
// or when no x comes within 8.
extern "C" BERTDRIVE_API int InversePolynomial(double* coefficients, double y)
{
    if (coefficients == nullptr) {
        return -1;
    }
    // Widening tolerances: within the tightest one that any x meets, the lowest such x wins,
    // not the one closest to y.
    for (double tolerance : {0.5, 1.0, 2.0, 4.0, 8.0}) {
        // At most five passes of 1001 evaluations each.
        for (int x = 0; x <= 1000; ++x) {
            const double p = QX::SignalTestKit::Cubic(coefficients[0], coefficients[1], coefficients[2],
                                                      coefficients[3], static_cast<double>(x));
            if (std::fabs(y - p) <= tolerance) {
                return x;
            }
        }
    }
    return -1;
}
