/*
 * Range checks for values a host passes in. Each function tests one enumeration or number, and
 * ValidConfiguration combines them over every scalar field and every per-channel array of a
 * configuration record. For the enumeration checks built on Within, every value between the first
 * and last member is treated as valid, with both ends included. The DSP-mode and FEC-mode checks
 * instead list or chain the members they accept.
 */
#include "models/HostValues.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace QX::SignalTestKit {

namespace {

constexpr int32_t LAST_EYE_MODE = IBERT_EYEMODE_3;
constexpr int32_t LAST_CLOCK_MODE = IBERT_CLOCKMODE_CDR;
constexpr int32_t LAST_AFE_TRIM = IBERT_AFETRIM_OPT_3;
constexpr int32_t LAST_FEC_PATTERN = 0xFF;  // the pattern register is one byte
// The type names a bit of a 64-bit option word; the register then takes its low 3 bits.
constexpr int32_t LAST_ERROR_TYPE = 63;
// Every other divider names the option bit of its low six bits.
constexpr int LAST_BIT_DIVIDER = 63;
constexpr int32_t LAST_REGISTER_DIVIDER = 0xFFFF;

// Inclusive at both ends.
constexpr bool Within(int32_t value, int32_t first, int32_t last)
{
    return value >= first && value <= last;
}

// Applies `valid` to every element of a fixed-size array.
template <class T, std::size_t N, class Valid>
bool AllValid(const T (&values)[N], Valid valid)
{
    return std::all_of(std::begin(values), std::end(values), [&](const T& v) { return valid(v); });
}

}  // namespace

bool ValidEyeMode(int32_t mode)
{
    return Within(mode, IBERT_EYEMODE_PAM4, LAST_EYE_MODE);
}

bool ValidClockSource(int32_t source)
{
    // Only sources 0 and 1 are accepted.
    return source == IBERT_CLOCKSOURCE_0 || source == IBERT_CLOCKSOURCE_1;
}

bool ValidClockMode(int32_t mode)
{
    return Within(mode, IBERT_CLOCKMODE_DIVIDED, LAST_CLOCK_MODE);
}

bool ValidTapsMode(int32_t mode)
{
    return mode == IBERT_TAPSMODE_EMPHASIS || mode == IBERT_TAPSMODE_FFE;
}

bool ValidAfeTrim(int32_t option)
{
    return Within(option, IBERT_AFETRIM_OPT_0, LAST_AFE_TRIM);
}

// The accepted members are named one by one; any other value, including numbers lying between
// them, is rejected.
bool ValidDspMode(int32_t mode)
{
    switch (mode) {
    case IBERT_DSPMODE_0:
    case IBERT_DSPMODE_1:
    case IBERT_DSPMODE_2:
    case IBERT_DSPMODE_3:
    case IBERT_DSPMODE_4:
    case IBERT_DSPMODE_7:
    case IBERT_DSPMODE_8:
    case IBERT_DSPMODE_9:
    case IBERT_DSPMODE_10:
    case IBERT_DSPMODE_11:
    case IBERT_DSPMODE_13:
    case IBERT_DSPMODE_15: return true;
    default: return false;
    }
}

bool ValidFecMode(int32_t mode)
{
    // NONE, or a member of one of three separate ranges.
    return mode == IBERT_FECMODE_NONE || Within(mode, IBERT_FECMODE_RS544_400G_X4, IBERT_FECMODE_RS544_25G_X1) ||
           Within(mode, IBERT_FECMODE_20, IBERT_FECMODE_26) ||
           Within(mode, IBERT_FECMODE_KALO_CW1280_25G, IBERT_FECMODE_KALO_RS544_200G);
}

bool ValidFecPattern(int32_t pattern)
{
    // Any value from NONE up to the largest one-byte pattern.
    return Within(pattern, IBERT_FECPATTERN_NONE, LAST_FEC_PATTERN);
}

bool ValidPatternType(int32_t type)
{
    return Within(type, IBERT_PATTERNTYPE_0, PATTERN_TYPE_COUNT - 1);
}

bool ValidErrorType(int32_t type)
{
    return Within(type, 0, LAST_ERROR_TYPE);
}

// 64 and 128 are accepted outside the 1-63 range. For example, 64 passes while 100, 0 and negative
// values fail.
bool ValidMonitorDivider(int divider)
{
    switch (divider) {
    case 64:
    case 128: return true;
    default: return divider >= 1 && divider <= LAST_BIT_DIVIDER;
    }
}

bool ValidConfigurationDivider(int32_t divider)
{
    // The whole 16-bit register range, 0 included.
    return Within(divider, 0, LAST_REGISTER_DIVIDER);
}

bool ValidRate(double rate)
{
    // NaN and infinities fail isfinite; zero and negative rates are also rejected.
    return std::isfinite(rate) && rate > 0.0;
}

// The divider is judged by the register-wide check rather than the monitor-divider rule. The
// lambdas adapt each array's element type to the int32 checks.
bool ValidConfiguration(const ConfigurationSettings& c)
{
    const auto pattern = [](IBERT_PATTERNTYPE type) { return ValidPatternType(type); };
    return ValidRate(c.linerate) && ValidRate(c.noiseLinerate) && ValidEyeMode(c.eyeMode) &&
           ValidEyeMode(c.noiseEyeMode) && ValidClockSource(c.clockSource) && ValidClockMode(c.clockMode) &&
           ValidConfigurationDivider(c.divider) && ValidFecMode(c.fecMode) && ValidFecPattern(c.fecPattern) &&
           ValidTapsMode(c.tapsMode) && ValidAfeTrim(c.afeTrim) && AllValid(c.txPattern, pattern) &&
           AllValid(c.rxPattern, pattern) && AllValid(c.noiseTxPattern, pattern) &&
           AllValid(c.dspMode, [](IBERT_DSPMODE mode) { return ValidDspMode(mode); }) &&
           AllValid(c.errorType, [](int32_t type) { return ValidErrorType(type); });
}

}  // namespace QX::SignalTestKit
