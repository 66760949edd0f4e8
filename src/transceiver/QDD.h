// QSFP-DD modules (lane controls and memory transfers come with the module work; until then every operation refuses).
#pragma once

#include "transceiver/ITransceiver.h"

namespace QX::SignalTestKit {

class QDD : public ITransceiver {
public:
    explicit QDD(qxconnection* connection) : ITransceiver(connection) {}
};

}  // namespace QX::SignalTestKit
