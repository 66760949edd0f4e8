// The QX7120D: four-channel board of the D family.
#pragma once

#include <cstdint>

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7120DConstants{4, 4, 23.0, 127};

// Its family's traits, but for these.
inline constexpr ModelTraits kQX7120DTraits = [] {
    ModelTraits t = kDFamilyTraits;
    t.grayCodingOutsidePam4 = true;
    return t;
}();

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
