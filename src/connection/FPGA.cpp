/*
 * Talks to a register bridge that reads and writes single 16-bit registers, in binary or as
 * hexadecimal text. connect opens the link, then asks the bridge which form it speaks and stores
 * the answer in charMode. accessRegister routes to the text methods, which fall back to the binary
 * ones when charMode is 0. Every request passes through exchange, which accepts only a reply of
 * exactly the expected length, and readReply checks and decodes read replies. The stream methods
 * fail without any traffic.
 */
#include "connection/FPGA.h"

#include <cstring>

#include "connection/LinuxTools.h"
#include "connection/socket.h"
#include "vocabulary/WireBytes.h"

namespace tessarin {

namespace {
constexpr unsigned kBridgeTimeout = 5;
constexpr uint8_t kReadCode = 0x03;
constexpr uint8_t kWriteCode = 0x02;
constexpr uint8_t kTrailer = 0xBA;
constexpr size_t kLongestReply = 4;
namespace wire = QX::SignalTestKit::wire;
}  // namespace

FPGAConnection::FPGAConnection(const char* text) : Connection(text), connected(false), charMode(0) {}

bool FPGAConnection::connect()
{
    // Blocking connect: the probe has already reached port 7 within its own time-out.
    connected = connectSocket(kBridgePort, 0, false);
    if (!connected) {
        // A failed open holds no socket: the link is closed, as before any open.
        closeSocket();
        return false;
    }
    // The result is not checked: a failed query leaves charMode as it was, 0 on a fresh object, so
    // the link then speaks binary.
    detectCharMode();
    return true;
}

bool FPGAConnection::disconnect()
{
    // A failed close leaves connected true.
    if (!closeSocket()) return false;
    connected = false;
    return true;
}

bool FPGAConnection::exchange(const void* request, size_t length, uint8_t* reply, size_t replyLength)
{
    // Replies have a fixed length; one that came longer fails.
    if (replyLength == 0 || replyLength > kLongestReply) return false;
    return exchangeFixed(request, length, kBridgeTimeout, reply, replyLength, kBridgeTimeout) ==
           static_cast<long>(replyLength);
}

bool FPGAConnection::detectCharMode()
{
    const uint8_t query[2] = {'0', '1'};
    // The answer is 4 bytes: the mode, then three zeros.
    uint8_t reply[kLongestReply] = {};
    if (!exchange(query, sizeof query, reply, sizeof reply)) return false;
    // Only a first byte of 0x01 selects text mode; any other value selects binary.
    charMode = reply[0] == 0x01 ? 1 : 0;
    return charMode != 0;
}

bool FPGAConnection::readReply(uint8_t (&reply)[4], uint16_t* value)
{
    // A read reply is the read code, then the value low byte first in bytes 1 and 2, then the
    // trailer.
    if (reply[0] != kReadCode || reply[3] != kTrailer) return false;
    *value = *wire::getU16LE(reply, 1);
    return true;
}

bool FPGAConnection::spiRead(uint16_t address, uint16_t* value)
{
    if (value == nullptr) return false;
    // The code, then the address low byte first; bytes 3 to 5 stay zero.
    uint8_t request[6] = {kReadCode};
    wire::putU16LE(request, 1, address);
    uint8_t reply[4] = {};
    if (!exchange(request, sizeof request, reply, sizeof reply)) return false;
    return readReply(reply, value);
}

bool FPGAConnection::spiWrite(uint16_t address, uint16_t value)
{
    uint8_t request[5] = {kWriteCode};
    wire::putU16LE(request, 1, address);
    wire::putU16LE(request, 3, value);
    uint8_t reply[2] = {};
    if (!exchange(request, sizeof request, reply, sizeof reply)) return false;
    return reply[0] == kWriteCode && reply[1] == kTrailer;
}

std::string FPGAConnection::hexLowFirst(uint16_t number)
{
    char text[5] = {};
    _itoa_s(number, text, 16);
    std::string digits(text);
    // Pads to four digits, then swaps the byte pairs: 0x1A2 becomes 1a2, then 01a2, then a201.
    digits.insert(0, 4 - digits.size(), '0');
    return digits.substr(2, 2) + digits.substr(0, 2);
}

bool FPGAConnection::c_spiRead(uint16_t address, uint16_t* value)
{
    if (!charMode) return spiRead(address, value);
    if (value == nullptr) return false;
    // Six characters: the code as text, then the address's four digits.
    std::string request = "03" + hexLowFirst(address);
    uint8_t reply[4] = {};
    if (!exchange(request.data(), request.size(), reply, sizeof reply)) return false;
    return readReply(reply, value);
}

bool FPGAConnection::c_spiWrite(uint16_t address, uint16_t value)
{
    if (!charMode) return spiWrite(address, value);
    std::string request = "02" + hexLowFirst(address) + hexLowFirst(value);
    uint8_t reply[2] = {};
    if (!exchange(request.data(), request.size(), reply, sizeof reply)) return false;
    return reply[0] == kWriteCode && reply[1] == kTrailer;
}

bool FPGAConnection::accessRegister(REGACCESS op, RegisterInfo reg, uint16_t* value)
{
    if (value == nullptr) return false;
    // Any operation other than a write is sent as a read.
    if (op == REGACCESS_WRITE) return c_spiWrite(reg.address, *value);
    return c_spiRead(reg.address, value);
}

bool FPGAConnection::sendBuffer(char*) { return false; }
bool FPGAConnection::receiveBuffer(char*, char*) { return false; }
bool FPGAConnection::streamWrite(uint8_t, int, BlockInfo*, uint8_t*, int&) { return false; }
bool FPGAConnection::streamRead(uint8_t, int, BlockInfo*, uint8_t*, int&) { return false; }
bool FPGAConnection::streamReceive(uint8_t*) { return false; }

}  // namespace tessarin
