#include "models/QX7120E.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{4, 1, 30.0, 255};

}  // namespace

QX7120E::QX7120E() : QX7120E(nullptr) {}

QX7120E::QX7120E(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7120E::~QX7120E() = default;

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

bool QX7120E::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7120E::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

}  // namespace QX::SignalTestKit
