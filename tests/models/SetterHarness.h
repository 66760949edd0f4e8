// A model driver on a simulated instrument, with the firmware options set as a test needs
// them, and what the instrument received decoded from its side.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>

#include "ModelHarness.h"
#include "WireLog.h"

namespace modeltest {

using OptionWords = std::array<uint64_t, 58>;

class SetterOnSim : public ModelOnSim {
protected:
    // Opens the board with the options a healthy instrument reports, changed by `change`, and
    // the device's option cache filled from them as an initialisation leaves it.
    void OpenWith(Model model, const std::function<void(OptionWords&)>& change = nullptr)
    {
        Open(model);
        SetOptions(change);
    }

    void SetOptions(const std::function<void(OptionWords&)>& change)
    {
        auto profile = bertsim::InstrumentProfile::forBoard(state.boardId);
        profile.options[26] = state.optionVariantFlag ? 1 : 0;
        if (change) change(profile.options);
        profile.apply(*sim);
        OptionWords words{};
        ASSERT_TRUE(Dev().ReadFWOptions(words.data(), true));
        sim->clearRequests();
    }

    // The whole active configuration a re-apply sends from, at a fixed known state.
    void SetActive(IBERT_EYEMODE_QX7100 eye, IBERT_TAPSMODE taps = IBERT_TAPSMODE_EMPHASIS)
    {
        ConfigurationSettings& c = device->Active();
        c.eyeMode = eye;
        c.tapsMode = taps;
        c.clockMode = IBERT_CLOCKMODE_FIXED_RATIO;
        device->Pending() = c;
    }

    // Requests from the re-apply on: the clock request and the channel batch.
    static bool IsReApply(const std::vector<bertsim::Request>& log, size_t at)
    {
        return log.size() == at + 2 && Addresses(log[at]) == std::vector<uint32_t>{0x1404} &&
               IsWrite(log[at + 1], kConfig) && !log[at + 1].blocks.empty();
    }
};

// The option words the failed-setter tables run on: both eye modes and gray coding, divider 16
// at or below the rate threshold and 32 above it only, clock source 0, error type 1 in NRZ and
// 2 otherwise only, so that a gate judged by the wrong rate or eye mode shows.
inline void GatesOnEitherSide(OptionWords& w)
{
    w[3] |= 0x10 | 0x08 | 0x02;
    w[7] = 1u << 3;
    w[8] = 1u << 4;
    w[9] |= 0x01;
    w[37] = 1u << 1;
    w[38] = 1u << 2;
}

// The calibrated levels of the failed-setter tables: values no setter of theirs sends.
constexpr int kCalibratedInner = 781;
constexpr int kCalibratedOuter = 1781;

// A linear calibration of `channel` in every mode of the board.
inline void CalibrateLinearly(bertsim::ModelState& state, int channel)
{
    for (const int mode : state.calibrationModes) {
        bertsim::CalibrationEntry e;
        e.coefficients = {0.0, 0.0, 1.0, 0.0, 200.0, 650.0};
        e.settings = {-50, 500, -80, kCalibratedInner, kCalibratedOuter, 80};
        state.calibration[{channel, mode}] = e;
    }
}

// A board made ready for a chain of setters after a failed one: the gates on either side of
// the rate and eye mode, the given channels calibrated linearly, the configuration read back
// and the request log emptied; what the copy held then is kept.
class ChainOnSim : public SetterOnSim {
protected:
    void OpenForChain(Model model)
    {
        Open(model);
        SetOptions(GatesOnEitherSide);
    }

    void ReadyChain(bool pam4, std::initializer_list<int> channels)
    {
        state.common.mode = pam4 ? 0x0900 : 0x0901;
        for (const int ch : channels) {
            CalibrateLinearly(state, ch);
        }
        state.applyConfiguration(*sim);
        state.applyCalibration(*sim);
        ASSERT_TRUE(Dev().InitializeCalibrations(true));
        ConfigurationSettings read{};
        ASSERT_TRUE(Dev().GetActiveConfig(read, true));
        ASSERT_TRUE(Dev().GetClockOut(readyClock));
        readyRate = read.linerate;
        sim->clearRequests();
    }

    double Threshold() const { return state.family == bertsim::Family::B || state.family == bertsim::Family::D ? 23.0 : 30.0; }
    const ConfigurationSettings& Copy() { return device->Active(); }

    double readyClock = 0.0;
    double readyRate = 0.0;
};

}  // namespace modeltest
