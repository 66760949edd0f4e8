// SFP-DD modules: not driven; every operation refuses.
#pragma once

#include "transceiver/ITransceiver.h"

namespace QX::SignalTestKit {

class SFP_DD : public ITransceiver {
public:
    explicit SFP_DD(qxconnection* connection) : ITransceiver(connection) {}
};

}  // namespace QX::SignalTestKit
