// The instrument link: one TCP connection to an instrument, in one of two protocols.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bertdrive.h"

namespace tessarin {

enum CONNTYPE : int32_t {
    CONNTYPE_NONE = -1,     // neither port answered
    CONNTYPE_ETHERNET = 0,  // packet interface, port 6653
    CONNTYPE_FPGA = 1,      // register bridge, port 7
};

using ::REGACCESS;
using ::RegisterInfo;

// One block of a stream transfer; the same layout as the builders' Block_Info.
struct BlockInfo {
    int32_t address;
    int32_t length;
};

constexpr uint16_t kPacketPort = 6653;
constexpr uint16_t kBridgePort = 7;
constexpr unsigned kProbeTimeoutSeconds = 5;
constexpr int kStreamPacketSize = 1024;
constexpr int kRegisterPacketSize = 137;
// The most blocks a stream packet carries: 5 header bytes each, and 7 bytes of the packet's
// own around them in a read (6 in a write).
constexpr int kMaxStreamBlocks = (kStreamPacketSize - 7) / 5;
// Room every reply buffer of the link must have.
constexpr int kReplyCapacity = 1024;
constexpr int kAddressCapacity = 256;

class Connection {
public:
    // Address texts of kAddressCapacity characters or more are refused by the callers;
    // the copy here is bounded all the same.
    explicit Connection(const char* address);
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual bool accessRegister(REGACCESS op, RegisterInfo reg, uint16_t* buffer) = 0;
    virtual bool connect() = 0;
    virtual bool disconnect() = 0;
    virtual bool sendBuffer(char* packet) = 0;
    virtual bool receiveBuffer(char* request, char* reply) = 0;
    virtual bool streamWrite(uint8_t command, int count, BlockInfo* blocks, uint8_t* data, int& requestId) = 0;
    virtual bool streamRead(uint8_t command, int count, BlockInfo* blocks, uint8_t* reply, int& requestId) = 0;
    virtual bool streamReceive(uint8_t* buffer) = 0;

    // Probes port 6653, then port 7, 5 s each; false when neither answers.
    static bool detectConnectionType(const char* address, CONNTYPE* type);

    const char* getAddress() const { return address; }
    int getSocket() const { return socket; }
    uint8_t getRequestCounter() const { return requestCounter; }

protected:
    // One request and its reply. Sends `length` bytes, then waits, within receiveTimeout
    // seconds, for the whole reply of `replyLength` bytes (up to capacity) in `reply`.
    // Returns its length, or -1 when the send or the receive failed, the reply came short,
    // or it came longer without being a whole stream packet: the instrument answers every
    // request with one reply of a known length, or with one whole 1024-byte packet. A
    // `replyLength` of 0 (not known) takes whatever arrives first.
    // After an exchange that may have left bytes of its reply behind (a failure, a reply of
    // unknown length, a packet longer than the reply asked for), the next request waits until
    // the line has been quiet and throws away what came; a clean exchange costs no wait.
    long exchange(const void* request, size_t length, unsigned sendTimeout, void* reply, size_t capacity,
                  size_t replyLength, unsigned receiveTimeout);
    // A receive that answers no request of ours (a packet the instrument sends on its own),
    // of `replyLength` bytes.
    long receive(void* buffer, size_t capacity, size_t replyLength, unsigned timeout);
    // A fresh socket: nothing stale on it, no receive time-out set.
    void resetLink();

    char address[kAddressCapacity];
    int socket;
    uint8_t requestCounter;

private:
    // Receives the whole reply of an exchange; -1 when it does not come whole.
    long receiveWhole(void* reply, size_t capacity, size_t replyLength, unsigned timeout);

    bool mayHoldStaleBytes;
    unsigned receiveTimeoutSet;  // the socket's receive time-out in seconds, 0 = not set
};

}  // namespace tessarin

// The opaque handle of the C interface.
struct qxconnection {
    tessarin::Connection* connection;
};
