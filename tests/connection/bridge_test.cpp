// The register bridge on port 7, binary and character mode, over real TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "Simulator.h"
#include "bertdrive.h"
#include "connection/FPGA.h"

using bertsim::RequestKind;
using bertsim::Simulator;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Bridge : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Every test in this fixture needs the bridge's port, so a run that cannot bind it skips
        // rather than fails.
        if (!Simulator::canBindPrivilegedPorts()) GTEST_SKIP() << "port 7 needs root to bind; CI runs as root";
        sim = Simulator::startOnFreeAddress(false, true);
        ASSERT_NE(sim, nullptr);
        sim->setBridgeCharMode(GetParam());
        handle = qxconnection_createInstance(sim->address().c_str());
        ASSERT_NE(handle, nullptr);
        // The check guards the static_cast two lines down, which is only valid when the handle's
        // connection really is the bridge class.
        ASSERT_NE(dynamic_cast<tessarin::FPGAConnection*>(handle->connection), nullptr);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
        bridge = static_cast<tessarin::FPGAConnection*>(handle->connection);
        // The connection takes its mode from the simulator's answer to the open's query, so this
        // confirms the parameter reached both ends.
        ASSERT_EQ(bridge->isCharMode(), GetParam());
        auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].raw, text("01")) << "the mode query";
        // Clearing the log here means every test counts only its own requests, starting from zero.
        sim->clearRequests();
    }
    void TearDown() override
    {
        if (handle) {
            qxconnection_closeConnection(handle);
            qxconnection_destroyInstance(handle);
        }
    }
    std::unique_ptr<Simulator> sim;
    qxconnection* handle = nullptr;
    tessarin::FPGAConnection* bridge = nullptr;
};

// Character mode sends "03" and then the address as hex, low byte first, so 0x1402 becomes
// "030214". Binary mode sends 0x03, the address low then high, and three zero bytes. A write is
// "02", the address, then the value, all low byte first: 0x01A2 and 0x000B give "02a2010b00".
TEST_P(Bridge, RequestsOnTheWire)
{
    const bool chars = GetParam();
    sim->setRegister(0, 0x0014, 0x1234);
    sim->setRegister(0, 0x0005, 0x00AA);
    sim->setRegister(0, 0x1402, 0xBEEF);
    uint16_t value = 0;
    ASSERT_TRUE(bridge->c_spiRead(0x0014, &value));
    EXPECT_EQ(value, 0x1234);
    ASSERT_TRUE(bridge->c_spiRead(0x0005, &value));
    EXPECT_EQ(value, 0x00AA);
    ASSERT_TRUE(bridge->c_spiRead(0x1402, &value));
    EXPECT_EQ(value, 0xBEEF);
    ASSERT_TRUE(bridge->c_spiWrite(0x01A2, 0x000B));
    EXPECT_EQ(sim->registerValue(0, 0x01A2), 0x000B);

    auto log = sim->requests();
    ASSERT_EQ(log.size(), 4u);
    if (chars) {
        EXPECT_EQ(log[0].raw, text("031400"));
        EXPECT_EQ(log[1].raw, text("030500"));
        EXPECT_EQ(log[2].raw, text("030214"));
        EXPECT_EQ(log[3].raw, text("02a2010b00"));
    } else {
        EXPECT_EQ(log[0].raw, (Bytes{0x03, 0x14, 0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(log[1].raw, (Bytes{0x03, 0x05, 0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(log[2].raw, (Bytes{0x03, 0x02, 0x14, 0x00, 0x00, 0x00}));
        EXPECT_EQ(log[3].raw, (Bytes{0x02, 0xA2, 0x01, 0x0B, 0x00}));
    }
}

// The block field of RegisterInfo never reaches the wire, and the value read or written sits in
// buffer[0].
TEST_P(Bridge, RegisterAccessIgnoresTheBlockAndLeavesTheValueInWordZero)
{
    sim->setRegister(0, 0x20, 0x5A5A);
    uint16_t buffer[512] = {};
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{3, 0x20}, buffer), 1);
    EXPECT_EQ(buffer[0], 0x5A5A);
    buffer[0] = 0x0102;
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_WRITE, RegisterInfo{5, 0x21}, buffer), 1);
    EXPECT_EQ(sim->registerValue(0, 0x21), 0x0102);
    // The bridge carries every 16-bit address and no block: a selector the packet interface
    // refuses goes out here.
    buffer[0] = 0x0304;
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_WRITE, RegisterInfo{17, 0xF900}, buffer), 1);
    EXPECT_EQ(sim->registerValue(0, 0xF900), 0x0304);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 3u);
    // Block 17 is ignored. Address 0xF900 goes out as "00f9" and value 0x0304 as "0403", both low
    // byte first.
    EXPECT_EQ(log[2].raw, GetParam() ? text("0200f90403") : (Bytes{0x02, 0x00, 0xF9, 0x04, 0x03}));
}

// Read (0) and write (1) are the only operations: any other is refused with nothing sent and
// the buffer untouched, in either mode.
TEST_P(Bridge, AccessOperationsOutsideReadAndWriteAreRefusedUnsent)
{
    sim->setRegister(0, 0x14, 0x0BAD);
    // The operation values include out-of-range enumerator values, negative values and the int
    // extremes, so refusal cannot depend on a narrow range check.
    for (REGACCESS op : {REGACCESS{2}, REGACCESS{-1}, REGACCESS{0x100}, REGACCESS{INT_MAX}, REGACCESS{INT_MIN}}) {
        SCOPED_TRACE(op);
        // Seeding buffer[0] with 0x1234 shows whether a refused call wrote into the buffer.
        uint16_t buffer[512] = {0x1234};
        EXPECT_EQ(qxconnection_accessRegister(handle, op, RegisterInfo{0, 0x14}, buffer), 0);
        EXPECT_EQ(buffer[0], 0x1234);
    }
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(sim->registerValue(0, 0x14), 0x0BAD);
}

TEST_P(Bridge, BoardIdentifierComesFromWordZero)
{
    sim->setBoardId(0x18A1);
    uint16_t id = 0;
    ASSERT_EQ(qxconnection_readBoardID(handle, &id), 1);
    EXPECT_EQ(id, 0x18A1);
}

// A trailer byte of 0x00 makes the simulator's read replies end wrongly.
TEST_P(Bridge, BadTrailerFailsAndLeavesTheValue)
{
    sim->setRegister(0, 0x14, 0x1234);
    sim->setBridgeReadTrailer(0x00);
    uint16_t value = 0x7777;
    EXPECT_FALSE(bridge->c_spiRead(0x14, &value));
    EXPECT_EQ(value, 0x7777);
    uint16_t id = 0xFFFF;
    EXPECT_EQ(qxconnection_readBoardID(handle, &id), 0);
    // Unlike c_spiRead, which leaves its output alone on failure, readBoardID overwrites its
    // output with 0.
    EXPECT_EQ(id, 0) << "a failed read reports identifier 0";
}

TEST_P(Bridge, StreamOperationsFailWithoutTraffic)
{
    uint8_t bytes[1024] = {};
    char request[1024] = {};
    char reply[1024] = {};
    Block_Info block{0, 2};
    tessarin::BlockInfo tblock{0, 2};
    int id = -1;
    // Stream transfers go only through the packet interface, so each call here returns failure
    // before anything is sent.
    EXPECT_EQ(qxconnection_streamRead(handle, 0, 1, &block, bytes, &id), 0);
    EXPECT_EQ(qxconnection_streamWrite(handle, 0, 1, &block, bytes, &id), 0);
    EXPECT_EQ(qxconnection_streamReceive(handle, bytes), 0);
    EXPECT_FALSE(bridge->sendBuffer(request));
    EXPECT_FALSE(bridge->receiveBuffer(request, reply));
    EXPECT_FALSE(bridge->streamRead(0, 1, &tblock, bytes, id));
    EXPECT_TRUE(sim->requests().empty());
}

// The names make each instantiated test read as Binary or Characters in the output, not as 0 or 1.
INSTANTIATE_TEST_SUITE_P(Modes, Bridge, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Characters" : "Binary"; });

// The open asks the bridge for its mode and opens whatever it gets: a bridge that never
// answers holds it for the query's time-out, then is spoken to in binary.
TEST(BridgeOpen, UnansweredModeQueryStillOpensInBinary)
{
    if (!Simulator::canBindPrivilegedPorts()) GTEST_SKIP() << "port 7 needs root to bind; CI runs as root";
    auto sim = Simulator::startOnFreeAddress(false, true);
    ASSERT_NE(sim, nullptr);
    sim->setBridgeCharMode(true);
    sim->setRegister(0, 0x0014, 0x1234);
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(handle, nullptr);
    // The next request number belongs to the open's mode query, so this swallows the bridge's
    // answer to it.
    sim->dropReply(sim->nextRequestNumber());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qxconnection_openConnection(handle), 1);
    // The open waits out the query's time-out but must still finish within 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    uint16_t id = 0;
    // The board identifier is read as register 0x0014, which is why it equals the 0x1234 set
    // above.
    EXPECT_EQ(qxconnection_readBoardID(handle, &id), 1);
    EXPECT_EQ(id, 0x1234);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].raw, text("01"));
    // A binary read request confirms that the open fell back to binary mode after its unanswered
    // query.
    EXPECT_EQ(log[1].raw, (Bytes{0x03, 0x14, 0x00, 0x00, 0x00, 0x00}));
    qxconnection_closeConnection(handle);
    qxconnection_destroyInstance(handle);
}

// A reply that comes after the bridge's 5 s time-out never answers a later request: that one
// goes out on a new connection, in the mode the bridge told at the open (asked no more), and
// gets its own register's value.
TEST_P(Bridge, ReplyAfterTheTimeOutIsNotTakenByTheNextRequest)
{
    const bool chars = GetParam();
    sim->setRegister(0, 0x0010, 0x1010);
    sim->setRegister(0, 0x0011, 0x1111);
    const size_t connections = sim->connectionCount();
    // A 5500 ms delay puts the first read's reply past the bridge's 5 s time-out, so the read at
    // 0x0010 fails.
    sim->delayReply(sim->nextRequestNumber(), 5500);
    uint16_t value = 0;
    EXPECT_FALSE(bridge->c_spiRead(0x0010, &value));
    // This read must return 0x1111, not the 0x1010 still owed to the failed request.
    ASSERT_TRUE(bridge->c_spiRead(0x0011, &value));
    EXPECT_EQ(value, 0x1111);
    // Once the late reply has surely come.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(bridge->c_spiRead(0x0011, &value));
    EXPECT_EQ(value, 0x1111);
    // Exactly one new connection is opened, for the read right after the failure; the later read
    // reuses it.
    EXPECT_EQ(sim->connectionCount(), connections + 1);
    const auto log = sim->requests();
    // Three requests, all reads in the open's mode: the new connection sends no fresh mode query.
    ASSERT_EQ(log.size(), 3u);
    for (const auto& request : log) {
        EXPECT_EQ(request.kind, RequestKind::BridgeRead);
        EXPECT_EQ(request.charMode, chars);
    }
}

TEST(BridgeText, HexadecimalDigitsLowByteFirst)
{
    // The digits are lowercase hex with the low byte first, so 0xABCD gives "cdab" and 0x0000
    // gives "0000".
    EXPECT_EQ(tessarin::FPGAConnection::hexLowFirst(0x0005), "0500");
    EXPECT_EQ(tessarin::FPGAConnection::hexLowFirst(0x1402), "0214");
    EXPECT_EQ(tessarin::FPGAConnection::hexLowFirst(0xABCD), "cdab");
    EXPECT_EQ(tessarin::FPGAConnection::hexLowFirst(0x0000), "0000");
}

}  // namespace
