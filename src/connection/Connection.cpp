#include "connection/Connection.h"

#include <cstring>

#include "connection/socket.h"

namespace tessarin {

Connection::Connection(const char* text) : address{}, socket(-1), requestCounter(0)
{
    if (text != nullptr) {
        std::strncpy(address, text, kAddressCapacity - 1);
        address[kAddressCapacity - 1] = '\0';
    }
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
