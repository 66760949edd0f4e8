// Two host instances on one simulated instrument of a board, calibrated in both of its
// modes on every channel: what the first one sets, the second one reads back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "InstrumentProfile.h"
#include "ModelState.h"
#include "Simulator.h"
#include "bertdrive.h"

namespace apitest {

using bertsim::Model;

// A board, and what the whole-configuration round trip sets on it.
struct Board {
    const char* name;
    Model model;
    double linerate;  // one of the board's clock bands, not the simulator's starting rate
    int tapsMode;
};

inline const Board kBoards[] = {
    {"QX7120B", Model::QX7120B, 10.3125, 0},   {"QX7140B", Model::QX7140B, 10.3125, 1},
    {"QX7120D", Model::QX7120D, 10.3125, 1},   {"QX7160D", Model::QX7160D, 25.0, 0},
    {"QX7120E", Model::QX7120E, 53.125, 0},    {"QX7160E", Model::QX7160E, 26.5625, 1},
    {"QX7120EN", Model::QX7120EN, 53.125, 1},  {"QX7160EN", Model::QX7160EN, 28.0, 0},
};

// `Case` names the board's `model`, and the `name` the instances take.
template <typename Case>
class TwoInstancesOf : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        sim = bertsim::Simulator::startOnFreeAddress();
        ASSERT_NE(sim, nullptr);
        state = bertsim::ModelState::forModel(this->GetParam().model);
        auto profile = bertsim::InstrumentProfile::forBoard(state.boardId);
        profile.options[26] = state.optionVariantFlag ? 1 : 0;
        profile.apply(*sim);
        // A calibration for both modes of every channel, so that the ranges come back too.
        bertsim::CalibrationEntry linear;
        linear.coefficients = {0.0, 0.0, 1.0, 0.0, 150.0, 700.0};
        linear.settings = {-50, 500, -80, 900, 1900, 80};
        for (int ch = 0; ch < state.channels; ++ch) {
            for (int mode : state.calibrationModes) {
                state.calibration[{ch, mode}] = linear;
            }
        }
        state.applyConfiguration(*sim);
        state.applyCalibration(*sim);
    }

    void TearDown() override
    {
        Disconnect(0);
        Disconnect(1);
    }

    void Disconnect(int k)
    {
        if (instances[k] != nullptr) {
            qxbertmgr_closeConnection(instances[k]);
            qxbertmgr_destroyInstance(instances[k]);
            instances[k] = nullptr;
        }
    }

    // A new instance on the simulator, opened and initialised (which reads everything back);
    // it takes the place of instance `k`, which goes.
    qxbertmgr_instance* Connect(int k)
    {
        Disconnect(k);
        instances[k] = qxbertmgr_createInstance();
        EXPECT_NE(instances[k], nullptr);
        EXPECT_EQ(qxbertmgr_openConnection(instances[k], sim->address().c_str()), 0);
        ::InstanceParams params{};
        std::strcpy(params.instanceName, this->GetParam().name);
        EXPECT_EQ(qxbertmgr_initializeInstance(instances[k], params), 0);
        return instances[k];
    }

    static ActiveConfigRecord Read(qxbertmgr_instance* instance)
    {
        ActiveConfigRecord record;
        std::memset(&record, 0, sizeof record);
        EXPECT_EQ(qxbertmgr_getActiveConfig(instance, &record), 0);
        return record;
    }

    std::unique_ptr<bertsim::Simulator> sim;
    bertsim::ModelState state;
    qxbertmgr_instance* instances[2] = {nullptr, nullptr};
};

using TwoInstances = TwoInstancesOf<Board>;

}  // namespace apitest
