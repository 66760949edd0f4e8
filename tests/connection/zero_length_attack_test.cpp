// Blocks of length 0 on the raw link, as the instrument reads a stream packet: blocks until a
// length of 0, then the request id (and, in a read, its flag) in the two bytes after that
// length's two. What the link lets go out must reach the instrument as the call reports it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Simulator.h"
#include "bertdrive.h"

namespace {

using bertsim::Request;
using bertsim::RequestKind;
using bertsim::Simulator;

class ZeroLengthLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = Simulator::startOnFreeAddress(true, false);
        ASSERT_NE(sim, nullptr);
        handle = qxconnection_createInstance(sim->address().c_str());
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
    }
    void TearDown() override
    {
        if (handle != nullptr) {
            qxconnection_closeConnection(handle);
            qxconnection_destroyInstance(handle);
        }
    }

    std::unique_ptr<Simulator> sim;
    qxconnection* handle = nullptr;
};

// FAULT: a last block of length 0 is let out (the header: "it transfers nothing, and the rest
// goes as asked"), but its own two zero length bytes are where the instrument's block list
// ends, so the instrument reads the request id from the block's address bytes (and a read's
// id flag from the next one), not from the bytes the link wrote after it: the id that
// *requestId reports, or the caller's, is not the one the instrument takes and echoes.
TEST_F(ZeroLengthLink, DISABLED_ALastBlockOfLengthZeroLeavesTheRequestIdWhereTheInstrumentReadsIt)
{
    enum Op { Read, Write };
    const struct {
        const char* name;
        Op op;
        uint8_t command;
        std::vector<Block_Info> blocks;
        int id;  // -1: the connection's counter
    } cases[] = {
        {"read, last, counter id", Read, 0x00, {{0x200, 2}, {0x12380, 0}}, -1},
        {"read, last, caller id", Read, 0x00, {{0x200, 2}, {0x12380, 0}}, 7},
        {"read, alone, caller id", Read, 0x00, {{0x380, 0}}, 200},
        {"channel read, last, caller id", Read, 0x10, {{0x2000, 2}, {0x2380, 0}}, 9},
        {"write, last, counter id", Write, 0x00, {{0x200, 2}, {0x12380, 0}}, -1},
        {"write, alone, caller id", Write, 0x00, {{0x380, 0}}, 77},
    };
    // The counter moved past 0 first, so that an id read from a zero byte cannot pass.
    for (int i = 0; i < 5; ++i) {
        Block_Info warm{0x200, 2};
        uint8_t reply[1024];
        int id = -1;
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &warm, reply, &id), 1);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->setBytes(0x200, {0x5A, 0x5A});
        sim->clearRequests();
        std::vector<Block_Info> blocks = c.blocks;
        uint8_t reply[1024];
        uint8_t data[16];
        std::memset(data, 0x77, sizeof data);
        int id = c.id;
        const int count = static_cast<int>(blocks.size());
        const int result = c.op == Read ? qxconnection_streamRead(handle, c.command, count, blocks.data(), reply, &id)
                                        : qxconnection_streamWrite(handle, c.command, count, blocks.data(), data, &id);
        const std::vector<Request> log = sim->requests();
        if (result == 0) {
            // Refused instead: then with nothing sent and the id untouched.
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(id, c.id);
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        const Request& r = log[0];
        // What the instrument took: the blocks before the last, then the id.
        EXPECT_EQ(r.blocks.size(), blocks.size() - 1);
        EXPECT_EQ(r.requestId, static_cast<uint8_t>(id)) << "the instrument took another request id than the call's";
        if (c.op == Read) {
            EXPECT_EQ(r.idFlag, c.id >= 0 ? 1 : 0) << "the instrument took another id flag";
        }
    }
}

}  // namespace
