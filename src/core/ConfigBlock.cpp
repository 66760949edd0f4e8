/*
 * Queues writes and reads of per-channel configuration items, each addressed by ConfigItemAddress
 * from the item number and channel; writes go out through STREAM_CHANNEL and replies are fetched
 * through STREAM_COMMON.
 */
#include "core/ConfigBlock.h"

#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

ConfigBlock::ConfigBlock(qxconnection* c) : BlockBuilder(c) {}

bool ConfigBlock::AddWriteBlock(int item, const uint16_t* words, int count, int channel)
{
    const auto header = ConfigItemHeader(item, channel);
    std::vector<uint8_t> payload(header.begin(), header.end());
    if (!AppendWords(words, count, payload)) {
        return false;
    }
    // The queued length counts only the words, 2 * count, not the item header in front of them.
    QueueWrite(ConfigItemAddress(item, channel), 2 * count, std::move(payload));
    return true;
}

bool ConfigBlock::AddReadBlock(int item, int length, int channel)
{
    if (length < 0) {
        return false;
    }
    QueueRead(ConfigItemAddress(item, channel), length);
    return true;
}

bool ConfigBlock::Send()
{
    return SendBlocks(STREAM_CHANNEL);
}

bool ConfigBlock::GetResponse(uint8_t* buffer, int& length)
{
    int requestId = -1;
    return GetResponse(buffer, length, requestId);
}

bool ConfigBlock::GetResponse(uint8_t* buffer, int& length, int& requestId)
{
    return ReadBlocks(STREAM_COMMON, buffer, length, requestId);
}

}  // namespace QX::SignalTestKit
