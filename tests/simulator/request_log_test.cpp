// The simulator's request log keeps the most recent requests, so that it can serve for
// days; and a stop ends it, idle connections and all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "SimClient.h"
#include "Simulator.h"

using bertsim::Simulator;

namespace {

using simclient::connectTo;

// `count` register reads of the registers 0, 1, 2, ... (modulo 0x800), sent at once; the
// 4-byte replies are read back.
void readRegisters(int fd, size_t first, size_t count)
{
    std::vector<uint8_t> bytes;
    for (size_t i = first; i < first + count; ++i) {
        std::vector<uint8_t> packet(137, 0);
        packet[0] = 0xF0;
        packet[4] = static_cast<uint8_t>(i & 0xFF);
        packet[5] = static_cast<uint8_t>((i >> 8) & 0x07);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    size_t left = 4 * count;
    uint8_t reply[4096];
    while (left > 0) {
        ssize_t n = ::recv(fd, reply, std::min(left, sizeof reply), 0);
        ASSERT_GT(n, 0);
        left -= static_cast<size_t>(n);
    }
}

TEST(RequestLog, KeepsTheMostRecentRequestsAndCountsThemAll)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    int fd = connectTo(*sim);
    ASSERT_GE(fd, 0);
    const size_t limit = Simulator::kRequestLogLimit;
    const size_t total = limit + 300;
    for (size_t done = 0; done < total; done += 100) readRegisters(fd, done, std::min<size_t>(100, total - done));

    EXPECT_EQ(sim->requestCount(), total);
    auto log = sim->requests();
    ASSERT_EQ(log.size(), limit);
    // The oldest were dropped: the log starts 300 requests in and ends with the last one.
    EXPECT_EQ(log.front().address, 300u);
    EXPECT_EQ(log.back().address, (total - 1) & 0x7FF);

    // A clear empties the log; the count goes on, and the log fills again from there.
    sim->clearRequests();
    EXPECT_TRUE(sim->requests().empty());
    readRegisters(fd, 5, 2);
    log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].address, 5u);
    EXPECT_EQ(sim->requestCount(), total + 2);
    EXPECT_TRUE(sim->waitForRequests(total + 2, 0));
    ::close(fd);
}

TEST(RequestLog, StopEndsIdleConnections)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    std::vector<int> links;
    for (int i = 0; i < 4; ++i) links.push_back(connectTo(*sim));
    ASSERT_TRUE(sim->waitForConnections(4, 5000));
    sim->stop();
    // Each link sees the end of its connection.
    for (int fd : links) {
        ASSERT_GE(fd, 0);
        uint8_t byte;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
    // Nothing listens any more.
    EXPECT_LT(connectTo(*sim), 0);
}

}  // namespace
