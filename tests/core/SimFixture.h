// A connection to a fresh simulator, and helpers to look at what it received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Simulator.h"
#include "bertdrive.h"

namespace coretest {

using Bytes = std::vector<uint8_t>;

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = bertsim::Simulator::startOnFreeAddress();
        ASSERT_NE(sim, nullptr);
        handle = qxconnection_createInstance(sim->address().c_str());
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
        sim->clearRequests();
    }

    void TearDown() override
    {
        if (handle != nullptr) {
            qxconnection_closeConnection(handle);
            qxconnection_destroyInstance(handle);
        }
    }

    // Closes and reopens the link, for tests that made the simulator drop it.
    void Reconnect()
    {
        qxconnection_closeConnection(handle);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
    }

    std::vector<bertsim::Request> Log() const { return sim->requests(); }

    std::unique_ptr<bertsim::Simulator> sim;
    qxconnection* handle = nullptr;
};

// Whether `raw` starts with `prefix` and holds only zeros after it.
inline ::testing::AssertionResult PacketIs(const Bytes& raw, const Bytes& prefix)
{
    if (raw.size() < prefix.size()) {
        return ::testing::AssertionFailure() << "packet of " << raw.size() << " bytes";
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        const uint8_t want = i < prefix.size() ? prefix[i] : 0;
        if (raw[i] != want) {
            return ::testing::AssertionFailure() << "byte " << i << " is 0x" << std::hex << int(raw[i])
                                                 << ", expected 0x" << int(want);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace coretest
