// A channel's generator and checker patterns, its user-defined pattern, the switches of its
// transmitter and receiver, and the reads of whether each is on.
#pragma once

#include "models/ModelTraits.h"
#include "vocabulary/ConfigurationSettings.h"

namespace QX::SignalTestKit {

bool SetGeneratorPattern(const DeviceView& device, int channel, PatternConfig pattern);
bool SetCheckerPattern(const DeviceView& device, int channel, PatternConfig pattern);
bool SetUserPattern(const ModelTraits& traits, const DeviceView& device, int channel,
                    UserDefinedPatternDefinition definition);
bool EnableTransmitter(const DeviceView& device, int channel, bool on);
bool EnableReceiver(const DeviceView& device, int channel, bool on);
// `on` is written only when the read succeeded.
bool ReadTransmitterEnable(const DeviceView& device, int channel, bool* on);
bool ReadReceiverEnable(const DeviceView& device, int channel, bool* on);

}  // namespace QX::SignalTestKit
