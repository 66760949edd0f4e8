// The QX7160D: eight-channel board of the D family.
#pragma once

#include <cstdint>

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7160DConstants{8, 8, 23.0, 127};

// Its family's traits, but for these.
inline constexpr ModelTraits kQX7160DTraits = [] {
    ModelTraits t = kDFamilyTraits;
    t.clockMode3 = DividerRule::Register;
    return t;
}();

class QX7160D : public ModelDriver<kQX7160DConstants, kQX7160DTraits> {
public:
    QX7160D();
    using ModelDriver::ModelDriver;

    int GetDefaultPAM4Availability() override;
    uint16_t GetPatternData(IBERT_PATTERNTYPE type, bool transmit) override;
    IBERT_PATTERNTYPE GetPatternType(uint16_t code, bool transmit) override;
};

}  // namespace QX::SignalTestKit
