#include "connection/Connection.h"

#include <chrono>
#include <cstring>

#include "connection/socket.h"

namespace tessarin {

Connection::Connection(const char* text)
    : address{}, socket(-1), requestCounter(0), mayHoldStaleBytes(false), receiveTimeoutSet(0)
{
    if (text != nullptr) {
        std::strncpy(address, text, kAddressCapacity - 1);
        address[kAddressCapacity - 1] = '\0';
    }
}

void Connection::resetLink()
{
    mayHoldStaleBytes = false;
    receiveTimeoutSet = 0;
}

namespace {

// How long the line must stay silent before what an earlier reply left is taken to be all
// of it, and how long a stream of stray bytes is put up with before the exchange gives up.
constexpr std::chrono::milliseconds kQuietTime{200};
constexpr std::chrono::milliseconds kDrainLimit{2000};

}  // namespace

long Connection::receiveWhole(void* reply, size_t capacity, size_t replyLength, unsigned timeout)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    long received = connectivity::receiveReply(socket, reply, capacity, replyLength, timeout, receiveTimeoutSet);
    if (received < 0 || replyLength == 0 || static_cast<size_t>(received) == replyLength) return received;
    // More than the reply: only a whole stream packet may carry it. The packet's pieces follow
    // each other closely; a line that falls silent before it is whole carried no packet.
    const auto packet = static_cast<size_t>(kStreamPacketSize);
    if (static_cast<size_t>(received) < packet && capacity >= packet) {
        long more = connectivity::receiveUntilQuiet(socket, static_cast<uint8_t*>(reply) + received,
                                                    packet - static_cast<size_t>(received), kQuietTime, end);
        if (more < 0) return -1;
        received += more;
    }
    return static_cast<size_t>(received) == packet ? received : -1;
}

long Connection::exchange(const void* request, size_t length, unsigned sendTimeout, void* reply, size_t capacity,
                          size_t replyLength, unsigned receiveTimeout)
{
    // A cancelled capture sends nothing more: its requests would only be answered to no one.
    if (connectivity::cancelRequested()) return -1;
    // The rest of an earlier reply must never be taken as the reply to this request.
    if (mayHoldStaleBytes && !connectivity::drain(socket, kQuietTime, kDrainLimit)) return -1;
    mayHoldStaleBytes = true;
    if (!connectivity::sendEthernetPacket(socket, request, length, sendTimeout)) return -1;
    long received = receiveWhole(reply, capacity, replyLength, receiveTimeout);
    // A packet where a shorter reply was asked for may have more behind it.
    mayHoldStaleBytes = received < 0 || replyLength == 0 || static_cast<size_t>(received) != replyLength;
    return received;
}

long Connection::receive(void* buffer, size_t capacity, size_t replyLength, unsigned timeout)
{
    long received = receiveWhole(buffer, capacity, replyLength, timeout);
    // What an earlier exchange may have left stays suspect after a receive of our own.
    mayHoldStaleBytes = mayHoldStaleBytes || received < 0 || replyLength == 0 ||
                        static_cast<size_t>(received) != replyLength;
    return received;
}

namespace {

// True when a fresh socket connects to the port within the probe time-out; the probe
// connection is closed again at once.
bool probe(const char* address, uint16_t port, bool& closed)
{
    int s = connectivity::createSocket();
    if (s < 0) return false;
    int r = connectivity::bindAndConnect(s, address, port, nullptr, 0, kProbeTimeoutSeconds);
    int c = connectivity::disconnectSocket(s);
    closed = c == 0;
    return r == 0;
}

}  // namespace

bool Connection::detectConnectionType(const char* address, CONNTYPE* type)
{
    if (address == nullptr || type == nullptr) return false;
    bool closed = false;
    if (probe(address, kPacketPort, closed)) {
        *type = CONNTYPE_ETHERNET;
        return closed;
    }
    if (probe(address, kBridgePort, closed)) {
        *type = CONNTYPE_FPGA;
        return closed;
    }
    *type = CONNTYPE_NONE;
    return false;
}

}  // namespace tessarin
