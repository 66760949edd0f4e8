/*
 * Turns a channel description into seven FFE transmit taps. A loss in dB is first expanded into an
 * S21 response, while a path is loaded as S21 from a file. Both then go through the same fit at
 * the symbol rate. The IBert wrappers copy the active configuration into TxEmulationSettings and
 * pass that snapshot in.
 */
#include "core/TxEmulationTaps.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/IBert.h"
#include "emulation/TXEmulation.h"

namespace QX::SignalTestKit {

namespace {

constexpr int TAP_COUNT = 7;
// The loss channel: 50 unit intervals of 20 points; the fit: 100 of 8 samples.
constexpr int LOSS_UNIT_INTERVALS = 50;
constexpr int LOSS_POINTS_PER_INTERVAL = 20;
constexpr int FIT_UNIT_INTERVALS = 100;
constexpr int FIT_SAMPLES_PER_INTERVAL = 8;
constexpr double GIGA = 1e9;
constexpr double PAM4_BITS_PER_SYMBOL = 2.0;

// The line rate counts bits; the taps and the channel's Nyquist frequency follow the symbols.
double SymbolRateHz(const TxEmulationSettings& settings)
{
    // For example, PAM4 at 56 Gb/s gives 28e9 symbols per second, while NRZ at 25 Gb/s gives 25e9.
    const double bitsPerSymbol = settings.eyeMode == IBERT_EYEMODE_PAM4 ? PAM4_BITS_PER_SYMBOL : 1.0;
    return settings.linerate * GIGA / bitsPerSymbol;
}

bool Fit(int* taps, const SParameterSet& s21, double baudHz)
{
    // The fit writes into a local buffer and copies to `taps` only after CalculateEmulationTaps
    // succeeds, so a failed fit leaves the caller's taps unchanged.
    std::array<int32_t, TAP_COUNT> fitted{};
    if (!TXEmulation::CalculateEmulationTaps(fitted.data(), s21, baudHz, true, FIT_UNIT_INTERVALS,
                                             FIT_SAMPLES_PER_INTERVAL, 1.0, 1.0)) {
        return false;
    }
    std::copy(fitted.begin(), fitted.end(), taps);
    return true;
}

}  // namespace

bool TxEmulationTaps::FromLossAtNyquist(int* taps, double lossDb, const TxEmulationSettings& settings)
{
    // Null taps, a NaN or infinite loss, and any taps mode other than FFE are refused before any
    // S21 is built.
    if (taps == nullptr || !std::isfinite(lossDb) || settings.tapsMode != IBERT_TAPSMODE_FFE) {
        return false;
    }
    const double baudHz = SymbolRateHz(settings);
    const SParameterSet s21 = TXEmulation::GetS21(lossDb, baudHz, LOSS_UNIT_INTERVALS, LOSS_POINTS_PER_INTERVAL);
    // GetS21 signals failure with an empty set, which is passed on as false.
    if (s21.empty()) {
        return false;
    }
    return Fit(taps, s21, baudHz);
}

bool TxEmulationTaps::FromSParams(int* taps, const char* path, const TxEmulationSettings& settings)
{
    if (taps == nullptr || path == nullptr || settings.tapsMode != IBERT_TAPSMODE_FFE) {
        return false;
    }
    SParameterSet s21;
    if (!TXEmulation::LoadS21(path, &s21, false)) {
        return false;
    }
    return Fit(taps, s21, SymbolRateHz(settings));
}

TxEmulationSettings IBert::GetTxEmulationSettings()
{
    // This copies only the three fields that the tap computation reads from activeConfig.
    return TxEmulationSettings{activeConfig.tapsMode, activeConfig.eyeMode, activeConfig.linerate};
}

bool IBert::GetTapsFromLossAtNyquist(int* taps, double lossDb)
{
    return TxEmulationTaps::FromLossAtNyquist(taps, lossDb, GetTxEmulationSettings());
}

bool IBert::GetTapsFromSParams(int* taps, const char* path)
{
    return TxEmulationTaps::FromSParams(taps, path, GetTxEmulationSettings());
}

}  // namespace QX::SignalTestKit
