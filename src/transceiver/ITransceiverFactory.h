#pragma once

#include "transceiver/ITransceiver.h"

namespace QX::SignalTestKit {

class ITransceiverFactory {
public:
    // A new module object for the adapter code, owned by the caller; null for a code
    // that names no module class.
    static ITransceiver* getTransceiver(qxconnection* connection, ADAPTERTYPE type);
};

}  // namespace QX::SignalTestKit
