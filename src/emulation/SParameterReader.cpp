// Reading S21 out of an S-parameter file: a two-port Touchstone subset, or a plain list of
// frequency and dB lines.
#include "emulation/TXEmulation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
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

// Cuts text that arrives in pieces into lines (line feed removed, a carriage return before
// it too), holding at most one line of the limit's length between pieces.
class LineSplitter {
public:
    template <typename Visit>
    bool feed(std::string_view piece, Visit& visit)
    {
        while (!piece.empty()) {
            const size_t lf = piece.find('\n');
            const std::string_view head = piece.substr(0, lf);
            if (pending_.size() + head.size() > TXEmulation::kMaxS21LineBytes) {
                return false;
            }
            if (lf == std::string_view::npos) {
                pending_.append(head);
                return true;
            }
            piece.remove_prefix(lf + 1);
            if (pending_.empty()) {
                if (!deliver(head, visit)) {
                    return false;
                }
            } else {
                pending_.append(head);
                if (!deliver(pending_, visit)) {
                    return false;
                }
                pending_.clear();
            }
        }
        return true;
    }

    // The last line, when the text does not end with a line feed.
    template <typename Visit>
    bool finish(Visit& visit)
    {
        return pending_.empty() || deliver(pending_, visit);
    }

private:
    template <typename Visit>
    static bool deliver(std::string_view line, Visit& visit)
    {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return visit.line(line);
    }

    std::string pending_;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Feeds the file to the reader piece by piece. Anything but a regular file is refused
// before a byte is read: a device such as /dev/zero never ends, and a FIFO or a terminal
// would hold the caller until someone writes. Opening does not wait on a FIFO either,
// thanks to O_NONBLOCK.
template <typename Reader>
bool readFile(const char* path, Reader& reader)
{
    const FileDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    LineSplitter lines;
    std::array<char, 65536> buffer;
    while (true) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return lines.finish(reader);
        }
        if (!lines.feed(std::string_view(buffer.data(), static_cast<size_t>(got)), reader)) {
            return false;
        }
    }
}

template <typename Reader>
bool readText(std::string_view text, Reader& reader)
{
    LineSplitter lines;
    return lines.feed(text, reader) && lines.finish(reader);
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
    size_t points = 0;
    size_t noisePoints = 0;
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
            if ((!inNoiseBlock && !(frequency <= highestFrequency)) || ++noisePoints > TXEmulation::kMaxS21Points) {
                return false;
            }
            inNoiseBlock = true;
            return true;
        }
        if (++points > TXEmulation::kMaxS21Points) {
            return false;
        }
        set.insert_or_assign(frequency, TXEmulation::ReadAmplitude(format, numbers[3], numbers[4]));
        haveNetworkData = true;
        highestFrequency = std::max(highestFrequency, frequency);
        return true;
    }
};

struct PlainListReader {
    size_t points = 0;
    SParameterSet set;

    bool line(std::string_view text)
    {
        const std::vector<std::string_view> tokens = splitOnBlanksKeepingEmpty(text);
        if (tokens.size() < 2) {
            return true;
        }
        const double frequency = parseNumberPrefix(tokens[0]);
        if (std::isnan(frequency) || ++points > TXEmulation::kMaxS21Points) {
            return false;
        }
        const double magnitude = std::pow(10.0, parseNumberPrefix(tokens[1]) / 20.0);
        const double angle = tokens.size() > 2 ? parseNumberPrefix(tokens[2]) : 0.0;
        set.insert_or_assign(frequency, std::complex<double>(magnitude * std::cos(angle), magnitude * std::sin(angle)));
        return true;
    }
};

// Reads with a fresh reader of the layout and replaces the set only on success.
template <typename Source>
bool readS21(Source&& source, SParameterSet* sParameters, bool plainList)
{
    const auto readWith = [&](auto reader) {
        if (!source(reader)) {
            return false;
        }
        sParameters->swap(reader.set);
        return true;
    };
    return plainList ? readWith(PlainListReader{}) : readWith(TouchstoneReader{});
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
        return readS21([path](auto& reader) { return readFile(path, reader); }, sParameters, plainList);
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
        return readS21([text](auto& reader) { return readText(text, reader); }, sParameters, plainList);
    } catch (...) {
        return false;
    }
}

} // namespace QX::SignalTestKit
