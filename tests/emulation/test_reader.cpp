/*
 * Tests TXEmulation's S21 reader. LoadS21 reads a file and ParseS21 the same text, either as
 * Touchstone-style two-port data with option lines or as a plain list of frequency, dB and
 * optional radians, filling an SParameterSet keyed by frequency in hertz. A table of cases is
 * written to a temporary file, read both ways, and the two results compared; a refused input must
 * leave the set as it was. Further tests cover unreadable paths, replacement on success,
 * independence from the host locale, and the conversions of ReadAmplitude.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "emulation/TXEmulation.h"

using QX::SignalTestKit::SParameterSet;
using QX::SignalTestKit::TXEmulation;

namespace {

using Entry = std::pair<double, std::complex<double>>;

const double kPi = std::acos(-1.0);

// Builds the expected value from a magnitude and an angle in radians. Option-line angles are in
// degrees, so 90 becomes π/2.
std::complex<double> polar(double magnitude, double radians)
{
    return {magnitude * std::cos(radians), magnitude * std::sin(radians)};
}

// expected lists entries in the set's iteration order, which the cases give as ascending
// frequency. It is empty when ok is false.
struct ReaderCase {
    const char* name;
    std::string text;
    bool plainList;
    bool ok;
    std::vector<Entry> expected;
};

// Accepted cases come first, then refused ones, then plain lists. In a nine-number line, the
// fourth and fifth numbers are the S21 pair, read according to the current option line: "100 0 0
// -6 0 ..." under MHZ DB gives 1e8 Hz and 10^(-6/20) = 10^-0.3 at angle 0. A noise line is refused
// if it lies above the highest network frequency, comes before any network data, or is followed by
// more network data. In a plain list, a double blank leaves an empty magnitude token read as 0 dB,
// so -3 becomes the angle in radians.
const std::vector<ReaderCase> kReaderCases = {
    {"empty file", "", false, true, {}},
    {"comments only", "! first\n!second\n", false, true, {}},
    {"GHz MA", "# GHz S MA R 50\n1 0 0 0.5 -90 0 0 0 0\n", false, true, {{1e9, polar(0.5, -kPi / 2)}}},
    {"MHz DB", "# MHZ S DB R 50\n100 0 0 -6 0 0 0 0 0\n", false, true, {{1e8, {std::pow(10.0, -0.3), 0.0}}}},
    {"kHz RI lower-case letters", "# khz S ri\n2.5 9 9 0.25 -0.75 9 9 9 9\n", false, true, {{2500.0, {0.25, -0.75}}}},
    {"Hz as written", "# HZ S MA R 50\n123456789 0 0 1 180 0 0 0 0\n", false, true, {{123456789.0, polar(1.0, kPi)}}},
    {"defaults before any option line are GHz and MA", "1 0 0 0.5 90 0 0 0 0\n", false, true,
     {{1e9, polar(0.5, kPi / 2)}}},
    {"option line of the marker alone", "#\n2 0 0 2 90 0 0 0 0\n", false, true, {{2e9, polar(2.0, kPi / 2)}}},
    {"option line without format uses MA", "# GHz S RI\n# MHz\n3 0 0 2 90 0 0 0 0\n", false, true,
     {{3e6, polar(2.0, kPi / 2)}}},
    {"unknown format letter keeps the format", "# GHz S RI\n# GHz S XY R 50\n1 0 0 3 4 0 0 0 0\n", false, true,
     {{1e9, {3.0, 4.0}}}},
    {"a later option line changes the lines after it",
     "# GHz S RI\n1 0 0 1 0 0 0 0 0\n# MHz S DB\n1 0 0 -20 0 0 0 0 0\n", false, true,
     {{1e6, {0.1, 0.0}}, {1e9, {1.0, 0.0}}}},
    {"duplicate frequency keeps the last value", "# GHz S RI\n1 0 0 1 1 0 0 0 0\n1 0 0 2 2 0 0 0 0\n", false, true,
     {{1e9, {2.0, 2.0}}}},
    {"CRLF line ends", "# MHz S RI R 50\r\n! c\r\n\r\n10 0 0 0.5 0.25 0 0 0 0\r\n", false, true,
     {{1e7, {0.5, 0.25}}}},
    {"trailing and indented comments",
     "# GHz S RI R 50 ! option\n1 0 0 0.5 0.5 0 0 0 0 ! measured\n   ! indented\n", false, true,
     {{1e9, {0.5, 0.5}}}},
    {"runs of blanks and tabs", "#  GHz\tS  RI\n\t1\t 0  0 0.5   0.5 0 0 0 0   \n", false, true, {{1e9, {0.5, 0.5}}}},
    {"lines of blanks only", "# GHz S RI\n   \n\t\n\r\n1 0 0 1 2 0 0 0 0", false, true, {{1e9, {1.0, 2.0}}}},
    {"signs and exponents", "# Hz S RI\n+1.5E+03 0 0 -2.5e-1 +1E0 0 0 0 0\n", false, true, {{1500.0, {-0.25, 1.0}}}},
    {"noise block skipped",
     "# GHz S MA R 50\n1 0 0 0.9 0 0 0 0 0\n2 0 0 0.8 0 0 0 0 0\n! noise\n1 1.5 0.5 30 0.3\n2 1.6 0.5 40 0.3\n",
     false, true, {{1e9, {0.9, 0.0}}, {2e9, {0.8, 0.0}}}},

    {"lower-case parameter type", "# ghz s ri\n1 0 0 1 0 0 0 0 0\n", false, false, {}},
    {"Y parameters after data", "# GHz S RI\n1 0 0 1 0 0 0 0 0\n# GHz Y RI\n", false, false, {}},
    {"marker not followed by a blank", "#GHZ S MA R 50\n1 0 0 1 0 0 0 0 0\n", false, false, {}},
    {"ten tokens", "# GHz S RI\n1 0 0 1 0 0 0 0 0 x\n", false, false, {}},
    {"eight tokens", "# GHz S RI\n1 0 0 1 0 0 0 0\n", false, false, {}},
    {"keyword line", "[Version] 2.0\n# GHz S RI\n1 0 0 1 0 0 0 0 0\n", false, false, {}},
    {"token that is no number", "# GHz S RI\n1 0 0 abc 0 0 0 0 0\n", false, false, {}},
    {"number with trailing text", "# GHz S RI\n1 0 0 1.0x 0 0 0 0 0\n", false, false, {}},
    {"decimal comma", "# GHz S RI\n1 0 0 0,5 0 0 0 0 0\n", false, false, {}},
    {"NaN frequency", "# GHz S RI\nnan 0 0 1 0 0 0 0 0\n", false, false, {}},
    {"five numbers above the network frequencies", "# GHz S RI\n1 0 0 1 0 0 0 0 0\n3 1.5 0.5 30 0.3\n", false,
     false, {}},
    {"five numbers before any network data", "# GHz S RI\n1 1.5 0.5 30 0.3\n", false, false, {}},
    {"network data after the noise block", "# GHz S RI\n2 0 0 1 0 0 0 0 0\n1 1.5 0.5 30 0.3\n3 0 0 1 0 0 0 0 0\n",
     false, false, {}},

    {"plain list: frequency and dB", "2e9 -6\n", true, true, {{2e9, {std::pow(10.0, -0.3), 0.0}}}},
    {"plain list: with angle in radians", "2e9 -6 1.5707963\n", true, true,
     {{2e9, polar(std::pow(10.0, -0.3), 1.5707963)}}},
    {"plain list: two blanks make an empty 0 dB token", "1e9  -3\n", true, true, {{1e9, polar(1.0, -3.0)}}},
    {"plain list: short and empty lines ignored, CRLF", "5\r\n\r\n3e9 -20\r\n", true, true, {{3e9, {0.1, 0.0}}}},
    {"plain list: NaN frequency", "nan -3\n", true, false, {}},
};

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ReadsOrRefuses)
{
    const ReaderCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.write("channel.s2p", c.text);

    // A sentinel entry at -1 Hz shows whether a refused read touched the set, and whether a
    // successful one replaced the set rather than merging into it.
    const SParameterSet previous = {{-1.0, {7.0, 7.0}}};
    SParameterSet set = previous;
    ASSERT_EQ(TXEmulation::LoadS21(path.c_str(), &set, c.plainList), c.ok);
    // The text alone reads the same as the file.
    SParameterSet fromText = previous;
    ASSERT_EQ(TXEmulation::ParseS21(c.text, &fromText, c.plainList), c.ok);
    EXPECT_EQ(fromText, set);
    if (!c.ok) {
        EXPECT_EQ(set, previous);
        return;
    }
    ASSERT_EQ(set.size(), c.expected.size());
    auto it = set.begin();
    for (const Entry& e : c.expected) {
        EXPECT_DOUBLE_EQ(it->first, e.first);
        EXPECT_NEAR(it->second.real(), e.second.real(), 1e-12);
        EXPECT_NEAR(it->second.imag(), e.second.imag(), 1e-12);
        ++it;
    }
}

// Test names may hold only letters, digits and underscores, so every other character of the case
// name becomes '_'; for example, "GHz MA" becomes GHz_MA.
INSTANTIATE_TEST_SUITE_P(Files, ReaderTable, ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Both readers refuse a missing file and a directory and leave the set unchanged. A null path or a
// null set also returns false.
TEST(LoadS21, UnreadablePathsLeaveTheSetUnchanged)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const SParameterSet previous = {{1.0, {2.0, 3.0}}};
    const std::string missing = (dir.path() / "missing.s2p").string();
    const std::string directory = dir.path().string();
    for (const std::string& path : {missing, directory}) {
        for (bool plain : {false, true}) {
            SParameterSet set = previous;
            EXPECT_FALSE(TXEmulation::LoadS21(path.c_str(), &set, plain)) << path;
            EXPECT_EQ(set, previous);
        }
    }
    SParameterSet set;
    EXPECT_FALSE(TXEmulation::LoadS21(nullptr, &set, false));
    EXPECT_FALSE(TXEmulation::LoadS21(missing.c_str(), nullptr, false));
}

// A successful read of a file with no data lines empties the set, so success replaces earlier
// content rather than adding to it.
TEST(LoadS21, SuccessReplacesPreviousContent)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    SParameterSet set = {{1.0, {2.0, 3.0}}, {5e9, {1.0, 0.0}}};
    const std::string empty = dir.write("empty.s2p", "! nothing\n");
    ASSERT_TRUE(TXEmulation::LoadS21(empty.c_str(), &set, false));
    EXPECT_TRUE(set.empty());
}

// A decimal separator of the host's locale must not change how numbers read.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(LoadS21, NumbersReadTheSameUnderACommaDecimalLocale)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.write("channel.s2p", "# GHz S RI\n1.5 0 0 0.25 -0.5 0 0 0 0\n");

    // The global C++ locale gets ',' as its decimal point, and the C locale is switched to the
    // first comma-decimal locale that is installed. If none is installed, only the C++ locale
    // changes.
    const std::locale previousGlobal = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            break;
        }
    }
    SParameterSet set;
    const bool ok = TXEmulation::LoadS21(path.c_str(), &set, false);
    // Both locales are restored before any ASSERT, since a failing ASSERT returns at once and
    // would leave them changed for the tests that follow.
    std::setlocale(LC_ALL, previousC.c_str());
    std::locale::global(previousGlobal);

    ASSERT_TRUE(ok);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->first, 1.5e9);
    EXPECT_EQ(set.begin()->second, std::complex<double>(0.25, -0.5));
}

// DB pairs give 10^(dB/20) at an angle in degrees, so 0 dB at 180° is -1 and -20 dB is 0.1. MA
// pairs are a magnitude and an angle in degrees. RI pairs pass through unchanged, and format 7,
// outside the named formats, gives its pair unchanged in the same way.
TEST(ReadAmplitude, ConvertsEachFormat)
{
    struct Case {
        int format;
        double first;
        double second;
        std::complex<double> expected;
    };
    const Case cases[] = {
        {TXEmulation::AMPLITUDEFORMAT_DB, 0.0, 180.0, {-1.0, std::sin(kPi)}},
        {TXEmulation::AMPLITUDEFORMAT_DB, -20.0, 0.0, {0.1, 0.0}},
        {TXEmulation::AMPLITUDEFORMAT_DB, 6.0, -90.0, polar(std::pow(10.0, 0.3), -kPi / 2)},
        {TXEmulation::AMPLITUDEFORMAT_MA, 2.0, 90.0, polar(2.0, kPi / 2)},
        {TXEmulation::AMPLITUDEFORMAT_MA, 0.5, 45.0, {0.5 * std::sqrt(0.5), 0.5 * std::sqrt(0.5)}},
        {TXEmulation::AMPLITUDEFORMAT_RI, -1.0, 2.0, {-1.0, 2.0}},
        {7, 3.0, 4.0, {3.0, 4.0}},
    };
    for (const Case& c : cases) {
        const auto v = TXEmulation::ReadAmplitude(static_cast<TXEmulation::AMPLITUDEFORMAT>(c.format), c.first, c.second);
        EXPECT_NEAR(v.real(), c.expected.real(), 1e-15) << c.format << " " << c.first << " " << c.second;
        EXPECT_NEAR(v.imag(), c.expected.imag(), 1e-15) << c.format << " " << c.first << " " << c.second;
    }
}

} // namespace
