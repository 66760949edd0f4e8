#include "connection/socket.h"

#include "connection/CancelSignal.h"
#include "connection/WaitScope.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <chrono>

namespace tessarin::connectivity {

namespace {

using Clock = std::chrono::steady_clock;

// The system wakes a poll late by up to a thousandth of its time-out (five thousandths in a
// process of lower priority), at most 100 ms, and a time-out in milliseconds would be rounded
// up: each poll is timed to the nanosecond and, while the deadline is far, stops short of it
// by more than it can be late. Each poll comes closer to the deadline, and the last, of at
// most a couple of milliseconds, is late by some tens of microseconds at most.
constexpr std::chrono::milliseconds kPollMargin{150};
constexpr std::chrono::milliseconds kLastPoll{2};

// How long the next poll waits, `left` before the deadline.
Clock::duration pollSpan(Clock::duration left)
{
    if (left <= kLastPoll) return left;
    return left - std::min<Clock::duration>(left / 50, kPollMargin);
}

timespec asTimespec(Clock::duration span)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    if (ns <= 0) return timespec{0, 0};
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The deadline a wait keeps on this thread: its own, or the current scope's when earlier.
Clock::time_point scopedDeadline(Clock::time_point deadline)
{
    const WaitScope* scope = WaitScope::current();
    if (scope != nullptr && scope->deadline() && *scope->deadline() < deadline) return *scope->deadline();
    return deadline;
}

// Whether any cancel descriptor of the current scope is signalled; `ready` holds the
// descriptors' poll results when given.
bool cancelled(const pollfd* ready, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if ((ready[i].revents & POLLIN) != 0) return true;
    return false;
}

// The current scope's cancel descriptors laid out for poll; their count.
size_t scopedCancels(pollfd* into)
{
    const WaitScope* scope = WaitScope::current();
    if (scope == nullptr) return 0;
    for (size_t i = 0; i < scope->cancelCount(); ++i) into[i] = pollfd{scope->cancelDescriptors()[i], POLLIN, 0};
    return scope->cancelCount();
}

// Polls until the socket is ready for `events` or the deadline (the current scope's, when
// earlier) passes, resuming after signals; returns poll's result, 0 also when the socket was
// seen ready only after the deadline, or -1 when one of the current scope's cancel
// descriptors is signalled.
int waitFor(int socket, short events, Clock::time_point deadline)
{
    deadline = scopedDeadline(deadline);
    pollfd p[1 + WaitScope::kMaxCancels];
    const size_t cancels = scopedCancels(p + 1);
    for (;;) {
        p[0] = pollfd{socket, events, 0};
        for (size_t i = 1; i <= cancels; ++i) p[i].revents = 0;
        const timespec span = asTimespec(pollSpan(deadline - Clock::now()));
        int r = ::ppoll(p, static_cast<nfds_t>(1 + cancels), &span, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && cancelled(p + 1, cancels)) return -1;
        if (r > 0 && (p[0].revents & (events | POLLERR | POLLHUP)) == 0) return 0;
        // What the socket shows once the deadline has passed may have come after it.
        if (r != 0) return r > 0 && Clock::now() > deadline ? 0 : r;
        if (Clock::now() >= deadline) return 0;
    }
}

// Whether bytes a receive just took came by the deadline: what it finds once the deadline
// has passed may have come after it, and is not taken as the reply.
bool inTime(Clock::time_point deadline)
{
    return Clock::now() <= deadline;
}

// Receives until at least minBytes are in (`got` of them already), with non-blocking receives
// and before each a poll that ends at the deadline (or the current scope's, when earlier)
// and also watches the scope's cancel descriptors; `wait` false takes only what is queued.
// The poll comes first: a reply to a request just sent is seldom there yet, and one that is
// the poll finds at once.
long receiveBy(int socket, uint8_t* p, size_t capacity, size_t got, size_t minBytes, Clock::time_point deadline,
               bool wait)
{
    for (;;) {
        if (wait && waitFor(socket, POLLIN, deadline) <= 0) return -1;
        ssize_t n = ::recv(socket, p + got, capacity - got, MSG_DONTWAIT);
        if (n == 0) return -1;  // the peer closed the connection
        if (n > 0) {
            if (wait && !inTime(deadline)) return -1;
            got += static_cast<size_t>(n);
            if (got >= minBytes) return static_cast<long>(got);
            continue;
        }
        if (errno == EINTR) continue;
        if (!wait || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    }
}

// The longest one blocking receive waits. The system rounds a socket's receive time-out up,
// by as much as an eighth of it, so a receive that waited on the whole time-out would run
// past its figure and take a reply that came after it: blocking receives wait a slice at a
// time while the deadline is far, and the last stretch is a poll, which keeps to it.
constexpr std::chrono::milliseconds kBlockingSlice{100};
// Blocking while a cancel is held off stops two slices and this margin before the cancel can
// first come, so the last slice has run out some 190 ms before then: only a thread the system
// keeps from running longer than that between its look and its receive sees such a cancel
// late, by a slice at most.
constexpr std::chrono::milliseconds kGraceMargin{100};

// Whether a cancel of the scope, held off while the exchange is young, is raised or being
// raised: the receive then watches it.
bool mayBeCancelled(const WaitScope* scope)
{
    if (scope == nullptr) return false;
    for (size_t i = 0; i < scope->cancelCount(); ++i)
        if (scope->cancelSignals()[i] != nullptr && scope->cancelSignals()[i]->mayBeRaised()) return true;
    return false;
}

bool setBlocking(int socket, bool blocking)
{
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(socket, F_SETFL, flags) == 0;
}

// The time a blocking receive waits before it fails with EAGAIN; never 0, which would be
// "wait for ever".
bool setReceiveTimeout(int socket, std::chrono::microseconds wait)
{
    if (wait.count() <= 0) wait = std::chrono::microseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

int createSocket()
{
    int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s < 0 ? -1 : s;
}

bool namesIPv4Address(const char* text)
{
    // inet_addr answers a failure with the broadcast address; inet_aton reads the same forms
    // and tells the two apart.
    in_addr parsed{};
    return text != nullptr && ::inet_aton(text, &parsed) != 0;
}

int bindAndConnect(int socket, const char* remoteAddress, uint16_t remotePort, const char* localAddress,
                   uint16_t localPort, unsigned timeoutSeconds)
{
    if (socket < 0 || remoteAddress == nullptr) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    local.sin_addr.s_addr = localAddress ? ::inet_addr(localAddress) : htonl(INADDR_ANY);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(remotePort);
    remote.sin_addr.s_addr = ::inet_addr(remoteAddress);

    if (timeoutSeconds == 0) {
        int r;
        do {
            r = ::connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        } while (r != 0 && errno == EINTR);
        return r == 0 ? 0 : -1;
    }

    if (!setBlocking(socket, false)) return -1;
    int result = 0;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            // Refused, unreachable or invalid at once: not connected.
            result = -1;
        } else {
            result = 1;
            auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
            if (waitFor(socket, POLLOUT, deadline) > 0) {
                int error = 0;
                socklen_t len = sizeof error;
                if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) == 0)
                    result = error;
                else
                    result = -1;
            }
        }
    }
    setBlocking(socket, true);
    return result;
}

bool sendEthernetPacket(int socket, const void* buffer, size_t length, unsigned timeoutSeconds)
{
    if (socket < 0 || (buffer == nullptr && length > 0)) return false;
    const auto* p = static_cast<const uint8_t*>(buffer);
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds == 0 ? 100000u : timeoutSeconds);
    while (length > 0) {
        // MSG_NOSIGNAL: a peer that closed must fail the call, not kill the host process.
        ssize_t n = ::send(socket, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(socket, POLLOUT, deadline) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

long receiveReply(int socket, void* buffer, size_t capacity, size_t minBytes, unsigned timeoutSeconds,
                  bool& sliceArmed, Clock::time_point waitingSince)
{
    if (socket < 0 || buffer == nullptr || capacity == 0) return -1;
    if (minBytes == 0) minBytes = 1;
    if (minBytes > capacity) minBytes = capacity;
    auto* p = static_cast<uint8_t*>(buffer);
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    if (timeoutSeconds == 0) return receiveBy(socket, p, capacity, 0, minBytes, deadline, false);
    const auto end = scopedDeadline(deadline);
    // A wait scope's cancel descriptors can only be watched by a poll; one raised only against
    // an exchange that has waited a while cannot end this one before then.
    const WaitScope* scope = WaitScope::current();
    auto blockUntil = end;
    if (scope != nullptr && scope->cancelGrace()) {
        const auto grace = *scope->cancelGrace();
        if (grace <= std::chrono::milliseconds::zero())
            return receiveBy(socket, p, capacity, 0, minBytes, deadline, true);
        blockUntil = std::min(blockUntil, waitingSince + grace - kGraceMargin);
    }
    size_t got = 0;
    // A reply that comes whole within the slice costs one system call, as a plain blocking
    // receive does.
    while (blockUntil - Clock::now() > 2 * kBlockingSlice && !mayBeCancelled(scope)) {
        if (!sliceArmed) {
            if (!setReceiveTimeout(socket, kBlockingSlice)) return -1;
            sliceArmed = true;
        }
        ssize_t n = ::recv(socket, p + got, capacity - got, 0);
        if (n == 0) return -1;  // the peer closed the connection
        if (n > 0) {
            if (!inTime(end)) return -1;
            got += static_cast<size_t>(n);
            if (got >= minBytes) return static_cast<long>(got);
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
    }
    return receiveBy(socket, p, capacity, got, minBytes, deadline, true);
}

long receiveReply(int socket, void* buffer, size_t capacity, size_t minBytes, unsigned timeoutSeconds)
{
    bool armed = false;
    // No exchange known to have begun: no cancel that waits for one is held off.
    return receiveReply(socket, buffer, capacity, minBytes, timeoutSeconds, armed, Clock::time_point{});
}

bool receiveEthernetPacket(int socket, void* buffer, size_t capacity, unsigned timeoutSeconds)
{
    return receiveReply(socket, buffer, capacity, 1, timeoutSeconds) > 0;
}

bool cancelRequested()
{
    const WaitScope* scope = WaitScope::current();
    if (scope == nullptr) return false;
    // A signal tells whether it is raised without a system call; bare descriptors are polled.
    pollfd p[WaitScope::kMaxCancels];
    size_t bare = 0;
    for (size_t i = 0; i < scope->cancelCount(); ++i) {
        const CancelSignal* signal = scope->cancelSignals()[i];
        if (signal == nullptr)
            p[bare++] = pollfd{scope->cancelDescriptors()[i], POLLIN, 0};
        else if (signal->raised())
            return true;
    }
    if (bare == 0) return false;
    int r;
    do {
        r = ::poll(p, static_cast<nfds_t>(bare), 0);
    } while (r < 0 && errno == EINTR);
    return r > 0 && cancelled(p, bare);
}

namespace {

// Reads until `target` bytes have come, until nothing has arrived for `quiet`, or until `end`:
// the first `capacity` into the buffer, any beyond it thrown away as they come (counted all
// the same). `settled` tells whether the line went quiet or the peer closed it, so that
// nothing more can come. -1 on error, a cancel, or a wait scope whose deadline passed;
// `closed` is set on a peer that closed the connection.
long readUntilQuiet(int socket, uint8_t* buffer, size_t capacity, size_t target, std::chrono::milliseconds quiet,
                    Clock::time_point end, bool& settled, bool& closed)
{
    settled = false;
    closed = false;
    if (socket < 0) return -1;
    if (buffer == nullptr) capacity = 0;
    uint8_t scratch[1024];
    size_t got = 0;
    auto last = Clock::now();
    for (;;) {
        if (got >= target) return static_cast<long>(got);
        uint8_t* into = got < capacity ? buffer + got : scratch;
        // Never beyond the target: what follows it is no part of what is read.
        const size_t room = std::min(got < capacity ? capacity - got : sizeof scratch, target - got);
        ssize_t n = ::recv(socket, into, room, MSG_DONTWAIT);
        if (n == 0) {
            settled = closed = true;
            return static_cast<long>(got);
        }
        if (n > 0) {
            last = Clock::now();
            // Bytes found once `end` has passed may have come after it: no part of what is
            // read. This also ends a line that never stops.
            if (last > end) return static_cast<long>(got);
            got += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        const auto now = Clock::now();
        if (now - last >= quiet) {
            settled = true;
            return static_cast<long>(got);
        }
        if (now >= end) return static_cast<long>(got);
        const int r = waitFor(socket, POLLIN, std::min(last + quiet, end));
        if (r < 0 || (r == 0 && WaitScope::deadlinePassed())) return -1;
    }
}

}  // namespace

long receiveUntil(int socket, void* buffer, size_t capacity, size_t target, std::chrono::milliseconds quiet,
                  Clock::time_point end, bool& quietLine)
{
    quietLine = false;
    if (buffer == nullptr) return -1;
    bool closed = false;
    return readUntilQuiet(socket, static_cast<uint8_t*>(buffer), capacity, target, quiet, end, quietLine, closed);
}

bool bytesWaiting(int socket)
{
    uint8_t byte;
    ssize_t n;
    do {
        n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

bool peerClosed(int socket)
{
    pollfd p{socket, POLLRDHUP, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::optional<uint64_t> bytesReceived(int socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // An older system fills less of the record and leaves the count out.
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
    return info.tcpi_bytes_received;
}

bool drain(int socket, std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
{
    // A peer that closed sends nothing more: what it sent is gone, and the exchange that
    // follows fails on its own.
    bool settled = false;
    bool closed = false;
    return readUntilQuiet(socket, nullptr, 0, SIZE_MAX, quiet, Clock::now() + limit, settled, closed) >= 0 &&
           settled;
}

int disconnectSocket(int socket)
{
    if (socket == -1) return -1;
    return ::close(socket);
}

}  // namespace tessarin::connectivity
