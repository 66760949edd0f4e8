/*
 * Keeps queued blocks, their write payloads and two running counts side by side. Subclasses queue
 * with QueueWrite or QueueRead, then hand the whole list to the link in one call: SendBlocks joins
 * the payloads into one write, and ReadBlocks passes the read list as it stands. ClearBlocks
 * resets all four fields together.
 */
#include "core/BlockBuilder.h"

#include <utility>

namespace QX::SignalTestKit {

bool AppendWords(const uint16_t* words, int count, std::vector<uint8_t>& payload)
{
    // A null `words` is accepted only with a count of 0. For example, word 0x1234 appends 0x12 and
    // then 0x34.
    if (count < 0 || count > MAX_BLOCK_WORDS || (count > 0 && words == nullptr)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        payload.push_back(static_cast<uint8_t>(words[i] >> 8));
        payload.push_back(static_cast<uint8_t>(words[i] & 0xFF));
    }
    return true;
}

BlockBuilder::BlockBuilder(qxconnection* c) : connection(c) {}

bool BlockBuilder::ReceiveBuffer(uint8_t* buffer)
{
    // Success only when the link returns exactly 1.
    return qxconnection_streamReceive(connection, buffer) == 1;
}

bool BlockBuilder::AddChipResetBlock()
{
    return false;
}

bool BlockBuilder::SetSilab(char*, double)
{
    return false;
}

bool BlockBuilder::GetInfoByValue(BoardInfo)
{
    return false;
}

void BlockBuilder::ClearBlocks()
{
    blocks.clear();
    payloads.clear();
    blockCount = 0;
    byteCount = 0;
}

void BlockBuilder::QueueWrite(int address, int length, std::vector<uint8_t> payload)
{
    blocks.push_back(Block_Info{address, length});
    byteCount += static_cast<int32_t>(payload.size());
    payloads.push_back(std::move(payload));
    ++blockCount;
}

void BlockBuilder::QueueRead(int address, int length)
{
    blocks.push_back(Block_Info{address, length});
    byteCount += length;
    ++blockCount;
}

bool BlockBuilder::SendBlocks(uint8_t command)
{
    std::vector<Block_Info> list;
    std::vector<uint8_t> data;
    list.reserve(payloads.size());
    data.reserve(static_cast<std::size_t>(byteCount) + 1);
    // The loop walks `payloads` and pairs blocks[i] with payloads[i]. This holds only while the
    // builder holds write blocks alone, since then both vectors grow together.
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        list.push_back(blocks[i]);
        data.insert(data.end(), payloads[i].begin(), payloads[i].end());
    }
    // The link takes the pointers even for an empty list.
    list.reserve(1);
    data.reserve(1);
    int requestId = -1;
    return qxconnection_streamWrite(connection, command, static_cast<int>(list.size()), list.data(), data.data(),
                                    &requestId) == 1;
}

bool BlockBuilder::ReadBlocks(uint8_t command, uint8_t* buffer, int& length, int& requestId)
{
    // `length` is set to the sum of the queued read lengths before the read, whether or not the
    // read succeeds.
    length = byteCount;
    // The copy lets reserve(1) give an empty list a pointer without changing the builder's own
    // vector.
    std::vector<Block_Info> list(blocks);
    list.reserve(1);
    return qxconnection_streamRead(connection, command, static_cast<int>(list.size()), list.data(), buffer,
                                   &requestId) == 1;
}

}  // namespace QX::SignalTestKit
