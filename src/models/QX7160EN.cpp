#include "models/QX7160EN.h"

#include "core/CommonBlock.h"
#include "models/ModelFrame.h"
#include "models/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{8, 2, 30.0, 255};

constexpr int REPLY_BYTES = 1024;

}  // namespace

QX7160EN::QX7160EN() : QX7160EN(nullptr) {}

QX7160EN::QX7160EN(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7160EN::~QX7160EN() = default;

bool QX7160EN::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x101;
}

bool QX7160EN::GetTarsaState()
{
    CommonBlock block(connection);
    uint8_t reply[REPLY_BYTES] = {};
    int length = 0;
    return block.AddReadBlock(REG_TARSA_STATE, 1, 0) && block.GetResponse(reply, length) && reply[0] != 0;
}

bool QX7160EN::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7160EN::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

}  // namespace QX::SignalTestKit
