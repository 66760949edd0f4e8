// Transmit-emulation taps of the device: the FFE taps-mode gate, the channel of a loss at
// Nyquist and of an S-parameter file at the active symbol rate, and taps left untouched by
// every failure.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/IBert.h"
#include "core/TxEmulationTaps.h"
#include "emulation/TXEmulation.h"
#include "emulation/TempDir.h"

using namespace QX::SignalTestKit;

namespace {

using Taps = std::array<int, 7>;
// The values are distinct, so a failing call that wrote even one tap shows up.
constexpr Taps kUntouched = {11, 22, 33, 44, 55, 66, 77};

// An IBert with no instrument link whose active configuration is set directly, so the tap calls
// work only from the taps mode, eye mode and line rate given here.
class EmulationBert : public IBert {
public:
    EmulationBert(IBERT_TAPSMODE mode, double linerate, IBERT_EYEMODE_QX7100 eyeMode = IBERT_EYEMODE_NRZ)
        : IBert(nullptr)
    {
        activeConfig.tapsMode = mode;
        activeConfig.eyeMode = eyeMode;
        activeConfig.linerate = linerate;
    }
};

// The fit with the arguments the instrument's transmitter needs: 100 unit intervals of
// 8 samples at the symbol rate (GBd).
Taps Fitted(const SParameterSet& channel, double symbolRate)
{
    std::array<int32_t, 7> taps{};
    // The symbol rate is given in GBd and scaled to Hz. A failed fit is reported by EXPECT_TRUE,
    // and the zeroed taps are still returned, so the comparison fails too.
    EXPECT_TRUE(TXEmulation::CalculateEmulationTaps(taps.data(), channel, symbolRate * 1e9, true, 100, 8, 1.0, 1.0));
    return Taps{taps[0], taps[1], taps[2], taps[3], taps[4], taps[5], taps[6]};
}

std::string TouchstoneOf(const SParameterSet& channel)
{
    // Touchstone header: frequencies in Hz, S-parameters as real and imaginary parts, 50 ohm
    // reference.
    std::string text = "! S21 only\n# HZ S RI R 50\n";
    char line[256];
    for (const auto& [f, v] : channel) {
        // Each row holds the frequency, then S11, S21, S12 and S22 as real and imaginary pairs,
        // with only S21 set. %.17g writes each double with enough digits to read back the same
        // value, so the device fits the same channel as the reference fit.
        std::snprintf(line, sizeof line, "%.17g 0 0 %.17g %.17g 0 0 0 0\n", f, v.real(), v.imag());
        text += line;
    }
    return text;
}

TEST(TxEmulationTaps, LossChannelAtTheActiveLineRate)
{
    // The default eye mode is NRZ, so the symbol rate equals the line rate; a loss of 0 dB is
    // included.
    for (double rate : {10.3125, 26.5625, 53.125}) {
        for (double loss : {0.0, 9.0, 27.5}) {
            EmulationBert device(IBERT_TAPSMODE_FFE, rate);
            Taps taps = kUntouched;
            ASSERT_TRUE(device.GetTapsFromLossAtNyquist(taps.data(), loss)) << rate << " " << loss;
            // A loss channel of 50 unit intervals of 20 points from 0 Hz.
            EXPECT_EQ(taps, Fitted(TXEmulation::GetS21(loss, rate * 1e9, 50, 20), rate)) << rate << " " << loss;
        }
    }
}

TEST(TxEmulationTaps, FileChannelAtTheActiveLineRate)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    SParameterSet channel;
    for (int i = 0; i <= 40; ++i) {
        // 41 points from 0 to 40 GHz; per GHz the loss grows by 0.6 dB and the phase falls by 0.3
        // rad.
        const double f = i * 1e9;
        channel[f] = std::polar(std::pow(10.0, -0.6 * i / 20.0), -0.3 * i);
    }
    const std::string path = dir.write("channel.s2p", TouchstoneOf(channel));
    EmulationBert device(IBERT_TAPSMODE_FFE, 25.78125);
    Taps taps = kUntouched;
    ASSERT_TRUE(device.GetTapsFromSParams(taps.data(), path.c_str()));
    EXPECT_EQ(taps, Fitted(channel, 25.78125));
}

// A PAM4 symbol carries two bits: the taps are one symbol apart and the Nyquist frequency is
// half the symbol rate, a quarter of the line rate. In NRZ the two rates are one.
TEST(TxEmulationTaps, PamFourFitsAtHalfTheLineRate)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    // A channel whose loss grows faster than linearly, so the fit shows the rate it was given.
    SParameterSet channel;
    for (int i = 0; i <= 400; ++i) {
        // 401 points every 0.25 GHz up to 100 GHz; at 10 GHz the loss is 2 * sqrt(10) + 2, about
        // 8.3 dB.
        const double f = i * 0.25e9;
        const double lossDb = 2.0 * std::sqrt(f / 1e9) + 0.2 * f / 1e9;
        channel[f] = std::polar(std::pow(10.0, -lossDb / 20.0), -0.05 * i);
    }
    const std::string path = dir.write("channel.s2p", TouchstoneOf(channel));
    struct Case {
        IBERT_EYEMODE_QX7100 eyeMode;
        double linerate;
        double symbolRate;
    };
    // PAM4 halves the line rate to get the symbol rate; NRZ keeps it.
    const Case cases[] = {
        {IBERT_EYEMODE_PAM4, 53.125, 26.5625},
        {IBERT_EYEMODE_NRZ, 26.5625, 26.5625},
        {IBERT_EYEMODE_NRZ, 53.125, 53.125},
        {IBERT_EYEMODE_PAM4, 106.25, 53.125},
    };
    for (const Case& c : cases) {
        EmulationBert device(IBERT_TAPSMODE_FFE, c.linerate, c.eyeMode);
        Taps fromFile = kUntouched;
        ASSERT_TRUE(device.GetTapsFromSParams(fromFile.data(), path.c_str())) << c.linerate;
        EXPECT_EQ(fromFile, Fitted(channel, c.symbolRate)) << c.eyeMode << " at " << c.linerate;
        Taps fromLoss = kUntouched;
        // The loss channel must also be built at the symbol rate, not at the line rate.
        ASSERT_TRUE(device.GetTapsFromLossAtNyquist(fromLoss.data(), 9.5));
        EXPECT_EQ(fromLoss, Fitted(TXEmulation::GetS21(9.5, c.symbolRate * 1e9, 50, 20), c.symbolRate))
            << c.eyeMode << " at " << c.linerate;
    }
    EXPECT_NE(Fitted(channel, 26.5625), Fitted(channel, 53.125)) << "the channel cannot tell the rates apart";
}

TEST(TxEmulationTaps, FailuresLeaveTheTaps)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    // A valid file built from a 6 dB loss channel at 25 GHz, so each file case fails only because
    // of its taps mode or line rate.
    const std::string good = dir.write("good.s2p", TouchstoneOf(TXEmulation::GetS21(6.0, 25e9, 50, 20)));
    // wrongType holds Y-parameters rather than S-parameters, onePoint holds a single frequency,
    // and missing is never written.
    const std::string wrongType = dir.write("y.s2p", "# HZ Y RI R 50\n0 0 0 1 0 0 0 0 0\n1e9 0 0 1 0 0 0 0 0\n");
    const std::string onePoint = dir.write("one.s2p", "# HZ S RI R 50\n0 0 0 1 0 0 0 0 0\n");
    const std::string missing = (dir.path() / "missing.s2p").string();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        IBERT_TAPSMODE mode;
        double linerate;
        const char* path;  // null: the loss channel
    };
    // The taps mode must be FFE and mode 2 is outside the named modes. The line rate must be a
    // positive number, and NaN is the value for a line rate that was not read back.
    const Case cases[] = {
        {"emphasis taps mode, loss", IBERT_TAPSMODE_EMPHASIS, 25.0, nullptr},
        {"emphasis taps mode, file", IBERT_TAPSMODE_EMPHASIS, 25.0, good.c_str()},
        {"unknown taps mode", static_cast<IBERT_TAPSMODE>(2), 25.0, nullptr},
        {"line rate not read back, loss", IBERT_TAPSMODE_FFE, nan, nullptr},
        {"line rate not read back, file", IBERT_TAPSMODE_FFE, nan, good.c_str()},
        {"line rate 0", IBERT_TAPSMODE_FFE, 0.0, nullptr},
        {"negative line rate, file", IBERT_TAPSMODE_FFE, -25.0, good.c_str()},
        {"file that cannot be read", IBERT_TAPSMODE_FFE, 25.0, missing.c_str()},
        {"not S-parameters", IBERT_TAPSMODE_FFE, 25.0, wrongType.c_str()},
        {"too few points to fit", IBERT_TAPSMODE_FFE, 25.0, onePoint.c_str()},
    };
    for (const Case& c : cases) {
        EmulationBert device(c.mode, c.linerate);
        Taps taps = kUntouched;
        // Every failure, whatever the channel source, must return false and leave all seven taps
        // as they were.
        const bool ok = c.path == nullptr ? device.GetTapsFromLossAtNyquist(taps.data(), 10.0)
                                          : device.GetTapsFromSParams(taps.data(), c.path);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(taps, kUntouched) << c.name;
    }
    EmulationBert device(IBERT_TAPSMODE_FFE, 25.0);
    Taps taps = kUntouched;
    // A null path and a null taps buffer are refused as well.
    EXPECT_FALSE(device.GetTapsFromSParams(taps.data(), nullptr));
    EXPECT_FALSE(device.GetTapsFromLossAtNyquist(nullptr, 10.0));
    EXPECT_EQ(taps, kUntouched);
}

TEST(TxEmulationTaps, SettingsAreTheActiveTapsModeEyeModeAndLineRate)
{
    EmulationBert device(IBERT_TAPSMODE_FFE, 53.125, IBERT_EYEMODE_PAM4);
    // The settings copy the active taps mode, eye mode and line rate.
    const TxEmulationSettings settings = device.GetTxEmulationSettings();
    EXPECT_EQ(settings.tapsMode, IBERT_TAPSMODE_FFE);
    EXPECT_EQ(settings.eyeMode, IBERT_EYEMODE_PAM4);
    EXPECT_EQ(settings.linerate, 53.125);
    // The same computation from the settings alone, without the device.
    Taps fromDevice = kUntouched;
    Taps fromSettings = kUntouched;
    ASSERT_TRUE(device.GetTapsFromLossAtNyquist(fromDevice.data(), 14.0));
    // FromLossAtNyquist works from the same settings without a device and must give identical
    // taps.
    ASSERT_TRUE(TxEmulationTaps::FromLossAtNyquist(fromSettings.data(), 14.0, settings));
    EXPECT_EQ(fromDevice, fromSettings);
}

}  // namespace
