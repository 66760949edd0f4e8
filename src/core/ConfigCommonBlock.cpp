/*
 * Reuses CommonBlock's byte-addressed reads, chip reset and board read, but writes common-space
 * registers with a ConfigCommonHeader in front of the words and sends and fetches through
 * STREAM_CHANNEL.
 */
#include "core/ConfigCommonBlock.h"

#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

ConfigCommonBlock::ConfigCommonBlock(qxconnection* c) : CommonBlock(c) {}

bool ConfigCommonBlock::AddWriteBlock(int address, const uint16_t* words, int count, int channel)
{
    const auto header = ConfigCommonHeader(address, channel);
    std::vector<uint8_t> payload(header.begin(), header.end());
    if (!AppendWords(words, count, payload)) {
        return false;
    }
    QueueWrite(address, 2 * count, std::move(payload));
    return true;
}

bool ConfigCommonBlock::Send()
{
    return SendBlocks(STREAM_CHANNEL);
}

// The two-argument GetResponse inherited from CommonBlock calls this override, so every reply of
// this builder, GetInfo's included, uses STREAM_CHANNEL.
bool ConfigCommonBlock::GetResponse(uint8_t* buffer, int& length, int& requestId)
{
    return ReadBlocks(STREAM_CHANNEL, buffer, length, requestId);
}

}  // namespace QX::SignalTestKit
