#include "connection/Connection.h"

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

void Connection::noteReply(long received, size_t capacity, size_t replyLength)
{
    // A full buffer may have more behind it; a short or long reply may still be arriving.
    mayHoldStaleBytes = received < 0 || replyLength == 0 || static_cast<size_t>(received) != replyLength ||
                        static_cast<size_t>(received) == capacity;
}

long Connection::exchange(const void* request, size_t length, unsigned sendTimeout, void* reply, size_t capacity,
                          size_t minBytes, size_t replyLength, unsigned receiveTimeout)
{
    // A cancelled capture sends nothing more: its requests would only be answered to no one.
    if (connectivity::cancelRequested()) return -1;
    // A late reply to an earlier request must never be taken as the reply to this one.
    if (mayHoldStaleBytes) connectivity::discardPending(socket);
    mayHoldStaleBytes = true;
    if (!connectivity::sendEthernetPacket(socket, request, length, sendTimeout)) return -1;
    long received = connectivity::receiveReply(socket, reply, capacity, minBytes, receiveTimeout, receiveTimeoutSet);
    noteReply(received, capacity, replyLength);
    return received;
}

long Connection::receive(void* buffer, size_t capacity, size_t minBytes, size_t replyLength, unsigned timeout)
{
    long received = connectivity::receiveReply(socket, buffer, capacity, minBytes, timeout, receiveTimeoutSet);
    // What an earlier exchange may have left stays suspect after a receive of our own.
    bool stale = mayHoldStaleBytes;
    noteReply(received, capacity, replyLength);
    mayHoldStaleBytes = mayHoldStaleBytes || stale;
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
