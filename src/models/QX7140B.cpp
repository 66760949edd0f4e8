#include "models/QX7140B.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{8, 8, 23.0, 127};

}  // namespace

QX7140B::QX7140B() : QX7140B(nullptr) {}

QX7140B::QX7140B(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7140B::~QX7140B() = default;

bool QX7140B::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7140B::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

}  // namespace QX::SignalTestKit
