// The instrument's register map: common byte addresses, per-channel items and the
// encodings of the values kept in them. Every address the library sends comes from here.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

// ---- Common space (byte addresses, up to 24 bits) ------------------------------------

constexpr int REG_BOARD_INFO = 0x0000;
constexpr int REG_LINE_RATE = 0x009E;
constexpr int REG_HISTOGRAM_CAPTURE = 0x00B0;
constexpr int REG_CALIBRATION_CHECKSUM = 0x00B2;
constexpr int REG_NOISE_LINE_RATE = 0x00BA;
constexpr int REG_NOISE_STATUS = 0x00C2;
constexpr int REG_TARSA_STATE = 0x00C8;
constexpr int REG_CLOCK_CHIP_ADDRESSES = 0x0200;
constexpr int REG_CLOCK_CHIP_VALUES = 0x0CAA;
constexpr int REG_FW_OPTIONS = 0x1200;
constexpr int REG_FLAG_138A = 0x138A;
constexpr int REG_CLOCK_SOURCE = 0x1400;
constexpr int REG_MODE = 0x1402;
constexpr int REG_CLOCK_MODE = 0x1404;
constexpr int REG_CLOCK_DIVIDER = 0x140E;
constexpr int REG_NOISE_MODE = 0x1410;
constexpr int REG_CDR_CHANNEL_SOURCE = 0x1412;
constexpr int REG_CDR_DIVIDER = 0x1414;
constexpr int REG_RATE_BAND = 0x1416;
constexpr int REG_CHIP_RESET = 0x1500;
constexpr int REG_NOISE_RESET = 0x150C;
constexpr int REG_PM_ENABLE = 0x2802;
constexpr int REG_PM_FREQUENCY = 0x2804;
constexpr int REG_PM_AMPLITUDE = 0x2808;
constexpr int REG_PM_PHASE_SHIFT = 0x280A;
constexpr int REG_PM_RJ_ENABLE = 0x280C;
constexpr int REG_PM_RJ_AMPLITUDE = 0x280E;
constexpr int REG_FM_ENABLE = 0x281A;
constexpr int REG_FM_FREQUENCY = 0x281C;
constexpr int REG_FM_AMPLITUDE = 0x2820;
constexpr int REG_FM_SHIFT = 0x2826;
constexpr int REG_FM_RJ_ENABLE = 0x282A;
constexpr int REG_FM_RJ_AMPLITUDE = 0x282C;
constexpr int REG_PM_PRBS_AMPLITUDE = 0x2894;
constexpr int REG_PM_DATA_PATTERN = 0x2896;
constexpr int REG_PM_DATA_SWING = 0x2898;
constexpr int REG_BER_CHANNELS = 0x13000;
constexpr int REG_BER_START = 0x13004;
constexpr int REG_FEC_MODE = 0x13005;
constexpr int REG_FEC_LANE_MASK = 0x13006;
constexpr int REG_FEC_PATTERN = 0x1300A;
constexpr int REG_BER_PACKET = 0x13A00;
constexpr int REG_MONITOR_ENABLE = 0x14000;  // 16-bit mask, low byte first
constexpr int REG_LOS = 0x14008;
constexpr int REG_HISTOGRAM_DATA = 0x140D0;
constexpr int REG_MODULE_CONTROL = 0x18000;
constexpr int REG_ADAPTER_TYPE = 0x18028;
constexpr int REG_EXTERNAL_ADAPTER_MODE = 0x1802A;
constexpr int REG_MODULE_ADDRESS = 0x18100;
constexpr int REG_MODULE_COUNT = 0x18102;
constexpr int REG_MODULE_PAGE = 0x18104;
constexpr int REG_MODULE_BANK = 0x18106;
constexpr int REG_MODULE_DATA = 0x18108;

// Sizes of the multi-byte regions.
constexpr int FW_OPTIONS_BYTES = 176;
constexpr int BER_PACKET_BYTES = 1024;
constexpr int HISTOGRAM_REGION_BYTES = 640;
constexpr int HISTOGRAM_BINS = 160;
constexpr int LOS_BYTES = 3;

// Histogram region k (one per channel; the wide board also uses channel + 8).
constexpr int HistogramRegionAddress(int region) { return REG_HISTOGRAM_DATA + HISTOGRAM_REGION_BYTES * region; }
// Module control pin p (0-2), one 16-bit register each.
constexpr int ModuleControlAddress(int pin) { return REG_MODULE_CONTROL + 2 * pin; }

// ---- Mode word (REG_MODE) ------------------------------------------------------------

constexpr uint16_t MODE_EYE_MODE_BIT = 0x0001;
constexpr uint16_t MODE_HIGH_RATE_BIT = 0x0002;
constexpr uint16_t MODE_BIT_2 = 0x0004;
constexpr uint16_t MODE_GRAY_CODING_BIT = 0x0008;
constexpr uint16_t MODE_FEC_BIT = 0x0020;
constexpr int MODE_AFE_TRIM_SHIFT = 6;
constexpr uint16_t MODE_AFE_TRIM_MASK = 0x00C0;
constexpr uint16_t MODE_ALWAYS_SET = 0x0900;  // bits 8 and 11 go out in every write
constexpr uint16_t MODE_FFE_TAPS_BIT = 0x0200;
constexpr uint16_t MODE_SHALLOW_LOOPBACK_BIT = 0x1000;

// ---- Per-channel space (items of 16-bit words) -----------------------------------------

enum CONFIG_ADDR : int32_t {
    CONFIG_ADDR_CALIBRATION = 0x000,
    CONFIG_ADDR_PRE_EMPHASIS = 0x200,
    CONFIG_ADDR_POST_EMPHASIS = 0x201,
    CONFIG_ADDR_MAIN_TAP = 0x202,
    CONFIG_ADDR_INNER_EYE_LEVEL = 0x203,
    CONFIG_ADDR_OUTER_EYE_LEVEL = 0x204,
    CONFIG_ADDR_TX_ENABLE = 0x205,
    CONFIG_ADDR_TX_PATTERN = 0x206,
    CONFIG_ADDR_SCALING_LEVEL = 0x207,
    CONFIG_ADDR_RX_ENABLE = 0x208,
    CONFIG_ADDR_RX_PATTERN = 0x209,
    CONFIG_ADDR_TX_INVERT = 0x20A,
    CONFIG_ADDR_RX_INVERT = 0x20B,
    CONFIG_ADDR_FFE_TAPS = 0x20F,
    CONFIG_ADDR_CTLE = 0x21A,
    CONFIG_ADDR_DSP_MODE = 0x21B,
    CONFIG_ADDR_ERROR_INSERTION = 0x22A,
    CONFIG_ADDR_ERROR_CONTROL = 0x22B,
    CONFIG_ADDR_USER_PATTERN_A = 0x22C,
    CONFIG_ADDR_USER_PATTERN_B = 0x230,
    CONFIG_ADDR_USER_PATTERN_A_COUNT = 0x24C,
    CONFIG_ADDR_USER_PATTERN_B_COUNT = 0x24D,
    CONFIG_ADDR_APPROX_AMPLITUDE = 0x400,
    CONFIG_ADDR_NOISE_ENABLE = 0x41C,
    CONFIG_ADDR_NOISE_PATTERN = 0x41D,
    CONFIG_ADDR_NOISE_LEVEL = 0x421,
    CONFIG_ADDR_NOISE_PATTERN_A = 0x422,
    CONFIG_ADDR_NOISE_PATTERN_B = 0x426,
    CONFIG_ADDR_NOISE_PATTERN_A_COUNT = 0x442,
    CONFIG_ADDR_NOISE_PATTERN_B_COUNT = 0x443,
    CONFIG_ADDR_OPTIMAL_SETTINGS = 0x600,
};

constexpr int FFE_TAP_COUNT = 7;
constexpr int CALIBRATION_MODE_COUNT = 4;
constexpr int CALIBRATION_COEFFICIENTS = 6;

// Coefficient k (0-5) of calibration mode m (0-3): a double in the four items from here.
constexpr CONFIG_ADDR CalibrationItem(int mode, int coefficient)
{
    return static_cast<CONFIG_ADDR>(CONFIG_ADDR_CALIBRATION + 0x20 * mode + 4 * coefficient);
}

// Optimal setting k (0-5) of calibration mode m (0-3): one two's-complement word.
constexpr CONFIG_ADDR OptimalSettingItem(int mode, int setting)
{
    return static_cast<CONFIG_ADDR>(CONFIG_ADDR_OPTIMAL_SETTINGS + 0x20 * mode + setting);
}

// Item w of channel c in the byte-addressed space.
constexpr int ConfigItemAddress(int item, int channel)
{
    return 0x2000 + 2 * (item + 0x800 * channel);
}

// Header of a per-channel write block: item high byte, channel, item low byte.
constexpr std::array<uint8_t, 3> ConfigItemHeader(int item, int channel)
{
    return {static_cast<uint8_t>((item >> 8) & 0xFF), static_cast<uint8_t>(channel & 0xFF),
            static_cast<uint8_t>(item & 0xFF)};
}

// Header of a common-register write in the per-channel stream command: the byte address
// is carried as a 512-byte page and a word index within it.
constexpr std::array<uint8_t, 3> ConfigCommonHeader(int address, int channel)
{
    return {static_cast<uint8_t>((address >> 9) & 0xFF), static_cast<uint8_t>(channel & 0xFF),
            static_cast<uint8_t>((address >> 1) & 0xFF)};
}

// ---- Value encodings --------------------------------------------------------------------

// A register that was never programmed reads back as these.
constexpr uint16_t UNSET_WORD = 0xFFFF;
constexpr uint8_t UNSET_BYTE = 0xFF;

// A double travels as four 16-bit words, least significant word first.
constexpr std::array<uint16_t, 4> DoubleToWords(double value)
{
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    return {static_cast<uint16_t>(bits), static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits >> 32),
            static_cast<uint16_t>(bits >> 48)};
}

constexpr double WordsToDouble(const std::array<uint16_t, 4>& words)
{
    const uint64_t bits = static_cast<uint64_t>(words[0]) | (static_cast<uint64_t>(words[1]) << 16) |
                          (static_cast<uint64_t>(words[2]) << 32) | (static_cast<uint64_t>(words[3]) << 48);
    return std::bit_cast<double>(bits);
}

// Reads a double from its four words as a reply carries them (each word high byte first).
inline std::optional<double> ReadDouble(std::span<const uint8_t> reply, std::size_t offset)
{
    std::array<uint16_t, 4> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto word = wire::getU16BE(reply, offset + 2 * i);
        if (!word) {
            return std::nullopt;
        }
        words[i] = *word;
    }
    return WordsToDouble(words);
}

// A 64-bit user pattern travels as four 16-bit words, most significant word first.
constexpr std::array<uint16_t, 4> PatternToWords(uint64_t pattern)
{
    return {static_cast<uint16_t>(pattern >> 48), static_cast<uint16_t>(pattern >> 32),
            static_cast<uint16_t>(pattern >> 16), static_cast<uint16_t>(pattern)};
}

constexpr uint64_t WordsToPattern(const std::array<uint16_t, 4>& words)
{
    return (static_cast<uint64_t>(words[0]) << 48) | (static_cast<uint64_t>(words[1]) << 32) |
           (static_cast<uint64_t>(words[2]) << 16) | static_cast<uint64_t>(words[3]);
}

}  // namespace QX::SignalTestKit
