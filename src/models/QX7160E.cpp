#include "models/QX7160E.h"

namespace QX::SignalTestKit {

// Only a default constructor, passing nullptr to the ModelDriver base.
QX7160E::QX7160E() : ModelDriver(nullptr) {}

}  // namespace QX::SignalTestKit
