// OSFP modules: not driven; every operation refuses.
#pragma once

#include "transceiver/ITransceiver.h"

namespace QX::SignalTestKit {

class OSFP : public ITransceiver {
public:
    explicit OSFP(qxconnection* connection) : ITransceiver(connection) {}
};

}  // namespace QX::SignalTestKit
