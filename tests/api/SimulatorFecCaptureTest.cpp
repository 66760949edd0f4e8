// A capture in each FEC record format, end to end: the host sets the line rate, eye mode
// and FEC mode through the C interface, the simulated instrument answers in the record
// format that mode calls for, and the figures arrive at their links in the host records.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "InstrumentProfile.h"
#include "MeasurementSource.h"
#include "ModelState.h"
#include "Simulator.h"
#include "bertdrive.h"

namespace {

using bertsim::FecEngine;

enum class Part { Ber, Fec, Kalo, Extended };

struct FecCaptureCase {
    const char* what;
    bertsim::Model model;
    FecEngine engine;
    double rate;
    IBERT_EYEMODE_QX7100 eyeMode;
    IBERT_FECMODE fecMode;
    uint16_t channelMask;
    Part part;
    std::vector<int> positions;  // channels or links the host records hold, in order
};

void PrintTo(const FecCaptureCase& c, std::ostream* os)
{
    *os << c.what;
}

// Link k counts 1000 + k codewords, 7 + k of them with one symbol error, and carries link
// counter 500 + k; channel c counts 10 + c bit errors.
bertsim::FecFollowingScenario DistinctValues(FecEngine engine)
{
    bertsim::FecFollowingScenario v;
    v.engine = engine;
    for (uint32_t c = 0; c < 8; ++c) {
        v.channels.push_back(bertsim::EntryScenario{.bits = 1'000'000, .errors = 10 + c});
    }
    for (uint32_t k = 0; k < 8; ++k) {
        bertsim::EntryScenario link;
        link.codewordCount = 1000 + k;
        link.countY = 7 + k;
        link.linkCounters = {500 + k, 1, 2};
        link.bins[0] = 993;
        link.bins[1] = 7 + k;
        v.links.push_back(link);
    }
    return v;
}

struct Instrument {
    std::unique_ptr<bertsim::Simulator> sim;
    std::unique_ptr<bertsim::MeasurementSource> source;

    ~Instrument()
    {
        if (sim) {
            sim->stop();
        }
    }
};

std::unique_ptr<Instrument> StartInstrument(const FecCaptureCase& c)
{
    auto instrument = std::make_unique<Instrument>();
    instrument->sim = bertsim::Simulator::startOnFreeAddress();
    if (!instrument->sim) {
        return nullptr;
    }
    const auto state = bertsim::ModelState::forModel(c.model);
    auto profile = bertsim::InstrumentProfile::forBoard(state.boardId);
    profile.options[23] = static_cast<uint64_t>(c.engine);
    profile.options[26] = state.optionVariantFlag ? 1 : 0;
    profile.apply(*instrument->sim);
    state.applyCalibration(*instrument->sim);
    state.applyConfiguration(*instrument->sim);
    instrument->source = std::make_unique<bertsim::MeasurementSource>(*instrument->sim);
    const FecEngine engine = c.engine;
    instrument->source->setScenarioChooser([engine](const bertsim::CaptureState& s) {
        return bertsim::MeasurementSource::followFecMode(DistinctValues(engine), s);
    });
    return instrument;
}

class SimulatorFecCapture : public ::testing::TestWithParam<FecCaptureCase> {};

TEST_P(SimulatorFecCapture, FiguresArriveAtTheirLinks)
{
    const FecCaptureCase& c = GetParam();
    auto instrument = StartInstrument(c);
    ASSERT_NE(instrument, nullptr);
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(qxbertmgr_openConnection(instance, instrument->sim->address().c_str()), 0);
    ASSERT_EQ(qxbertmgr_initializeInstance(instance, InstanceParams{}), 0);
    double rate = c.rate;
    ASSERT_EQ(qxbertmgr_setLinerate(instance, &rate, true), 0);
    ASSERT_EQ(qxbertmgr_setEyeMode(instance, c.eyeMode, true), 0);
    ASSERT_EQ(qxbertmgr_setFECMode(instance, c.fecMode, IBERT_FECPATTERN_NONE, true), 0);

    std::vector<BERDataRecord> records(1024);
    std::vector<BERDataRecord> got;
    ASSERT_EQ(qxbertmgr_startBER(instance, c.channelMask, true), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        int count = 0;
        // 5 until the capture thread has started the capture.
        const int status = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
        ASSERT_TRUE(status == 0 || status == 5) << status;
        count = status == 0 ? count : 0;
        got.insert(got.end(), records.begin(), records.begin() + count);
        if (count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    qxbertmgr_stopBER(instance);
    qxbertmgr_closeConnection(instance);
    qxbertmgr_destroyInstance(instance);
    ASSERT_GE(got.size(), 2u) << "records of two frames";

    for (size_t n = 0; n < got.size(); ++n) {
        const BERDataRecord& r = got[n];
        const uint64_t frames = n + 1;
        SCOPED_TRACE("record " + std::to_string(n));
        EXPECT_EQ(r.ber.valid, c.part == Part::Ber || c.part == Part::Extended);
        EXPECT_EQ(r.fec.valid, c.part == Part::Fec);
        EXPECT_EQ(r.kalo.valid, c.part == Part::Kalo);
        EXPECT_EQ(r.extended.valid, c.part == Part::Extended);
        std::vector<int> present;
        for (int p = 0; p < 8; ++p) {
            switch (c.part) {
            case Part::Ber:
                if (!r.ber.channelPresent[p]) continue;
                EXPECT_EQ(r.ber.bitErrors[p], 10u + p);
                EXPECT_EQ(r.ber.totalBitErrors[p], frames * (10u + p));
                break;
            case Part::Fec:
                if (!r.fec.channelPresent[p]) continue;
                EXPECT_EQ(r.fec.codewordCount[p], 1000u + p);
                EXPECT_EQ(r.fec.totalCodewordCount[p], frames * (1000u + p));
                EXPECT_EQ(r.fec.totalCountY[p], frames * (7u + p));
                EXPECT_EQ(r.fec.histogram[p].binTotals[1], frames * (7u + p));
                break;
            case Part::Kalo:
                if (!r.kalo.linkPresent[p]) continue;
                EXPECT_EQ(r.kalo.codewordCount[p], 1000u + p);
                EXPECT_EQ(r.kalo.totalCountY[p], frames * (7u + p));
                EXPECT_EQ(r.kalo.histogram[p].binTotals[1], frames * (7u + p));
                break;
            case Part::Extended:
                if (!r.extended.linkPresent[p]) continue;
                EXPECT_EQ(r.extended.linkCounter1[p], 500u + p);
                EXPECT_EQ(r.extended.totalLinkCounter1[p], frames * (500u + p));
                EXPECT_EQ(r.extended.histogram[p].binTotals[1], frames * (7u + p));
                EXPECT_EQ(r.ber.bitErrors[p], 10u + p) << "the carrying channel keeps its bit errors";
                break;
            }
            present.push_back(p);
        }
        EXPECT_EQ(present, c.positions);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SimulatorFecCapture,
    ::testing::Values(
        // Off: bit-error records of the captured channels.
        FecCaptureCase{"off", bertsim::Model::QX7160E, FecEngine::PerLane, 53.125, IBERT_EYEMODE_PAM4,
                       IBERT_FECMODE_NONE, 0x00FF, Part::Ber, {0, 1, 2, 3, 4, 5, 6, 7}},
        // FEC records, one a link: the two links of the board, on lanes 0 and 4.
        FecCaptureCase{"fec_records", bertsim::Model::QX7160E, FecEngine::PerLane, 53.125, IBERT_EYEMODE_PAM4,
                       IBERT_FECMODE_RS544_50G_X1, 0x00FF, Part::Fec, {0, 1}},
        FecCaptureCase{"fec_records_one_link", bertsim::Model::QX7120E, FecEngine::PerLane, 53.125,
                       IBERT_EYEMODE_PAM4, IBERT_FECMODE_RS544_100G_X2, 0x000F, Part::Fec, {0}},
        // Per-lane records: every lane reports, the first lane of each link gives the link's figures.
        FecCaptureCase{"per_lane_records", bertsim::Model::QX7140B, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_NRZ,
                       IBERT_FECMODE_KALO_RS528_25G, 0x00FF, Part::Kalo, {0, 1, 2, 3, 4, 5, 6, 7}},
        FecCaptureCase{"per_lane_records_two_lane_links", bertsim::Model::QX7140B, FecEngine::PerLane, 25.78125,
                       IBERT_EYEMODE_NRZ, IBERT_FECMODE_KALO_RS528_100G, 0x00FF, Part::Kalo, {0, 1, 2, 3}},
        // Extended records: bit errors of every channel, each link on its last lane.
        FecCaptureCase{"extended_records", bertsim::Model::QX7120D, FecEngine::Extended, 25.78125,
                       IBERT_EYEMODE_PAM4, IBERT_FECMODE_20, 0x000F, Part::Extended, {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
