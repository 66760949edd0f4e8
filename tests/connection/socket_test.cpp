// The socket layer on its own, against plain loopback listeners.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "connection/socket.h"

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

}  // namespace
