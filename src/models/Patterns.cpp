/*
 * Sets and reads a channel's pattern and enable settings on the instrument. Each setter checks the
 * channel, stores the request in the pending settings, queues config items in a ConfigBlock and
 * sends them. Only after a successful send does it copy the pending value into the active
 * settings. The generator and checker pattern setters share one routine. A PatternSide selects
 * their capability words, item addresses and settings arrays, reaching the arrays through member
 * pointers.
 */
#include "models/Patterns.h"

#include <array>

#include "core/ConfigBlock.h"
#include "core/FirmwareOptions.h"
#include "core/IBert.h"
#include "models/ChannelItems.h"

namespace QX::SignalTestKit {

namespace {

// What sets the generator side apart from the checker side of a channel.
struct PatternSide {
    // Indices into the firmware option words: one word lists, as bits, the pattern types this side
    // accepts; the other lists the channels that may invert.
    FirmwareOptions::Word typeCaps;
    FirmwareOptions::Word invertChannels;
    // Passed to GetPatternData as its transmit flag, and it also decides whether the user-pattern
    // items are added.
    bool generator;
    CONFIG_ADDR patternItem;
    CONFIG_ADDR invertItem;
    // Member pointers to per-channel arrays in ConfigurationSettings, so one routine writes
    // txPattern or rxPattern in both the pending and the active copy.
    IBERT_PATTERNTYPE (ConfigurationSettings::*type)[MAX_CHANNELS];
    bool (ConfigurationSettings::*invert)[MAX_CHANNELS];
};

constexpr PatternSide kGenerator{FirmwareOptions::txPatternCaps,  FirmwareOptions::txInvertChannels, true,
                                 CONFIG_ADDR_TX_PATTERN,          CONFIG_ADDR_TX_INVERT,
                                 &ConfigurationSettings::txPattern, &ConfigurationSettings::txPatternInvert};
constexpr PatternSide kChecker{FirmwareOptions::rxPatternCaps,  FirmwareOptions::rxInvertChannels, false,
                               CONFIG_ADDR_RX_PATTERN,          CONFIG_ADDR_RX_INVERT,
                               &ConfigurationSettings::rxPattern, &ConfigurationSettings::rxPatternInvert};

// The checks run in this order: channel, firmware options, type capability, invert permission,
// then instrument code. Any failure returns false before the pending copy is touched.
bool SetPattern(const DeviceView& device, const PatternSide& side, int channel, const PatternConfig& pattern)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    FirmwareOptions::Words options{};
    if (!device.device.ReadFWOptions(options.data(), false)) {
        return false;
    }
    // A type outside the enumeration names neither a capability bit nor a table entry.
    const int type = pattern.patternType;
    if (type < 0 || type >= PATTERN_TYPE_COUNT || !FirmwareOptions::HasBit(options[side.typeCaps], type)) {
        return false;
    }
    // Looked up per channel. A request to invert fails on a channel without this bit, while a
    // request without inversion passes this check on any channel.
    const bool mayInvert = FirmwareOptions::HasBit(options[side.invertChannels], channel);
    if (pattern.invert && !mayInvert) {
        return false;
    }
    const uint16_t code = device.device.GetPatternData(pattern.patternType, side.generator);
    if (code == NO_PATTERN_CODE) {
        return false;
    }

    ConfigurationSettings& pending = device.pendingConfig;
    (pending.*side.type)[channel] = pattern.patternType;
    // A channel that cannot invert keeps its pattern upright.
    (pending.*side.invert)[channel] = mayInvert && pattern.invert;
    // The pattern item, any user-pattern items and the invert item are queued in one block and go
    // out in a single Send.
    ConfigBlock block(device.connection);
    bool queued = AddItemWord(block, side.patternItem, channel, code);
    // The generator takes the user pattern that last reached the instrument.
    if (side.generator && pattern.patternType == IBERT_PATTERNTYPE_USER_DEFINED) {
        // This reads activeConfig, not pendingConfig, so a new user pattern must be sent with
        // SetUserPattern before this call selects IBERT_PATTERNTYPE_USER_DEFINED.
        queued = queued && AddUserPatternItems(block, channel, device.activeConfig.userPattern[channel]);
    }
    // Channels that cannot invert get no invert item at all, not a zero.
    if (mayInvert) {
        queued = queued && AddItemWord(block, side.invertItem, channel, pattern.invert ? 1 : 0);
    }
    // On failure the pending copy keeps the request and the active copy keeps the old value, so
    // the two differ until a later call succeeds.
    if (!queued || !block.Send()) {
        return false;
    }
    (device.activeConfig.*side.type)[channel] = (pending.*side.type)[channel];
    (device.activeConfig.*side.invert)[channel] = (pending.*side.invert)[channel];
    return true;
}

// Shared by both enable switches: the item address and the settings array select transmitter or
// receiver, and the switch goes out as one word, 1 or 0.
bool SetEnable(const DeviceView& device, CONFIG_ADDR item, bool (ConfigurationSettings::*field)[MAX_CHANNELS],
               int channel, bool on)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    (device.pendingConfig.*field)[channel] = on;
    ConfigBlock block(device.connection);
    if (!AddItemWord(block, item, channel, on ? 1 : 0) || !block.Send()) {
        return false;
    }
    (device.activeConfig.*field)[channel] = (device.pendingConfig.*field)[channel];
    return true;
}

// Unlike the setters, this touches neither settings copy; it only asks the instrument.
bool ReadEnable(const DeviceView& device, CONFIG_ADDR item, int channel, bool* on)
{
    if (!ValidChannel(channel) || on == nullptr) {
        return false;
    }
    ConfigBlock block(device.connection);
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    // Queues a read of `item` for the channel and waits for the reply in the same step.
    if (!block.AddReadBlock(item, 2, channel) || !block.GetResponse(reply.data(), length)) {
        return false;
    }
    // The switch is bit 0 of the register's low byte, which travels second.
    *on = (reply[1] & 0x01) != 0;
    return true;
}

}  // namespace

bool SetGeneratorPattern(const DeviceView& device, int channel, PatternConfig pattern)
{
    return SetPattern(device, kGenerator, channel, pattern);
}

bool SetCheckerPattern(const DeviceView& device, int channel, PatternConfig pattern)
{
    return SetPattern(device, kChecker, channel, pattern);
}

// Sends only the user-pattern items. SetGeneratorPattern later resends the active copy stored here
// when it selects the user-defined type.
bool SetUserPattern(const ModelTraits& traits, const DeviceView& device, int channel,
                    UserDefinedPatternDefinition definition)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    // On models without a second user word, patternB and countB are zeroed. The zeroed definition
    // is the one stored in both settings copies and sent.
    if (!traits.secondUserWord) {
        definition.patternB = 0;
        definition.countB = 0;
    }
    device.pendingConfig.userPattern[channel] = definition;
    ConfigBlock block(device.connection);
    if (!AddUserPatternItems(block, channel, definition) || !block.Send()) {
        return false;
    }
    device.activeConfig.userPattern[channel] = device.pendingConfig.userPattern[channel];
    return true;
}

bool EnableTransmitter(const DeviceView& device, int channel, bool on)
{
    return SetEnable(device, CONFIG_ADDR_TX_ENABLE, &ConfigurationSettings::txEnabled, channel, on);
}

bool EnableReceiver(const DeviceView& device, int channel, bool on)
{
    return SetEnable(device, CONFIG_ADDR_RX_ENABLE, &ConfigurationSettings::rxEnabled, channel, on);
}

bool ReadTransmitterEnable(const DeviceView& device, int channel, bool* on)
{
    return ReadEnable(device, CONFIG_ADDR_TX_ENABLE, channel, on);
}

bool ReadReceiverEnable(const DeviceView& device, int channel, bool* on)
{
    return ReadEnable(device, CONFIG_ADDR_RX_ENABLE, channel, on);
}

}  // namespace QX::SignalTestKit
