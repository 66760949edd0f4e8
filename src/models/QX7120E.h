// The QX7120E: four-channel board of the E family.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7120EConstants{4, 1, 30.0, 255};

// Its family's traits as they stand.
inline constexpr ModelTraits kQX7120ETraits = kEFamilyTraits;

class QX7120E : public ModelDriver<kQX7120EConstants, kQX7120ETraits> {
public:
    QX7120E();
    using ModelDriver::ModelDriver;

    bool UseCheckSum() override;
    int GetFECTypeBytes() override;
    bool UseRequestAck() override;
};

}  // namespace QX::SignalTestKit
