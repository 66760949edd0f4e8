// The QX7160D: eight-channel board of the D family.
#pragma once

#include <cstdint>

#include "core/IBert.h"

namespace QX::SignalTestKit {

class QX7160D : public IBert {
public:
    QX7160D();
    explicit QX7160D(qxconnection* connection);
    ~QX7160D() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    int GetDefaultPAM4Availability() override;
    uint16_t GetPatternData(IBERT_PATTERNTYPE type, bool transmit) override;
    IBERT_PATTERNTYPE GetPatternType(uint16_t code, bool transmit) override;

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);
};

}  // namespace QX::SignalTestKit
