// A host that takes the connection and never answers is no instrument: the open fails once
// the board identifier's read has waited out its time-out without a byte, and sends nothing
// more. A board that answers the identifier read, however badly, is opened as before.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "InstrumentProfile.h"
#include "Simulator.h"
#include "bertdrive.h"

namespace apitest {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A register read of register 0x14, block 0, on the packet interface: 137 bytes, the access
// word's low byte at 4.
Bytes IdentifierRead()
{
    Bytes packet(137, 0x00);
    packet[0] = 0xF0;
    packet[4] = 0x14;
    return packet;
}

class SilentHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = bertsim::Simulator::startOnFreeAddress();
        ASSERT_NE(sim, nullptr);
        bertsim::InstrumentProfile::forBoard(6305).apply(*sim);
        instance = qxbertmgr_createInstance();
        ASSERT_NE(instance, nullptr);
    }

    void TearDown() override { qxbertmgr_destroyInstance(instance); }

    // Opens the instance and returns its status; `seconds` receives how long the open took.
    int Open(double& seconds)
    {
        sim->clearRequests();
        const auto start = Clock::now();
        const int status = qxbertmgr_openConnection(instance, sim->address().c_str());
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return status;
    }

    std::unique_ptr<bertsim::Simulator> sim;
    qxbertmgr_instance* instance = nullptr;
};

// The listener accepts on port 6653 and answers nothing: the identifier read waits its 10 s,
// and the option read, which would wait another 100 s, is never sent.
TEST_F(SilentHost, OpenFailsAfterTheIdentifierReadAndSendsNothingMore)
{
    const size_t first = sim->nextRequestNumber();
    for (size_t n = first; n < first + 8; ++n) {
        sim->dropReply(n);
    }
    double seconds = 0.0;
    EXPECT_EQ(Open(seconds), 1);
    EXPECT_LT(seconds, 30.0);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].raw, IdentifierRead());
}

// An identifier reply that comes short fails that read, but the instrument did answer: the
// open goes on to the option read, as before.
TEST_F(SilentHost, ShortIdentifierReplyKeepsTheOptionRead)
{
    sim->changeReply(sim->nextRequestNumber(), [](Bytes& reply) { reply.resize(1); });
    double seconds = 0.0;
    EXPECT_EQ(Open(seconds), 0);
    const auto log = sim->requests();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].raw, IdentifierRead());
    EXPECT_EQ(log[1].kind, bertsim::RequestKind::StreamRead);
    // An unknown board: the device refuses every setting, and initialisation fails.
    EXPECT_EQ(qxbertmgr_initializeInstance(instance, ::InstanceParams{}), 1);
}

}  // namespace
}  // namespace apitest
