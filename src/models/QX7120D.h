// The QX7120D: four-channel board of the D family.
#pragma once

#include <cstdint>

#include "core/IBert.h"

namespace QX::SignalTestKit {

class QX7120D : public IBert {
public:
    QX7120D();
    explicit QX7120D(qxconnection* connection);
    ~QX7120D() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    bool UseRequestAck() override;
    int GetDefaultPAM4Availability() override;
    uint16_t GetPatternData(IBERT_PATTERNTYPE type, bool transmit) override;
    IBERT_PATTERNTYPE GetPatternType(uint16_t code, bool transmit) override;

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);
};

}  // namespace QX::SignalTestKit
