#include "models/QX7120EN.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{4, 1, 30.0, 255};

}  // namespace

QX7120EN::QX7120EN() : QX7120EN(nullptr) {}

QX7120EN::QX7120EN(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7120EN::~QX7120EN() = default;

bool QX7120EN::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x101;
}

bool QX7120EN::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7120EN::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

}  // namespace QX::SignalTestKit
