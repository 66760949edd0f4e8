/*
 * Writes one configuration item at once, outside any queue: it builds the same header-and-words
 * bytes as ConfigBlock::AddWriteBlock and streams them as a single STREAM_CHANNEL block.
 */
#include "core/ConfigurationSetting.h"

#include <vector>

#include "core/BlockBuilder.h"

namespace QX::SignalTestKit {

ConfigurationSetting::ConfigurationSetting(qxconnection* c) : connection(c) {}

bool ConfigurationSetting::SetConfiguration(CONFIG_ADDR item, int channel, const uint16_t* words, int count)
{
    const auto header = ConfigItemHeader(item, channel);
    std::vector<uint8_t> data(header.begin(), header.end());
    if (!AppendWords(words, count, data)) {
        return false;
    }
    Block_Info block{ConfigItemAddress(item, channel), 2 * count};
    int requestId = -1;
    // True only when the driver reports 1; the request id is discarded.
    return qxconnection_streamWrite(connection, STREAM_CHANNEL, 1, &block, data.data(), &requestId) == 1;
}

}  // namespace QX::SignalTestKit
