// A model driver opened to the tests, on a link to a simulated instrument of its board.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "InstrumentProfile.h"
#include "ModelState.h"
#include "Simulator.h"
#include "bertdrive.h"
#include "core/IBert.h"
#include "models/QX7120B.h"
#include "models/QX7120D.h"
#include "models/QX7120E.h"
#include "models/QX7120EN.h"
#include "models/QX7140B.h"
#include "models/QX7160D.h"
#include "models/QX7160E.h"
#include "models/QX7160EN.h"
#include "support/SimLink.h"

namespace modeltest {

using namespace QX::SignalTestKit;
using bertsim::Model;

// The protected state a test sets up or inspects.
class Inspectable {
public:
    // Lets a test hold any board's driver through one interface and reach its protected state.
    virtual ~Inspectable() = default;
    virtual IBert& Device() = 0;
    virtual bool& Loaded() = 0;
    virtual bool& Valid() = 0;
    // Coefficients and Settings return the start of the calibration block at [channel][mode]; both
    // indexes must lie within the driver's tables.
    virtual double* Coefficients(int channel, int mode) = 0;
    virtual int32_t* Settings(int channel, int mode) = 0;
    virtual ConfigurationSettings& Active() = 0;
    virtual ConfigurationSettings& Pending() = 0;
    virtual AdvancedAmplitude FFETaps(int amplitude, int channel, IBERT_CALIBRATION_MODES mode) = 0;
    virtual int XFromY(double c0, double c1, double c2, double c3, double xmax, int y, int iterations,
                       double tolerance) = 0;

    // Valid tables holding one block.
    void SetBlock(int channel, int mode, const std::vector<double>& c, const std::vector<int32_t>& s)
    {
        // Marks the tables loaded and valid, then copies each vector from the start of its block;
        // each vector must fit in that block.
        Loaded() = true;
        Valid() = true;
        std::copy(c.begin(), c.end(), Coefficients(channel, mode));
        std::copy(s.begin(), s.end(), Settings(channel, mode));
    }
};

// Derives from the driver itself, so each override can reach M's protected members; the inherited
// constructors build it on a link just like M.
template <class M>
class Inspect : public M, public Inspectable {
public:
    using M::M;
    // The driver is its own IBert, so a test drives the same object it inspects.
    IBert& Device() override { return *this; }
    bool& Loaded() override { return this->calIsLoaded; }
    bool& Valid() override { return this->calIsValid; }
    double* Coefficients(int ch, int mode) override { return this->calCoefficients[ch][mode]; }
    int32_t* Settings(int ch, int mode) override { return this->calSettings[ch][mode]; }
    ConfigurationSettings& Active() override { return this->activeConfig; }
    ConfigurationSettings& Pending() override { return this->pendingConfig; }
    AdvancedAmplitude FFETaps(int amplitude, int ch, IBERT_CALIBRATION_MODES mode) override
    {
        // Forwards to the driver's protected calculation with the arguments unchanged.
        return M::CalculateFFETaps(amplitude, ch, mode);
    }
    int XFromY(double c0, double c1, double c2, double c3, double xmax, int y, int iterations,
               double tolerance) override
    {
        return M::ReturnXFromY(c0, c1, c2, c3, xmax, y, iterations, tolerance);
    }
};

// One case per board; a value outside these eight gives nullptr.
inline std::unique_ptr<Inspectable> MakeModel(Model model, qxconnection* link)
{
    switch (model) {
    case Model::QX7120B: return std::make_unique<Inspect<QX7120B>>(link);
    case Model::QX7140B: return std::make_unique<Inspect<QX7140B>>(link);
    case Model::QX7120D: return std::make_unique<Inspect<QX7120D>>(link);
    case Model::QX7160D: return std::make_unique<Inspect<QX7160D>>(link);
    case Model::QX7120E: return std::make_unique<Inspect<QX7120E>>(link);
    case Model::QX7160E: return std::make_unique<Inspect<QX7160E>>(link);
    case Model::QX7120EN: return std::make_unique<Inspect<QX7120EN>>(link);
    case Model::QX7160EN: return std::make_unique<Inspect<QX7160EN>>(link);
    }
    return nullptr;
}

inline const char* Name(Model model)
{
    // Indexed by the enumerator's value, so this order must follow the Model enumerators;
    // kAllModels lists the boards in the same order.
    static const char* const names[] = {"QX7120B", "QX7140B", "QX7120D", "QX7160D",
                                        "QX7120E", "QX7160E", "QX7120EN", "QX7160EN"};
    return names[static_cast<int>(model)];
}

constexpr Model kAllModels[] = {Model::QX7120B, Model::QX7140B, Model::QX7120D,  Model::QX7160D,
                                Model::QX7120E, Model::QX7160E, Model::QX7120EN, Model::QX7160EN};

// A simulated instrument of one board, a link to it and its driver.
class ModelOnSim : public testsupport::SimLink {
protected:
    void TearDown() override
    {
        // Destroys the driver, which was built on the base's handle, before the base tear-down
        // runs.
        device.reset();
        SimLink::TearDown();
    }

    // Makes the board's instrument and its driver; `initialise` reads the board information.
    void Open(Model model, bool initialise = true)
    {
        // The board state gives the board id, and that board's profile is loaded into the
        // simulator before the driver exists.
        state = bertsim::ModelState::forModel(model);
        bertsim::InstrumentProfile::forBoard(state.boardId).apply(*sim);
        device = MakeModel(model, handle);
        if (initialise) {
            QX::SignalTestKit::InstanceParams params{};
            std::strcpy(params.instanceName, "test");
            // ASSERT_TRUE returns from Open only; the calling test continues after a failed
            // initialisation unless it checks for a fatal failure.
            ASSERT_TRUE(device->Device().InitializeInstance(params));
        }
        // Clears the initialisation traffic, so a test's log starts with its own requests.
        sim->clearRequests();
    }

    IBert& Dev() { return device->Device(); }

    bertsim::ModelState state;
    std::unique_ptr<Inspectable> device;
};

}  // namespace modeltest
