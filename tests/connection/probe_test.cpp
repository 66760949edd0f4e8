// Which of the two ports a handle is made for.
#include <gtest/gtest.h>

#include "Simulator.h"
#include "bertdrive.h"
#include "connection/Ethernet.h"
#include "connection/FPGA.h"

using bertsim::Simulator;

namespace {

enum class Expect { Packet, Bridge, None };

struct ProbeCase {
    const char* name;
    bool packetPort;
    bool bridgePort;
    Expect expect;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, ChoosesThePacketInterfaceFirst)
{
    const auto& c = GetParam();
    if (!Simulator::canBindPrivilegedPorts()) GTEST_SKIP() << "port 7 needs root to bind; CI runs as root";
    auto sim = Simulator::startOnFreeAddress(c.packetPort, c.bridgePort);
    ASSERT_NE(sim, nullptr);
    // qxconnection_createInstance probes the simulator's address and picks the connection class
    // from whichever ports answer; the switch then checks that choice through a dynamic_cast on
    // handle->connection.
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    switch (c.expect) {
    case Expect::None:
        EXPECT_EQ(handle, nullptr);
        break;
    case Expect::Packet:
        ASSERT_NE(handle, nullptr);
        // The "Both" case also lands here, so when both ports listen the packet interface wins
        // over the bridge.
        EXPECT_NE(dynamic_cast<tessarin::EthernetConnection*>(handle->connection), nullptr);
        break;
    case Expect::Bridge:
        ASSERT_NE(handle, nullptr);
        EXPECT_NE(dynamic_cast<tessarin::FPGAConnection*>(handle->connection), nullptr);
        break;
    }
    if (handle) {
        // The probe opened and closed its connection without sending anything; the
        // handle is not connected yet.
        EXPECT_TRUE(sim->waitForConnections(1, 2000));
        EXPECT_EQ(sim->requestCount(), 0u);
        EXPECT_EQ(handle->connection->getSocket(), -1);
        EXPECT_EQ(handle->connection->getRequestCounter(), 0);
        qxconnection_destroyInstance(handle);
    }
}

// The lambda turns each case's name into the test name's suffix, so a failure reads as, for
// example, Ports/Probe.ChoosesThePacketInterfaceFirst/Both.
INSTANTIATE_TEST_SUITE_P(Ports, Probe,
                         ::testing::Values(ProbeCase{"PacketOnly", true, false, Expect::Packet},
                                           ProbeCase{"BridgeOnly", false, true, Expect::Bridge},
                                           ProbeCase{"Both", true, true, Expect::Packet},
                                           ProbeCase{"Neither", false, false, Expect::None}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three open, read and close cycles on one handle must add exactly three connections to the one
// the probe made, so each open reaches the simulator afresh instead of reusing a link.
TEST(ProbeReconnect, EveryOpenIsANewConnection)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(sim->waitForConnections(1, 2000));
    // Taken only after the probe's connection has arrived, so the final check counts the three
    // opens alone.
    size_t afterProbe = sim->connectionCount();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
        uint16_t id = 0;
        // The board id changes on every pass, so a matching reply proves it came over this pass's
        // link: pass 2 sets 6303 and must read back 6303.
        sim->setBoardId(static_cast<uint16_t>(6301 + i));
        ASSERT_EQ(qxconnection_readBoardID(handle, &id), 1);
        EXPECT_EQ(id, 6301 + i);
        ASSERT_EQ(qxconnection_closeConnection(handle), 1);
    }
    EXPECT_TRUE(sim->waitForConnections(afterProbe + 3, 2000));
    EXPECT_EQ(sim->connectionCount(), afterProbe + 3);
    qxconnection_destroyInstance(handle);
}

TEST(ProbeReconnect, InstrumentGoneAfterTheProbe)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(handle, nullptr);
    // The simulator stops after the probe has already succeeded, so only the later open sees no
    // listener.
    sim->stop();
    // Nothing listens any more: the connect is refused at once rather than reported
    // as connected.
    EXPECT_EQ(qxconnection_openConnection(handle), 0);
    qxconnection_closeConnection(handle);
    qxconnection_destroyInstance(handle);
}

}  // namespace
