// The QX7160EN: eight-channel board of the EN family, with the noise generator and jitter injection.
#pragma once

#include <cstdint>

#include "core/IBert.h"

namespace QX::SignalTestKit {

class QX7160EN : public IBert {
public:
    QX7160EN();
    explicit QX7160EN(qxconnection* connection);
    ~QX7160EN() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    bool UseRequestAck() override;
    // Whether the board reports itself ready; a failed read counts as not ready.
    bool GetTarsaState() override;

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);
};

}  // namespace QX::SignalTestKit
