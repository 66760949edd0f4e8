// The QX7120EN: four-channel board of the EN family, with the noise generator.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7120ENConstants{4, 1, 30.0, 255};

// What this board reads back and how it computes amplitudes.
inline constexpr ModelTraits kQX7120ENTraits{
    .lowRateMode = IBERT_CALIBRATION_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_HIGHRATE,
    .referenceScaling = 80,
    .noiseGenerator = true,
    .noiseEyeModeWord = false,
    .cdr = false,
    .fecPattern = false,
    .flag138A = true,
    .jitter = false,
    .afeTrim = false,
    .userPattern = true,
    .ctle = false,
    .noiseItems = true,
    .noiseUserPattern = true,
    .ratioLow = 170,
    .ratioHigh = 340,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::One,
};

class QX7120EN : public ModelDriver<kQX7120ENConstants, kQX7120ENTraits> {
public:
    QX7120EN();
    using ModelDriver::ModelDriver;

    bool UseRequestAck() override;
};

}  // namespace QX::SignalTestKit
