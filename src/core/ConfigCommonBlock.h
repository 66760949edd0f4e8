// Builder for the configuration registers of the common space written through the
// per-channel stream command: each write carries the header [a >> 9, channel, (a >> 1)].
#pragma once

#include "core/CommonBlock.h"

namespace QX::SignalTestKit {

class ConfigCommonBlock : public CommonBlock {
public:
    explicit ConfigCommonBlock(qxconnection* connection);

    using CommonBlock::GetResponse;
    bool AddWriteBlock(int address, const uint16_t* words, int count, int channel) override;
    bool Send() override;
    bool GetResponse(uint8_t* buffer, int& length, int& requestId) override;
};

}  // namespace QX::SignalTestKit
