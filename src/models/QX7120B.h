// The QX7120B: four-channel board of the B family.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7120BConstants{4, 1, 23.0, 127};

// What this board reads back and how it computes amplitudes.
inline constexpr ModelTraits kQX7120BTraits{
    .lowRateMode = IBERT_CALIBRATION_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_HIGHRATE,
    .referenceScaling = 80,
    .noiseGenerator = false,
    .noiseEyeModeWord = false,
    .cdr = true,
    .fecPattern = false,
    .flag138A = false,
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

class QX7120B : public ModelDriver<kQX7120BConstants, kQX7120BTraits> {
public:
    QX7120B();
    using ModelDriver::ModelDriver;

    bool UseCheckSum() override;
    int GetFECTypeBytes() override;
    bool UseRequestAck() override;
};

}  // namespace QX::SignalTestKit
