/*
 * Only a default constructor, passing nullptr to the ModelDriver base.
 */
#include "models/QX7140B.h"

namespace QX::SignalTestKit {

QX7140B::QX7140B() : ModelDriver(nullptr) {}

}  // namespace QX::SignalTestKit
