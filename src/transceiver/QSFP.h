// QSFP modules: not driven; every operation refuses.
#pragma once

#include "transceiver/ITransceiver.h"

namespace QX::SignalTestKit {

class QSFP : public ITransceiver {
public:
    explicit QSFP(qxconnection* connection) : ITransceiver(connection) {}
};

}  // namespace QX::SignalTestKit
