// The QX7140B: eight-channel board of the B family, the one with the module adapter.
#pragma once

#include <cstdint>

#include "core/IBert.h"

namespace QX::SignalTestKit {

class QX7140B : public IBert {
public:
    QX7140B();
    explicit QX7140B(qxconnection* connection);
    ~QX7140B() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);
};

}  // namespace QX::SignalTestKit
