// The FEC link monitor (flag 16) of the instrument as bertsim plays it, through the C
// interface: every lane reads 0 while FEC is off, and with FEC on the lanes of the links the
// host set up read 1 once every lane of their link locks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MeasurementSource.h"
#include "ModelState.h"
#include "SimInstance.h"

namespace apitest {
namespace {

using Lanes = std::vector<uint16_t>;

class SimulatorFecLinkMonitor : public SimInstance {
protected:
    // A QX7160E (eight lanes, two FEC links at most) with its measurement engine, opened and
    // initialised, at 53.125 Gb/s in PAM4.
    void OpenBoard()
    {
        const auto state = bertsim::ModelState::forModel(bertsim::Model::QX7160E);
        state.applyCalibration(*sim);
        state.applyConfiguration(*sim);
        state.applyMonitors(*sim);
        source = std::make_unique<bertsim::MeasurementSource>(*sim);
        OpenInitialised(bertsim::InstrumentProfile::forBoard(state.boardId));
        double rate = 53.125;
        ASSERT_EQ(qxbertmgr_setLinerate(instance, &rate, true), 0);
        ASSERT_EQ(qxbertmgr_setEyeMode(instance, IBERT_EYEMODE_PAM4, true), 0);
    }

    void TearDown() override
    {
        SimInstance::TearDown();
        sim->stop();
        source.reset();
    }

    Lanes ReadLinks()
    {
        Lanes values(9, 0xEEEE);
        EXPECT_EQ(qxbertmgr_singleReadMonitor(instance, MONITORFLAGS_FEC_LINK, values.data()), 0);
        EXPECT_EQ(values.back(), 0xEEEE) << "one value a lane";
        values.pop_back();
        return values;
    }

    std::unique_ptr<bertsim::MeasurementSource> source;
};

TEST_F(SimulatorFecLinkMonitor, FollowsTheFecModeAndTheConfiguredLinks)
{
    OpenBoard();
    EXPECT_EQ(ReadLinks(), (Lanes{0, 0, 0, 0, 0, 0, 0, 0})) << "FEC off";

    struct Step {
        const char* what;
        int32_t mode;
        int laneMask;  // -1: the mode's own links
        uint16_t unlockedLanes;
        Lanes expected;
    };
    // The board's two links sit on lanes 0 and 4 onwards.
    const Step steps[] = {
        {"two four-lane links", IBERT_FECMODE_RS544_400G_X4, -1, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"two two-lane links", IBERT_FECMODE_RS544_200G_X2, -1, 0, {1, 1, 0, 0, 1, 1, 0, 0}},
        {"two one-lane links", IBERT_FECMODE_RS544_50G_X1, -1, 0, {1, 0, 0, 0, 1, 0, 0, 0}},
        {"links the host configures", IBERT_FECMODE_RS544_50G_X1, 0x000F, 0, {1, 1, 1, 1, 0, 0, 0, 0}},
        {"a lane without lock takes its link down", IBERT_FECMODE_RS544_200G_X2, -1, 0x0002,
         {0, 0, 0, 0, 1, 1, 0, 0}},
        {"lanes that make no whole link", IBERT_FECMODE_RS544_400G_X4, 0x0007, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"FEC off again", IBERT_FECMODE_NONE, -1, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Step& s : steps) {
        source->setUnlockedLanes(s.unlockedLanes);
        ASSERT_EQ(qxbertmgr_setFECMode(instance, s.mode, IBERT_FECPATTERN_NONE, true), 0) << s.what;
        if (s.laneMask >= 0) {
            ASSERT_EQ(qxbertmgr_configureFECLinks(instance, static_cast<uint16_t>(s.laneMask), true, false), 0)
                << s.what;
        }
        EXPECT_EQ(ReadLinks(), s.expected) << s.what;
    }

    // In a read of several monitors too: loss of signal, then the links.
    ASSERT_EQ(qxbertmgr_setFECMode(instance, IBERT_FECMODE_RS544_200G_X2, IBERT_FECPATTERN_NONE, true), 0);
    Lanes values(12, 0xEEEE);
    ASSERT_EQ(qxbertmgr_multiReadMonitor(instance, MONITORFLAGS_LOS | MONITORFLAGS_FEC_LINK, values.data()), 0);
    EXPECT_EQ(values, (Lanes{0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0xEEEE}));
}

}  // namespace
}  // namespace apitest
