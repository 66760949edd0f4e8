#include "core/CommonBlock.h"

#include <array>
#include <vector>

#include "core/WireBytes.h"
#include "models/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

constexpr int REPLY_BYTES = 1024;

}  // namespace

CommonBlock::CommonBlock(qxconnection* c) : BlockBuilder(c) {}

bool CommonBlock::AddWriteBlock(int address, const uint16_t* words, int count, int /*channel*/)
{
    std::vector<uint8_t> payload;
    if (!AppendWords(words, count, payload)) {
        return false;
    }
    QueueWrite(address, 2 * count, std::move(payload));
    return true;
}

bool CommonBlock::AddReadBlock(int address, int length, int /*channel*/)
{
    if (length < 0) {
        return false;
    }
    QueueRead(address, length);
    return true;
}

bool CommonBlock::AddWriteByte(int address, uint8_t value)
{
    QueueWrite(address, 1, {value});
    return true;
}

bool CommonBlock::Send()
{
    return SendBlocks(STREAM_COMMON);
}

bool CommonBlock::GetResponse(uint8_t* buffer, int& length)
{
    int requestId = -1;
    return GetResponse(buffer, length, requestId);
}

bool CommonBlock::GetResponse(uint8_t* buffer, int& length, int& requestId)
{
    return ReadBlocks(STREAM_COMMON, buffer, length, requestId);
}

bool CommonBlock::AddChipResetBlock()
{
    const uint16_t one = 1;
    return AddWriteBlock(REG_CHIP_RESET, &one, 1, 0);
}

bool CommonBlock::GetInfo(BoardInfo& info)
{
    // Earlier reads on this builder come first in the reply.
    const int offset = byteCount;
    for (const BoardInfoBlock& b : BOARD_INFO_BLOCKS) {
        AddReadBlock(REG_BOARD_INFO + b.address, b.length, 0);
    }
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    int requestId = -1;
    if (!GetResponse(reply.data(), length, requestId) || offset < 0 || offset > REPLY_BYTES) {
        return false;
    }
    const auto decoded = DecodeBoardInfo(std::span<const uint8_t>(reply).subspan(static_cast<std::size_t>(offset)));
    if (!decoded) {
        return false;
    }
    info = *decoded;
    return true;
}

bool CommonBlock::ConfigureBER(uint16_t mask)
{
    ClearBlocks();
    AddWriteBlock(REG_BER_CHANNELS, &mask, 1, 0);
    return Send();
}

bool CommonBlock::StartBER(bool run)
{
    ClearBlocks();
    AddWriteByte(REG_BER_START, run ? 1 : 0);
    return Send();
}

int CommonBlock::ReadBERPacket(uint8_t* buffer, int& requestId)
{
    ClearBlocks();
    AddReadBlock(REG_BER_PACKET, BER_PACKET_BYTES, 0);
    int length = 0;
    return GetResponse(buffer, length, requestId) ? BER_PACKET_BYTES : 0;
}

}  // namespace QX::SignalTestKit
