// The QX7160E: eight-channel board of the E family.
#pragma once

#include <cstdint>

#include "core/IBert.h"

namespace QX::SignalTestKit {

class QX7160E : public IBert {
public:
    QX7160E();
    explicit QX7160E(qxconnection* connection);
    ~QX7160E() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);
};

}  // namespace QX::SignalTestKit
