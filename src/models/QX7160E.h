// The QX7160E: eight-channel board of the E family.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7160EConstants{8, 2, 30.0, 255};

// What this board reads back and how it computes amplitudes.
inline constexpr ModelTraits kQX7160ETraits{
    .lowRateMode = IBERT_CALIBRATION_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_HIGHRATE,
    .referenceScaling = 80,
    .noiseGenerator = false,
    .noiseEyeModeWord = false,
    .cdr = false,
    .fecPattern = false,
    .flag138A = true,
    .jitter = false,
    .afeTrim = false,
    .userPattern = true,
    .ctle = false,
    .noiseItems = false,
    .noiseUserPattern = false,
    .ratioLow = 170,
    .ratioHigh = 340,
    .clockMode3 = DividerRule::Register,
    .clockMode4 = DividerRule::One,
};

class QX7160E : public ModelDriver<kQX7160EConstants, kQX7160ETraits> {
public:
    QX7160E();
    using ModelDriver::ModelDriver;
};

}  // namespace QX::SignalTestKit
