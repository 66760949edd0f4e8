// The QX7120EN: four-channel board of the EN family, with the noise generator.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7120ENConstants{4, 1, 30.0, 255};

// Its family's traits as they stand.
inline constexpr ModelTraits kQX7120ENTraits = kENFamilyTraits;

class QX7120EN : public ModelDriver<kQX7120ENConstants, kQX7120ENTraits> {
public:
    QX7120EN();
    using ModelDriver::ModelDriver;

    bool UseRequestAck() override;
};

}  // namespace QX::SignalTestKit
