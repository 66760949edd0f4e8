/*
 * Drives TXEmulation::CalculateEmulationTaps, which fits seven integer taps to an S21 channel, and
 * TXEmulation::GetS21, which builds a synthetic channel whose dB loss grows linearly with
 * frequency. Taps are compared with an independent reference fit. They are also checked for
 * symmetry, for a single main tap when there is no loss, and for independence from the line rate.
 * Channels also arrive through Touchstone files read by LoadS21 and plain lists parsed by
 * ParseS21. Failing calls are checked to leave the caller's taps as they were, and concurrent
 * calls to agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ReferenceTaps.h"
#include "TempDir.h"
#include "emulation/TXEmulation.h"

using QX::SignalTestKit::SParameterSet;
using QX::SignalTestKit::TXEmulation;

namespace {

using Taps = std::array<int32_t, 7>;
using emulationtest::referenceTaps;

// The device's arguments.
Taps tapsFor(const SParameterSet& channel, double baudRate, bool* ok = nullptr)
{
    Taps taps{};
    // Going by the failure cases below, 100 and 8 are the window in UIs and the samples per UI,
    // and the first 1.0 is the frequency scale. true asks for the fit to be written, and the
    // result is dropped unless ok is given.
    const bool result = TXEmulation::CalculateEmulationTaps(taps.data(), channel, baudRate, true, 100, 8, 1.0, 1.0);
    if (ok != nullptr) {
        *ok = result;
    }
    return taps;
}

Taps tapsForLoss(double loss, double baudRate)
{
    bool ok = false;
    // Points lie baud/50 apart, 50 × 20 = 1000 of them, with Nyquist at the 25th, where the loss
    // equals the argument.
    const Taps taps = tapsFor(TXEmulation::GetS21(loss, baudRate, 50, 20), baudRate, &ok);
    EXPECT_TRUE(ok) << loss;
    return taps;
}

int magnitudeSum(const Taps& taps)
{
    // Taps are per mille of this sum, so seven rounded taps can miss 1000 by a few.
    int sum = 0;
    for (int32_t v : taps) {
        sum += std::abs(v);
    }
    return sum;
}

TEST(EmulationTaps, MatchAnIndependentFitAndAreSymmetric)
{
    for (double loss : {3.0, 6.0, 10.0, 20.0, 30.0}) {
        const Taps taps = tapsForLoss(loss, 25.78125e9);
        const Taps expected = referenceTaps(loss);
        for (int t = 0; t < 7; ++t) {
            EXPECT_NEAR(taps[t], expected[t], 1) << "loss " << loss << " tap " << t;
        }
        EXPECT_NEAR(magnitudeSum(taps), 1000, 3) << loss;
        // A zero-phase channel is centred on the middle tap.
        for (int d = 1; d <= 3; ++d) {
            EXPECT_NEAR(taps[3 - d], taps[3 + d], 1) << "loss " << loss << " offset " << d;
        }
        // The largest signed tap, not just the largest magnitude, must sit at index 3.
        EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), 3) << loss;
    }
}

TEST(EmulationTaps, MoreLossSpreadsTheMainTap)
{
    // 1001 lies above any main tap, since magnitudes sum to about 1000, so the first loss always
    // passes.
    int previousMain = 1001;
    for (double loss : {1.0, 5.0, 15.0, 25.0}) {
        const Taps taps = tapsForLoss(loss, 10e9);
        EXPECT_LT(taps[3], previousMain) << loss;
        previousMain = taps[3];
    }
}

TEST(EmulationTaps, LosslessChannelIsOneTap)
{
    const Taps taps = tapsForLoss(0.0, 25.78125e9);
    EXPECT_EQ(std::count(taps.begin(), taps.end(), 1000), 1);
    EXPECT_EQ(std::count(taps.begin(), taps.end(), 0), 6);
}

// A lossless channel fits exactly wherever its impulse meets a tap, every small loss best on
// the middle tap; no loss, and losses too small to tell from it, take the limit of small losses.
TEST(EmulationTaps, NoLossIsTheLimitOfSmallLosses)
{
    const Taps limit = {0, 0, 0, 1000, 0, 0, 0};
    for (double baud : {25.78125e9, 10e9, 53.125e9}) {
        EXPECT_EQ(tapsForLoss(1e-3, baud), limit) << baud;
        std::vector<double> losses = {0.0, 1e-12, 1e-9, 1e-6};
        // Quarter steps are exact in binary, so the loop reaches -3 and adds 53 losses from 1e-16
        // to 1e-3.
        for (double exponent = -16.0; exponent <= -3.0; exponent += 0.25) {
            losses.push_back(std::pow(10.0, exponent));
        }
        for (double loss : losses) {
            EXPECT_EQ(tapsForLoss(loss, baud), limit) << "loss " << loss << " baud " << baud;
        }
    }

    // A channel of one level at every frequency has no loss to emulate, whatever the level
    // and the phase: the fit takes only the magnitudes.
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    std::string delayLine = "! a lossless line of 100 ps\n# GHz S MA R 50\n";
    char line[160];
    for (int p = 0; p <= 400; ++p) {
        const double ghz = p * 0.1;
        // -36 degrees per GHz is a 100 ps delay; remainder wraps the phase into -180 to 180
        // degrees, at magnitude 1 throughout.
        std::snprintf(line, sizeof line, "%g 0 0 1 %.17g 0 0 0 0\n", ghz, std::remainder(-36.0 * ghz, 360.0));
        delayLine += line;
    }
    SParameterSet read;
    ASSERT_TRUE(TXEmulation::LoadS21(dir.write("delay.s2p", delayLine).c_str(), &read, false));
    // 0 to 40 GHz in 0.1 GHz steps gives 401 points.
    ASSERT_EQ(read.size(), 401u);
    EXPECT_EQ(tapsFor(read, 25.78125e9), limit) << "lossless delay line";
    for (double level : {1.0, 0.5, 2.0, 1e-3}) {
        for (double first : {0.0, 1e9}) {
            SParameterSet flat;
            for (int p = 0; p < 50; ++p) {
                flat[first + p * 1e9] = level;
            }
            EXPECT_EQ(tapsFor(flat, 25.78125e9), limit) << "level " << level << " from " << first << " Hz";
        }
    }
}

TEST(EmulationTaps, IndependentOfTheLineRate)
{
    for (double loss : {4.0, 12.5, 28.0}) {
        const Taps reference = tapsForLoss(loss, 25.78125e9);
        // GetS21 spaces its points in fractions of the baud rate, so the channel per UI is the
        // same at every rate and the taps must match exactly.
        for (double baud : {1e9, 10.3125e9, 53.125e9, 112.5e9}) {
            EXPECT_EQ(tapsForLoss(loss, baud), reference) << "loss " << loss << " baud " << baud;
        }
    }
}

// GetS21's own points written as Touchstone files read back to the same taps.
TEST(EmulationTaps, TouchstoneFileOfTheLossChannelGivesTheSameTaps)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const double baud = 26.5625e9;
    for (double loss : {8.0, 22.0}) {
        const SParameterSet channel = TXEmulation::GetS21(loss, baud, 50, 20);
        std::string ri = "! written from the loss channel\r\n# HZ S RI R 50\r\n";
        std::string db = "# GHz S DB R 50\n";
        char line[256];
        for (const auto& [f, v] : channel) {
            // %.17g round-trips each double, so the RI file, with CR LF endings, a comment line
            // and Hz units, must read back to exactly the same set.
            std::snprintf(line, sizeof line, "%.17g 0 0 %.17g %.17g 0 0 0 0\r\n", f, v.real(), v.imag());
            ri += line;
            // Here frequencies are in GHz and magnitudes in dB, which costs the last bits, so each
            // tap need only match within one per mille. The other parameters are -40 dB and the
            // line ends in a comment.
            std::snprintf(line, sizeof line, "%.17g -40 0 %.17g 0 -40 0 -40 0 ! dB\n", f / 1e9, 20.0 * std::log10(std::abs(v)));
            db += line;
        }
        const Taps expected = tapsFor(channel, baud);

        SParameterSet read;
        ASSERT_TRUE(TXEmulation::LoadS21(dir.write("ri.s2p", ri).c_str(), &read, false));
        ASSERT_EQ(read, channel);
        EXPECT_EQ(tapsFor(read, baud), expected) << loss;

        ASSERT_TRUE(TXEmulation::LoadS21(dir.write("db.s2p", db).c_str(), &read, false));
        ASSERT_EQ(read.size(), channel.size());
        const Taps fromDb = tapsFor(read, baud);
        for (int t = 0; t < 7; ++t) {
            EXPECT_NEAR(fromDb[t], expected[t], 1) << loss << " " << t;
        }
    }
}

TEST(EmulationTaps, MeasuredChannelStartingAboveZero)
{
    // Ten points from 1 GHz are the fewest that allow the fit down to 0 Hz.
    SParameterSet channel;
    for (int i = 1; i <= 10; ++i) {
        // -1.2 dB per GHz gives 6 dB at 5 GHz, the Nyquist frequency at 10e9 baud.
        channel[i * 1e9] = std::pow(10.0, -1.2 * i / 20.0);
    }
    bool ok = false;
    const Taps taps = tapsFor(channel, 10e9, &ok);
    ASSERT_TRUE(ok);
    // The same log-linear channel as a loss of 6 dB at 5 GHz.
    const Taps expected = tapsForLoss(6.0, 10e9);
    for (int t = 0; t < 7; ++t) {
        EXPECT_NEAR(taps[t], expected[t], 1) << t;
    }
}

TEST(EmulationTaps, UnusableInputFailsWithTheTapsUntouched)
{
    // Each case below breaks one input of an otherwise good call; the taps start at 11 to 77 so
    // that any write shows.
    const SParameterSet good = TXEmulation::GetS21(10.0, 25e9, 50, 20);
    SParameterSet nine;
    for (int i = 1; i <= 9; ++i) {
        nine[i * 1e9] = 0.5;
    }
    SParameterSet infinite = good;
    infinite[std::numeric_limits<double>::infinity()] = 0.5;
    const SParameterSet nanValues = TXEmulation::GetS21(std::nan(""), 25e9, 50, 20);

    struct Case {
        const char* name;
        SParameterSet channel;
        double baud;
        int uiCount;
        int samplesPerUI;
        double frequencyScale;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"empty set", {}, 25e9, 100, 8, 1.0},
        {"one point", {{0.0, 1.0}}, 25e9, 100, 8, 1.0},
        {"nine points above 0 Hz", nine, 25e9, 100, 8, 1.0},
        {"infinite frequency", infinite, 25e9, 100, 8, 1.0},
        {"NaN magnitudes", nanValues, 25e9, 100, 8, 1.0},
        {"zero baud rate", good, 0.0, 100, 8, 1.0},
        {"negative baud rate", good, -25e9, 100, 8, 1.0},
        {"NaN baud rate", good, std::nan(""), 100, 8, 1.0},
        {"infinite baud rate", good, inf, 100, 8, 1.0},
        {"no samples per UI", good, 25e9, 100, 0, 1.0},
        {"last tap outside the window", good, 25e9, 6, 8, 1.0},
        {"zero frequency scale", good, 25e9, 100, 8, 0.0},
    };
    for (const Case& c : cases) {
        Taps taps = {11, 22, 33, 44, 55, 66, 77};
        const Taps before = taps;
        EXPECT_FALSE(TXEmulation::CalculateEmulationTaps(taps.data(), c.channel, c.baud, true, c.uiCount,
                                                         c.samplesPerUI, c.frequencyScale, 1.0))
            << c.name;
        EXPECT_EQ(taps, before) << c.name;
    }
    // A null taps pointer is refused as well.
    EXPECT_FALSE(TXEmulation::CalculateEmulationTaps(nullptr, good, 25e9, true, 100, 8, 1.0, 1.0));
}

// Gains of thousands of dB give fits whose taps come near the largest double: from about
// 6140 dB 1000 x overflows before the scaling, so the fit refuses and leaves the taps alone.
TEST(EmulationTaps, TapsThatOverflowAreRefused)
{
    struct Case {
        const char* list;
        bool overflows;
    };
    // Each list gives a gain in dB at 0 Hz falling to 0 dB at 7 Hz; only the first stays below the
    // overflow point.
    const Case cases[] = {{"0 6130\n7 0\n", false}, {"0 6140\n7 0\n", true}, {"0 6163\n7 0\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        SParameterSet channel;
        ASSERT_TRUE(TXEmulation::ParseS21(c.list, &channel, true));
        ASSERT_EQ(channel.size(), 2u);
        Taps taps = {11, 22, 33, 44, 55, 66, 77};
        const bool ok = TXEmulation::CalculateEmulationTaps(taps.data(), channel, 25e9, true, 100, 8, 1.0, 1.0);
        if (c.overflows) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(taps, (Taps{11, 22, 33, 44, 55, 66, 77}));
            continue;
        }
        // Per mille of the sum of magnitudes: each tap lies within 1000 of 0.
        EXPECT_TRUE(ok);
        for (const int32_t tap : taps) {
            EXPECT_LE(std::abs(tap), 1000);
        }
    }
}

TEST(EmulationTaps, WithoutFitNothingIsWritten)
{
    Taps taps = {1, 2, 3, 4, 5, 6, 7};
    // With the fit flag false the call still reports success, but the taps keep their values.
    EXPECT_TRUE(TXEmulation::CalculateEmulationTaps(taps.data(), TXEmulation::GetS21(10.0, 25e9, 50, 20), 25e9,
                                                    false, 100, 8, 1.0, 1.0));
    EXPECT_EQ(taps, (Taps{1, 2, 3, 4, 5, 6, 7}));
}

TEST(EmulationTaps, ConcurrentComputationsAgree)
{
    const Taps expected = tapsForLoss(15.0, 25e9);
    std::vector<Taps> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // Each thread builds its own channel and writes only its own element, and every thread is
        // joined before the results are read.
        threads.emplace_back([&results, i] {
            results[i] = tapsFor(TXEmulation::GetS21(15.0, 25e9, 50, 20), 25e9);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const Taps& r : results) {
        EXPECT_EQ(r, expected);
    }
}

TEST(GetS21, LossGrowsLinearlyToNyquist)
{
    for (double loss : {0.0, 6.0, 20.0, 35.5}) {
        for (double baud : {1e9, 25.78125e9, 53.125e9}) {
            const SParameterSet set = TXEmulation::GetS21(loss, baud, 50, 20);
            // 50 × 20 = 1000 points, the first at 0 Hz with no loss.
            ASSERT_EQ(set.size(), 1000u);
            EXPECT_EQ(set.begin()->first, 0.0);
            EXPECT_EQ(set.begin()->second, std::complex<double>(1.0, 0.0));
            int p = 0;
            for (const auto& [f, v] : set) {
                // Frequencies step by baud / 50, checked relative to their size.
                EXPECT_NEAR(f, p * baud / 50.0, 1e-12 * p * baud / 50.0) << p;
                // Loss in dB at f is loss * f / (baud / 2) = loss * p / 25.
                EXPECT_NEAR(v.real() / std::pow(10.0, -loss * p / 25.0 / 20.0), 1.0, 1e-12) << p;
                EXPECT_EQ(v.imag(), 0.0);
                if (p == 25) {
                    EXPECT_NEAR(v.real(), std::pow(10.0, -loss / 20.0), 1e-14) << "Nyquist";
                }
                ++p;
            }
        }
    }
}

TEST(GetS21, DegenerateArguments)
{
    // A zero rate puts every point at 0 Hz, so one entry remains, and its value is NaN.
    const SParameterSet zeroRate = TXEmulation::GetS21(10.0, 0.0, 50, 20);
    ASSERT_EQ(zeroRate.size(), 1u);
    EXPECT_EQ(zeroRate.begin()->first, 0.0);
    EXPECT_TRUE(std::isnan(zeroRate.begin()->second.real()));

    // No points per UI, a negative span, or a non-finite rate give an empty set.
    EXPECT_TRUE(TXEmulation::GetS21(10.0, 25e9, 0, 20).empty());
    EXPECT_TRUE(TXEmulation::GetS21(10.0, 25e9, 50, -20).empty());
    EXPECT_TRUE(TXEmulation::GetS21(10.0, std::nan(""), 50, 20).empty());
    EXPECT_TRUE(TXEmulation::GetS21(10.0, std::numeric_limits<double>::infinity(), 50, 20).empty());
}

} // namespace
