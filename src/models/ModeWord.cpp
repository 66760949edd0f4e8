/*
 * Read-modify-write of the instrument's 16-bit mode word, and the per-channel DSP mode. A setter
 * checks a capability bit in the firmware option words, records the request in pendingConfig, and
 * reads the current mode word. It then changes only its own bits, queues the word with the
 * always-set bits and a chip reset, and sends it through SendAndCommit with the re-apply mask.
 * activeConfig takes the value after success; taps mode is the exception and becomes active inside
 * SendAndCommit, before the re-apply. SetterOptions decides whether capabilities come from the
 * cached options or a fresh read.
 */
#include "models/ModeWord.h"

#include <array>

#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "core/ConfigCommonBlock.h"
#include "core/IBert.h"
#include "models/ReApply.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

// Gray-coding bit in the eye-mode capability word.
constexpr uint64_t GRAY_CODING_CAPABILITY = 0x02;

// Option word 3 bit of each eye mode.
std::optional<uint64_t> EyeModeCapability(IBERT_EYEMODE_QX7100 mode)
{
    switch (mode) {
    case IBERT_EYEMODE_PAM4: return 0x10;
    case IBERT_EYEMODE_NRZ: return 0x08;
    case IBERT_EYEMODE_2: return 0x02;
    case IBERT_EYEMODE_3: return 0x01;
    }
    // An eye mode with no bit gives nullopt, which Allowed rejects.
    return std::nullopt;
}

// Option word 13 bit of each DSP mode.
std::optional<uint64_t> DspModeCapability(IBERT_DSPMODE mode)
{
    switch (mode) {
    case IBERT_DSPMODE_0: return 0x001;
    case IBERT_DSPMODE_1: return 0x002;
    case IBERT_DSPMODE_2: return 0x004;
    case IBERT_DSPMODE_3: return 0x008;
    case IBERT_DSPMODE_4: return 0x100;
    case IBERT_DSPMODE_7: return 0x200;
    case IBERT_DSPMODE_8: return 0x010;
    case IBERT_DSPMODE_9: return 0x020;
    case IBERT_DSPMODE_10: return 0x040;
    case IBERT_DSPMODE_11: return 0x080;
    case IBERT_DSPMODE_13: return 0x400;
    case IBERT_DSPMODE_15: return 0x800;
    }
    // Likewise, an unlisted DSP mode gives nullopt and is rejected.
    return std::nullopt;
}

bool Allowed(const std::optional<FirmwareOptions::Words>& options, FirmwareOptions::Word word,
             std::optional<uint64_t> capability)
{
    // False when the options could not be read, when the value has no capability bit, or when that
    // bit is clear.
    return options && capability && ((*options)[word] & *capability) != 0;
}

uint16_t Mask(const ModelTraits& traits, const DeviceView& device)
{
    return ReApplyMask(traits, device.activeConfig.shallowLoopback);
}

// Reads the mode word, sets `bits` as `on` says and sends it, committing when asked. The
// setting becomes active only once the whole sequence succeeded.
bool ChangeBits(const ModelTraits& traits, const DeviceView& device, uint16_t bits, bool on, bool commit)
{
    const auto word = ReadModeWord(device.connection);
    if (!word) {
        return false;
    }
    ConfigCommonBlock block(device.connection);
    return QueueModeWord(block, WithBits(*word, bits, on), commit) &&
           SendAndCommit(device.device, block, commit, Mask(traits, device));
}

}  // namespace

std::optional<FirmwareOptions::Words> SetterOptions(const ModelTraits& traits, const DeviceView& device)
{
    // Traits without optionsReadFirst use the cached options. The others read the options fresh on
    // every call, and a failed read gives nullopt.
    if (!traits.optionsReadFirst) {
        return device.fwOptions;
    }
    FirmwareOptions::Words words{};
    if (!device.device.ReadFWOptions(words.data(), false)) {
        return std::nullopt;
    }
    return words;
}

std::optional<uint16_t> ReadModeWord(qxconnection* connection)
{
    CommonBlock block(connection);
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    // The reply length is not checked.
    if (!block.AddReadBlock(REG_MODE, 2, 0) || !block.GetResponse(reply.data(), length)) {
        return std::nullopt;
    }
    // Big-endian: the reply bytes 0x12, 0x34 give 0x1234.
    return static_cast<uint16_t>(reply[0] << 8 | reply[1]);
}

bool QueueModeWord(BlockBuilder& block, uint16_t word, bool commit)
{
    // The always-set bits are ORed in whatever the read word held. The chip reset is queued after
    // the write, in the same block.
    const auto value = static_cast<uint16_t>(word | MODE_ALWAYS_SET);
    return block.AddWriteBlock(REG_MODE, &value, 1, 0) && QueueChipReset(block, commit);
}

bool ApplyEyeMode(const ModelTraits& traits, const DeviceView& device, IBERT_EYEMODE_QX7100 mode, bool commit)
{
    if (!Allowed(SetterOptions(traits, device), FirmwareOptions::eyeModeCaps, EyeModeCapability(mode))) {
        return false;
    }
    device.pendingConfig.eyeMode = mode;
    // The re-apply still sends the levels of the eye mode that was active before.
    if (!ChangeBits(traits, device, MODE_EYE_MODE_BIT, (mode & 1) != 0, commit)) {
        return false;
    }
    device.activeConfig.eyeMode = device.pendingConfig.eyeMode;
    return true;
}

bool ApplyGrayCoding(const ModelTraits& traits, const DeviceView& device, bool on, bool commit)
{
    if (!Allowed(SetterOptions(traits, device), FirmwareOptions::eyeModeCaps, GRAY_CODING_CAPABILITY)) {
        return false;
    }
    // Outside PAM4 nothing is written, and the result comes from the traits.
    if (device.activeConfig.eyeMode != IBERT_EYEMODE_PAM4) {
        return traits.grayCodingOutsidePam4;
    }
    device.pendingConfig.grayCoding = on;
    if (!ChangeBits(traits, device, MODE_GRAY_CODING_BIT, on, commit)) {
        return false;
    }
    device.activeConfig.grayCoding = device.pendingConfig.grayCoding;
    return true;
}

bool ReadGrayCoding(const DeviceView& device, bool* on)
{
    // Answers only in PAM4, from the instrument's own mode word rather than activeConfig.
    if (on == nullptr || device.activeConfig.eyeMode != IBERT_EYEMODE_PAM4) {
        return false;
    }
    const auto word = ReadModeWord(device.connection);
    if (!word) {
        return false;
    }
    *on = (*word & MODE_GRAY_CODING_BIT) != 0;
    return true;
}

bool ApplyTapsMode(const ModelTraits& traits, const DeviceView& device, IBERT_TAPSMODE mode, bool commit)
{
    // No capability check is made. Pending changes even if the read that follows fails.
    device.pendingConfig.tapsMode = mode;
    const auto word = ReadModeWord(device.connection);
    if (!word) {
        return false;
    }
    ConfigCommonBlock block(device.connection);
    // Active before the re-apply, so that it sends the taps of the new mode.
    auto activate = [&] {
        device.activeConfig.tapsMode = device.pendingConfig.tapsMode;
        return true;
    };
    // The FFE-taps bit is set for every mode except EMPHASIS.
    return QueueModeWord(block, WithBits(*word, MODE_FFE_TAPS_BIT, mode != IBERT_TAPSMODE_EMPHASIS), commit) &&
           SendAndCommit(device.device, block, commit, Mask(traits, device), activate);
}

bool ApplyAFETrim(const ModelTraits& traits, const DeviceView& device, IBERT_AFETRIM_OPT option, bool commit)
{
    // Models without AFE trim report success and change nothing.
    if (!traits.afeTrim) {
        return true;
    }
    const auto word = ReadModeWord(device.connection);
    if (!word) {
        return false;
    }
    device.pendingConfig.afeTrim = option;
    // The low 2 bits of the option are shifted into the field, and the old field is cleared before
    // they are ORed in.
    const auto trim = static_cast<uint16_t>((static_cast<uint32_t>(option) & 3u) << MODE_AFE_TRIM_SHIFT);
    const auto changed = static_cast<uint16_t>((*word & ~MODE_AFE_TRIM_MASK) | trim);
    ConfigCommonBlock block(device.connection);
    if (!QueueModeWord(block, changed, commit) || !SendAndCommit(device.device, block, commit, Mask(traits, device))) {
        return false;
    }
    device.activeConfig.afeTrim = device.pendingConfig.afeTrim;
    return true;
}

bool ApplyDSPMode(const ModelTraits& traits, const DeviceView& device, int channel, IBERT_DSPMODE mode, bool commit)
{
    // Channel and capability are checked before pending changes.
    if (!ValidChannel(channel) ||
        !Allowed(SetterOptions(traits, device), FirmwareOptions::dspModeCaps, DspModeCapability(mode))) {
        return false;
    }
    device.pendingConfig.dspMode[channel] = mode;
    ConfigBlock item(device.connection);
    const auto value = static_cast<uint16_t>(mode);
    if (!item.AddWriteBlock(CONFIG_ADDR_DSP_MODE, &value, 1, channel) || !item.Send()) {
        return false;
    }
    // The mode is active once the instrument took it, whatever the request after it and the
    // re-apply give. Without the commit flag that request carries no block; the instrument
    // answers it all the same.
    device.activeConfig.dspMode[channel] = device.pendingConfig.dspMode[channel];
    ConfigCommonBlock reset(device.connection);
    return QueueChipReset(reset, commit) && SendAndCommit(device.device, reset, commit, Mask(traits, device));
}

}  // namespace QX::SignalTestKit
