/*
 * Small helpers the model drivers share: a common write sent as one request, a fresh
 * board-information read, and the D boards' transmit-side narrowing of pattern codes and types.
 */
#include "models/ModelFrame.h"

#include "core/CommonBlock.h"
#include "core/IBert.h"

namespace QX::SignalTestKit {

bool WriteCommonWords(qxconnection* connection, int address, uint16_t* words, int count)
{
    CommonBlock block(connection);
    return block.AddWriteBlock(address, words, count, 0) && block.Send();
}

bool ReadBoardInfo(qxconnection* connection, BoardInfo& out)
{
    CommonBlock block(connection);
    return block.GetInfo(out);
}

uint16_t DFamilyPatternData(IBERT_PATTERNTYPE type, bool transmit, uint16_t baseCode)
{
    // Only transmit requests are narrowed: a type outside IBERT_PATTERNTYPE_0 to _14, in enum
    // order, gets NO_PATTERN_CODE, and receive keeps the base code.
    if (transmit && (type < IBERT_PATTERNTYPE_0 || type > IBERT_PATTERNTYPE_14)) {
        return NO_PATTERN_CODE;
    }
    return baseCode;
}

IBERT_PATTERNTYPE DFamilyPatternType(bool transmit, IBERT_PATTERNTYPE baseType)
{
    // A transmit answer of type 15 or 16 is reported as type 0; other types and every receive
    // answer pass through.
    if (transmit && (baseType == IBERT_PATTERNTYPE_15 || baseType == IBERT_PATTERNTYPE_16)) {
        return IBERT_PATTERNTYPE_0;
    }
    return baseType;
}

}  // namespace QX::SignalTestKit
