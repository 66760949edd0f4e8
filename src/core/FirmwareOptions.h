// The firmware option block: 176 bytes at REG_FW_OPTIONS, decoded into 58 option words that
// say which settings the firmware supports.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace QX::SignalTestKit {

struct FirmwareOptions {
    static constexpr int WORD_COUNT = 58;
    static constexpr int BLOCK_BYTES = 176;

    using Words = std::array<uint64_t, WORD_COUNT>;

    // Indices of the words the library consults.
    enum Word : int {
        monitorCaps = 1,
        eyeModeCaps = 3,
        clockModeCaps = 6,
        dividerCapsLow = 7,
        dividerCapsHigh = 8,
        clockSourceCaps = 9,
        histogramChannels = 10,
        monitorExtCaps = 11,
        fecCaps = 12,
        dspModeCaps = 13,
        txPatternCaps = 20,
        rxPatternCaps = 21,
        txInvertChannels = 22,
        fecEngineType = 23,
        rxInvertChannels = 25,
        variantFlag = 26,
        fecModeCaps = 31,  // words 31-34
        errorTypeCapsNRZ = 37,
        errorTypeCaps = 38,
        loopbackCaps = 39,
        pam4Availability = 40,
    };

    // Decodes a block into `words`. `fecTypeBytes` 1 takes word 23 from its first byte only;
    // a word 40 of exactly 0xFFFF is replaced by `defaultPam4`. Words 48-52 are left 0.
    // False, with `words` untouched, when the block is shorter than 176 bytes.
    static bool Decode(std::span<const uint8_t> block, int fecTypeBytes, uint64_t defaultPam4, Words& words);

    // Whether bit `bit` of `word` is set; a bit number outside 0-63 (a value from the host)
    // is never set, so no shift by it is made.
    static constexpr bool HasBit(uint64_t word, int64_t bit)
    {
        return bit >= 0 && bit < 64 && ((word >> bit) & 1u) != 0;
    }
};

}  // namespace QX::SignalTestKit
