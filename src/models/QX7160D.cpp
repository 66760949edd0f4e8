#include "models/QX7160D.h"

#include "models/ModelFrame.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{8, 8, 23.0, 127};

}  // namespace

QX7160D::QX7160D() : QX7160D(nullptr) {}

QX7160D::QX7160D(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7160D::~QX7160D() = default;

int QX7160D::GetDefaultPAM4Availability()
{
    return 2;
}

uint16_t QX7160D::GetPatternData(IBERT_PATTERNTYPE type, bool transmit)
{
    return DFamilyPatternData(type, transmit, IBert::GetPatternData(type, transmit));
}

IBERT_PATTERNTYPE QX7160D::GetPatternType(uint16_t code, bool transmit)
{
    return DFamilyPatternType(transmit, IBert::GetPatternType(code, transmit));
}

bool QX7160D::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7160D::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

}  // namespace QX::SignalTestKit
