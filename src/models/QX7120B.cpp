/*
 * Firmware-version gates of the QX7120B: checksums above 0x100, two-byte FEC types from 0x101,
 * request acknowledgement above 0x103.
 */
#include "models/QX7120B.h"

namespace QX::SignalTestKit {

QX7120B::QX7120B() : ModelDriver(nullptr) {}

bool QX7120B::UseCheckSum()
{
    return boardInfo.firmwareVersion > 0x100;
}

int QX7120B::GetFECTypeBytes()
{
    return boardInfo.firmwareVersion < 0x101 ? 1 : 2;
}

bool QX7120B::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x103;
}

}  // namespace QX::SignalTestKit
