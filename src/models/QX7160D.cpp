/*
 * QX7160D overrides: a default PAM4 availability of 2, and pattern codes mapped through the base
 * IBert table and then the D-family adjustment, in both directions.
 */
#include "models/QX7160D.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

QX7160D::QX7160D() : ModelDriver(nullptr) {}

int QX7160D::GetDefaultPAM4Availability()
{
    return 2;
}

uint16_t QX7160D::GetPatternData(IBERT_PATTERNTYPE type, bool transmit)
{
    return DFamilyPatternData(type, transmit, IBert::GetPatternData(type, transmit));
}

IBERT_PATTERNTYPE QX7160D::GetPatternType(uint16_t code, bool transmit)
{
    return DFamilyPatternType(transmit, IBert::GetPatternType(code, transmit));
}

}  // namespace QX::SignalTestKit
