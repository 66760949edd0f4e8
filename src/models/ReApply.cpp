/*
 * Resends the active settings to the instrument after a reset: a wait, then one common block for
 * the clock mode and divider, then the channels' items. Each channel's items are gathered as
 * address-and-words pairs and sized against a 1024-byte packet budget. Each channel goes entirely
 * into the current packet or into a fresh one, so no channel spans two packets. SendAndCommit
 * sends a caller's block, runs an optional follow-up, and on commit asks the device to re-apply
 * with a mask.
 */
#include "models/ReApply.h"

#include <chrono>
#include <thread>
#include <vector>

#include "core/ConfigBlock.h"
#include "core/ConfigCommonBlock.h"
#include "core/IBert.h"
#include "models/ChannelItems.h"
#include "models/Noise.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

// Wait taken on every ReApplyActiveConfig call, before the clock step.
constexpr auto RESET_SETTLE = std::chrono::milliseconds(100);

// A stream-write packet: 6 bytes of frame, then per block 5 bytes of block header, 3 of item
// header and the words.
constexpr int PACKET_BYTES = 1024;
constexpr int PACKET_FRAME_BYTES = 6;
constexpr int BLOCK_HEADER_BYTES = 5;
constexpr int ITEM_HEADER_BYTES = 3;

struct Item {
    CONFIG_ADDR item;
    std::vector<uint16_t> words;

    // Budget of one item sent as its own block; for example, a two-word item costs 5 + 3 + 4 = 12
    // bytes.
    int PacketBytes() const { return BLOCK_HEADER_BYTES + ITEM_HEADER_BYTES + 2 * static_cast<int>(words.size()); }
};

// A type the board has no code for goes out as code 0.
uint16_t PatternCode(IBert& device, IBERT_PATTERNTYPE type, bool transmit)
{
    const uint16_t code = device.GetPatternData(type, transmit);
    // A channel is never dropped for an unsupported pattern type; the rest of its items still go
    // out.
    return code == NO_PATTERN_CODE ? 0 : code;
}

std::vector<uint16_t> PatternWords(uint64_t pattern)
{
    const auto words = PatternToWords(pattern);
    return {words.begin(), words.end()};
}

void AddUserPattern(std::vector<Item>& items, const UserDefinedPatternDefinition& p, CONFIG_ADDR a, CONFIG_ADDR b,
                    CONFIG_ADDR countA, CONFIG_ADDR countB)
{
    items.push_back({a, PatternWords(p.patternA)});
    items.push_back({b, PatternWords(p.patternB)});
    items.push_back({countA, {p.countA}});
    items.push_back({countB, {p.countB}});
}

std::vector<Item> ChannelItems(const ModelTraits& traits, IBert& device, const ConfigurationSettings& c, int ch,
                               uint16_t mask)
{
    std::vector<Item> items;
    // Bit 0 of the mask selects the generator pattern and its user pattern. Every other item below
    // is sent whatever the mask.
    if ((mask & 1u) != 0) {
        items.push_back({CONFIG_ADDR_TX_PATTERN, {PatternCode(device, c.txPattern[ch], true)}});
        if (c.txPattern[ch] == IBERT_PATTERNTYPE_USER_DEFINED) {
            AddUserPattern(items, c.userPattern[ch], CONFIG_ADDR_USER_PATTERN_A, CONFIG_ADDR_USER_PATTERN_B,
                           CONFIG_ADDR_USER_PATTERN_A_COUNT, CONFIG_ADDR_USER_PATTERN_B_COUNT);
        }
    }
    items.push_back({CONFIG_ADDR_RX_PATTERN, {PatternCode(device, c.rxPattern[ch], false)}});
    items.push_back({CONFIG_ADDR_RX_INVERT, {c.rxPatternInvert[ch] ? uint16_t{1} : uint16_t{0}}});

    const AdvancedAmplitude& taps = c.advancedAmplitude[ch];
    // Emphasis mode sends three tap items and FFE mode one item holding all taps. Any other mode
    // sends no tap item, but the scaling level below is always sent.
    if (c.tapsMode == IBERT_TAPSMODE_EMPHASIS) {
        items.push_back({CONFIG_ADDR_PRE_EMPHASIS, {Low16(taps.preEmphasis)}});
        items.push_back({CONFIG_ADDR_POST_EMPHASIS, {Low16(taps.postEmphasis)}});
        items.push_back({CONFIG_ADDR_MAIN_TAP, {Low16(taps.mainTap)}});
    } else if (c.tapsMode == IBERT_TAPSMODE_FFE) {
        std::vector<uint16_t> ffe;
        for (const int32_t tap : taps.ffeTaps) {
            ffe.push_back(Low16(tap));
        }
        items.push_back({CONFIG_ADDR_FFE_TAPS, ffe});
    }
    if (c.eyeMode == IBERT_EYEMODE_PAM4) {
        items.push_back({CONFIG_ADDR_INNER_EYE_LEVEL, {Low16(taps.innerEyeLevel)}});
        items.push_back({CONFIG_ADDR_OUTER_EYE_LEVEL, {Low16(taps.outerEyeLevel)}});
    }
    items.push_back({CONFIG_ADDR_SCALING_LEVEL, {Low16(taps.scalingLevel)}});

    // Noise level and switch go out for each channel. The noise pattern goes out only while the
    // channel's noise is on and its type has a noise code, with the user words only for the
    // user-defined type.
    if (traits.noiseItems) {
        items.push_back({CONFIG_ADDR_NOISE_LEVEL, {Low16(c.noiseLevel[ch])}});
        items.push_back({CONFIG_ADDR_NOISE_ENABLE, {c.noiseEnabled[ch] ? uint16_t{1} : uint16_t{0}}});
        const IBERT_PATTERNTYPE type = c.noiseTxPattern[ch];
        const auto code = NoisePatternCode(type);
        if (c.noiseEnabled[ch] && code) {
            items.push_back({CONFIG_ADDR_NOISE_PATTERN, {*code}});
            if (type == IBERT_PATTERNTYPE_USER_DEFINED) {
                AddUserPattern(items, c.noiseUserPattern[ch], CONFIG_ADDR_NOISE_PATTERN_A, CONFIG_ADDR_NOISE_PATTERN_B,
                               CONFIG_ADDR_NOISE_PATTERN_A_COUNT, CONFIG_ADDR_NOISE_PATTERN_B_COUNT);
            }
        }
    }
    return items;
}

// Sum of the item budgets; the caller adds the 6-byte packet frame once per packet.
int PacketBytes(const std::vector<Item>& items)
{
    int bytes = 0;
    for (const Item& item : items) {
        bytes += item.PacketBytes();
    }
    return bytes;
}

// Built from the active copy. The clock mode is always written; the divider only for divided mode
// and mode 3.
bool SendClockStep(const DeviceView& device)
{
    const ConfigurationSettings& c = device.activeConfig;
    ConfigCommonBlock block(device.connection);
    const uint16_t mode = Low16(c.clockMode);
    bool ok = block.AddWriteBlock(REG_CLOCK_MODE, &mode, 1, 0);
    if (c.clockMode == IBERT_CLOCKMODE_DIVIDED || c.clockMode == IBERT_CLOCKMODE_3) {
        const uint16_t divider = Low16(c.divider);
        ok = ok && block.AddWriteBlock(REG_CLOCK_DIVIDER, &divider, 1, 0);
    }
    return ok && block.Send();
}

// The channels in as few packets as hold them, each packet ending at a channel's end.
bool SendChannelStep(const ModelTraits& traits, const DeviceView& device, uint16_t mask)
{
    ConfigBlock block(device.connection);
    int packetBytes = PACKET_FRAME_BYTES;
    // Stops at the device's channel count or MAX_CHANNELS, whichever is smaller.
    for (int ch = 0; ch < device.numberOfChannels && ch < MAX_CHANNELS; ++ch) {
        const std::vector<Item> items = ChannelItems(traits, device.device, device.activeConfig, ch, mask);
        const int channelBytes = PacketBytes(items);
        // Example: with a 6-byte frame and channels of 400 bytes each, two channels reach 806
        // bytes. A third would make 1206, over 1024, so the first two are sent and the count
        // restarts at 6. A first channel over the budget is still queued alone, since BlockCount()
        // is 0.
        if (block.BlockCount() > 0 && packetBytes + channelBytes > PACKET_BYTES) {
            if (!block.Send()) {
                return false;
            }
            block.ClearBlocks();
            packetBytes = PACKET_FRAME_BYTES;
        }
        for (const Item& item : items) {
            // Each item becomes its own block tagged with the channel index, matching the per-item
            // block header counted in the budget.
            if (!block.AddWriteBlock(item.item, item.words.data(), static_cast<int>(item.words.size()), ch)) {
                return false;
            }
        }
        packetBytes += channelBytes;
    }
    // Sends the last packet. With no channels this still calls Send on a block holding no blocks.
    return block.Send();
}

}  // namespace

uint16_t ReApplyMask(const ModelTraits& traits, bool shallowLoopback)
{
    // Pattern items are skipped only when the traits keep patterns across loopback and the shallow
    // loopback is on; every other case re-applies everything.
    return traits.loopbackKeepsPatterns && shallowLoopback ? REAPPLY_KEEP_PATTERNS : REAPPLY_ALL;
}

bool ReApplyActiveConfig(const ModelTraits& traits, const DeviceView& device, uint16_t mask)
{
    // Fixed delay, then the clock before the channels. A failed clock step sends no channel items.
    std::this_thread::sleep_for(RESET_SETTLE);
    return SendClockStep(device) && SendChannelStep(traits, device, mask);
}

bool QueueChipReset(BlockBuilder& block, bool commit)
{
    // Without commit nothing is queued and the call succeeds; with commit a chip-reset block joins
    // the caller's block.
    return !commit || block.AddChipResetBlock();
}

bool SendAndCommit(IBert& device, BlockBuilder& block, bool commit, uint16_t mask,
                   const std::function<bool()>& afterSend)
{
    // afterSend may be empty. When present, it runs only after a successful send, and a false from
    // it stops before any re-apply.
    if (!block.Send() || (afterSend && !afterSend())) {
        return false;
    }
    // The re-apply happens only on commit, with the mask the caller computed, for example from
    // ReApplyMask.
    return !commit || device.ReApplyConfiguration(mask);
}

}  // namespace QX::SignalTestKit
