// A raw instrument link to a fresh simulator on its own loopback address, opened, with the
// simulator's log cleared so a test sees only its own requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Simulator.h"
#include "bertdrive.h"

namespace testsupport {

class SimLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = bertsim::Simulator::startOnFreeAddress();
        ASSERT_NE(sim, nullptr);
        sim->setReplyLengths(Lengths());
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

    // How long the instrument's replies are; a fixture that plays other instruments says so.
    virtual bertsim::ReplyLengths Lengths() const { return {}; }

    std::unique_ptr<bertsim::Simulator> sim;
    qxconnection* handle = nullptr;
};

}  // namespace testsupport
