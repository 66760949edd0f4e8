// A model driver on a simulated instrument, with the firmware options set as a test needs
// them, and what the instrument received decoded from its side.
#pragma once

#include <array>
#include <functional>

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

}  // namespace modeltest
