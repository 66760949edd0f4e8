// A whole simulated instrument on its own loopback address: the board's profile, its
// calibration, configuration and monitors, and a measurement engine with a plain bit-error scenario.
// Used by the tests that drive an instance through the C interface from open to destroy.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "InstrumentProfile.h"
#include "MeasurementSource.h"
#include "ModelState.h"
#include "Simulator.h"
#include "bertdrive.h"

namespace simtest {

struct SimInstrument {
    std::unique_ptr<bertsim::Simulator> sim;
    std::unique_ptr<bertsim::MeasurementSource> source;

    // A board 6305 instrument (or `model`), capturing 100 ms of bits a frame on every channel.
    static std::unique_ptr<SimInstrument> start(bertsim::Model model = bertsim::Model::QX7120D)
    {
        auto instrument = std::make_unique<SimInstrument>();
        instrument->sim = bertsim::Simulator::startOnFreeAddress();
        if (!instrument->sim) {
            return nullptr;
        }
        bertsim::Simulator& sim = *instrument->sim;
        const bertsim::ModelState state = bertsim::ModelState::forModel(model);
        bertsim::InstrumentProfile::forBoard(state.boardId).apply(sim);
        sim.setBoardId(state.boardId);
        state.applyCalibration(sim);
        state.applyConfiguration(sim);
        state.applyMonitors(sim);
        instrument->source = std::make_unique<bertsim::MeasurementSource>(sim);
        bertsim::CaptureScenario scenario;
        scenario.fallback = bertsim::EntryScenario{.bits = 2'578'125'000ull, .errors = 3};
        instrument->source->setScenario(scenario);
        return instrument;
    }

    // The server stops first: a request it is still serving may call into the source.
    ~SimInstrument()
    {
        if (sim) {
            sim->stop();
        }
        source.reset();
        sim.reset();
    }

    const char* address() const { return sim->address().c_str(); }
};

// A new instance, opened on the instrument and initialised; null when either step failed.
inline qxbertmgr_instance* OpenInitialised(const SimInstrument& instrument)
{
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    if (instance == nullptr) {
        return nullptr;
    }
    if (qxbertmgr_openConnection(instance, instrument.address()) != 0 ||
        qxbertmgr_initializeInstance(instance, InstanceParams{}) != 0) {
        qxbertmgr_destroyInstance(instance);
        return nullptr;
    }
    return instance;
}

// Runs `body` and reports whether it returned within `bound`. A body that hangs cannot be
// taken back, so the process ends at once rather than leave the test waiting for ever.
inline bool ReturnsWithin(std::chrono::seconds bound, const char* what, std::function<void()> body)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, body = std::move(body)] {
        body();
        done->set_value();
    }).detach();
    if (finished.wait_for(bound) == std::future_status::ready) {
        return true;
    }
    std::fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(bound.count()));
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace simtest
