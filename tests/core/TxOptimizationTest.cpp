// Transmitter optimisation: the strongest seven-tap window of sixteen, normalised to 1000.
#include <gtest/gtest.h>

#include <array>

#include "core/IBert.h"

using namespace QX::SignalTestKit;

namespace {

using Response = std::array<int16_t, 16>;

TEST(TxOptimization, StrongestWindowNormalisedToOneThousand)
{
    // The chosen window is the seven consecutive taps with the largest sum of absolute values, and
    // only a strictly larger sum replaces an earlier window. Those taps are scaled so their
    // magnitudes total about 1000, rounded, and written over taps 0 to 6.
    struct Case {
        const char* name;
        Response taps;
        std::array<int16_t, 7> window;
    };
    // In the tie case window 1 is 0, 10, -20, 100, -30, 10, 5, and scaling by 1000 / 175 turns 10
    // into 57 and 5 into 29. In the last-seven case 1000 / 160 turns 10 into 62.5, rounded to 63.
    // The full-scale window sums to 229373, beyond the int16 range, so the sum and the products
    // need wider arithmetic.
    const Case cases[] = {
        // Windows 1 and 2 both sum to 175: the earlier one wins.
        {"tie keeps the earlier window", {0, 0, 10, -20, 100, -30, 10, 5, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 57, -114, 571, -171, 57, 29}},
        {"energy in the last seven taps", {1, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 40, 30, 20, 10},
         {63, 125, 188, 250, 188, 125, 63}},
        {"first window", {-100, 300, -100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {-200, 600, -200, 0, 0, 0, 0}},
        // Windows 5 to 8 all sum to 8.
        {"equal windows keep the first", {0, 0, 0, 0, 0, 0, 0, 0, 1, -1, 3, 3, 0, 0, 0, 0},
         {0, 0, 0, 125, -125, 375, 375}},
        {"halves round away from zero", {1, -1, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {63, -63, 875, 0, 0, 0, 0}},
        {"full-scale values", {-32768, 32767, -32768, 32767, -32768, 32767, -32768, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {-143, 143, -143, 143, -143, 143, -143}},
        {"a lone tap", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -4}, {0, 0, 0, 0, 0, 0, -1000}},
        // Every window is empty: the response stays silent.
        {"all zero", {}, {0, 0, 0, 0, 0, 0, 0}},
    };
    IBert device(nullptr);
    for (const Case& c : cases) {
        Response taps = c.taps;
        // The array is changed in place and the same pointer is returned.
        EXPECT_EQ(device.SetTXOptimization(taps.data()), taps.data()) << c.name;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(taps[i], c.window[i]) << c.name << ", tap " << i;
        }
        for (int i = 7; i < 16; ++i) {
            EXPECT_EQ(taps[i], c.taps[i]) << c.name << ": tap " << i << " is left as it was";
        }
    }
}

TEST(TxOptimization, NoArrayNoResult)
{
    IBert device(nullptr);
    // A null array gives null back.
    EXPECT_EQ(device.SetTXOptimization(nullptr), nullptr);
}

}  // namespace
