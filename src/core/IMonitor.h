// Reads the instrument's hardware monitors and writes the monitor-enable mask, each
// operation on a fresh common block of the connection.
#pragma once

#include <cstdint>

#include "bertdrive.h"
#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit {

// Common register of a monitor; 0 when the flag has none.
int getFlagAddress(MonitorFlags flag);

class IMonitor {
public:
    explicit IMonitor(qxconnection* connection);

    // Bytes a monitor reads and values it yields on a board of `channels` channels; 0 for a
    // flag without a register.
    static int ReadLength(MonitorFlags flag, int channels);
    static int ValueCount(MonitorFlags flag, int channels);

    bool SingleRead_Monitor(MonitorFlags flag, uint16_t* values);
    // Reads every monitor in `mask` in one exchange; values are packed flag after flag.
    bool MultiRead_Monitor(int mask, uint16_t* values);
    bool ReadLOS(uint16_t& los);
    bool EnableMonitor(int mask);
    bool EnableFlag(MonitorFlags flag, bool on);

    int channelCount = 4;

private:
    qxconnection* connection;  // not owned
};

}  // namespace QX::SignalTestKit
