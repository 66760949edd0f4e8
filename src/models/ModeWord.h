// The instrument's mode word REG_MODE, changed by read-modify-write, and the settings kept in
// it: eye mode, gray coding, taps mode and AFE trim; with them the per-channel DSP mode.
#pragma once

#include <cstdint>
#include <optional>

#include "core/BlockBuilder.h"
#include "core/FirmwareOptions.h"
#include "models/ModelTraits.h"

namespace QX::SignalTestKit {

// The option words a setter's gate tests: boards that read the block first read it (from the
// cache once read), the others take the cached words as they are.
std::optional<FirmwareOptions::Words> SetterOptions(const ModelTraits& traits, const DeviceView& device);

// The mode-word exchange: REG_MODE read (nothing on a failed read), then the changed word
// queued with bits 8 and 11 set and, when committing, the chip reset behind it.
std::optional<uint16_t> ReadModeWord(qxconnection* connection);
bool QueueModeWord(BlockBuilder& block, uint16_t word, bool commit);

constexpr uint16_t WithBits(uint16_t word, uint16_t bits, bool on)
{
    return static_cast<uint16_t>(on ? word | bits : word & ~bits);
}

bool ApplyEyeMode(const ModelTraits& traits, const DeviceView& device, IBERT_EYEMODE_QX7100 mode, bool commit);
bool ApplyGrayCoding(const ModelTraits& traits, const DeviceView& device, bool on, bool commit);
bool ReadGrayCoding(const DeviceView& device, bool* on);
bool ApplyTapsMode(const ModelTraits& traits, const DeviceView& device, IBERT_TAPSMODE mode, bool commit);
bool ApplyAFETrim(const ModelTraits& traits, const DeviceView& device, IBERT_AFETRIM_OPT option, bool commit);
bool ApplyDSPMode(const ModelTraits& traits, const DeviceView& device, int channel, IBERT_DSPMODE mode, bool commit);

}  // namespace QX::SignalTestKit
