#include "emulation/TXEmulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "emulation/FFTW.h"
#include "emulation/INTERP_SPARAM_SCOPE.h"
#include "emulation/MLDIVIDE_SCOPE.h"
#include "emulation/Matrix.h"

namespace QX::SignalTestKit {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kTapCount = 7;

} // namespace

SParameterSet TXEmulation::GetS21(double lossDb, double baudRate, int uiCount, int samplesPerUI)
{
    SParameterSet set;
    const int64_t n = static_cast<int64_t>(uiCount) * samplesPerUI;
    // A non-finite rate would put NaN keys into the ordered set.
    if (n <= 0 || !std::isfinite(baudRate)) {
        return set;
    }
    try {
        const double slope = -lossDb / (0.5 * baudRate);
        const double df = (1.0 / ((1.0 / baudRate) / samplesPerUI)) / static_cast<double>(n);
        for (int64_t p = 0; p < n; ++p) {
            const double f = static_cast<double>(p) * df;
            set.insert_or_assign(set.end(), f, std::complex<double>(std::pow(10.0, slope * f / 20.0), 0.0));
        }
    } catch (...) {
        set.clear();
    }
    return set;
}

bool TXEmulation::CalculateEmulationTaps(int32_t* taps, SParameterSet channel, double baudRate, bool fit,
                                         int uiCount, int samplesPerUI, double frequencyScale, double shiftStep)
{
    using MLDIVIDE_SCOPE::mldivide_M_by_N_prod;

    const int64_t n64 = static_cast<int64_t>(uiCount) * samplesPerUI;
    // The last tap's impulse must lie inside the N samples.
    if (!(std::isfinite(baudRate) && baudRate > 0.0) || samplesPerUI < 1 || n64 < 2 ||
        n64 > std::numeric_limits<int32_t>::max() || static_cast<int64_t>(kTapCount - 1) * samplesPerUI >= n64) {
        return false;
    }
    if (!fit) {
        return true;
    }
    if (taps == nullptr || channel.size() < 2 ||
        channel.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }

    try {
        const int32_t N = static_cast<int32_t>(n64);
        const double Fs = 1.0 / ((1.0 / baudRate) / samplesPerUI);

        std::vector<double> grid(N);
        for (int32_t m = 0; m < N; ++m) {
            grid[m] = (m * frequencyScale) / N;
        }

        std::vector<double> frequencies;
        std::vector<double> magnitudes;
        frequencies.reserve(channel.size());
        magnitudes.reserve(channel.size());
        for (const auto& [frequency, value] : channel) {
            frequencies.push_back(frequency / Fs);
            magnitudes.push_back(std::abs(value));
        }
        // The interpolation extrapolates to 0 Hz from the first ten points.
        if (std::any_of(frequencies.begin(), frequencies.end(), [](double f) { return !std::isfinite(f); }) ||
            (frequencies.front() > 0.0 && frequencies.size() < 10)) {
            return false;
        }

        const int32_t half = N / 2;
        std::vector<std::complex<double>> H(half);
        INTERP_SPARAM_SCOPE::interp_Sparam_std(magnitudes.data(), frequencies.data(),
                                               static_cast<int32_t>(frequencies.size()), grid.data(), half,
                                               H.data());

        // Bins below the Nyquist frequency baudRate / 2.
        const double bins = std::round((0.5 * baudRate / Fs) / (grid[1] - grid[0]));
        if (!(bins >= 1.0 && bins <= half)) {
            return false;
        }
        const int32_t K = static_cast<int32_t>(bins);

        // Alignment c: the channel advanced by (c + 1) * shiftStep samples, so the
        // N alignments try every placement of the channel against the tap grid.
        // The fit keeps the first of the alignments that fit equally well, and a
        // lossless channel fits exactly wherever its impulse meets a tap: the
        // columns therefore start with the alignment that delays the channel by
        // half the taps (with a shiftStep of 1), where a small loss centres it.
        const int32_t centred = N - 1 - (kTapCount / 2) * samplesPerUI;
        Matrix A(2 * K, N);
        for (int32_t column = 0; column < N; ++column) {
            const int32_t c = (centred + column) % N;
            for (int32_t k = 0; k < K; ++k) {
                const double theta = kTwoPi * (c + 1) * shiftStep * grid[k];
                const double hr = H[k].real();
                const double hi = H[k].imag();
                const double cs = std::cos(theta);
                const double sn = std::sin(theta);
                A(k, column) = hr * cs - hi * sn;
                A(K + k, column) = hr * sn + hi * cs;
            }
        }

        Matrix B(2 * K, kTapCount);
        std::vector<std::complex<double>> impulse(N);
        for (int32_t t = 0; t < kTapCount; ++t) {
            std::fill(impulse.begin(), impulse.end(), std::complex<double>(0.0, 0.0));
            impulse[static_cast<size_t>(t) * samplesPerUI] = std::complex<double>(1.0, 0.0);
            if (!fft_ifft_Forward(impulse.data(), N)) {
                return false;
            }
            for (int32_t k = 0; k < K; ++k) {
                B(k, t) = impulse[k].real();
                B(K + k, t) = impulse[k].imag();
            }
        }

        Matrix x;
        mldivide_M_by_N_prod(B, A, x);

        double sum = 0.0;
        for (int32_t t = 0; t < kTapCount; ++t) {
            sum += std::fabs(x(t, 0));
        }
        if (!std::isfinite(sum) || sum == 0.0) {
            return false;
        }
        int32_t result[kTapCount];
        for (int32_t t = 0; t < kTapCount; ++t) {
            // A huge fit overflows 1000 x before the division; a tap that is no int32 is no tap.
            const double scaled = std::round((1000.0 * x(t, 0)) / sum);
            if (!std::isfinite(scaled) || scaled < std::numeric_limits<int32_t>::min() ||
                scaled > std::numeric_limits<int32_t>::max()) {
                return false;
            }
            result[t] = static_cast<int32_t>(scaled);
        }
        std::copy(result, result + kTapCount, taps);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace QX::SignalTestKit
