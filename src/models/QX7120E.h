// The QX7120E: four-channel board of the E family.
#pragma once

#include <cstdint>

#include "core/IBert.h"

namespace QX::SignalTestKit {

class QX7120E : public IBert {
public:
    QX7120E();
    explicit QX7120E(qxconnection* connection);
    ~QX7120E() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    bool UseCheckSum() override;
    int GetFECTypeBytes() override;
    bool UseRequestAck() override;

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);
};

}  // namespace QX::SignalTestKit
