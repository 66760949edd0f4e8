#include "models/QX7160E.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{8, 2, 30.0, 255};

}  // namespace

QX7160E::QX7160E() : QX7160E(nullptr) {}

QX7160E::QX7160E(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7160E::~QX7160E() = default;

bool QX7160E::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7160E::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

}  // namespace QX::SignalTestKit
