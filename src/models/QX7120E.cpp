/*
 * Firmware-version gates of the QX7120E, the same as the QX7120B's: checksums above 0x100,
 * two-byte FEC types from 0x101, acknowledgement above 0x103.
 */
#include "models/QX7120E.h"

namespace QX::SignalTestKit {

QX7120E::QX7120E() : ModelDriver(nullptr) {}

bool QX7120E::UseCheckSum()
{
    return boardInfo.firmwareVersion > 0x100;
}

int QX7120E::GetFECTypeBytes()
{
    return boardInfo.firmwareVersion < 0x101 ? 1 : 2;
}

bool QX7120E::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x103;
}

}  // namespace QX::SignalTestKit
