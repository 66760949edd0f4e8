// The QX7120E: four-channel board of the E family.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7120EConstants{4, 1, 30.0, 255};

// What this board reads back and how it computes amplitudes.
inline constexpr ModelTraits kQX7120ETraits{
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
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::One,
};

class QX7120E : public ModelDriver<kQX7120EConstants, kQX7120ETraits> {
public:
    QX7120E();
    using ModelDriver::ModelDriver;

    bool UseCheckSum() override;
    int GetFECTypeBytes() override;
    bool UseRequestAck() override;
};

}  // namespace QX::SignalTestKit
