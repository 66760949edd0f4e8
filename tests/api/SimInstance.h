// An instance opened on a simulator of its own, and helpers to pick requests out of the
// simulator's log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "InstrumentProfile.h"
#include "Simulator.h"
#include "bertdrive.h"

namespace apitest {

using Bytes = std::vector<uint8_t>;

class SimInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = bertsim::Simulator::startOnFreeAddress();
        ASSERT_NE(sim, nullptr);
        instance = qxbertmgr_createInstance();
        ASSERT_NE(instance, nullptr);
    }

    void TearDown() override
    {
        qxbertmgr_closeConnection(instance);
        qxbertmgr_destroyInstance(instance);
    }

    // Opens the instance on the simulator holding `profile` and returns the open's status;
    // the log then holds the open's requests only.
    int Connect(const bertsim::InstrumentProfile& profile)
    {
        profile.apply(*sim);
        sim->clearRequests();
        return qxbertmgr_openConnection(instance, sim->address().c_str());
    }

    // Opens the instance on the simulator holding `profile`; the log then starts empty.
    void Open(const bertsim::InstrumentProfile& profile)
    {
        ASSERT_EQ(Connect(profile), 0);
        sim->clearRequests();
    }

    // Opens and initialises: the model driver then holds the option block and the
    // configuration read back.
    void OpenInitialised(const bertsim::InstrumentProfile& profile)
    {
        Open(profile);
        ::InstanceParams params{};
        ASSERT_EQ(qxbertmgr_initializeInstance(instance, params), 0);
        sim->clearRequests();
    }

    // Requests of one kind whose first block lies at `address`.
    std::vector<bertsim::Request> RequestsAt(bertsim::RequestKind kind, uint32_t address) const
    {
        std::vector<bertsim::Request> found;
        for (const auto& r : sim->requests()) {
            if (r.kind == kind && !r.blocks.empty() && r.blocks[0].address == address) {
                found.push_back(r);
            }
        }
        return found;
    }

    std::vector<bertsim::Request> Writes() const
    {
        std::vector<bertsim::Request> found;
        for (const auto& r : sim->requests()) {
            if (r.kind == bertsim::RequestKind::StreamWrite) {
                found.push_back(r);
            }
        }
        return found;
    }

    std::unique_ptr<bertsim::Simulator> sim;
    qxbertmgr_instance* instance = nullptr;
};

}  // namespace apitest
