// The QX7160EN: eight-channel board of the EN family, with the noise generator and jitter injection.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7160ENConstants{8, 2, 30.0, 255};

// Its family's traits, but for these.
inline constexpr ModelTraits kQX7160ENTraits = [] {
    ModelTraits t = kENFamilyTraits;
    t.noiseEyeModeWord = true;
    t.jitter = true;
    t.noiseUserPattern = false;
    return t;
}();

class QX7160EN : public ModelDriver<kQX7160ENConstants, kQX7160ENTraits> {
public:
    QX7160EN();
    using ModelDriver::ModelDriver;

    bool UseRequestAck() override;
    // Whether the board reports itself ready; a failed read counts as not ready.
    bool GetTarsaState() override;
};

}  // namespace QX::SignalTestKit
