/*
 * QX7120D overrides: request acknowledgement above firmware 0x100, and a default PAM4 availability
 * of 2. Pattern codes pass through the base IBert mapping and then the D-family adjustment, in
 * both directions.
 */
#include "models/QX7120D.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

QX7120D::QX7120D() : ModelDriver(nullptr) {}

bool QX7120D::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x100;
}

int QX7120D::GetDefaultPAM4Availability()
{
    return 2;
}

uint16_t QX7120D::GetPatternData(IBERT_PATTERNTYPE type, bool transmit)
{
    return DFamilyPatternData(type, transmit, IBert::GetPatternData(type, transmit));
}

IBERT_PATTERNTYPE QX7120D::GetPatternType(uint16_t code, bool transmit)
{
    return DFamilyPatternType(transmit, IBert::GetPatternType(code, transmit));
}

}  // namespace QX::SignalTestKit
