#include "connection/Ethernet.h"

#include <cstring>

#include "connection/socket.h"
#include "vocabulary/WireBytes.h"

namespace tessarin {

namespace {

constexpr unsigned kRegisterSendTimeout = 5000;
constexpr unsigned kRegisterReceiveTimeout = 10;
constexpr unsigned kStreamReadSendTimeout = 500;
constexpr unsigned kStreamTimeout = 100;
// What the library decodes of a reply, and so must wait for: the value of a register reply
// in bytes 1 and 2; of a write's acknowledgement nothing, but it must have come.
constexpr size_t kRegisterReplyNeeded = 3;
constexpr size_t kAcknowledgementNeeded = 1;

namespace wire = QX::SignalTestKit::wire;

// Whether the packet carries every block as asked. An address wider than its 3 bytes, or
// negative, cut to its low 24 bits would reach another register. A length of 0 is what ends
// the packet's block list, wherever it stands: the instrument would take neither the blocks
// after it nor a written block's header bytes, and would read the request id from the
// block's own address bytes. A negative length has no meaning.
bool blocksFit(int count, const BlockInfo* blocks)
{
    for (int i = 0; i < count; ++i) {
        if (blocks[i].address < 0 || blocks[i].address > EthernetConnection::kLastBlockAddress) return false;
        if (blocks[i].length <= 0) return false;
    }
    return true;
}

// A block's 16-bit length and 24-bit address, both most significant byte first.
void putBlockHeader(std::span<uint8_t> packet, std::size_t at, const BlockInfo& block)
{
    wire::putBE(packet, at, 2, static_cast<uint16_t>(block.length));
    wire::putBE(packet, at + 2, 3, static_cast<uint32_t>(block.address));
}

uint8_t commandByte(uint8_t command, int count)
{
    return static_cast<uint8_t>(command | (count == 1 ? 0x0B : 0x0C));
}

}  // namespace

EthernetConnection::EthernetConnection(const char* text) : Connection(text), connected(false) {}

bool EthernetConnection::connect()
{
    connected = connectSocket(kPacketPort, kProbeTimeoutSeconds, false);
    // A failed open holds no socket: the link is closed, as before any open.
    if (!connected) closeSocket();
    return connected;
}

bool EthernetConnection::disconnect()
{
    if (!closeSocket()) return false;
    connected = false;
    return true;
}

uint8_t EthernetConnection::takeRequestId(int& requestId, bool& callerId)
{
    callerId = requestId >= 0;
    if (!callerId) {
        requestId = requestCounter;
        requestCounter = static_cast<uint8_t>(requestCounter + 1);
    }
    return static_cast<uint8_t>(requestId & 0xFF);
}

bool EthernetConnection::encodeRegisterPacket(REGACCESS op, RegisterInfo reg, uint16_t value,
                                              uint8_t (&packet)[kRegisterPacketSize])
{
    // A wider block or address would spill into its neighbour's bits or the write bit and
    // reach another register.
    if (reg.block > kLastRegisterBlock || reg.address > kLastRegisterAddress) return false;
    std::memset(packet, 0, sizeof packet);
    uint16_t word = static_cast<uint16_t>((reg.block << 11) | reg.address);
    word = op == REGACCESS_WRITE ? static_cast<uint16_t>(word | 0x8000) : static_cast<uint16_t>(word & 0x7FFF);
    packet[0] = 0xF0;
    wire::putU16LE(packet, 4, word);
    if (op == REGACCESS_WRITE) wire::putU16LE(packet, 6, value);
    return true;
}

bool EthernetConnection::encodeStreamRead(uint8_t command, int count, const BlockInfo* blocks, uint8_t id,
                                          bool callerId, uint8_t (&packet)[kStreamPacketSize])
{
    // 3 header bytes, 5 per block, two zero bytes, the id and its flag.
    if (count < 0 || (count > 0 && blocks == nullptr) || count > kMaxStreamBlocks) return false;
    if (!blocksFit(count, blocks)) return false;
    std::memset(packet, 0, sizeof packet);
    packet[0] = 0xF1;
    packet[1] = commandByte(command, count);
    packet[2] = 0x01;
    for (int i = 0; i < count; ++i) putBlockHeader(packet, 3 + 5 * static_cast<std::size_t>(i), blocks[i]);
    packet[5 + 5 * count] = id;
    packet[6 + 5 * count] = callerId ? 0x01 : 0x00;
    return true;
}

long EthernetConnection::blockDataBytes(uint8_t command, int32_t length)
{
    long extra = command == 0x1D ? 2 : 3L * (command >> 4);
    return static_cast<long>(length) + extra;
}

bool EthernetConnection::encodeStreamWrite(uint8_t command, int count, const BlockInfo* blocks, const uint8_t* data,
                                           uint8_t id, uint8_t (&packet)[kStreamPacketSize])
{
    if (count < 0 || (count > 0 && blocks == nullptr)) return false;
    if (!blocksFit(count, blocks)) return false;
    // Check the whole request fits before anything is written.
    long total = 3;
    long dataBytes = 0;
    for (int i = 0; i < count; ++i) {
        long n = blockDataBytes(command, blocks[i].length);
        total += 5 + n;
        dataBytes += n;
        if (total + 3 > kStreamPacketSize) return false;
    }
    if (dataBytes > 0 && data == nullptr) return false;
    std::memset(packet, 0, sizeof packet);
    packet[0] = 0xF1;
    packet[1] = command == 0x1D ? 0x1D : commandByte(command, count);
    packet[2] = 0x00;
    long pos = 3;
    long src = 0;
    for (int i = 0; i < count; ++i) {
        putBlockHeader(packet, static_cast<std::size_t>(pos), blocks[i]);
        pos += 5;
        long n = blockDataBytes(command, blocks[i].length);
        std::memcpy(packet + pos, data + src, static_cast<size_t>(n));
        pos += n;
        src += n;
    }
    packet[pos + 2] = id;
    return true;
}

bool EthernetConnection::accessRegister(REGACCESS op, RegisterInfo reg, uint16_t* buffer)
{
    if (buffer == nullptr) return false;
    uint8_t packet[kRegisterPacketSize];
    if (!encodeRegisterPacket(op, reg, buffer[0], packet)) return false;
    return exchange(ReplyKind::Register, packet, sizeof packet, kRegisterSendTimeout, buffer, kReplyCapacity,
                    kRegisterReplyNeeded, kRegisterReceiveTimeout) > 0;
}

bool EthernetConnection::streamRead(uint8_t command, int count, BlockInfo* blocks, uint8_t* reply, int& requestId)
{
    if (reply == nullptr || count < 0 || (count > 0 && blocks == nullptr) || count > kMaxStreamBlocks) return false;
    if (!blocksFit(count, blocks)) return false;
    long expected = 0;
    for (int i = 0; i < count; ++i) expected += blocks[i].length;
    if (expected > kReplyCapacity) return false;
    int id = requestId;
    bool callerId = false;
    // Refuse before the counter moves: nothing is sent for a request that does not fit.
    uint8_t packet[kStreamPacketSize];
    if (!encodeStreamRead(command, count, blocks, 0, false, packet)) return false;
    uint8_t wireId = takeRequestId(id, callerId);
    encodeStreamRead(command, count, blocks, wireId, callerId, packet);
    requestId = id;
    // The reply carries the blocks' bytes end to end. A read of no blocks decodes nothing, and
    // an instrument may answer it unlike the others: whatever comes is its reply.
    const ReplyKind kind = expected > 0 ? ReplyKind::Read : ReplyKind::EmptyRead;
    return exchange(kind, packet, sizeof packet, kStreamReadSendTimeout, reply, kReplyCapacity,
                    static_cast<size_t>(expected), kStreamTimeout) > 0;
}

bool EthernetConnection::streamWrite(uint8_t command, int count, BlockInfo* blocks, uint8_t* data, int& requestId)
{
    int id = requestId;
    bool callerId = false;
    // Refuse before the counter moves: nothing is sent for a request that does not fit.
    uint8_t packet[kStreamPacketSize];
    if (!encodeStreamWrite(command, count, blocks, data, 0, packet)) return false;
    uint8_t wireId = takeRequestId(id, callerId);
    encodeStreamWrite(command, count, blocks, data, wireId, packet);
    requestId = id;
    uint8_t ack[kReplyCapacity];
    return exchange(ReplyKind::Acknowledgement, packet, sizeof packet, kStreamTimeout, ack, sizeof ack,
                    kAcknowledgementNeeded, kStreamTimeout) > 0;
}

bool EthernetConnection::streamReceive(uint8_t* buffer)
{
    if (buffer == nullptr) return false;
    // An unsolicited packet is a measurement packet, answered as a read of one is.
    return receive(ReplyKind::Read, buffer, kReplyCapacity, kStreamPacketSize, kStreamTimeout) > 0;
}

bool EthernetConnection::sendBuffer(char* packet)
{
    if (packet == nullptr) return false;
    return connectivity::sendEthernetPacket(socket, packet, kStreamPacketSize, kStreamTimeout);
}

bool EthernetConnection::receiveBuffer(char* request, char* reply)
{
    if (request == nullptr || reply == nullptr) return false;
    // What the request asks is not known here: any reply of a byte or more answers it.
    return exchange(ReplyKind::Raw, request, kStreamPacketSize, kStreamReadSendTimeout, reply, kReplyCapacity, 1,
                    kStreamTimeout) > 0;
}

}  // namespace tessarin
