// Transmitter optimisation: the strongest seven-tap window of a sixteen-tap response,
// normalised to 1000.
#include <cmath>
#include <cstdlib>

#include "core/IBert.h"

namespace QX::SignalTestKit {

namespace {

constexpr int RESPONSE_TAPS = 16;
constexpr int WINDOW_TAPS = 7;
constexpr int WINDOWS = RESPONSE_TAPS - WINDOW_TAPS + 1;
constexpr double FULL_SCALE = 1000.0;

}  // namespace

int16_t* IBert::SetTXOptimization(int16_t* taps)
{
    if (taps == nullptr) {
        return nullptr;
    }
    int32_t sums[WINDOWS] = {};
    int best = 0;
    for (int w = 0; w < WINDOWS; ++w) {
        for (int i = 0; i < WINDOW_TAPS; ++i) {
            sums[w] += std::abs(static_cast<int32_t>(taps[w + i]));
        }
        // Ties keep the earlier window.
        if (sums[w] > sums[best]) {
            best = w;
        }
    }
    // A silent response has nothing to normalise: it stays silent.
    const double sum = sums[best];
    for (int i = 0; i < WINDOW_TAPS; ++i) {
        const double scaled = sum > 0 ? std::round(taps[best + i] / sum * FULL_SCALE) : 0.0;
        taps[i] = static_cast<int16_t>(scaled);
    }
    return taps;
}

}  // namespace QX::SignalTestKit
