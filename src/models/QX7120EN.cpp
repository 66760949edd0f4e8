/*
 * The QX7120EN requests acknowledgements only from firmware above 0x101.
 */
#include "models/QX7120EN.h"

namespace QX::SignalTestKit {

QX7120EN::QX7120EN() : ModelDriver(nullptr) {}

bool QX7120EN::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x101;
}

}  // namespace QX::SignalTestKit
