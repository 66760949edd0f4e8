// The address texts qxbertmgr_openConnection and qxconnection_createInstance take: every form
// of dotted IPv4 text opens, spelt however inet_addr reads it; a text that names no address is
// refused before anything else, so that a capture running on the open link goes on untouched
// and no probe is made.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "api/StartStopWrites.h"
#include "bertdrive.h"

namespace {

using simtest::WritesStartStop;

constexpr uint16_t kMask = 0x000F;

struct Text {
    std::string text;
    bool names;  // whether it names the simulator's address
};

std::string Printed(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0)
{
    char out[64];
    std::snprintf(out, sizeof out, format, a, b, c, d);
    return out;
}

// The simulator's address spelt each way inet_addr reads, and texts that name no address.
std::vector<Text> Table(const std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        return {};
    }
    const uint32_t v = ntohl(parsed.s_addr);
    const unsigned a = v >> 24;
    const unsigned b = (v >> 16) & 0xFF;
    const unsigned c = (v >> 8) & 0xFF;
    const unsigned d = v & 0xFF;
    return {
        {address, true},
        {Printed("%u.%u.%u", a, b, (c << 8) | d), true},            // a.b.c, c of 16 bits
        {Printed("%u.%u", a, (b << 16) | (c << 8) | d), true},      // a.b, b of 24 bits
        {Printed("%u", v), true},                                  // one 32-bit number
        {Printed("0x%x", v), true},                                // the same in hexadecimal
        {Printed("0x%x.0X%X.0x%x.0x%x", a, b, c, d), true},        // hexadecimal parts
        {Printed("0%o.0%o.0%o.0%o", a, b, c, d), true},            // octal parts
        {Printed("0x%x.0%o.%u.0x%x", a, b, c, d), true},           // each part its own base
        {address + " trailing", true},
        {address + "\ttrailing", true},
        {"localhost", false},
        {"", false},
        {"1.2.3.", false},
        {"08", false},
        {"0x", false},
        {" " + address, false},
        {address + "x", false},
        {address + ".", false},
        {address + ".5", false},
        {Printed("%u.%u.%u.%u", a, b, c, d + 256), false},
        {Printed("%u.%u.%u", a, b, 65536 + ((c << 8) | d)), false},
        {"1..2.3", false},
        {"-1", false},
        {"::1", false},
    };
}

int Drain(qxbertmgr_instance* instance)
{
    std::vector<BERDataRecord> records(1024);
    int count = 0;
    return qxbertmgr_getAvailableBERData(instance, records.data(), &count);
}

using OpenAddressText = simtest::SimInstrumentTest;

TEST_F(OpenAddressText, EveryFormOfAnAddressOpensAndTextThatNamesNoneTouchesNothing)
{
    bertsim::Simulator& sim = *instrument->sim;
    const std::vector<Text> table = Table(sim.address());
    ASSERT_FALSE(table.empty());
    // The capture a refused text must leave running; started anew when a row ended it, so
    // that each row shows its own fault.
    qxbertmgr_instance* capturing = nullptr;
    std::vector<BERDataRecord> records(1024);
    const auto capture = [&] {
        if (capturing != nullptr && Drain(capturing) == 0) {
            return;
        }
        qxbertmgr_destroyInstance(capturing);
        capturing = simtest::OpenInitialised(*instrument);
        ASSERT_NE(capturing, nullptr);
        ASSERT_EQ(qxbertmgr_startBER(capturing, kMask, true), 0);
        ASSERT_GT(simtest::AwaitRecords(capturing, records), 0);
    };

    for (const Text& row : table) {
        SCOPED_TRACE("\"" + row.text + "\"");
        if (row.names) {
            const size_t connections = sim.connectionCount();
            qxconnection* handle = qxconnection_createInstance(row.text.c_str());
            EXPECT_NE(handle, nullptr);
            qxconnection_destroyInstance(handle);
            qxbertmgr_instance* instance = qxbertmgr_createInstance();
            ASSERT_NE(instance, nullptr);
            EXPECT_EQ(qxbertmgr_openConnection(instance, row.text.c_str()), 0);
            // The link reaches this instrument, and no other.
            int status = 1;
            simtest::ReadMonitors(instance, status);
            EXPECT_EQ(status, 0);
            EXPECT_GT(sim.connectionCount(), connections);
            qxbertmgr_destroyInstance(instance);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(capture());
        sim.clearRequests();
        const size_t connections = sim.connectionCount();
        EXPECT_EQ(qxconnection_createInstance(row.text.c_str()), nullptr);
        EXPECT_EQ(qxbertmgr_openConnection(capturing, row.text.c_str()), 1);
        EXPECT_EQ(sim.connectionCount(), connections) << "refused only after a probe";
        for (const auto& request : sim.requests()) {
            EXPECT_FALSE(WritesStartStop(request, 0)) << "the running capture was stopped";
        }
        // The capture runs on, and the link answers.
        EXPECT_EQ(Drain(capturing), 0);
        EXPECT_GT(simtest::AwaitRecords(capturing, records), 0);
        int status = 1;
        simtest::ReadMonitors(capturing, status);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(qxbertmgr_stopBER(capturing), 0);
    qxbertmgr_destroyInstance(capturing);
}

}  // namespace
