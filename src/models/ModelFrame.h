// What the eight model drivers share: their construction constants and the operations
// that every model performs alike.
#pragma once

#include <cstdint>

#include "bertdrive.h"
#include "core/BoardInfo.h"
#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit {

// The constants a model's constructor sets in the device.
struct ModelConstants {
    int32_t numberOfChannels;
    int32_t fecLinkCount;
    double rateThreshold;  // Gb/s
    int32_t errorInsertionLimit;
};

// One write block of `count` words at a common byte address, sent at once.
bool WriteCommonWords(qxconnection* connection, int address, uint16_t* words, int count);

// A fresh read of the board information.
bool ReadBoardInfo(qxconnection* connection, BoardInfo& out);

// The D boards' generator has no codes for pattern types 15 and 16: these narrow the base
// device's answers accordingly.
uint16_t DFamilyPatternData(IBERT_PATTERNTYPE type, bool transmit, uint16_t baseCode);
IBERT_PATTERNTYPE DFamilyPatternType(bool transmit, IBERT_PATTERNTYPE baseType);

}  // namespace QX::SignalTestKit
