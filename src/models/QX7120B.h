// The QX7120B: four-channel board of the B family.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7120BConstants{4, 1, 23.0, 127};

// Its family's traits, but for these.
inline constexpr ModelTraits kQX7120BTraits = [] {
    ModelTraits t = kBFamilyTraits;
    t.fec.setter = false;
    return t;
}();

class QX7120B : public ModelDriver<kQX7120BConstants, kQX7120BTraits> {
public:
    QX7120B();
    using ModelDriver::ModelDriver;

    bool UseCheckSum() override;
    int GetFECTypeBytes() override;
    bool UseRequestAck() override;
};

}  // namespace QX::SignalTestKit
