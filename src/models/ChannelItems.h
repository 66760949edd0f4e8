// Queuing per-channel items on a block: a field's word as the register keeps it, and the
// four items of a user pattern.
#pragma once

#include <cstdint>

#include "core/BlockBuilder.h"
#include "vocabulary/ConfigurationSettings.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

// A register keeps the low 16 bits of a field, a negative value as its two's complement.
constexpr uint16_t Low16(int32_t value)
{
    return static_cast<uint16_t>(value);
}

inline bool AddItemWord(BlockBuilder& block, CONFIG_ADDR item, int channel, uint16_t word)
{
    return block.AddWriteBlock(item, &word, 1, channel);
}

// Word A, word B, then their repeat counts: the order the generator takes them in.
inline bool AddUserPatternItems(BlockBuilder& block, int channel, const UserDefinedPatternDefinition& pattern)
{
    const auto a = PatternToWords(pattern.patternA);
    const auto b = PatternToWords(pattern.patternB);
    return block.AddWriteBlock(CONFIG_ADDR_USER_PATTERN_A, a.data(), static_cast<int>(a.size()), channel) &&
           block.AddWriteBlock(CONFIG_ADDR_USER_PATTERN_B, b.data(), static_cast<int>(b.size()), channel) &&
           AddItemWord(block, CONFIG_ADDR_USER_PATTERN_A_COUNT, channel, pattern.countA) &&
           AddItemWord(block, CONFIG_ADDR_USER_PATTERN_B_COUNT, channel, pattern.countB);
}

}  // namespace QX::SignalTestKit
