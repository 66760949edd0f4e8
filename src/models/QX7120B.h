// The QX7120B: four-channel board of the B family.
#pragma once

#include <cstdint>

#include "core/IBert.h"

namespace QX::SignalTestKit {

class QX7120B : public IBert {
public:
    QX7120B();
    explicit QX7120B(qxconnection* connection);
    ~QX7120B() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    bool UseCheckSum() override;
    int GetFECTypeBytes() override;
    bool UseRequestAck() override;

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);
};

}  // namespace QX::SignalTestKit
