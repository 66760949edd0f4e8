// The QX7160D: eight-channel board of the D family.
#pragma once

#include <cstdint>

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7160DConstants{8, 8, 23.0, 127};

// What this board reads back and how it computes amplitudes.
inline constexpr ModelTraits kQX7160DTraits{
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
    .clockMode3 = DividerRule::Register,
    .clockMode4 = DividerRule::One,
};

class QX7160D : public ModelDriver<kQX7160DConstants, kQX7160DTraits> {
public:
    QX7160D();
    using ModelDriver::ModelDriver;

    int GetDefaultPAM4Availability() override;
    uint16_t GetPatternData(IBERT_PATTERNTYPE type, bool transmit) override;
    IBERT_PATTERNTYPE GetPatternType(uint16_t code, bool transmit) override;
};

}  // namespace QX::SignalTestKit
