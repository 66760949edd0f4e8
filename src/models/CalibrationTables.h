// The calibration blocks every channel keeps on the instrument: reading them once into the
// device's tables with their checksum, reading single blocks, and rewriting them.
#pragma once

#include <cstdint>
#include <vector>

#include "models/ModelTraits.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

// Whether (channel, mode) names a block of the device's tables.
constexpr bool ValidCalibrationIndex(int channel, int mode)
{
    return ValidChannel(channel) && mode >= 0 && mode < CALIBRATION_MODE_COUNT;
}

bool InitializeCalibrationTables(const ModelTraits& traits, const DeviceView& device, bool force);
bool LoadCalibrationBlock(const DeviceView& device, int channel, int mode, std::vector<double>& values, bool force);
bool LoadOptimalSettingsBlock(const DeviceView& device, int channel, int mode, std::vector<int>& values, bool force);
bool SaveCalibrationBlock(const DeviceView& device, int channel, int mode, const std::vector<double>& values);
bool SaveOptimalSettingsBlock(const DeviceView& device, int channel, int mode, const std::vector<int>& values);

}  // namespace QX::SignalTestKit
