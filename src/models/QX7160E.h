// The QX7160E: eight-channel board of the E family.
#pragma once

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7160EConstants{8, 2, 30.0, 255};

// Its family's traits, but for these.
inline constexpr ModelTraits kQX7160ETraits = [] {
    ModelTraits t = kEFamilyTraits;
    t.clockMode3 = DividerRule::Register;
    t.secondUserWord = false;
    return t;
}();

class QX7160E : public ModelDriver<kQX7160EConstants, kQX7160ETraits> {
public:
    QX7160E();
    using ModelDriver::ModelDriver;
};

}  // namespace QX::SignalTestKit
