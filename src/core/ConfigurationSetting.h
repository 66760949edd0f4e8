// Writes one per-channel item at once, without a block list.
#pragma once

#include <cstdint>

#include "bertdrive.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

class ConfigurationSetting {
public:
    explicit ConfigurationSetting(qxconnection* connection);

    bool SetConfiguration(CONFIG_ADDR item, int channel, const uint16_t* words, int count);

private:
    qxconnection* connection;  // not owned
};

}  // namespace QX::SignalTestKit
