// The QX7140B: eight-channel board of the B family, the one with the module adapter.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7140BConstants{8, 8, 23.0, 127};

// What this board reads back and how it computes amplitudes.
inline constexpr ModelTraits kQX7140BTraits{
    .lowRateMode = IBERT_CALIBRATION_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_HIGHRATE,
    .referenceScaling = 80,
    .noiseGenerator = false,
    .noiseEyeModeWord = false,
    .cdr = true,
    .fecPattern = true,
    .flag138A = true,
    .jitter = false,
    .afeTrim = false,
    .userPattern = true,
    .ctle = true,
    .noiseItems = false,
    .noiseUserPattern = false,
    .ratioLow = 170,
    .ratioHigh = 340,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::Keep,
};

class QX7140B : public ModelDriver<kQX7140BConstants, kQX7140BTraits> {
public:
    QX7140B();
    using ModelDriver::ModelDriver;
};

}  // namespace QX::SignalTestKit
