// Rebuilding a device's active configuration from the instrument: one exchange for the
// common registers and one for every channel's items, decoded by the model's traits.
#pragma once

#include <cstdint>
#include <span>

#include "models/ModelTraits.h"
#include "vocabulary/ConfigurationSettings.h"

namespace QX::SignalTestKit {

bool ReadActiveConfig(const ModelTraits& traits, const DeviceView& device, ConfigurationSettings& out,
                      bool readHardware);

// Noise pattern type of an instrument noise code.
IBERT_PATTERNTYPE NoisePatternType(uint16_t code);

}  // namespace QX::SignalTestKit
