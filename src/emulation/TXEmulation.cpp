#include "emulation/TXEmulation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/FFTW.h"
#include "emulation/INTERP_SPARAM_SCOPE.h"
#include "emulation/MLDIVIDE_SCOPE.h"
#include "emulation/Matrix.h"

namespace QX::SignalTestKit {

namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kTapCount = 7;

// std::from_chars is locale-independent; it only lacks the leading '+'.
const char* parseDouble(std::string_view s, double& value)
{
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+') {
        ++begin;
    }
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() ? ptr : nullptr;
}

// The whole token must be one number.
bool parseNumber(std::string_view token, double& value)
{
    const char* end = parseDouble(token, value);
    return end == token.data() + token.size();
}

// Leading blanks and trailing text allowed; no number reads as 0.
double parseNumberPrefix(std::string_view token)
{
    const size_t first = token.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) {
        return 0.0;
    }
    double value = 0.0;
    return parseDouble(token.substr(first), value) != nullptr ? value : 0.0;
}

bool readFile(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    // A directory or an I/O error stops the read with badbit, not at the end.
    return !in.bad() && in.eof();
}

template <typename Visit>
bool forEachLine(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!visit(line)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> splitOnWhitespace(std::string_view line)
{
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    while (true) {
        const size_t begin = line.find_first_not_of(" \t\r", pos);
        if (begin == std::string_view::npos) {
            break;
        }
        const size_t end = line.find_first_of(" \t\r", begin);
        tokens.push_back(line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) {
            break;
        }
        pos = end;
    }
    return tokens;
}

// Pieces between single blanks; a trailing blank adds no empty piece.
std::vector<std::string_view> splitOnBlanksKeepingEmpty(std::string_view line)
{
    std::vector<std::string_view> tokens;
    while (!line.empty()) {
        const size_t blank = line.find(' ');
        tokens.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) {
            break;
        }
        line.remove_prefix(blank + 1);
    }
    return tokens;
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

struct TouchstoneReader {
    // Touchstone defaults, in force until an option line says otherwise.
    double multiplier = 1e9;
    TXEmulation::AMPLITUDEFORMAT format = TXEmulation::AMPLITUDEFORMAT_MA;
    bool haveNetworkData = false;
    bool inNoiseBlock = false;
    double highestFrequency = -std::numeric_limits<double>::infinity();
    SParameterSet set;

    bool option(const std::vector<std::string_view>& tokens)
    {
        multiplier = 1e9;
        if (tokens.size() > 1) {
            switch (upper(tokens[1][0])) {
            case 'G': multiplier = 1e9; break;
            case 'M': multiplier = 1e6; break;
            case 'K': multiplier = 1e3; break;
            default: multiplier = 1.0; break;
            }
        }
        if (tokens.size() > 2 && tokens[2] != "S") {
            return false;
        }
        if (tokens.size() > 3) {
            switch (upper(tokens[3][0])) {
            case 'D': format = TXEmulation::AMPLITUDEFORMAT_DB; break;
            case 'M': format = TXEmulation::AMPLITUDEFORMAT_MA; break;
            case 'R': format = TXEmulation::AMPLITUDEFORMAT_RI; break;
            default: break;
            }
        } else {
            format = TXEmulation::AMPLITUDEFORMAT_MA;
        }
        return true;
    }

    bool line(std::string_view text)
    {
        const size_t comment = text.find('!');
        if (comment != std::string_view::npos) {
            text = text.substr(0, comment);
        }
        const std::vector<std::string_view> tokens = splitOnWhitespace(text);
        if (tokens.empty()) {
            return true;
        }
        if (tokens[0][0] == '#') {
            return option(tokens);
        }

        // Two-port network data: frequency, then S11, S21, S12, S22 pairs.
        // After it may follow a noise block of five-number lines, recognised
        // by a first frequency not above the highest network frequency.
        const bool networkLine = tokens.size() == 9 && !inNoiseBlock;
        const bool noiseLine = tokens.size() == 5 && haveNetworkData;
        if (!networkLine && !noiseLine) {
            return false;
        }
        double numbers[9];
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (!parseNumber(tokens[i], numbers[i])) {
                return false;
            }
        }
        const double frequency = multiplier * numbers[0];
        if (std::isnan(frequency)) {
            return false;
        }
        if (noiseLine) {
            if (!inNoiseBlock && !(frequency <= highestFrequency)) {
                return false;
            }
            inNoiseBlock = true;
            return true;
        }
        set.insert_or_assign(frequency, TXEmulation::ReadAmplitude(format, numbers[3], numbers[4]));
        haveNetworkData = true;
        highestFrequency = std::max(highestFrequency, frequency);
        return true;
    }
};

bool readTouchstone(std::string_view text, SParameterSet& set)
{
    TouchstoneReader reader;
    if (!forEachLine(text, [&reader](std::string_view line) { return reader.line(line); })) {
        return false;
    }
    set = std::move(reader.set);
    return true;
}

bool readPlainList(std::string_view text, SParameterSet& set)
{
    SParameterSet result;
    const bool ok = forEachLine(text, [&result](std::string_view line) {
        const std::vector<std::string_view> tokens = splitOnBlanksKeepingEmpty(line);
        if (tokens.size() < 2) {
            return true;
        }
        const double frequency = parseNumberPrefix(tokens[0]);
        if (std::isnan(frequency)) {
            return false;
        }
        const double magnitude = std::pow(10.0, parseNumberPrefix(tokens[1]) / 20.0);
        const double angle = tokens.size() > 2 ? parseNumberPrefix(tokens[2]) : 0.0;
        result.insert_or_assign(frequency,
                                std::complex<double>(magnitude * std::cos(angle), magnitude * std::sin(angle)));
        return true;
    });
    if (!ok) {
        return false;
    }
    set = std::move(result);
    return true;
}

} // namespace

std::complex<double> TXEmulation::ReadAmplitude(AMPLITUDEFORMAT format, double first, double second)
{
    switch (format) {
    case AMPLITUDEFORMAT_DB: {
        const double magnitude = std::pow(10.0, first / 20.0);
        const double angle = second * kDegree;
        return {magnitude * std::cos(angle), magnitude * std::sin(angle)};
    }
    case AMPLITUDEFORMAT_MA: {
        const double angle = second * kDegree;
        return {first * std::cos(angle), first * std::sin(angle)};
    }
    default:
        return {first, second};
    }
}

bool TXEmulation::LoadS21(const char* path, SParameterSet* sParameters, bool plainList)
{
    if (path == nullptr || sParameters == nullptr) {
        return false;
    }
    try {
        std::string text;
        if (!readFile(path, text)) {
            return false;
        }
        SParameterSet set;
        if (!(plainList ? readPlainList(text, set) : readTouchstone(text, set))) {
            return false;
        }
        sParameters->swap(set);
        return true;
    } catch (...) {
        return false;
    }
}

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

        // Column c: the channel advanced by (c + 1) * shiftStep samples, so the
        // columns try every alignment of the channel against the tap grid.
        Matrix A(2 * K, N);
        for (int32_t c = 0; c < N; ++c) {
            for (int32_t k = 0; k < K; ++k) {
                const double theta = kTwoPi * (c + 1) * shiftStep * grid[k];
                const double hr = H[k].real();
                const double hi = H[k].imag();
                const double cs = std::cos(theta);
                const double sn = std::sin(theta);
                A(k, c) = hr * cs - hi * sn;
                A(K + k, c) = hr * sn + hi * cs;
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
            result[t] = static_cast<int32_t>(std::round((1000.0 * x(t, 0)) / sum));
        }
        std::copy(result, result + kTapCount, taps);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace QX::SignalTestKit
