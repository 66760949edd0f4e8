// Faults armed on "the next request": the request that takes one is chosen as it is logged,
// so that no request of another connection slips between choosing and arming, and the test
// learns which request it was.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SimClient.h"
#include "Simulator.h"

using bertsim::Request;
using bertsim::Simulator;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDelayMs = 600;

using simclient::connectTo;

enum class Outcome { Answered, Late, Unanswered, Ended };

const char* name(Outcome o)
{
    switch (o) {
    case Outcome::Answered: return "answered";
    case Outcome::Late: return "answered late";
    case Outcome::Unanswered: return "unanswered";
    case Outcome::Ended: return "connection ended";
    }
    return "?";
}

// One register read of (block, address), sent whole; its 4-byte reply read back, waiting at
// most `waitMs`. `value` is what the reply carries.
Outcome readRegister(int fd, uint16_t block, uint16_t address, int waitMs, Clock::duration& took, uint16_t& value)
{
    std::vector<uint8_t> packet(137, 0);
    packet[0] = 0xF0;
    const uint16_t word = static_cast<uint16_t>((block & 0x0F) << 11 | (address & 0x07FF));
    packet[4] = static_cast<uint8_t>(word & 0xFF);
    packet[5] = static_cast<uint8_t>(word >> 8);
    const auto start = Clock::now();
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
        return Outcome::Ended;
    uint8_t reply[4];
    size_t got = 0;
    const auto end = start + std::chrono::milliseconds(waitMs);
    while (got < sizeof reply) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return Outcome::Unanswered;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) == 0) return Outcome::Unanswered;
        const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) return Outcome::Ended;
        got += static_cast<size_t>(n);
    }
    took = Clock::now() - start;
    value = static_cast<uint16_t>(reply[1] | reply[2] << 8);
    return Outcome::Answered;
}

// ---- One connection, one request at a time ----------------------------------------------

enum class Kind { Delay, Drop, Close, StopAnswering, DropByNumber };

struct Arming {
    Kind kind;
    std::optional<uint16_t> address;  // the only register whose reads it takes; any when empty
};

struct Row {
    const char* name;
    std::vector<Arming> arms;
    std::vector<uint16_t> sent;      // registers read, in order
    std::vector<Outcome> outcomes;   // of each read
    std::vector<int> takers;         // for each arming, the read that took it; -1 for none
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ArmedFaults : public ::testing::TestWithParam<Row> {};

TEST_P(ArmedFaults, TakenByTheFirstAcceptedRequestLoggedAfterArming)
{
    const Row& row = GetParam();
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    // Each register reads as its own value, so that a reply is known for the request's own.
    for (uint16_t a : row.sent) sim->setRegister(0, a, static_cast<uint16_t>(0x4000 + a));
    int fd = connectTo(*sim);
    ASSERT_GE(fd, 0);

    const size_t base = sim->requestCount();
    std::vector<std::optional<size_t>> tickets;
    for (const Arming& arming : row.arms) {
        Simulator::RequestMatch match;
        if (arming.address) {
            const uint16_t address = *arming.address;
            match = [address](const Request& r) { return r.address == address; };
        }
        switch (arming.kind) {
        case Kind::Delay: tickets.push_back(sim->delayNextReply(kDelayMs, match)); break;
        case Kind::Drop: tickets.push_back(sim->dropNextReply(match)); break;
        case Kind::Close: tickets.push_back(sim->closeAtNextRequest(match)); break;
        case Kind::StopAnswering: tickets.push_back(sim->stopAnsweringAtNextRequest(match)); break;
        case Kind::DropByNumber:
            sim->dropReply(sim->nextRequestNumber());
            tickets.push_back(std::nullopt);
            break;
        }
    }

    for (size_t i = 0; i < row.sent.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i) + " of register " + std::to_string(row.sent[i]));
        if (fd < 0) fd = connectTo(*sim);
        ASSERT_GE(fd, 0);
        const Outcome expected = row.outcomes[i];
        // Long enough for a held reply to come; a dropped one is given time to show it never does.
        const int waitMs = expected == Outcome::Unanswered ? kDelayMs + 300 : 10000;
        Clock::duration took{};
        uint16_t value = 0;
        Outcome outcome = readRegister(fd, 0, row.sent[i], waitMs, took, value);
        if (outcome == Outcome::Answered) {
            EXPECT_EQ(value, 0x4000 + row.sent[i]) << "a reply not this request's";
            if (took >= std::chrono::milliseconds(kDelayMs)) outcome = Outcome::Late;
        }
        EXPECT_EQ(name(outcome), std::string(name(expected)));
        if (outcome == Outcome::Ended) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);

    for (size_t k = 0; k < row.arms.size(); ++k) {
        if (!tickets[k]) continue;
        SCOPED_TRACE("arming " + std::to_string(k));
        const int taker = row.takers[k];
        const auto taken = sim->armedRequest(*tickets[k], taker >= 0 ? 5000 : 0);
        if (taker < 0) {
            EXPECT_FALSE(taken) << "taken by request " << taken->first;
            continue;
        }
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->first, base + static_cast<size_t>(taker));
        EXPECT_EQ(taken->second.address, row.sent[static_cast<size_t>(taker)]);
    }
}

using O = Outcome;

INSTANTIATE_TEST_SUITE_P(
    Table, ArmedFaults,
    ::testing::Values(
        Row{"AnyRequestTheNext", {{Kind::Drop, {}}}, {0x10, 0x11}, {O::Unanswered, O::Answered}, {0}},
        Row{"MatchedPassesTheOthers",
            {{Kind::Close, 0x15}},
            {0x10, 0x11, 0x15, 0x16},
            {O::Answered, O::Answered, O::Ended, O::Answered},
            {2}},
        Row{"NeverMatchedTakesNone", {{Kind::Drop, 0x7FF}}, {0x10, 0x11}, {O::Answered, O::Answered}, {-1}},
        Row{"TwoPendingEachItsOwnInOrder",
            {{Kind::Delay, {}}, {Kind::Drop, {}}},
            {0x10, 0x11, 0x12},
            {O::Late, O::Unanswered, O::Answered},
            {0, 1}},
        Row{"TwoOnOneMatchTheEarlierFirst",
            {{Kind::Drop, 0x15}, {Kind::Delay, 0x15}},
            {0x15, 0x10, 0x15},
            {O::Unanswered, O::Answered, O::Late},
            {0, 2}},
        Row{"LaterArmedTakesWhatTheEarlierPasses",
            {{Kind::Drop, 0x15}, {Kind::Delay, {}}},
            {0x10, 0x15},
            {O::Late, O::Unanswered},
            {1, 0}},
        Row{"RequestWithAFaultByNumberLeftToTheNext",
            {{Kind::DropByNumber, {}}, {Kind::Delay, {}}},
            {0x10, 0x11},
            {O::Unanswered, O::Late},
            {-1, 1}},
        Row{"StopsAnsweringFromTheRequestTaken",
            {{Kind::StopAnswering, 0x12}},
            {0x10, 0x12},
            {O::Answered, O::Ended},
            {1}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// clearFaults() forgets what is still pending, ends a wait for it, and keeps what was taken.
TEST(ArmedFaultsCleared, PendingForgottenTakenKept)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    int fd = connectTo(*sim);
    ASSERT_GE(fd, 0);
    const size_t pending = sim->dropNextReply([](const Request& r) { return r.address == 0x15; });
    const size_t taken = sim->delayNextReply(kDelayMs);
    Clock::duration took{};
    uint16_t value = 0;
    ASSERT_EQ(name(readRegister(fd, 0, 0x10, 10000, took, value)), std::string(name(O::Answered)));
    EXPECT_GE(took, std::chrono::milliseconds(kDelayMs));

    auto waiting = std::async(std::launch::async, [&] { return sim->armedRequest(pending, 60000); });
    std::this_thread::sleep_for(50ms);
    sim->clearFaults();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "still waiting for a forgotten fault";
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(sim->armedRequest(pending, 0));

    // The read the forgotten fault was armed for is answered.
    EXPECT_EQ(name(readRegister(fd, 0, 0x15, 10000, took, value)), std::string(name(O::Answered)));
    const auto kept = sim->armedRequest(taken, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->second.address, 0x10);
    ::close(fd);
}

// ---- Several connections sending while faults are armed ---------------------------------

// Clients each read registers one at a time as fast as they can, every request tagged with its
// client and sequence. The instrument closes at the request that took each fault: the request
// the client saw its connection end at is that request, and it was logged after the arming.
TEST(ArmedFaultsRace, EachFaultTakesALaterRequestAndActsOnIt)
{
    constexpr int kClients = 4;
    constexpr int kRounds = 40;
    constexpr int kOnlyClient = 2;  // every other round's fault accepts this client's requests only
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);

    const auto tag = [](const Request& r) { return static_cast<unsigned>(r.block) << 11 | r.address; };
    const auto clientOf = [](unsigned t) { return static_cast<int>((t >> 8) & 0x07); };

    std::mutex mutex;
    std::multiset<unsigned> endedAt;  // the tag of the read each ended connection left unanswered
    std::atomic<int> stuck{0};
    // Stopped and joined however the test leaves.
    struct Clients {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        void join()
        {
            stop = true;
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
        ~Clients() { join(); }
    } clients;
    std::atomic<bool>& stop = clients.stop;
    const auto deadline = Clock::now() + 60s;
    for (int c = 0; c < kClients; ++c) {
        clients.threads.emplace_back([&, c] {
            int fd = -1;
            for (unsigned seq = 0; !stop && Clock::now() < deadline; ++seq) {
                if (fd < 0) fd = connectTo(*sim);
                if (fd < 0) continue;
                // Client in bits 8-10 of the address, the sequence in the rest of the word.
                const uint16_t address = static_cast<uint16_t>(c << 8 | (seq & 0xFF));
                const uint16_t block = static_cast<uint16_t>((seq >> 8) & 0x0F);
                Clock::duration took{};
                uint16_t value = 0;
                const Outcome o = readRegister(fd, block, address, 10000, took, value);
                if (o == Outcome::Answered) continue;
                if (o == Outcome::Unanswered) ++stuck;
                std::lock_guard<std::mutex> lock(mutex);
                endedAt.insert(static_cast<unsigned>(block) << 11 | address);
                ::close(fd);
                fd = -1;
            }
            if (fd >= 0) ::close(fd);
        });
    }

    ASSERT_TRUE(sim->waitForRequests(200, 10000)) << "the clients are not sending";
    std::multiset<unsigned> taken;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool onlyOne = round % 2 == 1;
        const size_t before = sim->requestCount();
        Simulator::RequestMatch match;
        if (onlyOne) match = [&](const Request& r) { return clientOf(tag(r)) == kOnlyClient; };
        const size_t ticket = sim->closeAtNextRequest(match);
        const auto got = sim->armedRequest(ticket, 10000);
        ASSERT_TRUE(got) << "no request took the fault";
        EXPECT_GE(got->first, before) << "taken by a request logged before the arming";
        if (onlyOne) {
            EXPECT_EQ(clientOf(tag(got->second)), kOnlyClient);
        }
        taken.insert(tag(got->second));
        std::this_thread::sleep_for(2ms);
    }
    // Every connection the faults ended has been seen ending by its client.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (endedAt.size() >= taken.size()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    clients.join();
    EXPECT_EQ(stuck.load(), 0) << "a read neither answered nor ended";
    EXPECT_EQ(endedAt, taken) << "the connections did not end at the requests that took the faults";
}

}  // namespace
