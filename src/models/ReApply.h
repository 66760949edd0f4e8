// The commit sequence that ends every setter honouring its commit flag: 1 written to
// REG_CHIP_RESET, then the configuration the reset made the chip forget sent again from
// the active copy.
#pragma once

#include <cstdint>
#include <functional>

#include "core/BlockBuilder.h"
#include "models/ModelTraits.h"

namespace QX::SignalTestKit {

// Bit 0 of a re-apply mask: send the generator patterns again.
constexpr uint16_t REAPPLY_ALL = 0xFFFF;
constexpr uint16_t REAPPLY_KEEP_PATTERNS = 0xFFFE;

// The mask a setter passes: the boards with shallow loopback leave the generator patterns
// alone while it is on.
uint16_t ReApplyMask(const ModelTraits& traits, bool shallowLoopback);

// After a 100 ms pause, the clock mode (and divider) in one request, then every channel's
// patterns, taps, levels and (noise boards) noise items. The channels travel in one packet
// when they fit and are split between channels, in order, when they do not.
bool ReApplyActiveConfig(const ModelTraits& traits, const DeviceView& device, uint16_t mask);

// The commit sequence of a setter, in two calls. First, where the setter's own writes on its
// request end, the chip reset is queued when committing; then `SendAndCommit` sends that
// request, runs `afterSend` (what the setter does between the reset and the re-apply) only
// when it was accepted, and with `commit` re-applies the configuration with `mask`. False at
// the first step that fails, and nothing after it.
bool QueueChipReset(BlockBuilder& block, bool commit);
bool SendAndCommit(IBert& device, BlockBuilder& block, bool commit, uint16_t mask,
                   const std::function<bool()>& afterSend = nullptr);

}  // namespace QX::SignalTestKit
