// The register bridge (port 7): single 16-bit registers, in binary or in hexadecimal text.
#pragma once

#include <string>

#include "connection/Connection.h"

namespace tessarin {

class FPGAConnection : public Connection {
public:
    explicit FPGAConnection(const char* address);
    ~FPGAConnection() override = default;

    bool accessRegister(REGACCESS op, RegisterInfo reg, uint16_t* value) override;
    bool connect() override;
    bool disconnect() override;
    // The bridge carries no stream transfers: these fail without any traffic.
    bool sendBuffer(char* packet) override;
    bool receiveBuffer(char* request, char* reply) override;
    bool streamWrite(uint8_t command, int count, BlockInfo* blocks, uint8_t* data, int& requestId) override;
    bool streamRead(uint8_t command, int count, BlockInfo* blocks, uint8_t* reply, int& requestId) override;
    bool streamReceive(uint8_t* buffer) override;

    bool isConnected() const { return connected; }
    bool isCharMode() const { return charMode != 0; }
    bool detectCharMode();
    bool spiRead(uint16_t address, uint16_t* value);
    bool spiWrite(uint16_t address, uint16_t value);
    bool c_spiRead(uint16_t address, uint16_t* value);
    bool c_spiWrite(uint16_t address, uint16_t value);

    // The four lower-case hexadecimal digits of a number sent low byte first.
    static std::string hexLowFirst(uint16_t number);

protected:
    uint16_t port() const override { return kBridgePort; }

private:
    bool exchange(const void* request, size_t length, uint8_t* reply, size_t replyLength);
    bool readReply(uint8_t (&reply)[4], uint16_t* value);

    bool connected;
    int32_t charMode;
};

}  // namespace tessarin
