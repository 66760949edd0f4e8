// Builder for the per-channel item space: writes carry the item header and go out with
// stream command 0x10; reads use command 0x00.
#pragma once

#include "core/BlockBuilder.h"

namespace QX::SignalTestKit {

class ConfigBlock : public BlockBuilder {
public:
    explicit ConfigBlock(qxconnection* connection);

    // `address` is the item number (CONFIG_ADDR).
    bool AddWriteBlock(int address, const uint16_t* words, int count, int channel) override;
    bool AddReadBlock(int address, int length, int channel) override;
    bool Send() override;
    bool GetResponse(uint8_t* buffer, int& length) override;
    bool GetResponse(uint8_t* buffer, int& length, int& requestId) override;
};

}  // namespace QX::SignalTestKit
