// Setters of more than one exchange whose link is lost after the instrument took the first:
// the call fails, and the library's copy holds what the instrument holds, so that a whole
// configuration made from the copy later writes the instrument's own settings back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ModelState.h"
#include "SimInstance.h"
#include "models/WireItems.h"

namespace apitest {
namespace {

using bertsim::InstrumentProfile;
using bertsim::Model;
using bertsim::ModelState;
using bertsim::Request;
using bertsim::RequestKind;
using bertsim::Simulator;

constexpr uint16_t kApproxAmplitudeItem = 0x400;
constexpr uint16_t kMainTapItem = 0x202;
constexpr uint16_t kDspModeItem = 0x21B;
constexpr int kChannel = 2;
constexpr int kOldAmplitude = 400;  // what the simulated instrument starts with
constexpr int kNewAmplitude = 369;

class SetterLinkLoss : public SimInstance {
protected:
    void OpenBoard(Model model)
    {
        state = ModelState::forModel(model);
        InstrumentProfile profile = InstrumentProfile::forBoard(state.boardId);
        profile.options[26] = state.optionVariantFlag ? 1 : 0;
        // Amplitude equal to the main tap, at the scaling level the stored taps have.
        bertsim::CalibrationEntry linear;
        linear.coefficients = {0.0, 0.0, 1.0, 0.0, 150.0, 700.0};
        linear.settings = {-50, 500, -80, 900, 1900, 80};
        for (auto& entry : state.calibration) {
            entry.second = linear;
        }
        state.applyCalibration(*sim);
        state.applyConfiguration(*sim);
        OpenInitialised(profile);
    }

    // The instrument never gets request `number` of the log from now on, a write to the
    // per-channel item `item`: the connection is gone before it arrives, and the item keeps
    // its value.
    void LoseWriteAt(size_t number, uint16_t item, int channel)
    {
        const uint32_t address = Simulator::itemAddress(item, channel);
        const std::vector<uint8_t> kept = sim->bytes(address, 2);
        Simulator* instrument = sim.get();
        sim->setWriteHandler([instrument, address, kept](const Request& request) {
            for (const auto& block : request.blocks) {
                if (block.address == address) {
                    instrument->setBytes(address, kept);
                }
            }
        });
        sim->closeAtRequest(sim->nextRequestNumber() + number);
    }

    ActiveConfigRecord Copy()
    {
        ActiveConfigRecord record;
        std::memset(&record, 0, sizeof record);
        EXPECT_EQ(qxbertmgr_getActiveConfig(instance, &record), 0);
        return record;
    }

    ModelState state;
};

// A setter of the taps and the amplitude, called with the amplitude's write lost.
struct AmplitudeCase {
    const char* name;
    std::function<int(qxbertmgr_instance*, int* amplitude)> call;
};

const AmplitudeCase kAmplitudeSetters[] = {
    {"setAmplitude",
     [](qxbertmgr_instance* i, int*) { return qxbertmgr_setAmplitude(i, kChannel, kNewAmplitude, false); }},
    {"setAdvancedAmplitude",
     [](qxbertmgr_instance* i, int* amplitude) {
         // A main tap of 369 at the stored scaling level predicts 369.
         AdvancedAmplitudeRecord taps;
         std::memset(&taps, 0, sizeof taps);
         taps.mainTap = kNewAmplitude;
         taps.scalingLevel = 80;
         return qxbertmgr_setAdvancedAmplitude(i, kChannel, taps, amplitude, false);
     }},
};

class AmplitudeWriteLost : public SetterLinkLoss, public ::testing::WithParamInterface<AmplitudeCase> {};

TEST_P(AmplitudeWriteLost, FailsAndTheCopyKeepsTheInstrumentsAmplitude)
{
    OpenBoard(Model::QX7120D);
    ASSERT_EQ(sim->item(kApproxAmplitudeItem, kChannel), kOldAmplitude);
    // Request 0 writes the taps, request 1 the amplitude.
    LoseWriteAt(1, kApproxAmplitudeItem, kChannel);
    int amplitude = -7;
    EXPECT_EQ(GetParam().call(instance, &amplitude), 1);
    EXPECT_EQ(amplitude, -7);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(modeltest::WrittenItems(log[1]).at(0).item, kApproxAmplitudeItem);

    // The taps went in and are in the copy; the amplitude did not and is not.
    const ActiveConfigRecord copy = Copy();
    EXPECT_EQ(sim->item(kApproxAmplitudeItem, kChannel), kOldAmplitude);
    EXPECT_EQ(copy.amplitude[kChannel], kOldAmplitude);
    EXPECT_EQ(static_cast<int16_t>(sim->item(kMainTapItem, kChannel)), copy.advancedAmplitude[kChannel].mainTap);
    EXPECT_NE(copy.advancedAmplitude[kChannel].mainTap, state.channel[kChannel].mainTap);

    // On a new connection, the whole configuration made from the copy writes the
    // instrument's amplitude back, not the one it never got.
    sim->setWriteHandler(nullptr);
    ASSERT_EQ(qxbertmgr_openConnection(instance, sim->address().c_str()), 0);
    sim->clearRequests();
    ASSERT_EQ(qxbertmgr_setActiveConfig(instance, copy), 0);
    bool written = false;
    for (const Request& request : Writes()) {
        for (const auto& item : modeltest::WrittenItems(request)) {
            if (item.item == kApproxAmplitudeItem && item.channel == kChannel) {
                EXPECT_EQ(item.data, modeltest::Be16(kOldAmplitude));
                written = true;
            }
        }
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(sim->item(kApproxAmplitudeItem, kChannel), kOldAmplitude);
}

INSTANTIATE_TEST_SUITE_P(Setters, AmplitudeWriteLost, ::testing::ValuesIn(kAmplitudeSetters),
                         [](const auto& info) { return std::string(info.param.name); });

// The DSP mode counts as set once the instrument took its item, whatever the request
// after it (the chip reset, or the request without blocks) and the re-apply give.
struct DspCase {
    const char* name;
    bool commit;
    size_t lostAt;  // the request whose reply never comes: 1 is the one after the item
};

class DspModeTakenThenLinkLost : public SetterLinkLoss, public ::testing::WithParamInterface<DspCase> {};

TEST_P(DspModeTakenThenLinkLost, FailsAndTheCopyHoldsTheNewMode)
{
    OpenBoard(Model::QX7120D);
    const int before = Copy().dspMode[kChannel];
    const int mode = before == 1 ? 0 : 1;
    sim->closeAtRequest(sim->nextRequestNumber() + GetParam().lostAt);
    EXPECT_EQ(qxbertmgr_setDSPMode(instance, kChannel, mode, GetParam().commit), 1);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), GetParam().lostAt + 1);
    const auto items = modeltest::WrittenItems(log[0]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].item, kDspModeItem);
    EXPECT_EQ(sim->item(kDspModeItem, kChannel), mode);
    EXPECT_EQ(Copy().dspMode[kChannel], mode);
}

INSTANTIATE_TEST_SUITE_P(Requests, DspModeTakenThenLinkLost,
                         ::testing::Values(DspCase{"emptyRequestWithoutCommit", false, 1},
                                           DspCase{"chipResetWithCommit", true, 1},
                                           DspCase{"reApplyWithCommit", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
