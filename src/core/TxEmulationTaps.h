// Transmit-emulation taps for the device: seven FFE taps that make the transmitter imitate
// a channel given by its loss at the Nyquist frequency or by an S-parameter file.
#pragma once

#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit {

// What a tap computation takes from the device's active configuration, read under the
// instance lock so that the computation itself can run without it.
struct TxEmulationSettings {
    IBERT_TAPSMODE tapsMode = IBERT_TAPSMODE_EMPHASIS;
    IBERT_EYEMODE_QX7100 eyeMode = IBERT_EYEMODE_NRZ;
    double linerate = 0.0;  // Gb/s
};

class TxEmulationTaps {
public:
    // Both write taps[0..6] only on success; they refuse outside the FFE taps mode. The taps
    // are one symbol apart and the Nyquist frequency is half the symbol rate: in PAM4 a
    // symbol carries two bits, so that is a quarter of the line rate, else half of it.
    static bool FromLossAtNyquist(int* taps, double lossDb, const TxEmulationSettings& settings);
    static bool FromSParams(int* taps, const char* path, const TxEmulationSettings& settings);
};

}  // namespace QX::SignalTestKit
