/*
 * Tests the emulation's numeric helpers. interp_Sparam turns real magnitude samples into complex
 * responses at query frequencies, interpolating in the log domain and extending past the samples;
 * interp_Sparam_std does the same on raw arrays. interp1 interpolates linearly, polyfit and
 * b_polyfit fit a straight line, and angle, b_abs and b_log10 work element by element.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "emulation/INTERP_SPARAM_SCOPE.h"

using namespace INTERP_SPARAM_SCOPE;

namespace {

// The double machine epsilon, the floor that a zero magnitude is raised to.
constexpr double kEps = 2.220446049250313e-16;

// The magnitudes of a channel of 12 dB loss at 1/16 of the sampling rate, as
// the loss-at-Nyquist channel hands them over: 1000 points from 0 spaced 1/400.
TEST(InterpSparam, LossChannelFromZeroHertz)
{
    const double loss = 12.0;
    std::vector<double> S(1000);
    std::vector<double> f(1000);
    for (int p = 0; p < 1000; ++p) {
        // Sample p lies at p/400 with -12p/25 dB, so p = 25, at 1/16, carries -12 dB. Query k
        // lands on p = k/2, giving the 10^(-12k/1000) checked below; for example, k = 400 gives
        // 10^(-4.8).
        f[p] = p / 400.0;
        S[p] = std::pow(10.0, -loss * p / 25.0 / 20.0);
    }
    std::vector<double> q(400);
    for (int k = 0; k < 400; ++k) {
        q[k] = k / 800.0;
    }
    std::vector<std::complex<double>> H;
    interp_Sparam(S, f, q, H);
    ASSERT_EQ(H.size(), 400u);
    // q = 0 hits the first sample, whose magnitude is 10^0, so the result is exactly 1 with zero
    // phase.
    EXPECT_EQ(H[0], std::complex<double>(1.0, 0.0));
    for (int k = 0; k < 400; ++k) {
        // Log-linear samples interpolate exactly in the log domain.
        EXPECT_NEAR(H[k].real() / std::pow(10.0, -loss * k / 1000.0), 1.0, 1e-12) << k;
        EXPECT_EQ(H[k].imag(), 0.0) << k;
    }
}

TEST(InterpSparam, ExtrapolatesToZeroAndPastTheLastSample)
{
    // |S| = 10^(-0.5 - 2 f) on ten samples from 0.1: the fitted lines run
    // through every sample, so both added points lie on the same curve.
    std::vector<double> S(10);
    std::vector<double> f(10);
    for (int i = 0; i < 10; ++i) {
        // Samples start at 0.1, so queries 0 and 0.05 lie below them, and 1.5 and 2.0 lie beyond
        // the last sample at 1.0.
        f[i] = 0.1 * (i + 1);
        S[i] = std::pow(10.0, -0.5 - 2.0 * f[i]);
    }
    const std::vector<double> q = {0.0, 0.05, 0.55, 1.0, 1.5, 2.0};
    std::vector<std::complex<double>> H;
    interp_Sparam(S, f, q, H);
    ASSERT_EQ(H.size(), q.size());
    for (size_t k = 0; k < q.size(); ++k) {
        EXPECT_NEAR(H[k].real() / std::pow(10.0, -0.5 - 2.0 * q[k]), 1.0, 1e-9) << q[k];
        EXPECT_EQ(H[k].imag(), 0.0);
    }
}

// Past the last sample at f = 9, a rising magnitude is not extended but held at 10^0.9. Inside the
// samples, 4.5 lies midway between two of them and gives 10^0.45, the geometric mean of its
// neighbours.
TEST(InterpSparam, RisingChannelIsHeldFlatPastTheLastSample)
{
    std::vector<double> S(10);
    std::vector<double> f(10);
    for (int i = 0; i < 10; ++i) {
        f[i] = i;
        S[i] = std::pow(10.0, 0.1 * i);
    }
    const std::vector<double> q = {0.0, 4.5, 9.0, 15.0, 20.0};
    std::vector<std::complex<double>> H;
    interp_Sparam(S, f, q, H);
    EXPECT_NEAR(H[1].real() / std::pow(10.0, 0.45), 1.0, 1e-12);
    for (size_t k = 2; k < q.size(); ++k) {
        EXPECT_NEAR(H[k].real() / std::pow(10.0, 0.9), 1.0, 1e-12) << q[k];
    }
}

TEST(InterpSparam, TinyAndNegativeSamples)
{
    const std::vector<double> f = {0.0, 1.0, 2.0, 3.0};
    const std::vector<double> S = {1.0, 0.0, -0.5, 1.0};
    const std::vector<double> q = {0.0, 1.0, 2.0};
    std::vector<std::complex<double>> H;
    interp_Sparam(S, f, q, H);
    EXPECT_NEAR(H[1].real() / kEps, 1.0, 1e-12) << "zero is raised to eps";
    EXPECT_EQ(H[1].imag(), 0.0);
    EXPECT_NEAR(H[2].real(), -0.5, 1e-15) << "a negative sample has phase pi";
    // sin(M_PI) is a tiny nonzero value, and the 1e-30 tolerance requires the result to carry
    // exactly 0.5 times it rather than zero.
    EXPECT_NEAR(H[2].imag(), 0.5 * std::sin(M_PI), 1e-30);
}

// The pointer form takes counts and fills the caller's array. The query 0.5 lies midway between
// magnitudes 1 and 0.5 and gives their geometric mean, √0.5.
TEST(InterpSparam, StdFormCopiesIntoTheCallersArray)
{
    const double values[] = {1.0, 0.5, 0.25};
    const double frequencies[] = {0.0, 1.0, 2.0};
    const double queries[] = {0.0, 0.5, 2.0};
    std::complex<double> out[3];
    interp_Sparam_std(values, frequencies, 3, queries, 3, out);
    EXPECT_EQ(out[0], std::complex<double>(1.0, 0.0));
    EXPECT_NEAR(out[1].real(), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(out[2].real(), 0.25, 1e-15);
}

// Linear interpolation continues each end segment outward: 7 follows the last segment's slope of
// -5 to -15, and 0 follows the first segment's slope of 10 to 0. A NaN query gives NaN, and
// reversing both inputs must give bit-identical results.
TEST(Interp1, InterpolatesAndExtrapolatesOnBothSides)
{
    const std::vector<double> x = {1.0, 2.0, 4.0, 5.0};
    const std::vector<double> y = {10.0, 20.0, 0.0, -5.0};
    const std::vector<double> xq = {1.0, 1.5, 2.0, 3.0, 4.5, 5.0, 0.0, 7.0, NAN};
    const std::vector<double> expected = {10.0, 15.0, 20.0, 10.0, -2.5, -5.0, 0.0, -15.0, NAN};

    std::vector<double> ascending;
    interp1(x, y, xq, ascending);
    const std::vector<double> rx(x.rbegin(), x.rend());
    const std::vector<double> ry(y.rbegin(), y.rend());
    std::vector<double> descending;
    interp1(rx, ry, xq, descending);

    for (size_t k = 0; k < xq.size(); ++k) {
        if (std::isnan(expected[k])) {
            EXPECT_TRUE(std::isnan(ascending[k]));
            EXPECT_TRUE(std::isnan(descending[k]));
        } else {
            EXPECT_NEAR(ascending[k], expected[k], 1e-14) << xq[k];
            EXPECT_EQ(descending[k], ascending[k]) << xq[k];
        }
    }

    std::vector<double> out;
    interp1({0.0, NAN, 2.0}, {1.0, 2.0, 3.0}, {0.5, 1.0}, out);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.0})) << "a NaN sample position gives zeros";
}

TEST(Polyfit, RecoversLinesAndLeastSquaresSlopes)
{
    // Small x: the ones column has the larger norm and is pivoted first;
    // large x: the x column is.
    for (double scale : {0.01, 1.0, 1e9}) {
        double x[10];
        double y[10];
        for (int i = 0; i < 10; ++i) {
            x[i] = scale * (i + 1);
            y[i] = 3.0 * x[i] - 2.0;
        }
        double p[2];
        polyfit(x, y, p);
        EXPECT_NEAR(p[0], 3.0, 1e-12) << scale;
        // The intercept tolerance grows with 30·scale, the size of the largest y, since -2 is tiny
        // beside y values near 3e10 when scale is 1e9.
        EXPECT_NEAR(p[1], -2.0, 1e-12 * std::max(1.0, 3.0 * scale * 10)) << scale;
    }

    // Scattered points: compare with the closed form slope = cov / var.
    std::vector<double> x;
    std::vector<double> y;
    for (int i = 0; i < 7; ++i) {
        x.push_back(0.3 * i - 0.4);
        y.push_back(std::sin(1.3 * i) + 0.7 * i);
    }
    double mx = 0.0;
    double my = 0.0;
    for (int i = 0; i < 7; ++i) {
        mx += x[i] / 7;
        my += y[i] / 7;
    }
    double sxy = 0.0;
    double sxx = 0.0;
    for (int i = 0; i < 7; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    double p[2];
    // b_polyfit takes vectors. Its slope and intercept are compared with the mean-centred formulas
    // computed just above.
    b_polyfit(x, y, p);
    EXPECT_NEAR(p[0], sxy / sxx, 1e-13);
    EXPECT_NEAR(p[1], my - sxy / sxx * mx, 1e-13);
}

TEST(ElementWise, AngleAbsLog10)
{
    std::vector<double> out;
    // -0.0 and +∞ count as non-negative and get angle 0, while -3 and -∞ get π; NaN stays NaN.
    angle({2.0, -0.0, -3.0, INFINITY, -INFINITY}, out);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.0, M_PI, 0.0, M_PI}));
    angle({NAN}, out);
    EXPECT_TRUE(std::isnan(out[0]));
    b_abs({-2.0, 3.0}, out);
    EXPECT_EQ(out, (std::vector<double>{2.0, 3.0}));
    std::vector<double> v = {100.0, 0.0, -1.0};
    // b_log10 works in place: log10(0) is -∞, and a negative input becomes NaN.
    b_log10(v);
    EXPECT_EQ(v[0], 2.0);
    EXPECT_EQ(v[1], -INFINITY);
    EXPECT_TRUE(std::isnan(v[2]));
}

} // namespace
