#include "connection/Connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "connection/socket.h"

namespace tessarin {

Connection::Connection(const char* text)
    : address{},
      socket(-1),
      requestCounter(0),
      mayHoldStaleBytes(false),
      receiveTimeoutSet(0),
      shapes{},
      lastKind(ReplyKind::Raw),
      lastKindLearnt(false),
      held(0),
      lastReplyAt(),
      inbox{}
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
    for (ReplyShape& shape : shapes) shape = ReplyShape{};
    lastKindLearnt = false;
    held = 0;
}

namespace {

// How long the line must stay silent before a reply, or what an earlier reply left, is taken
// to be all there is: well beyond the gaps between the pieces of one reply, even on a busy
// host, and paid only once per kind of reply on a connection. And how long a stream of stray
// bytes is put up with before the exchange gives up.
constexpr std::chrono::milliseconds kQuietTime{200};
constexpr std::chrono::milliseconds kDrainLimit{2000};
constexpr size_t kPacket = static_cast<size_t>(kStreamPacketSize);
constexpr std::chrono::milliseconds kLateBytesGap{1};

}  // namespace

size_t Connection::expectedLength(ReplyKind kind, size_t needed) const
{
    const ReplyShape& shape = shapes[static_cast<size_t>(kind)];
    const size_t length = shape.wholePacket ? std::max(needed, kPacket) : needed + shape.extra;
    return std::min(length, sizeof inbox);
}

void Connection::learn(ReplyKind kind, size_t needed, size_t total)
{
    ReplyShape& shape = shapes[static_cast<size_t>(kind)];
    shape.known = true;
    // A reply of a packet or more to a request that needs less is a padded packet: the next
    // request of the kind, whatever it needs, is answered with a packet again.
    shape.wholePacket = needed < kPacket && total >= kPacket;
    shape.extra = shape.wholePacket ? 0 : total - needed;
}

bool Connection::clearLine()
{
    if (mayHoldStaleBytes) {
        held = 0;
        if (!connectivity::drain(socket, kQuietTime, kDrainLimit)) return false;
        mayHoldStaleBytes = false;
        return true;
    }
    // Bytes that came after the last reply was complete: it was longer than learnt. The
    // pieces of one reply come at least milliseconds apart when they do not come together, so
    // a request that follows the last reply sooner cannot find such bytes yet and is spared
    // the look, which costs as much as a twentieth of a whole exchange.
    if (held == 0 && (std::chrono::steady_clock::now() - lastReplyAt < kLateBytesGap ||
                      !connectivity::bytesWaiting(socket)))
        return true;
    held = 0;
    if (lastKindLearnt) shapes[static_cast<size_t>(lastKind)] = ReplyShape{};
    return connectivity::drain(socket, kQuietTime, kDrainLimit);
}

long Connection::receiveLearnt(ReplyKind kind, size_t needed, unsigned timeout, void* out, size_t capacity)
{
    needed = std::clamp<size_t>(needed, 1, sizeof inbox);
    lastKind = kind;
    lastKindLearnt = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    const bool known = shapes[static_cast<size_t>(kind)].known;
    const size_t expected = known ? expectedLength(kind, needed) : 0;
    size_t total = held;
    held = 0;
    if (total < needed) {
        long got = connectivity::receiveReply(socket, inbox + total, sizeof inbox - total, needed - total, timeout,
                                              receiveTimeoutSet);
        if (got < 0) return -1;
        total += static_cast<size_t>(got);
    }
    size_t length = total;
    bool quiet = false;
    if (known && total < expected) {
        // The rest of a reply of the learnt length; a line that falls quiet first ends it short.
        long more = connectivity::receiveUntil(socket, inbox + total, sizeof inbox - total, expected - total,
                                               kQuietTime, end, quiet);
        if (more < 0) return -1;
        total += static_cast<size_t>(more);
        if (total < expected && !quiet) return -1;  // the time-out, with bytes still coming
        length = std::min(total, expected);
        if (total < expected) learn(kind, needed, total);
    } else if (known) {
        length = expected;
    } else {
        // The first reply of its kind: all of it is the reply, up to a quiet line.
        long more = connectivity::receiveUntil(socket, inbox + total, sizeof inbox - total, sizeof inbox - total,
                                               kQuietTime, end, quiet);
        if (more < 0) return -1;
        total += static_cast<size_t>(more);
        if (!quiet) return -1;  // longer than any reply, or still coming at the time-out
        length = total;
        learn(kind, needed, total);
    }
    const size_t copied = std::min(length, capacity);
    std::memcpy(out, inbox, copied);
    lastReplyAt = std::chrono::steady_clock::now();
    // What came after the reply is kept for a receive of our own; the next request drops it.
    held = total - length;
    if (held > 0) std::memmove(inbox, inbox + length, held);
    return static_cast<long>(copied);
}

long Connection::exchange(ReplyKind kind, const void* request, size_t length, unsigned sendTimeout, void* reply,
                          size_t capacity, size_t needed, unsigned receiveTimeout)
{
    // A cancelled capture sends nothing more: its requests would only be answered to no one.
    if (connectivity::cancelRequested()) return -1;
    if (!clearLine()) return -1;
    mayHoldStaleBytes = true;
    if (!connectivity::sendEthernetPacket(socket, request, length, sendTimeout)) return -1;
    const long received = receiveLearnt(kind, needed, receiveTimeout, reply, capacity);
    if (received < 0) return -1;
    mayHoldStaleBytes = false;
    return received;
}

long Connection::exchangeFixed(const void* request, size_t length, unsigned sendTimeout, void* reply,
                               size_t replyLength, unsigned receiveTimeout)
{
    if (replyLength == 0 || replyLength > sizeof inbox) return -1;
    if (connectivity::cancelRequested()) return -1;
    if (!clearLine()) return -1;
    mayHoldStaleBytes = true;
    lastKindLearnt = false;
    if (!connectivity::sendEthernetPacket(socket, request, length, sendTimeout)) return -1;
    // Room beyond the reply shows one that came longer, which fails; its rest is thrown away
    // before the next request.
    const long received = connectivity::receiveReply(socket, inbox, replyLength + 1, replyLength, receiveTimeout,
                                                     receiveTimeoutSet);
    if (received != static_cast<long>(replyLength)) return -1;
    mayHoldStaleBytes = false;
    std::memcpy(reply, inbox, replyLength);
    lastReplyAt = std::chrono::steady_clock::now();
    return received;
}

long Connection::receive(ReplyKind kind, void* buffer, size_t capacity, size_t needed, unsigned timeout)
{
    const long received = receiveLearnt(kind, needed, timeout, buffer, capacity);
    if (received < 0) mayHoldStaleBytes = true;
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
