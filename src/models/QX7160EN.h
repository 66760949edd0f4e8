// The QX7160EN: eight-channel board of the EN family, with the noise generator and jitter injection.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7160ENConstants{8, 2, 30.0, 255};

// What this board reads back and how it computes amplitudes.
inline constexpr ModelTraits kQX7160ENTraits{
    .lowRateMode = IBERT_CALIBRATION_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_HIGHRATE,
    .referenceScaling = 80,
    .noiseGenerator = true,
    .noiseEyeModeWord = true,
    .cdr = false,
    .fecPattern = false,
    .flag138A = true,
    .jitter = true,
    .afeTrim = false,
    .userPattern = true,
    .ctle = false,
    .noiseItems = true,
    .noiseUserPattern = false,
    .ratioLow = 170,
    .ratioHigh = 340,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::One,
};

class QX7160EN : public ModelDriver<kQX7160ENConstants, kQX7160ENTraits> {
public:
    QX7160EN();
    using ModelDriver::ModelDriver;

    bool UseRequestAck() override;
    // Whether the board reports itself ready; a failed read counts as not ready.
    bool GetTarsaState() override;
};

}  // namespace QX::SignalTestKit
