// The amplitudes of the scaling levels 60, 70, ... 120 that stand in when no calibration
// is usable: one table for the family's low-rate calibration mode, one for the other.
#pragma once

#include <array>
#include <cstddef>

namespace QX::SignalTestKit {

inline constexpr int FALLBACK_FIRST_LEVEL = 60;
inline constexpr int FALLBACK_LEVEL_STEP = 10;
inline constexpr std::array<int, 7> kLowRateFallback = {322, 377, 427, 474, 523, 573, 621};
inline constexpr std::array<int, 7> kHighRateFallback = {224, 260, 292, 323, 354, 386, 419};

// 0 for a scaling level outside the tables.
constexpr int FallbackAmplitude(int scalingLevel, bool lowRate)
{
    // Tested before the subtraction, which a level far below would overflow.
    if (scalingLevel < FALLBACK_FIRST_LEVEL) {
        return 0;
    }
    const int offset = scalingLevel - FALLBACK_FIRST_LEVEL;
    if (offset % FALLBACK_LEVEL_STEP != 0 ||
        offset / FALLBACK_LEVEL_STEP >= static_cast<int>(kLowRateFallback.size())) {
        return 0;
    }
    const auto& table = lowRate ? kLowRateFallback : kHighRateFallback;
    return table[static_cast<std::size_t>(offset / FALLBACK_LEVEL_STEP)];
}

}  // namespace QX::SignalTestKit
