// The instrument link: one TCP connection to an instrument, in one of two protocols.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "bertdrive.h"
#include "connection/WaitScope.h"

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
    // Whether the text names an IPv4 address as inet_addr reads it: what does not is refused
    // without the network.
    static bool namesAddress(const char* address);

    const char* getAddress() const { return address; }
    int getSocket() const { return socket; }
    uint8_t getRequestCounter() const { return requestCounter; }

    // Whether an exchange has waited at least `wait` for the instrument: from its request on
    // (from the connect, when a new socket is connected for it) until the bytes its caller
    // needs are in. The stray bytes thrown away before the request and the quiet line after
    // the reply are not waited for the instrument's answer, and do not count. Any thread may
    // ask, also while another is in the exchange.
    bool exchangeWaiting(std::chrono::milliseconds wait) const;
    // Counts the bytes the instrument sends from the next request on (after the look for
    // stray bytes before it); then whether it has sent none since. Unknown (false) when the
    // system does not count them.
    void countFromNextRequest() { countNext = true; }
    bool silentSinceCountedRequest() const;
    // Requests whose sending began, and those handed whole to the system, counted over the
    // link's life: comparing the counts before and after an exchange tells its caller whether
    // its request may have reached the instrument, or reached it whole. Read on the thread
    // that makes the exchanges.
    uint64_t requestsBegun() const { return begun; }
    uint64_t requestsSentWhole() const { return sentWhole; }

protected:
    // The kinds of reply the packet interface learns the length of, each on its own: an
    // instrument may answer a register access, a stream read, a read of no blocks and a
    // write each in its own way.
    enum class ReplyKind : uint8_t { Register, Read, EmptyRead, Acknowledgement, Raw, Count };

    // One request and its reply, whose length the instrument chooses: at least `needed` bytes
    // (the bytes the caller decodes, 1 at the least), and whatever the instrument adds beyond
    // them: nothing, a few bytes more, or padding to a whole 1024-byte packet. Until a kind is
    // learnt its replies are read until the line is quiet; the length is learnt from the first
    // that can show it, one to a request that needs less than a whole packet. Later replies of
    // that kind are read to the learnt length at once. A reply that comes longer than learnt
    // is read until quiet and learnt again; one that stops short of it, once the needed bytes
    // are in, is taken when the line has been quiet and learnt again.
    // Up to `capacity` bytes of the reply are copied to `reply`. Returns the bytes copied,
    // or -1 when the send or the receive failed or fewer than `needed` bytes came in time.
    long exchange(ReplyKind kind, const void* request, size_t length, unsigned sendTimeout, void* reply,
                  size_t capacity, size_t needed, unsigned receiveTimeout);
    // One request and a reply of exactly `replyLength` bytes (the register bridge's fixed
    // formats); a reply of another length fails.
    long exchangeFixed(const void* request, size_t length, unsigned sendTimeout, void* reply, size_t replyLength,
                       unsigned receiveTimeout);
    // A reply that answers no request of ours (a packet the instrument sends on its own, as
    // one after a reply that answered another request), of the kind `kind` and at least
    // `needed` bytes; bytes that came after the last reply are its start. After an exchange
    // whose reply is still owed it is waited for on a new socket, as a request would be.
    long receive(ReplyKind kind, void* buffer, size_t capacity, size_t needed, unsigned timeout);
    // A fresh socket: nothing stale on it, no receive time-out set, no reply length known.
    void resetLink();
    // Closes the socket and connects a new one to `port` (the old socket is closed first
    // when it is open, so that no descriptor is lost); what was learnt of the replies is kept
    // when `keepLearnt`. False when the new one cannot be connected within the probe time-out;
    // the socket is then a new, unconnected one that fails every exchange until the next
    // connect.
    bool connectSocket(uint16_t port, unsigned timeoutSeconds, bool keepLearnt);
    // Closes the socket; nothing is owed on a closed link.
    bool closeSocket();
    // The port this link's protocol is served on.
    virtual uint16_t port() const = 0;

    char address[kAddressCapacity];
    int socket;
    uint8_t requestCounter;

private:
    // What the link has learnt of one kind of reply: how many bytes the instrument sends
    // beyond the needed ones, or that it pads every reply to a whole packet.
    struct ReplyShape {
        bool known = false;
        bool wholePacket = false;
        size_t extra = 0;
    };

    // Before a request or a receive: a request whose reply did not come whole (its time-out
    // ran out, or its wait was cancelled) may be answered later on its socket, so a new
    // socket is connected instead. False when it cannot be.
    bool leaveOwedReply();
    // Before a request: nothing of an earlier reply may be taken as this one's.
    bool clearLine();
    // After a request whose exchange failed: on a connection the instrument still holds
    // open, its reply may yet come.
    void noteFailedExchange();
    // Takes the count of bytes received when one was asked for the next request.
    void startCount();
    // Receives one reply of `kind`, of any length, and copies up to `capacity` bytes of it to
    // `out`; the bytes copied, or -1. Bytes that came after a reply of the learnt length are
    // held in the inbox for a receive of our own; a request throws them away.
    long receiveLearnt(ReplyKind kind, size_t needed, unsigned timeout, void* out, size_t capacity);
    void learn(ReplyKind kind, size_t needed, size_t total);
    // When the exchange under way began to wait for the instrument, as exchangeWaiting()
    // measures it.
    std::chrono::steady_clock::time_point waitingSince() const;
    size_t expectedLength(ReplyKind kind, size_t needed) const;

    bool mayHoldStaleBytes;
    bool replyOwed;  // a request went out whose whole reply never came; the peer still listens
    // When the exchange under way began (the clock's ticks), 0 for none.
    std::atomic<int64_t> pendingSince;
    // Under a scope that bounds each reply (WaitScope::PerReply): that bound, from the request
    // until the needed bytes are in, on the exchange's thread.
    void beginReplyWait();
    std::optional<WaitScope> replyWait;
    uint64_t begun = 0;
    uint64_t sentWhole = 0;
    bool countNext;
    bool counting;
    uint64_t countAtRequest;
    bool receiveSliceArmed;  // the socket's receive time-out is set to the receive's slice
    ReplyShape shapes[static_cast<size_t>(ReplyKind::Count)];
    ReplyKind lastKind;
    bool lastKindLearnt;  // whether the last reply was of a learnt kind (not a fixed one)
    size_t held;          // bytes at the inbox's start that came after the last reply
    // Room for a whole packet with as much again behind it. A reply longer than the inbox is
    // still read whole, its bytes beyond the inbox thrown away as they come, so that none of
    // it is left for the next request.
    uint8_t inbox[2 * kStreamPacketSize];
};

}  // namespace tessarin

// The opaque handle of the C interface.
struct qxconnection {
    tessarin::Connection* connection;
};
