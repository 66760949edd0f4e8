// Reading S21 out of an S-parameter file: a two-port Touchstone subset, or a plain list of
// frequency and dB lines.
#include "emulation/TXEmulation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>


namespace QX::SignalTestKit {

namespace {

constexpr double kDegree = 0.017453292519943295;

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
        return ParseS21(text, sParameters, plainList);
    } catch (...) {
        return false;
    }
}

bool TXEmulation::ParseS21(std::string_view text, SParameterSet* sParameters, bool plainList)
{
    if (sParameters == nullptr) {
        return false;
    }
    try {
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

} // namespace QX::SignalTestKit
