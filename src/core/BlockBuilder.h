// Collects register blocks on one connection and turns the whole list into one stream
// packet. A builder holds write blocks only or read blocks only between two ClearBlocks.
#pragma once

#include <cstdint>
#include <vector>

#include "bertdrive.h"
#include "core/BoardInfo.h"

namespace QX::SignalTestKit {

class BlockBuilder {
public:
    explicit BlockBuilder(qxconnection* connection);
    virtual ~BlockBuilder() = default;
    BlockBuilder(const BlockBuilder&) = delete;
    BlockBuilder& operator=(const BlockBuilder&) = delete;

    virtual bool AddWriteBlock(int address, const uint16_t* words, int count, int channel) = 0;
    virtual bool AddReadBlock(int address, int length, int channel) = 0;
    virtual bool Send() = 0;
    virtual bool GetResponse(uint8_t* buffer, int& length) = 0;
    // `buffer` needs room for 1024 bytes. A negative requestId takes the connection's
    // counter and receives the id used.
    virtual bool GetResponse(uint8_t* buffer, int& length, int& requestId) = 0;
    // One packet the instrument sends on its own; `buffer` needs room for 1024 bytes.
    virtual bool ReceiveBuffer(uint8_t* buffer);
    virtual bool AddChipResetBlock();
    // Stand-ins that return false. The getter takes the record by value, so it can fill
    // nothing; it is named apart from CommonBlock::GetInfo(BoardInfo&) because an overload
    // of the two would leave every call with an lvalue ambiguous.
    virtual bool SetSilab(char* name, double frequency);
    virtual bool GetInfoByValue(BoardInfo info);
    virtual void ClearBlocks();

    int BlockCount() const { return blockCount; }
    int ByteCount() const { return byteCount; }

protected:
    void QueueWrite(int address, int length, std::vector<uint8_t> payload);
    void QueueRead(int address, int length);
    bool SendBlocks(uint8_t command);
    bool ReadBlocks(uint8_t command, uint8_t* buffer, int& length, int& requestId);

    qxconnection* connection;  // not owned
    std::vector<Block_Info> blocks;
    std::vector<std::vector<uint8_t>> payloads;
    int32_t blockCount = 0;
    int32_t byteCount = 0;  // read lengths, or write payload bytes with their headers
};

// Room every buffer that receives an instrument reply has: a whole stream packet.
constexpr int REPLY_BYTES = 1024;

// More words than one packet holds can never be sent.
constexpr int MAX_BLOCK_WORDS = 512;

// Appends `count` words, high byte first; false for a count no packet can carry.
bool AppendWords(const uint16_t* words, int count, std::vector<uint8_t>& payload);

// Stream commands of the two address spaces.
constexpr uint8_t STREAM_COMMON = 0x00;
constexpr uint8_t STREAM_CHANNEL = 0x10;

}  // namespace QX::SignalTestKit
