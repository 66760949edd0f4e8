// Line-rate bands: the clock-synthesizer divisor of every band a family's clock reaches, and
// the band codes the B boards and the QX7160EN tell the instrument. Each table is searched
// in order and the first band holding the rate answers.
#pragma once

#include <array>
#include <optional>
#include <span>

namespace QX::SignalTestKit {

// A rate band in Gb/s with the value it answers; an open end excludes its bound.
struct RateBand {
    double low;
    double high;
    bool lowOpen;
    bool highOpen;
    int value;

    // A rate that is not a number lies in no band.
    constexpr bool Contains(double rate) const
    {
        const bool aboveLow = lowOpen ? rate > low : rate >= low;
        const bool belowHigh = highOpen ? rate < high : rate <= high;
        return aboveLow && belowHigh;
    }
};

// The value of the first band holding `rate`.
constexpr std::optional<int> BandValue(std::span<const RateBand> bands, double rate)
{
    for (const RateBand& band : bands) {
        if (band.Contains(rate)) {
            return band.value;
        }
    }
    return std::nullopt;
}

constexpr double OPEN_ENDED = 1.0e308;

constexpr RateBand Closed(double low, double high, int value) { return {low, high, false, false, value}; }
constexpr RateBand HalfOpen(double low, double high, int value) { return {low, high, false, true, value}; }
constexpr RateBand OpenClosed(double low, double high, int value) { return {low, high, true, false, value}; }

// Clock divisors: the synthesizer runs at rate x 1000 / divisor MHz.
inline constexpr std::array kBClockBands{
    Closed(1.12, 1.56, 8),       HalfOpen(2.24, 3.12, 16), HalfOpen(3.12, 3.74, 20), HalfOpen(3.74, 4.4, 40),
    Closed(4.4, 6.1, 33),        Closed(6.5, 6.9, 48),     HalfOpen(7.0, 9.0, 48),   HalfOpen(9.0, 12.5, 66),
    HalfOpen(12.5, 14.0, 80),    HalfOpen(14.0, 18.0, 96), HalfOpen(18.0, 24.0, 136), Closed(24.0, 29.0, 165),
};
inline constexpr std::array kDClockBands{Closed(9.0, 14.2, 66), Closed(22.0, 29.5, 165)};
inline constexpr std::array kEClockBands{Closed(23.0, 29.0, 170), Closed(46.0, 58.0, 340)};

// Band codes of the B boards, for every rate their clock bands admit.
inline constexpr std::array kBRateBandCodes{
    Closed(1.12, 1.56, 0),      HalfOpen(2.24, 3.12, 1),  HalfOpen(3.12, 3.74, 2),  HalfOpen(3.74, 4.4, 3),
    Closed(4.4, 6.1, 4),        HalfOpen(6.5, 9.0, 6),    HalfOpen(9.0, 12.5, 12),  HalfOpen(12.5, 14.0, 23),
    HalfOpen(14.0, 18.0, 25),   HalfOpen(18.0, 24.0, 32), HalfOpen(24.0, 29.0, 38), Closed(29.0, OPEN_ENDED, 43),
};

// Band codes of the QX7160EN.
inline constexpr std::array kQX7160ENRateBandCodes{
    Closed(21.0, 29.0, 0), OpenClosed(29.0, 30.0, 1), Closed(36.0, 46.0, 2), OpenClosed(46.0, 58.0, 3),
    OpenClosed(58.0, 61.0, 4),
};

}  // namespace QX::SignalTestKit
