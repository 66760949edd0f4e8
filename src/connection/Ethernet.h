// The packet interface (port 6653): 137-byte register packets and 1024-byte stream packets.
#pragma once

#include <cstddef>

#include "connection/Connection.h"

namespace tessarin {

class EthernetConnection : public Connection {
public:
    explicit EthernetConnection(const char* address);
    ~EthernetConnection() override = default;

    bool accessRegister(REGACCESS op, RegisterInfo reg, uint16_t* buffer) override;
    bool connect() override;
    bool disconnect() override;
    bool sendBuffer(char* packet) override;
    bool receiveBuffer(char* request, char* reply) override;
    bool streamWrite(uint8_t command, int count, BlockInfo* blocks, uint8_t* data, int& requestId) override;
    bool streamRead(uint8_t command, int count, BlockInfo* blocks, uint8_t* reply, int& requestId) override;
    bool streamReceive(uint8_t* buffer) override;

    bool isConnected() const { return connected; }

    // Packet encoders, kept apart from the I/O so they can be checked on their own.
    // Each returns false, touching nothing, when the request does not fit its packet.
    static bool encodeRegisterPacket(REGACCESS op, RegisterInfo reg, uint16_t value, uint8_t (&packet)[kRegisterPacketSize]);
    static bool encodeStreamRead(uint8_t command, int count, const BlockInfo* blocks, uint8_t id, bool callerId,
                                 uint8_t (&packet)[kStreamPacketSize]);
    static bool encodeStreamWrite(uint8_t command, int count, const BlockInfo* blocks, const uint8_t* data, uint8_t id,
                                  uint8_t (&packet)[kStreamPacketSize]);
    // Bytes of data a stream write takes for one block: the register bytes plus the
    // header the command carries (3 for 0x10, 2 for 0x1D).
    static long blockDataBytes(uint8_t command, int32_t length);

    // The register selector's room in the access word: bits 14-11 and 10-0.
    static constexpr uint16_t kLastRegisterBlock = 15;
    static constexpr uint16_t kLastRegisterAddress = 0x7FF;
    // A stream block's address goes in 3 bytes.
    static constexpr int32_t kLastBlockAddress = 0xFFFFFF;

protected:
    uint16_t port() const override { return kPacketPort; }

private:
    // Resolves the request id: a negative id takes the rolling counter.
    uint8_t takeRequestId(int& requestId, bool& callerId);

    bool connected;
};

}  // namespace tessarin
