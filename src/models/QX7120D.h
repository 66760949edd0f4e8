// The QX7120D: four-channel board of the D family.
#pragma once

#include <cstdint>

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7120DConstants{4, 4, 23.0, 127};

// What this board reads back and how it computes amplitudes.
inline constexpr ModelTraits kQX7120DTraits{
    .lowRateMode = IBERT_CALIBRATION_D_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_D_HIGHRATE,
    .referenceScaling = 70,
    .noiseGenerator = false,
    .noiseEyeModeWord = false,
    .cdr = false,
    .fecPattern = false,
    .flag138A = false,
    .jitter = false,
    .afeTrim = true,
    .userPattern = false,
    .ctle = false,
    .noiseItems = false,
    .noiseUserPattern = false,
    .ratioLow = 66,
    .ratioHigh = 165,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::One,
};

class QX7120D : public ModelDriver<kQX7120DConstants, kQX7120DTraits> {
public:
    QX7120D();
    using ModelDriver::ModelDriver;

    bool UseRequestAck() override;
    int GetDefaultPAM4Availability() override;
    uint16_t GetPatternData(IBERT_PATTERNTYPE type, bool transmit) override;
    IBERT_PATTERNTYPE GetPatternType(uint16_t code, bool transmit) override;
};

}  // namespace QX::SignalTestKit
