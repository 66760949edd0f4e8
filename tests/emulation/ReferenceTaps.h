// An independent reference for the emulation taps of a loss channel, shared by the
// emulation tests and the host-function tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace emulationtest {

using Taps = std::array<int32_t, 7>;

// Independent reference: a channel of `loss` dB at Nyquist sampled on 50 bins
// below Nyquist (bin k carries 10^(-loss k / 1000)), every circular advance of
// 1..800 samples fitted by seven exact double-precision tap spectra through
// the normal equations, the alignment with the smallest residual kept.
inline Taps referenceTaps(double loss)
{
    constexpr int K = 50;
    constexpr int N = 800;
    std::vector<std::array<double, 7>> basis(2 * K);
    for (int k = 0; k < K; ++k) {
        for (int t = 0; t < 7; ++t) {
            const double phase = -2.0 * M_PI * k * t * 8 / N;
            basis[k][t] = std::cos(phase);
            basis[K + k][t] = std::sin(phase);
        }
    }
    double G[7][7] = {};
    for (int r = 0; r < 2 * K; ++r) {
        for (int i = 0; i < 7; ++i) {
            for (int j = 0; j < 7; ++j) {
                G[i][j] += basis[r][i] * basis[r][j];
            }
        }
    }
    double bestResidual = std::numeric_limits<double>::infinity();
    std::array<double, 7> best{};
    std::vector<double> y(2 * K);
    for (int c = 0; c < N; ++c) {
        for (int k = 0; k < K; ++k) {
            const double h = std::pow(10.0, -loss * k / 1000.0);
            const double theta = 2.0 * M_PI * (c + 1) * k / N;
            y[k] = h * std::cos(theta);
            y[K + k] = h * std::sin(theta);
        }
        double a[7][8];
        for (int i = 0; i < 7; ++i) {
            for (int j = 0; j < 7; ++j) {
                a[i][j] = G[i][j];
            }
            a[i][7] = 0.0;
            for (int r = 0; r < 2 * K; ++r) {
                a[i][7] += basis[r][i] * y[r];
            }
        }
        for (int col = 0; col < 7; ++col) {
            int p = col;
            for (int r = col + 1; r < 7; ++r) {
                if (std::fabs(a[r][col]) > std::fabs(a[p][col])) {
                    p = r;
                }
            }
            std::swap(a[p], a[col]);
            for (int r = col + 1; r < 7; ++r) {
                const double f = a[r][col] / a[col][col];
                for (int j = col; j < 8; ++j) {
                    a[r][j] -= f * a[col][j];
                }
            }
        }
        std::array<double, 7> x{};
        for (int i = 6; i >= 0; --i) {
            double s = a[i][7];
            for (int j = i + 1; j < 7; ++j) {
                s -= a[i][j] * x[j];
            }
            x[i] = s / a[i][i];
        }
        double residual = 0.0;
        for (int r = 0; r < 2 * K; ++r) {
            double fit = 0.0;
            for (int t = 0; t < 7; ++t) {
                fit += basis[r][t] * x[t];
            }
            residual += (y[r] - fit) * (y[r] - fit);
        }
        if (residual < bestResidual) {
            bestResidual = residual;
            best = x;
        }
    }
    double sum = 0.0;
    for (double v : best) {
        sum += std::fabs(v);
    }
    Taps taps{};
    for (int t = 0; t < 7; ++t) {
        taps[t] = static_cast<int32_t>(std::lround(1000.0 * best[t] / sum));
    }
    return taps;
}

}  // namespace emulationtest
