// Replies that arrive in pieces: the link takes the whole reply within its exchange, so
// nothing of it is left to be taken as the next request's reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "Simulator.h"
#include "bertdrive.h"
#include "connection/Connection.h"
#include "connection/socket.h"
#include "support/ReplyLengthSets.h"
#include "support/SimLink.h"

using bertsim::Simulator;

namespace {

using Bytes = std::vector<uint8_t>;

// Against instruments of several reply lengths.
class Leftovers : public testsupport::SimLink, public ::testing::WithParamInterface<testsupport::ReplyLengthSet> {
protected:
    bertsim::ReplyLengths Lengths() const override { return GetParam().lengths; }

    // Bytes that have arrived on the link and that no call has taken.
    int unread() const
    {
        int n = -1;
        ::ioctl(handle->connection->getSocket(), FIONREAD, &n);
        return n;
    }

    // Two reads that the instrument answers with packets padded to 1024 bytes, the first as
    // `fault` (given its request number) makes it: each read gets its own bytes, and after
    // the first nothing is left unread when `nothingLeft`.
    void ExpectPaddedReadsInStep(const std::function<void(size_t)>& fault, bool nothingLeft)
    {
        sim->setBytes(0x300, {1, 2, 3, 4, 5, 6, 7, 8});
        sim->setBytes(0x400, {9, 10});
        sim->padReadReplies(true);
        Block_Info first{0x300, 8};
        Block_Info second{0x400, 2};
        uint8_t reply[1024];
        int id = -1;
        fault(sim->nextRequestNumber());
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &first, reply, &id), 1);
        EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        if (nothingLeft) {
            EXPECT_EQ(unread(), 0);
        }
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &second, reply, &id), 1);
        EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{9, 10}));
    }
};

TEST_P(Leftovers, RestOfAPaddedReplyIsNotTheNextReply)
{
    // The 1024-byte reply comes in two halves; the first already holds the 8 bytes asked,
    // and the read returns once the second has come too.
    ExpectPaddedReadsInStep([this](size_t n) { sim->splitReply(n, 2, 40); }, true);
}

// A whole packet where fewer bytes were asked is a reply; what follows it is not the next one.
TEST_P(Leftovers, BytesAfterAPaddedReplyAreNotTheNextReply)
{
    ExpectPaddedReadsInStep(
        [this](size_t n) {
            sim->changeReply(n, [](std::vector<uint8_t>& r) {
                const uint8_t stray[4] = {0xF1, 0x0B, 0x00, 0x07};
                r.insert(r.end(), stray, stray + 4);
            });
        },
        false);
}

TEST_P(Leftovers, LastByteOfAShortRegisterReplyIsNotTheNextReply)
{
    sim->setRegister(0, 0x14, 0x1863);
    sim->setRegister(0, 0x15, 0x2468);
    uint16_t buffer[512] = {};
    // One byte at a time: the value is complete after three, and the read returns once the
    // fourth has come too.
    sim->splitReply(sim->nextRequestNumber(), 4, 40);
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1863);
    EXPECT_EQ(unread(), 0);
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x15}, buffer), 1);
    EXPECT_EQ(bytes[0], 0xF0);
    EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x2468);
}

TEST_P(Leftovers, WritesAndReadsAlternateCleanly)
{
    // Acknowledgements and replies of their usual lengths leave nothing behind.
    Block_Info block{0x1500, 2};
    uint8_t data[2] = {0x12, 0x34};
    uint8_t reply[1024];
    for (int i = 0; i < 20; ++i) {
        int id = -1;
        data[1] = static_cast<uint8_t>(i);
        ASSERT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &block, data, &id), 1);
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
        EXPECT_EQ(reply[0], 0x12);
        EXPECT_EQ(reply[1], i);
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyLengths, Leftovers, ::testing::ValuesIn(testsupport::ReplyLengthSets()),
                         [](const auto& info) { return testsupport::ReplyLengthSetName(info.param); });

// The receive waits as long as its time-out, no longer than needed once the reply is there.
TEST(SocketTimeOut, ReceiveFailsAfterItsTimeOutAndKeepsWorking)
{
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(lfd, 1), 0);
    socklen_t len = sizeof sa;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
    namespace cs = tessarin::connectivity;
    int s = cs::createSocket();
    ASSERT_EQ(cs::bindAndConnect(s, "127.0.0.1", ntohs(sa.sin_port), nullptr, 0, 5), 0);
    int peer = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    uint8_t buffer[8] = {};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cs::receiveReply(s, buffer, sizeof buffer, 1, 1), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));

    // Half a reply, then nothing: the wait for the rest is bounded by the same time-out.
    const uint8_t half[2] = {1, 2};
    ASSERT_EQ(::send(peer, half, sizeof half, 0), 2);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cs::receiveReply(s, buffer, sizeof buffer, 4, 1), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));

    // A time-out of 0 takes only what is queued.
    const uint8_t whole[4] = {5, 6, 7, 8};
    ASSERT_EQ(::send(peer, whole, sizeof whole, 0), 4);
    pollfd arrived{s, POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
    EXPECT_EQ(cs::receiveReply(s, buffer, sizeof buffer, 4, 0), 4);
    EXPECT_EQ(buffer[3], 8);
    EXPECT_EQ(cs::receiveReply(s, buffer, sizeof buffer, 1, 0), -1);

    // The socket still serves a reply that comes in time.
    ASSERT_EQ(::send(peer, whole, sizeof whole, 0), 4);
    EXPECT_EQ(cs::receiveReply(s, buffer, sizeof buffer, 4, 5), 4);
    cs::disconnectSocket(s);
    ::close(peer);
    ::close(lfd);
}

}  // namespace
