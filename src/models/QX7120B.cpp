#include "models/QX7120B.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{4, 1, 23.0, 127};

}  // namespace

QX7120B::QX7120B() : QX7120B(nullptr) {}

QX7120B::QX7120B(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7120B::~QX7120B() = default;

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

bool QX7120B::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7120B::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

}  // namespace QX::SignalTestKit
