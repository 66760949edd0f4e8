// The instrument link over real TCP against the simulator: the bytes each request puts on
// the wire, the replies it takes back, and what happens when the instrument misbehaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Simulator.h"
#include "bertdrive.h"
#include "connection/CancelSignal.h"
#include "connection/Connection.h"
#include "connection/WaitScope.h"
#include "support/AlarmStorm.h"
#include "support/ReplyLengthSets.h"

using bertsim::Request;
using bertsim::RequestKind;
using bertsim::Simulator;

namespace {

using Bytes = std::vector<uint8_t>;

// A 1024- or 137-byte packet: the given leading bytes, zeros after them.
Bytes packet(size_t size, Bytes lead)
{
    lead.resize(size, 0x00);
    return lead;
}

// Every link test runs against instruments of several reply lengths.
class PacketLink : public ::testing::TestWithParam<testsupport::ReplyLengthSet> {
protected:
    void SetUp() override
    {
        sim = Simulator::startOnFreeAddress(true, false);
        ASSERT_NE(sim, nullptr) << "no free loopback address for the simulator";
        sim->setReplyLengths(GetParam().lengths);
        handle = qxconnection_createInstance(sim->address().c_str());
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
        sim->clearRequests();
    }
    void TearDown() override
    {
        if (handle) {
            qxconnection_closeConnection(handle);
            qxconnection_destroyInstance(handle);
        }
    }
    Request onlyRequest()
    {
        auto log = sim->requests();
        EXPECT_EQ(log.size(), 1u);
        return log.empty() ? Request{} : log.back();
    }

    std::unique_ptr<Simulator> sim;
    qxconnection* handle = nullptr;
};

TEST_P(PacketLink, StreamReadOfOneBlockWithCounterId)
{
    Block_Info block{0x000000, 38};
    uint8_t reply[1024];
    int id = -1;
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
    EXPECT_EQ(onlyRequest().raw, packet(1024, {0xF1, 0x0B, 0x01, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(handle->connection->getRequestCounter(), 1);
}

TEST_P(PacketLink, StreamReadWithCallerIdLeavesCounter)
{
    Block_Info blocks[2] = {{0x1234, 2}, {0x020000, 4}};
    uint8_t reply[1024];
    int id = 7;
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 2, blocks, reply, &id), 1);
    EXPECT_EQ(onlyRequest().raw, packet(1024, {0xF1, 0x0C, 0x01, 0x00, 0x02, 0x00, 0x12, 0x34, 0x00, 0x04, 0x02, 0x00,
                                               0x00, 0x00, 0x00, 0x07, 0x01}));
    EXPECT_EQ(id, 7);
    EXPECT_EQ(handle->connection->getRequestCounter(), 0);
}

TEST_P(PacketLink, RequestCounterWrapsAfter255)
{
    Block_Info block{0, 2};
    uint8_t reply[1024];
    std::vector<int> ids;
    for (int i = 0; i < 257; ++i) {
        int id = -1;
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
        ids.push_back(id);
    }
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[255], 255);
    EXPECT_EQ(ids[256], 0);
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 257u);
    EXPECT_EQ(log[255].requestId, 255);
    EXPECT_EQ(log[256].requestId, 0);
    EXPECT_EQ(log[256].idFlag, 0);
}

TEST_P(PacketLink, StreamReadReturnsTheBlocksEndToEnd)
{
    sim->setBytes(0x100, {0x11, 0x22});
    sim->setBytes(0x2000, {0x33, 0x44, 0x55, 0x66});
    Block_Info blocks[2] = {{0x100, 2}, {0x2000, 4}};
    uint8_t reply[1024];
    std::memset(reply, 0xEE, sizeof reply);
    int id = -1;
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 2, blocks, reply, &id), 1);
    EXPECT_EQ(Bytes(reply, reply + 6), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    // The rest of the buffer holds what the instrument sent after the data, if anything.
    const bertsim::ReplyLengths& lengths = GetParam().lengths;
    const uint8_t after = lengths.paddedReads ? 0x00 : lengths.readTrailer > 0 ? 0x5C : 0xEE;
    EXPECT_EQ(reply[6], after);
}

TEST_P(PacketLink, StreamWriteCommonSpace)
{
    Block_Info block{0x1500, 2};
    uint8_t data[2] = {0x00, 0x01};
    int id = -1;
    ASSERT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &block, data, &id), 1);
    EXPECT_EQ(onlyRequest().raw, packet(1024, {0xF1, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x15, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sim->word(0x1500), 0x0001);
}

TEST_P(PacketLink, StreamWriteChannelSpaceCarriesItsHeader)
{
    // Item 0x205 of channel 2 with the value 1.
    Block_Info block{0x440A, 2};
    uint8_t data[5] = {0x02, 0x02, 0x05, 0x00, 0x01};
    int id = 9;
    ASSERT_EQ(qxconnection_streamWrite(handle, 0x10, 1, &block, data, &id), 1);
    EXPECT_EQ(onlyRequest().raw,
              packet(1024, {0xF1, 0x1B, 0x00, 0x00, 0x02, 0x00, 0x44, 0x0A, 0x02, 0x02, 0x05, 0x00, 0x01, 0x00, 0x00, 0x09}));
    EXPECT_EQ(sim->item(0x205, 2), 0x0001);
}

// Command 0x1D goes out as it is, whatever the count, and each block takes two header bytes
// from data before its own bytes.
TEST_P(PacketLink, StreamWriteOfTheTwoByteHeaderForm)
{
    Block_Info blocks[2] = {{0x3000, 2}, {0x3010, 1}};
    uint8_t data[7] = {0xA1, 0xA2, 0x11, 0x22, 0xB1, 0xB2, 0x33};
    int id = 5;
    ASSERT_EQ(qxconnection_streamWrite(handle, 0x1D, 2, blocks, data, &id), 1);
    // F1 1D 00, each block's length, address, header and bytes, the two zero bytes and the id.
    EXPECT_EQ(onlyRequest().raw, packet(1024, {0xF1, 0x1D, 0x00,
                                               0x00, 0x02, 0x00, 0x30, 0x00, 0xA1, 0xA2, 0x11, 0x22,
                                               0x00, 0x01, 0x00, 0x30, 0x10, 0xB1, 0xB2, 0x33,
                                               0x00, 0x00, 0x05}));
    EXPECT_EQ(sim->bytes(0x3000, 2), (Bytes{0x11, 0x22}));
    EXPECT_EQ(sim->bytes(0x3010, 1), (Bytes{0x33}));
}

TEST_P(PacketLink, StreamWriteOfSeveralBlocksAndOfNone)
{
    Block_Info blocks[2] = {{0x10, 1}, {0x20, 2}};
    uint8_t data[3] = {0xAA, 0xBB, 0xCC};
    int id = -1;
    ASSERT_EQ(qxconnection_streamWrite(handle, 0x00, 2, blocks, data, &id), 1);
    id = -1;
    ASSERT_EQ(qxconnection_streamWrite(handle, 0x00, 0, nullptr, nullptr, &id), 1);
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].raw, packet(1024, {0xF1, 0x0C, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0xAA, 0x00, 0x02, 0x00, 0x00,
                                        0x20, 0xBB, 0xCC, 0x00, 0x00, 0x00}));
    // An empty write: F1 0C 00, the two zero bytes and the id.
    EXPECT_EQ(log[1].raw, packet(1024, {0xF1, 0x0C, 0x00, 0x00, 0x00, 0x01}));
}

TEST_P(PacketLink, RegisterAccessPackets)
{
    uint16_t buffer[512] = {};
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
    buffer[0] = 0x1234;
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_WRITE, RegisterInfo{1, 3}, buffer), 1);
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].raw, packet(137, {0xF0, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00}));
    EXPECT_EQ(log[1].raw, packet(137, {0xF0, 0x00, 0x00, 0x00, 0x03, 0x88, 0x34, 0x12}));
    EXPECT_EQ(sim->registerValue(1, 3), 0x1234);
}

// The access word holds a block of 0-15 in bits 14-11 and an address of 0-0x7FF in bits 10-0:
// a selector beyond them is refused with nothing sent (it would reach another register, a
// block's fifth bit even turning a read into a write); the last that fit go out.
TEST_P(PacketLink, RegisterSelectorsTheAccessWordCannotCarryAreRefusedUnsent)
{
    const struct {
        REGACCESS op;
        RegisterInfo reg;
    } refused[] = {
        {REGACCESS_WRITE, {17, 0x14}},  {REGACCESS_READ, {17, 0x14}},   {REGACCESS_WRITE, {0, 0x900}},
        {REGACCESS_READ, {0, 0x800}},   {REGACCESS_WRITE, {16, 0x000}}, {REGACCESS_READ, {0xFFFF, 0xFFFF}},
    };
    sim->setRegister(1, 0x14, 0x0BAD);
    sim->setRegister(1, 0x100, 0x0BAD);
    for (const auto& c : refused) {
        SCOPED_TRACE(std::to_string(c.reg.block) + ", " + std::to_string(c.reg.address));
        uint16_t buffer[512] = {0x1234};
        EXPECT_EQ(qxconnection_accessRegister(handle, c.op, c.reg, buffer), 0);
        EXPECT_EQ(buffer[0], 0x1234);
    }
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(sim->registerValue(1, 0x14), 0x0BAD);
    EXPECT_EQ(sim->registerValue(1, 0x100), 0x0BAD);

    uint16_t buffer[512] = {0x4321};
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_WRITE, RegisterInfo{15, 0x7FF}, buffer), 1);
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{15, 0x7FF}, buffer), 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x4321);
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].raw, packet(137, {0xF0, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x21, 0x43}));
    EXPECT_EQ(log[1].raw, packet(137, {0xF0, 0x00, 0x00, 0x00, 0xFF, 0x7F}));
    EXPECT_EQ(sim->registerValue(15, 0x7FF), 0x4321);
}

// The REGACCESS enumeration is read (0) and write (1); any other operation is refused with
// nothing sent and the buffer untouched, rather than going out as a read that reports success.
TEST_P(PacketLink, AccessOperationsOutsideReadAndWriteAreRefusedUnsent)
{
    sim->setRegister(0, 0x14, 0x0BAD);
    for (REGACCESS op : {REGACCESS{2}, REGACCESS{-1}, REGACCESS{0x100}, REGACCESS{INT_MAX}, REGACCESS{INT_MIN}}) {
        SCOPED_TRACE(op);
        uint16_t buffer[512] = {0x1234};
        EXPECT_EQ(qxconnection_accessRegister(handle, op, RegisterInfo{0, 0x14}, buffer), 0);
        EXPECT_EQ(buffer[0], 0x1234);
        EXPECT_EQ(buffer[1], 0);
    }
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(sim->registerValue(0, 0x14), 0x0BAD);
}

// A block's address travels in 3 bytes, most significant first. One beyond 0xFFFFFF, or
// negative, would reach the register at its low 24 bits: it is refused, in a read or a write
// of any command, with nothing sent, the id untouched and the counter where it was. The last
// address that fits goes out as FF FF FF.
TEST_P(PacketLink, BlockAddressesBeyondThreeBytesAreRefusedUnsent)
{
    // What a cut address would reach.
    sim->setBytes(0x1200, {0x5A, 0x5A});
    sim->setBytes(0x000000, {0x5A, 0x5A});
    sim->setBytes(0xFFFFFB, {0x5A, 0x5A});
    for (const int32_t address : {0x1000000, 0x1001200, -1, -5, INT_MIN, INT_MAX}) {
        for (const uint8_t command : {uint8_t{0x00}, uint8_t{0x10}, uint8_t{0x1D}}) {
            SCOPED_TRACE("address " + std::to_string(address) + ", command " + std::to_string(command));
            // The bad block second, behind one that fits, so that no single check at the head
            // of the list passes for the whole list.
            Block_Info blocks[2] = {{0x1200, 2}, {address, 2}};
            uint8_t reply[1024];
            std::memset(reply, 0xEE, sizeof reply);
            int id = -1;
            EXPECT_EQ(qxconnection_streamRead(handle, command, 2, blocks, reply, &id), 0);
            EXPECT_EQ(id, -1);
            EXPECT_EQ(reply[0], 0xEE);
            EXPECT_EQ(qxconnection_streamRead(handle, command, 1, &blocks[1], reply, &id), 0);
            EXPECT_EQ(id, -1);
            uint8_t data[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
            EXPECT_EQ(qxconnection_streamWrite(handle, command, 2, blocks, data, &id), 0);
            EXPECT_EQ(id, -1);
            EXPECT_EQ(qxconnection_streamWrite(handle, command, 1, &blocks[1], data, &id), 0);
            EXPECT_EQ(id, -1);
        }
    }
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(handle->connection->getRequestCounter(), 0) << "a refused request must not use an id";
    EXPECT_EQ(sim->bytes(0x1200, 2), (Bytes{0x5A, 0x5A}));
    EXPECT_EQ(sim->bytes(0x000000, 2), (Bytes{0x5A, 0x5A}));
    EXPECT_EQ(sim->bytes(0xFFFFFB, 2), (Bytes{0x5A, 0x5A}));

    // The last address of the 3 bytes: length 00 01, address FF FF FF.
    Block_Info last{0xFFFFFF, 1};
    uint8_t data[1] = {0xC3};
    int id = -1;
    ASSERT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &last, data, &id), 1);
    EXPECT_EQ(id, 0);
    uint8_t reply[1024] = {};
    id = -1;
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &last, reply, &id), 1);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(reply[0], 0xC3);
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // F1, 0B for one block, 00 for a write, the block's header, its byte, 00 00 and the id.
    EXPECT_EQ(log[0].raw, packet(1024, {0xF1, 0x0B, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xC3, 0x00, 0x00, 0x00}));
    // F1, 0B, 01 for a read, the block's header, 00 00, the id and 00: the counter chose it.
    EXPECT_EQ(log[1].raw, packet(1024, {0xF1, 0x0B, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(sim->bytes(0xFFFFFF, 1), (Bytes{0xC3}));
    EXPECT_EQ(handle->connection->getRequestCounter(), 2);
}

TEST_P(PacketLink, BoardIdentifierFromReplyBytesOneAndTwo)
{
    sim->setBoardId(0x1863);
    uint16_t id = 0;
    ASSERT_EQ(qxconnection_readBoardID(handle, &id), 1);
    EXPECT_EQ(id, 0x1863);
}

// Replies that arrive in pieces or padded must still be read whole, and never be
// mistaken for the next request's reply.
TEST_P(PacketLink, SplitAndPaddedRepliesStayWithTheirRequest)
{
    sim->setBytes(0x300, {1, 2, 3, 4, 5, 6, 7, 8});
    sim->setBytes(0x400, {9, 10});
    Block_Info first{0x300, 8};
    Block_Info second{0x400, 2};
    uint8_t reply[1024];
    int id = -1;

    sim->splitReply(sim->nextRequestNumber(), 4, 30);
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &first, reply, &id), 1);
    EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &second, reply, &id), 1);
    EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{9, 10}));

    sim->padReadReplies(true);
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &first, reply, &id), 1);
    EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &second, reply, &id), 1);
    EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{9, 10}));

    // A register reply split after its first byte still yields the identifier.
    sim->setBoardId(0x1863);
    sim->splitReply(sim->nextRequestNumber(), 4, 30);
    uint16_t board = 0;
    ASSERT_EQ(qxconnection_readBoardID(handle, &board), 1);
    EXPECT_EQ(board, 0x1863);
}

// Every kind of reply, in 2 to 4 pieces: the call waits for all of it, and the request that
// follows at once gets its own reply (a write acknowledgement whose last bytes came late
// once became the start of the next read's reply).
TEST_P(PacketLink, EveryReplyInPiecesIsTakenWholeByItsOwnRequest)
{
    sim->setBytes(0x300, {1, 2, 3, 4, 5, 6, 7, 8});
    sim->setRegister(0, 0x15, 0x2468);
    const struct {
        int parts;
        int gapMs;
    } splits[] = {{2, 50}, {3, 20}, {4, 10}};
    Block_Info block{0x300, 8};
    Block_Info target{0x380, 2};
    for (const auto& split : splits) {
        for (const char* request : {"write", "register read", "stream read"}) {
            SCOPED_TRACE(std::string(request) + " in " + std::to_string(split.parts) + " pieces");
            const std::string which = request;
            uint8_t data[2] = {0x5A, static_cast<uint8_t>(split.parts)};
            uint8_t reply[1024] = {};
            uint16_t buffer[512] = {};
            int id = -1;
            sim->splitReply(sim->nextRequestNumber(), split.parts, split.gapMs);
            if (which == "write") {
                ASSERT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &target, data, &id), 1);
                EXPECT_EQ(sim->bytes(0x380, 2), (Bytes{0x5A, static_cast<uint8_t>(split.parts)}));
            } else if (which == "register read") {
                ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x15}, buffer), 1);
                const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
                EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0xF0, 0x68, 0x24, 0x00}));
            } else {
                ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
                EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
            }
            std::memset(reply, 0xEE, sizeof reply);
            ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
            EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
            // Where the instrument sends the data alone, nothing else lands in the buffer.
            const bertsim::ReplyLengths& lengths = GetParam().lengths;
            if (!lengths.paddedReads && lengths.readTrailer == 0) {
                EXPECT_EQ(reply[8], 0xEE);
            }
        }
    }
}

// An instrument that answers once longer than it did before: the call takes its own bytes,
// and the next request, once what came after them is thrown away, gets its own reply.
TEST_P(PacketLink, AReplyLongerThanBeforeIsTakenAndWhatFollowsItIsNot)
{
    sim->setBytes(0x300, {1, 2, 3, 4, 5, 6, 7, 8});
    sim->setBytes(0x380, {0xAA, 0xBB});
    sim->setRegister(0, 0x15, 0x2468);
    Block_Info block{0x300, 8};
    Block_Info target{0x380, 2};
    // Two bytes of a stray acknowledgement behind the reply.
    auto addTwoBytes = [](std::vector<uint8_t>& reply) {
        reply.push_back(0xF1);
        reply.push_back(0x0B);
    };
    for (const char* request : {"write", "register read", "stream read"}) {
        SCOPED_TRACE(request);
        const std::string which = request;
        uint8_t data[2] = {0x12, 0x34};
        uint8_t reply[1024] = {};
        uint16_t buffer[512] = {};
        int id = -1;
        // Each kind once as learnt, then once longer.
        for (int round = 0; round < 2; ++round) {
            if (round == 1) sim->changeReply(sim->nextRequestNumber(), addTwoBytes);
            const auto start = std::chrono::steady_clock::now();
            if (which == "write") {
                ASSERT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &target, data, &id), 1);
                EXPECT_EQ(sim->bytes(0x380, 2), (Bytes{0x12, 0x34}));
            } else if (which == "register read") {
                ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x15}, buffer), 1);
                const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
                EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x2468);
            } else {
                ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
                EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        }
        sim->setRegister(0, 0x16, 0x1357);
        ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x16}, buffer), 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
        EXPECT_EQ(bytes[0], 0xF0);
        EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1357);
        std::memset(reply, 0, sizeof reply);
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &target, reply, &id), 1);
        EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0x12, 0x34}));
    }
}

// The instrument changes how long its replies are, between every two requests: each call
// still gets its own bytes, none waits out its time-out, and the link settles on the new
// lengths.
TEST_P(PacketLink, RepliesThatChangeLengthStayWithTheirRequest)
{
    sim->setBytes(0x300, {1, 2, 3, 4, 5, 6, 7, 8});
    Block_Info block{0x300, 8};
    Block_Info target{0x380, 2};
    const auto sets = testsupport::ReplyLengthSets();
    for (size_t i = 0; i < 2 * sets.size(); ++i) {
        const auto& set = sets[(i * 3) % sets.size()];
        SCOPED_TRACE(std::string("now answering as ") + set.name);
        sim->setReplyLengths(set.lengths);
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < 2; ++round) {
            uint8_t data[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(round)};
            uint8_t reply[1024] = {};
            uint16_t buffer[512] = {};
            int id = -1;
            sim->setRegister(0, 0x20, static_cast<uint16_t>(0x4000 + 16 * i + round));
            ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x20}, buffer), 1);
            const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
            EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x4000 + 16 * static_cast<int>(i) + round);
            ASSERT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &target, data, &id), 1);
            ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &target, reply, &id), 1);
            EXPECT_EQ(Bytes(reply, reply + 2), Bytes(data, data + 2));
            ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
            EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// An instrument whose reply grows, the rest coming later: the call takes the length it has
// learnt; a host that pauses before its next request finds the rest waiting, and the link
// throws it away before sending, so the next call still gets its own reply.
TEST_P(PacketLink, TheLaterRestOfALongerReplyIsThrownAwayBeforeTheNextRequest)
{
    const size_t learnt = GetParam().lengths.registerReply;
    if (2 * learnt > 1024) {
        GTEST_SKIP() << "replies already a whole packet";
    }
    sim->setRegister(0, 0x15, 0x2468);
    sim->setRegister(0, 0x16, 0x1357);
    uint16_t buffer[512] = {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x15}, buffer), 1);
    bertsim::ReplyLengths longer = GetParam().lengths;
    longer.registerReply = 2 * learnt;
    sim->setReplyLengths(longer);
    // Two pieces 30 ms apart, the first as long as the replies were.
    sim->splitReply(sim->nextRequestNumber(), 2, 30);
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x15}, buffer), 1);
    EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x2468);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x16}, buffer), 1);
        EXPECT_EQ(bytes[0], 0xF0);
        EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1357);
    }
}

// A read of no blocks decodes nothing: whatever the instrument answers, however short, is
// its reply, and the requests around it keep their own replies.
TEST_P(PacketLink, AReadOfNoBlocksTakesWhateverTheInstrumentAnswers)
{
    sim->setBytes(0x300, {1, 2, 3, 4});
    Block_Info block{0x300, 4};
    for (int round = 0; round < 3; ++round) {
        uint8_t reply[1024];
        std::memset(reply, 0xEE, sizeof reply);
        int id = -1;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 0, &block, reply, &id), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        const size_t answered = GetParam().lengths.emptyRead;
        EXPECT_EQ(reply[0], 0x00);
        EXPECT_EQ(reply[answered - 1], 0x00);
        if (answered < sizeof reply) {
            EXPECT_EQ(reply[answered], 0xEE) << "more taken than the instrument sent";
        }
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
        EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{1, 2, 3, 4}));
    }
}

// A reply that stops short of the length learnt, once the bytes the call decodes are in,
// is taken when the line has fallen quiet: the call does not wait out its time-out.
TEST_P(PacketLink, AReplyShorterThanLearntIsTakenOnceTheLineIsQuiet)
{
    sim->setRegister(0, 0x15, 0x2468);
    sim->setBytes(0x300, {1, 2, 3, 4, 5, 6, 7, 8});
    Block_Info block{0x300, 8};
    uint16_t buffer[512] = {};
    uint8_t reply[1024] = {};
    int id = -1;
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x15}, buffer), 1);
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
    // From here on the least that carries what is decoded.
    sim->setReplyLengths(bertsim::ReplyLengths{.registerReply = 3, .acknowledgement = 1, .emptyRead = 1});
    for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x15}, buffer), 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
        EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x2468);
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
        EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

TEST_P(PacketLink, LateReplyWithinTheTimeOutIsTaken)
{
    sim->setBytes(0x500, {0xAB, 0xCD});
    Block_Info block{0x500, 2};
    uint8_t reply[1024];
    int id = -1;
    sim->delayReply(sim->nextRequestNumber(), 400);
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
    EXPECT_EQ(reply[0], 0xAB);
    EXPECT_EQ(reply[1], 0xCD);
}

// An exchange cut short before its reply came (here by a wait scope's deadline, as a stop's
// bound cuts one): its reply, in one piece or in several, comes later and is never taken as
// the reply of a later request, of the same kind or another; the lengths learnt still hold.
TEST_P(PacketLink, ReplyOfAnExchangeCutShortIsNotTakenByALaterRequest)
{
    sim->setBytes(0x500, {0xAB, 0xCD});
    sim->setBytes(0x600, {0x12, 0x34});
    sim->setRegister(0, 0x14, 0x1860);
    uint8_t reply[1024];
    uint16_t buffer[512] = {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    int id = -1;
    Block_Info first{0x500, 2};
    Block_Info second{0x600, 2};
    // Learnt first, so that the replies after the new connection are read to their lengths.
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &second, reply, &id), 1);
    ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
    for (const bool pieces : {false, true}) {
        SCOPED_TRACE(pieces ? "late reply in pieces" : "late reply whole");
        const size_t late = sim->nextRequestNumber();
        if (pieces) {
            sim->splitReply(late, 3, 300, true);
        } else {
            sim->delayReply(late, 700);
        }
        {
            tessarin::WaitScope cut(-1, std::chrono::milliseconds(250));
            EXPECT_EQ(qxconnection_streamRead(handle, 0x00, 1, &first, reply, &id), 0);
        }
        const size_t connections = sim->connectionCount();
        std::memset(reply, 0, sizeof reply);
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &second, reply, &id), 1);
        EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0x12, 0x34}));
        // The late reply has come by now, on the old connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ASSERT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
        EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1860);
        std::memset(reply, 0, sizeof reply);
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &second, reply, &id), 1);
        EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0x12, 0x34}));
        EXPECT_EQ(sim->connectionCount(), connections + 1);
    }
}

// A cancel however the thread watches it (its bare descriptor, the signal itself, the signal
// beside another one or under a scope of a deadline alone): raised before an exchange, no
// request goes out; raised while the reply is awaited, the wait ends at once; cleared, however
// often it was raised, the exchanges go out and get their own replies again.
TEST(PacketLinkCancel, ARaisedCancelSendsNothingAndEndsTheWaitAClearedOneNeither)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    sim->setBytes(0x500, {0xAB, 0xCD});
    sim->setRegister(0, 0x14, 0x1860);
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(qxconnection_openConnection(handle), 1);
    uint8_t reply[1024] = {};
    uint16_t buffer[512] = {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    int id = -1;
    Block_Info block{0x500, 2};
    auto read = [&] { return qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id); };
    auto access = [&] { return qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer); };
    // Both kinds learnt first, so that a reply taken is read to its length at once.
    ASSERT_EQ(read(), 1);
    ASSERT_EQ(access(), 1);

    tessarin::CancelSignal cancel;
    tessarin::CancelSignal other;
    ASSERT_GE(cancel.descriptor(), 0);
    ASSERT_GE(other.descriptor(), 0);
    struct Watch {
        const char* name;
        std::function<void(std::optional<tessarin::WaitScope>&, std::optional<tessarin::WaitScope>&)> open;
    };
    const std::vector<Watch> watches = {
        {"bare descriptor", [&](auto& outer, auto&) { outer.emplace(cancel.descriptor()); }},
        {"signal", [&](auto& outer, auto&) { outer.emplace(cancel); }},
        {"signal beside another",
         [&](auto& outer, auto& inner) {
             outer.emplace(other);
             inner.emplace(cancel);
         }},
        {"signal under a deadline",
         [&](auto& outer, auto& inner) {
             outer.emplace(cancel);
             inner.emplace(-1, milliseconds(20000));
         }},
    };
    const std::vector<std::pair<const char*, std::function<int()>>> exchanges = {{"stream read", read},
                                                                                 {"register read", access}};
    for (const auto& watch : watches) {
        for (const auto& [what, exchange] : exchanges) {
            SCOPED_TRACE(std::string(watch.name) + ", " + what);
            std::optional<tessarin::WaitScope> outer;
            std::optional<tessarin::WaitScope> inner;
            watch.open(outer, inner);

            sim->clearRequests();
            cancel.raise();
            EXPECT_EQ(exchange(), 0);
            EXPECT_EQ(sim->requests().size(), 0u) << "a request went out under a raised cancel";

            cancel.raise();
            cancel.clear();
            std::memset(reply, 0, sizeof reply);
            std::memset(buffer, 0, sizeof buffer);
            EXPECT_EQ(exchange(), 1) << "refused after the clear";
            EXPECT_EQ(sim->requests().size(), 1u);

            sim->delayReply(sim->nextRequestNumber(), 2000);
            // The raise's moment is the raiser's own: its sleep may begin before this thread
            // reads the clock.
            Clock::time_point raisedAt{};
            std::thread raiser([&cancel, &raisedAt] {
                std::this_thread::sleep_for(milliseconds(100));
                raisedAt = Clock::now();
                cancel.raise();
            });
            EXPECT_EQ(exchange(), 0);
            const auto ended = Clock::now();
            raiser.join();
            EXPECT_GE(ended, raisedAt) << "the wait ended before the cancel";
            EXPECT_LT(ended - raisedAt, milliseconds(900)) << "the wait outlasted the cancel";

            cancel.clear();
            std::memset(reply, 0, sizeof reply);
            std::memset(buffer, 0, sizeof buffer);
            ASSERT_EQ(read(), 1);
            EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0xAB, 0xCD}));
            ASSERT_EQ(access(), 1);
            EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1860);
            EXPECT_EQ(sim->requests().size(), 4u);
        }
    }
    qxconnection_closeConnection(handle);
    qxconnection_destroyInstance(handle);
}

// A cancel raised only against an exchange that has waited its grace, as the instance lock's
// is: the link may block in its receive while the exchange is young, yet the raise, made once
// the exchange has waited the grace, still ends the wait at once, also while the host's
// signals keep interrupting the receive. A reply held within the grace is taken.
TEST(PacketLinkCancel, ACancelHeldOffWhileTheExchangeIsYoungEndsItOnceRaised)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    sim->setBytes(0x500, {0xAB, 0xCD});
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(qxconnection_openConnection(handle), 1);
    uint8_t reply[1024] = {};
    int id = -1;
    Block_Info block{0x500, 2};
    auto read = [&] { return qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id); };
    ASSERT_EQ(read(), 1);
    constexpr milliseconds kGrace{500};
    tessarin::CancelSignal cancel;
    ASSERT_GE(cancel.descriptor(), 0);
    for (const bool storm : {false, true}) {
        SCOPED_TRACE(storm ? "under a storm of host signals" : "no host signal");
        std::optional<testsupport::AlarmStorm> alarms;
        if (storm) alarms.emplace();
        tessarin::WaitScope scope(cancel, kGrace);

        // Held within the grace: taken, the cancel never weighed against it.
        sim->delayReply(sim->nextRequestNumber(), 150);
        std::memset(reply, 0, sizeof reply);
        auto start = Clock::now();
        EXPECT_EQ(read(), 1);
        EXPECT_GE(Clock::now() - start, milliseconds(150));
        EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0xAB, 0xCD}));

        // Held 3 s: a canceller that looks every millisecond raises it once the exchange has
        // waited the grace and, from round to round, a third of a receive slice more. A receive
        // that blocked on regardless would see the raise only as its slice of 100 ms ran out:
        // the three raises are too far apart for that to come soon after each of them.
        for (int round = 0; round < 3; ++round) {
            const milliseconds bound = kGrace + milliseconds(33 * round);
            sim->delayReply(sim->nextRequestNumber(), 3000);
            std::atomic<bool> done{false};
            Clock::time_point raisedAt{};
            std::thread canceller([&] {
                while (!done.load()) {
                    if (cancel.raiseIf([&] { return handle->connection->exchangeWaiting(bound); })) {
                        raisedAt = Clock::now();
                        return;
                    }
                    std::this_thread::sleep_for(milliseconds(1));
                }
            });
            start = Clock::now();
            EXPECT_EQ(read(), 0);
            const auto ended = Clock::now();
            done = true;
            canceller.join();
            ASSERT_NE(raisedAt, Clock::time_point{}) << "the exchange was never seen waiting";
            EXPECT_GE(raisedAt - start, kGrace);
            EXPECT_LT(ended - raisedAt, milliseconds(60)) << "the wait outlasted the cancel";
            cancel.clear();
        }
        // The next request gets its own reply.
        std::memset(reply, 0, sizeof reply);
        ASSERT_EQ(read(), 1);
        EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0xAB, 0xCD}));
    }
    qxconnection_closeConnection(handle);
    qxconnection_destroyInstance(handle);
}

// The instrument going away in the middle of an exchange fails the call; the process
// lives on (no SIGPIPE) and every later call fails too.
TEST(PacketLinkFaults, PeerGoesAwayMidExchange)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        auto sim = Simulator::startOnFreeAddress(true, false);
        ASSERT_NE(sim, nullptr);
        qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
        size_t n = sim->nextRequestNumber();
        if (reset)
            sim->resetAtRequest(n);
        else
            sim->closeAtRequest(n);
        Block_Info block{0x1500, 2};
        uint8_t data[1024] = {0x00, 0x01};
        int id = -1;
        EXPECT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &block, data, &id), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &block, data, &id), 0);
            EXPECT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, data, &id), 0);
            uint16_t board = 0xFFFF;
            EXPECT_EQ(qxconnection_readBoardID(handle, &board), 0);
            EXPECT_EQ(board, 0);
        }
        // The handle can be closed and opened again on the same instrument.
        EXPECT_EQ(qxconnection_closeConnection(handle), 1);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
        EXPECT_EQ(qxconnection_streamWrite(handle, 0x00, 1, &block, data, &id), 1);
        qxconnection_closeConnection(handle);
        qxconnection_destroyInstance(handle);
    }
}

// The packet ends its block list at a length of 0, wherever it stands: the instrument takes
// none of the blocks after such a block, nor the header bytes a written block of command 0x10
// carries, and reads the request id (and a read's id flag) from the block's own address
// bytes, so the call would report a transfer and an id that never reached it. Such a request
// is refused with nothing sent, the caller's id untouched and the counter where it was; the
// next request is answered as if none had come.
TEST_P(PacketLink, ABlockOfLengthZeroIsRefusedUnsentWhereverItStands)
{
    const Bytes held{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                     0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
    sim->setBytes(0x200, {0x5A, 0x5A});
    sim->setBytes(0x300, held);
    const struct {
        const char* where;
        std::vector<Block_Info> blocks;
    } lists[] = {
        {"first", {{0x200, 0}, {0x300, 16}}},
        {"in the middle", {{0x200, 2}, {0x280, 0}, {0x300, 16}}},
        {"last", {{0x200, 2}, {0x300, 16}, {0x12380, 0}}},
        {"alone", {{0x380, 0}}},
    };
    // The counter moved past 0 first, so that a refusal that took an id shows.
    Block_Info warm{0x200, 2};
    uint8_t scratch[1024];
    int warmId = -1;
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &warm, scratch, &warmId), 1);
    sim->clearRequests();
    for (const auto& list : lists) {
        for (const uint8_t command : {uint8_t{0x00}, uint8_t{0x10}}) {
            for (const int callerId : {-1, 7}) {
                SCOPED_TRACE(std::string("zero length ") + list.where + ", command " + std::to_string(command) +
                             ", id " + std::to_string(callerId));
                std::vector<Block_Info> blocks = list.blocks;
                const int count = static_cast<int>(blocks.size());
                uint8_t reply[1024];
                std::memset(reply, 0xEE, sizeof reply);
                int id = callerId;
                EXPECT_EQ(qxconnection_streamRead(handle, command, count, blocks.data(), reply, &id), 0);
                EXPECT_EQ(id, callerId);
                EXPECT_EQ(reply[0], 0xEE);
                uint8_t data[64];
                std::memset(data, 0x77, sizeof data);
                EXPECT_EQ(qxconnection_streamWrite(handle, command, count, blocks.data(), data, &id), 0);
                EXPECT_EQ(id, callerId);
            }
        }
    }
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(handle->connection->getRequestCounter(), 1) << "a refused request must not use an id";
    EXPECT_EQ(sim->bytes(0x200, 2), (Bytes{0x5A, 0x5A}));
    EXPECT_EQ(sim->bytes(0x300, 16), held);

    // The next request goes out with the next id and gets its own reply.
    Block_Info after[2] = {{0x200, 2}, {0x300, 16}};
    uint8_t reply[1024] = {};
    int id = -1;
    ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 2, after, reply, &id), 1);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Bytes(reply, reply + 18),
              (Bytes{0x5A, 0x5A, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                     0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F}));
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    // F1, 0C for two blocks, 01 for a read, 00 02 00 02 00, 00 10 00 03 00, 00 00, the id 01, 00.
    EXPECT_EQ(log[0].raw, packet(1024, {0xF1, 0x0C, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x10, 0x00, 0x03,
                                        0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(log[0].requestId, 1);
}

// Host input that would overrun a packet or a buffer is refused before anything is sent.
TEST_P(PacketLink, RequestsThatDoNotFitAreRefusedUnsent)
{
    uint8_t reply[1024];
    int id = -1;
    std::vector<Block_Info> many(204, Block_Info{0, 1});
    Block_Info big[3] = {{0, 400}, {0x400, 400}, {0x800, 400}};
    // Two blocks of 503 bytes fit a common-space write but not with 3-byte headers.
    Block_Info nearlyFull[2] = {{0, 503}, {0x400, 503}};
    std::vector<uint8_t> data(1300, 0x5A);
    Block_Info one{0, 2};
    Block_Info negative{0, -2};
    Block_Info tooLong{0, 1025};

    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"read of 204 blocks", qxconnection_streamRead(handle, 0, 204, many.data(), reply, &id)},
        {"read asking more than a reply holds", qxconnection_streamRead(handle, 0, 1, &tooLong, reply, &id)},
        {"read with a negative length", qxconnection_streamRead(handle, 0, 1, &negative, reply, &id)},
        {"read with a negative count", qxconnection_streamRead(handle, 0, -1, &one, reply, &id)},
        {"read into no buffer", qxconnection_streamRead(handle, 0, 1, &one, nullptr, &id)},
        {"read without id", qxconnection_streamRead(handle, 0, 1, &one, reply, nullptr)},
        {"read of a null block list", qxconnection_streamRead(handle, 0, 2, nullptr, reply, &id)},
        {"write over 1024 bytes", qxconnection_streamWrite(handle, 0, 3, big, data.data(), &id)},
        {"channel write whose headers overflow", qxconnection_streamWrite(handle, 0x10, 2, nearlyFull, data.data(), &id)},
        {"write with a negative count", qxconnection_streamWrite(handle, 0, -3, &one, data.data(), &id)},
        {"write with a negative length", qxconnection_streamWrite(handle, 0, 1, &negative, data.data(), &id)},
        {"write without data", qxconnection_streamWrite(handle, 0, 1, &one, nullptr, &id)},
        {"register access into no buffer", qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x14}, nullptr)},
        {"board id into nothing", qxconnection_readBoardID(handle, nullptr)},
        {"receive into nothing", qxconnection_streamReceive(handle, nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, 0) << c.name;

    // Counts are checked before a block is copied: a count far beyond a small list reads
    // nothing past it.
    std::vector<Block_Info> few(4, Block_Info{0, 1});
    std::vector<uint8_t> bytes(16, 0x5A);
    for (int count : {204, 1000, INT_MAX}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(qxconnection_streamRead(handle, 0, count, few.data(), reply, &id), 0);
        EXPECT_EQ(qxconnection_streamWrite(handle, 0, count, few.data(), bytes.data(), &id), 0);
    }
    EXPECT_EQ(qxconnection_streamWrite(handle, 0, INT_MIN, few.data(), bytes.data(), &id), 0);
    EXPECT_EQ(qxconnection_streamWrite(handle, 0, 1, nullptr, bytes.data(), &id), 0);
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(handle->connection->getRequestCounter(), 0) << "a refused request must not use an id";

    // The largest packets that do fit go out.
    std::vector<Block_Info> most(203, Block_Info{0, 1});
    EXPECT_EQ(qxconnection_streamRead(handle, 0, 203, most.data(), reply, &id), 1);
    Block_Info fits{0, 1024 - 3 - 5 - 3};
    EXPECT_EQ(qxconnection_streamWrite(handle, 0, 1, &fits, data.data(), &id), 1);
    EXPECT_EQ(sim->requests().size(), 2u);
}

TEST(LinkHandles, NullHandleAndBadAddresses)
{
    uint16_t word = 0xBEEF;
    uint8_t bytes[1024];
    Block_Info block{0, 2};
    int id = -1;
    EXPECT_EQ(qxconnection_openConnection(nullptr), 0);
    EXPECT_EQ(qxconnection_closeConnection(nullptr), 0);
    EXPECT_EQ(qxconnection_accessRegister(nullptr, REGACCESS_READ, RegisterInfo{0, 0x14}, &word), 0);
    EXPECT_EQ(qxconnection_readBoardID(nullptr, &word), 0);
    EXPECT_EQ(qxconnection_streamReceive(nullptr, bytes), 0);
    EXPECT_EQ(qxconnection_streamRead(nullptr, 0, 1, &block, bytes, &id), 0);
    EXPECT_EQ(qxconnection_streamWrite(nullptr, 0, 1, &block, bytes, &id), 0);
    qxconnection_destroyInstance(nullptr);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(id, -1);

    // A handle with no connection object behaves like a null handle.
    qxconnection empty{nullptr};
    EXPECT_EQ(qxconnection_openConnection(&empty), 0);
    EXPECT_EQ(qxconnection_readBoardID(&empty, &word), 0);

    EXPECT_EQ(qxconnection_createInstance(nullptr), nullptr);
    std::string longAddress(256, '1');
    EXPECT_EQ(qxconnection_createInstance(longAddress.c_str()), nullptr);
    EXPECT_EQ(qxconnection_createInstance("not an address"), nullptr);
}

TEST(LinkRequests, UnconnectedHandleFailsEveryRequest)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(handle, nullptr);
    uint16_t buffer[512];
    uint8_t bytes[1024];
    Block_Info block{0, 2};
    int id = -1;
    EXPECT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 0);
    EXPECT_EQ(qxconnection_streamRead(handle, 0, 1, &block, bytes, &id), 0);
    EXPECT_EQ(qxconnection_closeConnection(handle), 0) << "nothing to close";
    qxconnection_destroyInstance(handle);
}

// The descriptors this process holds open.
size_t OpenDescriptors()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Whether the process's descriptors come to `count` within 2 s: the simulator's threads close
// their ends of connections in their own time.
bool DescriptorsSettleAt(size_t count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (OpenDescriptors() != count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Opening a handle that is open already closes its old connection first: the instrument sees
// it end, no descriptor is left behind, and requests go on over the new connection.
TEST(LinkHandles, OpeningAnOpenHandleReplacesItsConnection)
{
    for (const bool bridge : {false, true}) {
        SCOPED_TRACE(bridge ? "register bridge" : "packet interface");
        if (bridge && !Simulator::canBindPrivilegedPorts()) {
            continue;  // port 7 needs root; CI runs as root
        }
        auto sim = Simulator::startOnFreeAddress(!bridge, bridge);
        ASSERT_NE(sim, nullptr);
        sim->setRegister(0, 0x14, 6305);
        qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
        ASSERT_NE(handle, nullptr);
        // The simulator runs in this process: its end of each connection is counted too, the
        // probe's as long as it is open.
        ASSERT_TRUE(sim->waitForConnections(1, 2000));
        ASSERT_TRUE(sim->waitForOpenConnections(0, 2000));
        const size_t before = OpenDescriptors();
        const size_t connections = sim->connectionCount();
        for (int open = 0; open < 6; ++open) {
            ASSERT_EQ(qxconnection_openConnection(handle), 1);
        }
        // Once the simulator has taken every connection and seen all but the last end.
        ASSERT_TRUE(sim->waitForConnections(connections + 6, 2000));
        EXPECT_TRUE(sim->waitForOpenConnections(1, 2000)) << sim->openConnections() << " connections open";
        EXPECT_TRUE(DescriptorsSettleAt(before + 2)) << OpenDescriptors() << " open, " << before << " before";
        uint16_t id = 0;
        EXPECT_EQ(qxconnection_readBoardID(handle, &id), 1);
        EXPECT_EQ(id, 6305);
        EXPECT_EQ(qxconnection_closeConnection(handle), 1);
        EXPECT_TRUE(sim->waitForOpenConnections(0, 2000));
        EXPECT_TRUE(DescriptorsSettleAt(before)) << OpenDescriptors() << " open, " << before << " before";
        qxconnection_destroyInstance(handle);
    }
}

// An open that cannot connect leaves the handle closed, holding no socket: a close then has
// nothing to close.
TEST(LinkHandles, FailedOpenLeavesTheHandleClosed)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(handle, nullptr);
    sim->stop();
    const size_t before = OpenDescriptors();
    EXPECT_EQ(qxconnection_openConnection(handle), 0);
    EXPECT_TRUE(DescriptorsSettleAt(before));
    EXPECT_EQ(qxconnection_closeConnection(handle), 0);
    qxconnection_destroyInstance(handle);
}

INSTANTIATE_TEST_SUITE_P(ReplyLengths, PacketLink, ::testing::ValuesIn(testsupport::ReplyLengthSets()),
                         [](const auto& info) { return testsupport::ReplyLengthSetName(info.param); });

}  // namespace
