// Builder for the common register space (byte addresses, stream command 0x00), with the
// board-information read, the clock programming and the capture requests.
#pragma once

#include <cstdint>
#include <optional>

#include "core/BlockBuilder.h"

namespace QX::SignalTestKit {

class CommonBlock : public BlockBuilder {
public:
    explicit CommonBlock(qxconnection* connection);

    bool AddWriteBlock(int address, const uint16_t* words, int count, int channel) override;
    bool AddReadBlock(int address, int length, int channel) override;
    bool Send() override;
    bool GetResponse(uint8_t* buffer, int& length) override;
    bool GetResponse(uint8_t* buffer, int& length, int& requestId) override;
    bool AddChipResetBlock() override;

    bool AddWriteByte(int address, uint8_t value);

    // In scope beside the base's SetSilab(char*, double): a frequency, a double, never
    // converts to its pointer, so a call with one stays on the form below.
    using BlockBuilder::SetSilab;

    // Queues the ten board-information reads after whatever is queued and fetches them;
    // `info` changes only on success. The reads stay queued.
    bool GetInfo(BoardInfo& info);
    // Plans the clock chip for `frequency` (MHz) and streams its register list to the
    // instrument. `variantFlag` is option word 26 of a valid option block, if there is one.
    bool SetSilab(double frequency, std::optional<uint64_t> variantFlag = std::nullopt);
    bool ConfigureBER(uint16_t mask);
    bool StartBER(bool run);
    // Returns the bytes received: 1024, or 0 on failure.
    int ReadBERPacket(uint8_t* buffer, int& requestId);
};

// The planner's lists never exceed this many pairs.
constexpr int CLOCK_CHIP_MAX_PAIRS = 504;

}  // namespace QX::SignalTestKit
