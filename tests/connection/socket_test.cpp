// The socket layer on its own, against plain loopback listeners.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/CancelSignal.h"
#include "connection/WaitScope.h"
#include "connection/socket.h"
#include "support/AlarmStorm.h"

namespace cs = tessarin::connectivity;

namespace {

// A listener on 127.0.0.1 and an ephemeral port; the port it got.
int listener(uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 4);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

bool isBlocking(int fd) { return (::fcntl(fd, F_GETFL, 0) & O_NONBLOCK) == 0; }

TEST(Socket, ConnectOutcomes)
{
    uint16_t port = 0;
    int lfd = listener(port);
    int s = cs::createSocket();
    ASSERT_GE(s, 0);
    EXPECT_EQ(cs::bindAndConnect(s, "127.0.0.1", port, nullptr, 0, 5), 0);
    EXPECT_TRUE(isBlocking(s));
    EXPECT_EQ(cs::disconnectSocket(s), 0);

    // Nothing listens once the listener is gone: refused at once, not "connected".
    ::close(lfd);
    s = cs::createSocket();
    EXPECT_NE(cs::bindAndConnect(s, "127.0.0.1", port, nullptr, 0, 5), 0);
    EXPECT_TRUE(isBlocking(s));
    cs::disconnectSocket(s);

    s = cs::createSocket();
    EXPECT_NE(cs::bindAndConnect(s, "127.0.0.1", port, nullptr, 0, 0), 0) << "blocking form";
    cs::disconnectSocket(s);

    EXPECT_EQ(cs::disconnectSocket(-1), -1);
}

TEST(Socket, ReceiveWaitsForTheWholeReplyAndFailsOnAClosedPeer)
{
    uint16_t port = 0;
    int lfd = listener(port);
    int s = cs::createSocket();
    ASSERT_EQ(cs::bindAndConnect(s, "127.0.0.1", port, nullptr, 0, 5), 0);
    int peer = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    std::thread writer([peer] {
        const uint8_t part1[3] = {1, 2, 3};
        const uint8_t part2[3] = {4, 5, 6};
        ::send(peer, part1, sizeof part1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::send(peer, part2, sizeof part2, 0);
    });
    uint8_t buffer[16] = {};
    EXPECT_EQ(cs::receiveReply(s, buffer, sizeof buffer, 6, 5), 6);
    writer.join();
    EXPECT_EQ(buffer[5], 6);

    // Sending to and receiving from a peer that closed fails; no signal ends the process.
    ::close(peer);
    uint8_t before = buffer[0];
    EXPECT_FALSE(cs::receiveEthernetPacket(s, buffer, sizeof buffer, 5));
    EXPECT_EQ(buffer[0], before);
    uint8_t big[65536] = {};
    bool sent = true;
    for (int i = 0; i < 20 && sent; ++i) sent = cs::sendEthernetPacket(s, big, sizeof big, 5);
    EXPECT_FALSE(sent);
    cs::disconnectSocket(s);
    ::close(lfd);
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connected pair: the library's socket and the peer that plays the instrument.
struct Pair {
    Pair()
    {
        uint16_t port = 0;
        lfd = listener(port);
        s = cs::createSocket();
        connected = cs::bindAndConnect(s, "127.0.0.1", port, nullptr, 0, 5) == 0;
        peer = ::accept(lfd, nullptr, nullptr);
    }
    ~Pair()
    {
        cs::disconnectSocket(s);
        ::close(peer);
        ::close(lfd);
    }
    // The peer sends one byte every `gap` until `stop` is set or `total` has passed.
    std::thread trickle(std::chrono::milliseconds gap, std::chrono::milliseconds total, std::atomic<bool>& stop)
    {
        return std::thread([this, gap, total, &stop] {
            const auto end = Clock::now() + total;
            const uint8_t byte = 0xA5;
            while (!stop && Clock::now() < end) {
                ::send(peer, &byte, 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(gap);
            }
        });
    }
    int lfd = -1;
    int s = -1;
    int peer = -1;
    bool connected = false;
};

// Nothing left to read on the socket right now.
bool empty(int s)
{
    uint8_t byte;
    return ::recv(s, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// The count covers what the peer sent, read or still queued, and nothing the host sent.
TEST(Socket, BytesReceivedCountsWhatThePeerSent)
{
    Pair p;
    ASSERT_TRUE(p.connected);
    const auto none = cs::bytesReceived(p.s);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0u);
    const uint8_t request[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(cs::sendEthernetPacket(p.s, request, sizeof request, 5));
    EXPECT_EQ(cs::bytesReceived(p.s), none);

    const uint8_t reply[3] = {7, 8, 9};
    ASSERT_EQ(::send(p.peer, reply, sizeof reply, MSG_NOSIGNAL), 3);
    uint8_t in[2];
    ASSERT_GE(cs::receiveReply(p.s, in, sizeof in, 1, 5), 1);  // a byte at least is left queued
    EXPECT_EQ(cs::bytesReceived(p.s), std::optional<uint64_t>(3));
    EXPECT_FALSE(cs::bytesReceived(-1).has_value());
}

TEST(Drain, ThrowsAwayWhatComesUntilTheLineIsQuiet)
{
    Pair p;
    ASSERT_TRUE(p.connected);
    std::atomic<bool> stop{false};
    // Bytes for 300 ms, 30 ms apart: all of them go, and the drain ends once they stopped.
    std::thread peer = p.trickle(milliseconds(30), milliseconds(300), stop);
    const auto start = Clock::now();
    EXPECT_TRUE(cs::drain(p.s, milliseconds(200), milliseconds(2000)));
    const auto took = Clock::now() - start;
    peer.join();
    EXPECT_GE(took, milliseconds(450));
    EXPECT_LT(took, milliseconds(1500));
    EXPECT_TRUE(empty(p.s));
    // A quiet line costs the quiet time, no more.
    EXPECT_TRUE(cs::drain(p.s, milliseconds(50), milliseconds(2000)));
}

TEST(Drain, FailsWhenBytesKeepComingAndEndsAtOnceOnAClosedPeer)
{
    Pair p;
    ASSERT_TRUE(p.connected);
    std::atomic<bool> stop{false};
    std::thread peer = p.trickle(milliseconds(20), milliseconds(5000), stop);
    const auto start = Clock::now();
    EXPECT_FALSE(cs::drain(p.s, milliseconds(200), milliseconds(1000)));
    const auto took = Clock::now() - start;
    stop = true;
    peer.join();
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, milliseconds(2000));

    // Nothing more can come from a peer that closed its side: the drain is over, and the
    // request after it fails on its own.
    ::shutdown(p.peer, SHUT_WR);
    const auto closedAt = Clock::now();
    EXPECT_TRUE(cs::drain(p.s, milliseconds(5000), milliseconds(10000)));
    EXPECT_LT(Clock::now() - closedAt, milliseconds(4000));
}

// The drain heeds the wait scope of its thread like every other wait of the link: a cancel
// ends it at once, and it never runs past the scope's deadline.
TEST(Drain, EndsWithTheWaitScope)
{
    Pair p;
    ASSERT_TRUE(p.connected);
    std::atomic<bool> stop{false};
    std::thread peer = p.trickle(milliseconds(20), milliseconds(5000), stop);

    tessarin::CancelSignal cancel;
    ASSERT_GE(cancel.descriptor(), 0);
    std::thread stopper([&cancel] {
        std::this_thread::sleep_for(milliseconds(150));
        cancel.raise();
    });
    auto start = Clock::now();
    {
        tessarin::WaitScope scope(cancel.descriptor());
        EXPECT_FALSE(cs::drain(p.s, milliseconds(200), milliseconds(2000)));
    }
    auto took = Clock::now() - start;
    stopper.join();
    EXPECT_LT(took, milliseconds(1000));

    start = Clock::now();
    {
        tessarin::WaitScope scope(-1, milliseconds(300));
        EXPECT_FALSE(cs::drain(p.s, milliseconds(200), milliseconds(2000)));
    }
    took = Clock::now() - start;
    EXPECT_GE(took, milliseconds(250));
    EXPECT_LT(took, milliseconds(1000));
    stop = true;
    peer.join();
}

// A pause on the cancel signal lasts its whole length when nothing raises the signal, also
// while the host's signals keep interrupting it (the capture's pause between its cycles is
// one), and ends at once when it is raised.
TEST(CancelSignalPause, LastsItsLengthUnlessRaised)
{
    tessarin::CancelSignal cancel;
    ASSERT_GE(cancel.descriptor(), 0);
    for (bool storm : {false, true}) {
        std::optional<testsupport::AlarmStorm> alarms;
        if (storm) alarms.emplace();
        for (const int ms : {1, 7, 20, 50}) {
            SCOPED_TRACE(std::to_string(ms) + (storm ? " ms, under signals" : " ms"));
            const auto start = Clock::now();
            EXPECT_FALSE(cancel.waitFor(milliseconds(ms)));
            EXPECT_GE(Clock::now() - start, milliseconds(ms));
        }
    }
    cancel.raise();
    const auto start = Clock::now();
    EXPECT_TRUE(cancel.waitFor(milliseconds(5000)));
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

// The rest of a packet: pieces that follow closely are taken up to the buffer's size; a line
// that falls quiet ends the wait with what came.
TEST(ReceiveUntil, TakesPiecesUntilFullOrQuiet)
{
    Pair p;
    ASSERT_TRUE(p.connected);
    std::thread peer([&p] {
        const uint8_t piece[4] = {1, 2, 3, 4};
        for (int i = 0; i < 3; ++i) {
            ::send(p.peer, piece, sizeof piece, MSG_NOSIGNAL);
            std::this_thread::sleep_for(milliseconds(30));
        }
    });
    uint8_t buffer[8] = {};
    bool quiet = true;
    EXPECT_EQ(cs::receiveUntil(p.s, buffer, sizeof buffer, sizeof buffer, milliseconds(200),
                               Clock::now() + std::chrono::seconds(5), quiet),
              8);
    EXPECT_FALSE(quiet);
    peer.join();
    EXPECT_EQ(buffer[7], 4);
    const auto start = Clock::now();
    EXPECT_EQ(cs::receiveUntil(p.s, buffer, sizeof buffer, sizeof buffer, milliseconds(200),
                               Clock::now() + std::chrono::seconds(5), quiet),
              4);
    EXPECT_TRUE(quiet);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

// A receive's time-out is a deadline: the wait ends there, not when the system's coarser timers
// would end it, and a reply that comes after it is not taken. Several waits begin half a
// second apart, so that no alignment of those timers with the deadline hides an overrun.
TEST(Socket, ReceiveEndsAtItsDeadlineAndTakesNoLaterReply)
{
    static constexpr unsigned kTimeout = 20;
    const auto replyAfter = std::chrono::seconds(kTimeout) + milliseconds(300);
    std::vector<std::thread> waits;
    for (int i = 0; i < 4; ++i) {
        waits.emplace_back([i, replyAfter] {
            std::this_thread::sleep_for(milliseconds(500 * i));
            Pair p;
            EXPECT_TRUE(p.connected);
            if (!p.connected) return;
            const auto start = Clock::now();
            std::thread peer([&p, start, replyAfter] {
                std::this_thread::sleep_until(start + replyAfter);
                const uint8_t byte = 0x5A;
                ::send(p.peer, &byte, 1, MSG_NOSIGNAL);
            });
            uint8_t buffer[4] = {};
            EXPECT_EQ(cs::receiveReply(p.s, buffer, sizeof buffer, 1, kTimeout), -1) << "wait " << i;
            const auto took = Clock::now() - start;
            EXPECT_GE(took, std::chrono::seconds(kTimeout)) << "wait " << i;
            EXPECT_LT(took, replyAfter) << "wait " << i;
            peer.join();
        });
    }
    for (auto& wait : waits) wait.join();
}

}  // namespace
