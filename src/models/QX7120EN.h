// The QX7120EN: four-channel board of the EN family, with the noise generator.
#pragma once

#include <cstdint>

#include "core/IBert.h"

namespace QX::SignalTestKit {

class QX7120EN : public IBert {
public:
    QX7120EN();
    explicit QX7120EN(qxconnection* connection);
    ~QX7120EN() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    bool UseRequestAck() override;

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);
};

}  // namespace QX::SignalTestKit
