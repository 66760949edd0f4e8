// The QX7140B: eight-channel board of the B family, the one with the module adapter.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7140BConstants{8, 8, 23.0, 127};

// Its family's traits, but for these.
inline constexpr ModelTraits kQX7140BTraits = [] {
    ModelTraits t = kBFamilyTraits;
    t.fecPattern = true;
    t.flag138A = true;
    t.emphasisAsOneItem = true;
    return t;
}();

class QX7140B : public ModelDriver<kQX7140BConstants, kQX7140BTraits> {
public:
    QX7140B();
    using ModelDriver::ModelDriver;
};

}  // namespace QX::SignalTestKit
