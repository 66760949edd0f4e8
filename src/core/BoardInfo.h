// The board information record read from the instrument's common registers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace QX::SignalTestKit {

struct BoardInfo {
    uint16_t boardId;
    uint16_t hardwareVariant;
    uint16_t firmwareVersion;
    uint16_t infoWord;
    uint32_t ipAddress;
    uint32_t subnetMask;
    uint32_t gatewayAddress;
    uint64_t macAddress;  // 48 bits
    char infoText[10];    // raw bytes, not terminated
    bool adapterPresent;
    uint16_t adapterType;
};

// Board that carries the module adapter.
constexpr uint16_t BOARD_ID_ADAPTER = 6301;

struct BoardInfoBlock {
    int address;
    int length;
};

// The ten reads that make up the record, in reply order.
constexpr std::array<BoardInfoBlock, 10> BOARD_INFO_BLOCKS = {{
    {0x00, 2}, {0x02, 2}, {0x04, 2}, {0x06, 2}, {0x51, 4},
    {0x55, 4}, {0x59, 4}, {0x5D, 6}, {0x63, 10}, {0x18028, 2},
}};
constexpr int BOARD_INFO_REPLY_BYTES = 38;

// Decodes the reply of the ten reads; nothing when the reply is shorter than the record.
std::optional<BoardInfo> DecodeBoardInfo(std::span<const uint8_t> reply);

}  // namespace QX::SignalTestKit
