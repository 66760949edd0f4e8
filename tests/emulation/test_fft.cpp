/*
 * Checks fft_ifft_Forward, which transforms a buffer of complex doubles in place with the forward
 * sign and no scaling. It is compared against exact impulse responses, a direct O(n^2) transform
 * and the double-application identity. Its refusals of bad input and its use from several threads
 * at once are also tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "emulation/FFTW.h"

using QX::SignalTestKit::fft_ifft_Forward;

namespace {

using Complex = std::complex<double>;

std::vector<Complex> naiveDft(const std::vector<Complex>& x)
{
    const size_t n = x.size();
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k) {
        Complex sum = 0.0;
        for (size_t m = 0; m < n; ++m) {
            // Reducing m * k modulo n first keeps the angle within one turn, so large products
            // lose no precision.
            sum += x[m] * std::polar(1.0, -2.0 * M_PI * static_cast<double>((m * k) % n) / static_cast<double>(n));
        }
        out[k] = sum;
    }
    return out;
}

TEST(FFT, ImpulsesGiveUnscaledForwardExponentials)
{
    // An impulse at 0 must give exactly 1 in every bin, for a single point, a prime length and
    // 800.
    for (int n : {1, 7, 800}) {
        std::vector<Complex> x(n);
        x[0] = 1.0;
        ASSERT_TRUE(fft_ifft_Forward(x.data(), n));
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(x[k], Complex(1.0, 0.0)) << n << " " << k;
        }
    }

    std::vector<Complex> x(800);
    // An impulse at 8 gives exp(-2πi·8k/800); the negative exponent confirms the forward
    // direction.
    x[8] = 1.0;
    ASSERT_TRUE(fft_ifft_Forward(x.data(), 800));
    for (int k = 0; k < 800; ++k) {
        const Complex expected = std::polar(1.0, -2.0 * M_PI * ((8 * k) % 800) / 800.0);
        EXPECT_NEAR(x[k].real(), expected.real(), 1e-6) << k;
        EXPECT_NEAR(x[k].imag(), expected.imag(), 1e-6) << k;
    }
}

TEST(FFT, MatchesADirectTransformInSinglePrecision)
{
    std::vector<Complex> x(60);
    for (int m = 0; m < 60; ++m) {
        x[m] = Complex(std::sin(0.37 * m) + 0.25, std::cos(1.1 * m * m));
    }
    const std::vector<Complex> expected = naiveDft(x);
    ASSERT_TRUE(fft_ifft_Forward(x.data(), 60));
    for (int k = 0; k < 60; ++k) {
        EXPECT_NEAR(std::abs(x[k] - expected[k]), 0.0, 1e-4) << k;
    }
}

// The forward transform applied twice yields n times the input with indices reversed modulo n. For
// n = 16, bin 1 holds 16 · x[15] and bin 0 holds 16 · x[0].
TEST(FFT, TwiceGivesNTimesTheReversedInput)
{
    const int n = 16;
    std::vector<Complex> x(n);
    for (int m = 0; m < n; ++m) {
        x[m] = Complex(m + 1, -0.5 * m);
    }
    std::vector<Complex> y = x;
    ASSERT_TRUE(fft_ifft_Forward(y.data(), n));
    ASSERT_TRUE(fft_ifft_Forward(y.data(), n));
    for (int m = 0; m < n; ++m) {
        const Complex expected = static_cast<double>(n) * x[(n - m) % n];
        EXPECT_NEAR(std::abs(y[m] - expected), 0.0, 1e-4) << m;
    }
}

// A null buffer, or a length of zero or less, returns false and leaves the data untouched.
TEST(FFT, RefusesNullAndEmptyInput)
{
    std::vector<Complex> x = {Complex(2.0, 3.0)};
    EXPECT_FALSE(fft_ifft_Forward(nullptr, 8));
    EXPECT_FALSE(fft_ifft_Forward(x.data(), 0));
    EXPECT_FALSE(fft_ifft_Forward(x.data(), -4));
    EXPECT_EQ(x[0], Complex(2.0, 3.0));
}

// Six threads transform lengths 800 to 840, forty times each. A refused call leaves results[i]
// empty, which the size check then reports.
TEST(FFT, ConcurrentTransformsAgree)
{
    std::vector<std::vector<Complex>> results(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            for (int repeat = 0; repeat < 40; ++repeat) {
                std::vector<Complex> x(800 + 8 * static_cast<int>(i));
                x[8] = 1.0;
                if (!fft_ifft_Forward(x.data(), static_cast<int>(x.size()))) {
                    return;
                }
                results[i] = x;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        const size_t n = 800 + 8 * i;
        ASSERT_EQ(results[i].size(), n);
        for (size_t k = 0; k < n; k += 37) {
            const Complex expected = std::polar(1.0, -2.0 * M_PI * static_cast<double>((8 * k) % n) / static_cast<double>(n));
            EXPECT_NEAR(std::abs(results[i][k] - expected), 0.0, 1e-5);
        }
    }
}

} // namespace
