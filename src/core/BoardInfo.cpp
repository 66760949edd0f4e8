/*
 * Turns the 38-byte reply of the board-info reads into a BoardInfo. Each multi-byte field is read
 * big-endian at the offset where its read lands in BOARD_INFO_BLOCKS order.
 */
#include "core/BoardInfo.h"

#include <algorithm>

#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

std::optional<BoardInfo> DecodeBoardInfo(std::span<const uint8_t> reply)
{
    // This check keeps every unchecked dereference and the 10-byte copy at offset 26 within range;
    // the last field ends at 36 + 2 = 38.
    if (reply.size() < static_cast<std::size_t>(BOARD_INFO_REPLY_BYTES)) {
        return std::nullopt;
    }
    BoardInfo info{};
    info.boardId = *wire::getU16BE(reply, 0);
    info.hardwareVariant = *wire::getU16BE(reply, 2);
    info.firmwareVersion = *wire::getU16BE(reply, 4);
    info.infoWord = *wire::getU16BE(reply, 6);
    info.ipAddress = *wire::getU32BE(reply, 8);
    info.subnetMask = *wire::getU32BE(reply, 12);
    info.gatewayAddress = *wire::getU32BE(reply, 16);
    info.macAddress = *wire::getBE(reply, 20, 6);
    std::copy_n(reply.begin() + 26, sizeof info.infoText, info.infoText);
    info.adapterType = *wire::getU16BE(reply, 36);
    // Set only for board id 6301 with a nonzero adapter type.
    info.adapterPresent = info.boardId == BOARD_ID_ADAPTER && info.adapterType != 0;
    return info;
}

}  // namespace QX::SignalTestKit
