/*
 * Sets one tap or eye-level field of a channel in the pending copy, then writes it to the
 * instrument as one word.
 */
#include "models/TapSetters.h"

#include "core/ConfigurationSetting.h"
#include "models/ChannelItems.h"

namespace QX::SignalTestKit {

bool SetTapValue(const DeviceView& device, const TapItem& tap, int channel, int32_t value)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    AdvancedAmplitude& pending = device.pendingConfig.advancedAmplitude[channel];
    pending.*tap.field = value;
    const uint16_t word = Low16(pending.*tap.field);
    ConfigurationSetting setting(device.connection);
    if (!setting.SetConfiguration(tap.item, channel, &word, 1)) {
        return false;
    }
    // The active copy changes only after the write succeeds; on failure only the pending copy
    // holds the new value.
    device.activeConfig.advancedAmplitude[channel].*tap.field = pending.*tap.field;
    return true;
}

}  // namespace QX::SignalTestKit
