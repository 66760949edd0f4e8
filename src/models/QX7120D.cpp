#include "models/QX7120D.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{4, 4, 23.0, 127};

}  // namespace

QX7120D::QX7120D() : QX7120D(nullptr) {}

QX7120D::QX7120D(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7120D::~QX7120D() = default;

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

bool QX7120D::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7120D::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

}  // namespace QX::SignalTestKit
