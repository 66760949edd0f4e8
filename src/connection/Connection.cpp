#include "connection/Connection.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "connection/socket.h"

namespace tessarin {

Connection::Connection(const char* text)
    : address{},
      socket(-1),
      requestCounter(0),
      mayHoldStaleBytes(false),
      replyOwed(false),
      pendingSince(0),
      countNext(false),
      counting(false),
      countAtRequest(0),
      receiveSliceArmed(false),
      shapes{},
      lastKind(ReplyKind::Raw),
      lastKindLearnt(false),
      held(0),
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
    replyOwed = false;
    receiveSliceArmed = false;
    for (ReplyShape& shape : shapes) shape = ReplyShape{};
    lastKindLearnt = false;
    held = 0;
}

bool Connection::connectSocket(uint16_t toPort, unsigned timeoutSeconds, bool keepLearnt)
{
    if (socket >= 0) connectivity::disconnectSocket(socket);
    ReplyShape learnt[static_cast<size_t>(ReplyKind::Count)];
    std::copy(std::begin(shapes), std::end(shapes), std::begin(learnt));
    resetLink();
    if (keepLearnt) std::copy(std::begin(learnt), std::end(learnt), std::begin(shapes));
    socket = connectivity::createSocket();
    if (socket < 0) return false;
    return connectivity::bindAndConnect(socket, address, toPort, nullptr, 0, timeoutSeconds) == 0;
}

bool Connection::closeSocket()
{
    if (connectivity::disconnectSocket(socket) != 0) return false;
    socket = -1;
    replyOwed = false;
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// Marks an exchange waiting for the instrument, for other threads to see, from begin() until
// its reply is in or it ends.
class Pending {
public:
    explicit Pending(std::atomic<int64_t>& since) : since(since) {}
    ~Pending() { since.store(0); }
    // A wait already begun goes on: a new socket's connect and the request it is made for are
    // one wait.
    void begin()
    {
        if (since.load() == 0) since.store(std::max<int64_t>(1, Clock::now().time_since_epoch().count()));
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

private:
    std::atomic<int64_t>& since;
};

// Ends an exchange's per-reply bound however the exchange ends.
class ReplyWaitEnd {
public:
    explicit ReplyWaitEnd(std::optional<WaitScope>& wait) : wait(wait) {}
    ~ReplyWaitEnd() { wait.reset(); }
    ReplyWaitEnd(const ReplyWaitEnd&) = delete;
    ReplyWaitEnd& operator=(const ReplyWaitEnd&) = delete;

private:
    std::optional<WaitScope>& wait;
};

}  // namespace

void Connection::beginReplyWait()
{
    if (replyWait) return;
    const WaitScope* scope = WaitScope::current();
    if (scope != nullptr && scope->replyLimit()) replyWait.emplace(-1, *scope->replyLimit());
}

bool Connection::exchangeWaiting(std::chrono::milliseconds wait) const
{
    const int64_t since = pendingSince.load();
    return since != 0 && Clock::now() - Clock::time_point(Clock::duration(since)) >= wait;
}

std::chrono::steady_clock::time_point Connection::waitingSince() const
{
    // None under way reads as one that began long ago: no cancel is held off for it.
    return Clock::time_point(Clock::duration(pendingSince.load()));
}

bool Connection::silentSinceCountedRequest() const
{
    if (!counting) return false;
    const auto now = connectivity::bytesReceived(socket);
    return now && *now == countAtRequest;
}

void Connection::noteFailedExchange()
{
    // A peer that closed sends nothing more: the link stays failed, as it is.
    if (socket >= 0 && !connectivity::peerClosed(socket)) replyOwed = true;
}

namespace {

// How long the line must stay silent before a reply, or what an earlier reply left, is taken
// to be all there is: well beyond the gaps between the pieces of one reply, even on a busy
// host, and paid only once per kind of reply on a connection. And how long bytes that keep
// coming are put up with, while a reply is read until quiet or a line is cleared, before
// the exchange gives up.
constexpr std::chrono::milliseconds kQuietTime{200};
constexpr std::chrono::milliseconds kDrainLimit{2000};
constexpr size_t kPacket = static_cast<size_t>(kStreamPacketSize);

}  // namespace

size_t Connection::expectedLength(ReplyKind kind, size_t needed) const
{
    const ReplyShape& shape = shapes[static_cast<size_t>(kind)];
    return shape.wholePacket ? std::max(needed, kPacket) : needed + shape.extra;
}

void Connection::learn(ReplyKind kind, size_t needed, size_t total)
{
    // A request that needs a whole packet or more is answered alike padded or not: its reply
    // teaches nothing, and the kind stays as it was.
    if (needed >= kPacket) return;
    ReplyShape& shape = shapes[static_cast<size_t>(kind)];
    shape.known = true;
    // A reply of exactly a packet to a request that needs less is a padded packet: the next
    // request of the kind, whatever it needs, is answered with a packet again. One longer
    // than a packet is no padding but bytes sent beyond the data, as many every time.
    shape.wholePacket = total == kPacket;
    shape.extra = shape.wholePacket ? 0 : total - needed;
}

bool Connection::leaveOwedReply()
{
    if (!replyOwed) return true;
    // Until a new socket is connected, every request and receive tries again.
    if (!connectSocket(port(), kProbeTimeoutSeconds, true)) {
        replyOwed = true;
        return false;
    }
    return true;
}

bool Connection::clearLine()
{
    if (replyOwed) return leaveOwedReply();
    if (!mayHoldStaleBytes) {
        // Bytes that came after the last reply was complete: it was longer than learnt. The
        // look is made before every request, however soon it follows the reply.
        if (held == 0 && !connectivity::bytesWaiting(socket)) return true;
        if (lastKindLearnt) shapes[static_cast<size_t>(lastKind)] = ReplyShape{};
    }
    held = 0;
    // Until the line is clear, a failed drain leaves the next request to drain again.
    mayHoldStaleBytes = true;
    if (!connectivity::drain(socket, kQuietTime, kDrainLimit)) return false;
    mayHoldStaleBytes = false;
    return true;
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
                                              receiveSliceArmed, waitingSince());
        if (got < 0) return -1;
        total += static_cast<size_t>(got);
    }
    // The instrument has answered: the rest of its reply, and the quiet line after it, are no
    // longer a wait for the answer.
    pendingSince.store(0);
    replyWait.reset();
    // From here on `total` counts every byte of the reply; the inbox keeps its first ones, and
    // those of a reply longer than the inbox are thrown away as they come.
    size_t length = total;
    bool quiet = false;
    // Bytes beyond the needed ones that keep coming are waited for only so long. A peer that
    // closes after them ends the wait as a quiet line does: nothing more can come.
    const auto settleBy = std::min(end, std::chrono::steady_clock::now() + kDrainLimit);
    if (known && total < expected) {
        // The rest of a reply of the learnt length; a line that falls quiet first ends it short.
        long more = connectivity::receiveUntil(socket, inbox + total, sizeof inbox - total, expected - total,
                                               kQuietTime, settleBy, quiet);
        if (more < 0) return -1;
        total += static_cast<size_t>(more);
        if (total < expected && !quiet) return -1;  // bytes still coming
        length = total;
        if (total < expected) learn(kind, needed, total);
    } else if (known) {
        length = expected;
    } else {
        // A reply of a kind not learnt yet: all of it is the reply, up to a quiet line.
        long more = connectivity::receiveUntil(socket, inbox + total, sizeof inbox - total, SIZE_MAX, kQuietTime,
                                               settleBy, quiet);
        if (more < 0) return -1;
        total += static_cast<size_t>(more);
        if (!quiet) return -1;  // bytes still coming
        // A reply to a request of a whole packet is that packet, padded or not: what came
        // after it may be a packet sent unasked, kept like the rest of a longer reply, and
        // only as much as the inbox holds can be kept.
        if (needed >= kPacket && total > sizeof inbox) return -1;
        length = needed >= kPacket ? needed : total;
        learn(kind, needed, total);
    }
    const size_t copied = std::min(length, capacity);
    std::memcpy(out, inbox, copied);
    // What came after the reply is kept for a receive of our own; the next request drops it.
    // Only a reply that fits the inbox leaves any behind.
    held = total - length;
    if (held > 0) std::memmove(inbox, inbox + length, held);
    return static_cast<long>(copied);
}

void Connection::startCount()
{
    counting = false;
    if (!countNext) return;
    countNext = false;
    const auto count = connectivity::bytesReceived(socket);
    counting = count.has_value();
    countAtRequest = count.value_or(0);
}

long Connection::exchange(ReplyKind kind, const void* request, size_t length, unsigned sendTimeout, void* reply,
                          size_t capacity, size_t needed, unsigned receiveTimeout)
{
    // A cancelled capture sends nothing more: its requests would only be answered to no one.
    if (connectivity::cancelRequested()) return -1;
    Pending pending(pendingSince);
    ReplyWaitEnd replyWaitEnd(replyWait);
    // A new socket in place of one whose reply is owed waits on the instrument, as the reply
    // does; throwing away stray bytes before the request does not.
    if (replyOwed) {
        pending.begin();
        beginReplyWait();
    }
    if (!clearLine()) return -1;
    pending.begin();
    beginReplyWait();
    startCount();
    mayHoldStaleBytes = true;
    ++begun;
    if (!connectivity::sendEthernetPacket(socket, request, length, sendTimeout)) {
        noteFailedExchange();
        return -1;
    }
    ++sentWhole;
    const long received = receiveLearnt(kind, needed, receiveTimeout, reply, capacity);
    if (received < 0) {
        noteFailedExchange();
        return -1;
    }
    mayHoldStaleBytes = false;
    return received;
}

long Connection::exchangeFixed(const void* request, size_t length, unsigned sendTimeout, void* reply,
                               size_t replyLength, unsigned receiveTimeout)
{
    if (replyLength == 0 || replyLength > sizeof inbox) return -1;
    if (connectivity::cancelRequested()) return -1;
    Pending pending(pendingSince);
    ReplyWaitEnd replyWaitEnd(replyWait);
    if (replyOwed) {
        pending.begin();
        beginReplyWait();
    }
    if (!clearLine()) return -1;
    pending.begin();
    beginReplyWait();
    startCount();
    mayHoldStaleBytes = true;
    lastKindLearnt = false;
    ++begun;
    if (!connectivity::sendEthernetPacket(socket, request, length, sendTimeout)) {
        noteFailedExchange();
        return -1;
    }
    ++sentWhole;
    // Room beyond the reply shows one that came longer, which fails; its rest is thrown away
    // before the next request.
    const long received = connectivity::receiveReply(socket, inbox, replyLength + 1, replyLength, receiveTimeout,
                                                     receiveSliceArmed, waitingSince());
    if (received < 0) noteFailedExchange();
    if (received != static_cast<long>(replyLength)) return -1;
    mayHoldStaleBytes = false;
    std::memcpy(reply, inbox, replyLength);
    return received;
}

long Connection::receive(ReplyKind kind, void* buffer, size_t capacity, size_t needed, unsigned timeout)
{
    Pending pending(pendingSince);
    ReplyWaitEnd replyWaitEnd(replyWait);
    pending.begin();
    beginReplyWait();
    if (!leaveOwedReply()) return -1;
    const bool bytesThere = held > 0 || connectivity::bytesWaiting(socket);
    const auto before = connectivity::bytesReceived(socket);
    const long received = receiveLearnt(kind, needed, timeout, buffer, capacity);
    if (received < 0) {
        mayHoldStaleBytes = true;
        // A packet cut short leaves its rest to come on this connection, where the next
        // receive or request would start in the middle of it. A receive that saw no byte at
        // all leaves nothing behind.
        const auto after = connectivity::bytesReceived(socket);
        if (bytesThere || !before || !after || *after != *before) noteFailedExchange();
    }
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

bool Connection::namesAddress(const char* address)
{
    return connectivity::namesIPv4Address(address);
}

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
