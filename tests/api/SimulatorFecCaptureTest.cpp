// A capture in each FEC record format, end to end: the host sets the line rate, eye mode
// and FEC mode through the C interface, the simulated instrument answers in the record
// format that mode calls for, and the figures arrive at their links in the host records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

// What the host sets before the capture.
struct Setup {
    bertsim::Model model;
    FecEngine engine;
    double rate;
    IBERT_EYEMODE_QX7100 eyeMode;
    IBERT_FECMODE fecMode;
    uint16_t channelMask;
};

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

using Values = std::function<bertsim::FecFollowingScenario(const bertsim::CaptureState&)>;

std::unique_ptr<Instrument> StartInstrument(const Setup& c, Values values)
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
    instrument->source->setScenarioChooser([values](const bertsim::CaptureState& s) {
        return bertsim::MeasurementSource::followFecMode(values(s), s);
    });
    return instrument;
}

// Sets the line rate, eye mode and FEC mode through the C interface, calls `prepare` when
// given, captures until at least `frames` records arrived, and returns them.
void Capture(const Setup& c, const Values& values, size_t frames, std::vector<BERDataRecord>& got,
             const std::function<void(qxbertmgr_instance*)>& prepare = {})
{
    auto instrument = StartInstrument(c, values);
    ASSERT_NE(instrument, nullptr);
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(qxbertmgr_openConnection(instance, instrument->sim->address().c_str()), 0);
    ASSERT_EQ(qxbertmgr_initializeInstance(instance, InstanceParams{}), 0);
    double rate = c.rate;
    ASSERT_EQ(qxbertmgr_setLinerate(instance, &rate, true), 0);
    ASSERT_EQ(qxbertmgr_setEyeMode(instance, c.eyeMode, true), 0);
    ASSERT_EQ(qxbertmgr_setFECMode(instance, c.fecMode, IBERT_FECPATTERN_NONE, true), 0);
    if (prepare) {
        prepare(instance);
    }

    std::vector<BERDataRecord> records(1024);
    ASSERT_EQ(qxbertmgr_startBER(instance, c.channelMask, true), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < frames && std::chrono::steady_clock::now() < deadline) {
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
    ASSERT_GE(got.size(), frames) << "records of " << frames << " frames";
}

// ---- Which part and which positions the figures arrive at ---------------------------

struct FecCaptureCase {
    const char* what;
    Setup setup;
    Part part;
    std::vector<int> positions;  // channels or links the host records hold, in order
    std::vector<int> linkOf{};   // the link whose figures each position holds; empty: its own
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

class SimulatorFecCapture : public ::testing::TestWithParam<FecCaptureCase> {};

TEST_P(SimulatorFecCapture, FiguresArriveAtTheirLinks)
{
    const FecCaptureCase& c = GetParam();
    const FecEngine engine = c.setup.engine;
    std::vector<BERDataRecord> got;
    Capture(c.setup, [engine](const bertsim::CaptureState&) { return DistinctValues(engine); }, 2, got);
    if (HasFatalFailure()) {
        return;
    }
    // With FEC off the NRZ checker counts every error twice (not on board 6311).
    const bool halved = c.part == Part::Ber && c.setup.eyeMode == IBERT_EYEMODE_NRZ;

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
            const size_t i = present.size();
            const uint32_t k = i < c.linkOf.size() ? static_cast<uint32_t>(c.linkOf[i]) : static_cast<uint32_t>(p);
            switch (c.part) {
            case Part::Ber:
                if (!r.ber.channelPresent[p]) continue;
                EXPECT_EQ(r.ber.bitErrors[p], halved ? (10u + p) / 2 : 10u + p);
                EXPECT_EQ(r.ber.totalBitErrors[p], frames * (halved ? (10u + p) / 2 : 10u + p));
                break;
            case Part::Fec:
                if (!r.fec.channelPresent[p]) continue;
                EXPECT_EQ(r.fec.codewordCount[p], 1000u + k);
                EXPECT_EQ(r.fec.totalCodewordCount[p], frames * (1000u + k));
                EXPECT_EQ(r.fec.totalCountY[p], frames * (7u + k));
                EXPECT_EQ(r.fec.histogram[p].binTotals[1], frames * (7u + k));
                break;
            case Part::Kalo:
                if (!r.kalo.linkPresent[p]) continue;
                EXPECT_EQ(r.kalo.codewordCount[p], 1000u + k);
                EXPECT_EQ(r.kalo.totalCountY[p], frames * (7u + k));
                EXPECT_EQ(r.kalo.histogram[p].binTotals[1], frames * (7u + k));
                break;
            case Part::Extended:
                if (!r.extended.linkPresent[p]) continue;
                EXPECT_TRUE(r.extended.linkLocked[p]) << "every lane of the link is locked";
                EXPECT_EQ(r.extended.linkCounter1[p], 500u + k);
                EXPECT_EQ(r.extended.totalLinkCounter1[p], frames * (500u + k));
                EXPECT_EQ(r.extended.histogram[p].binTotals[1], frames * (7u + k));
                // The extended engine's bit errors are taken as counted, in NRZ too.
                EXPECT_EQ(r.ber.bitErrors[p], 10u + p);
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
        FecCaptureCase{"off",
                       {bertsim::Model::QX7160E, FecEngine::PerLane, 53.125, IBERT_EYEMODE_PAM4, IBERT_FECMODE_NONE,
                        0x00FF},
                       Part::Ber,
                       {0, 1, 2, 3, 4, 5, 6, 7}},
        FecCaptureCase{"off_nrz",
                       {bertsim::Model::QX7120D, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_NRZ, IBERT_FECMODE_NONE,
                        0x000F},
                       Part::Ber,
                       {0, 1, 2, 3}},
        // FEC records, one a link: the two links of the board, on lanes 0 and 4.
        FecCaptureCase{"fec_records",
                       {bertsim::Model::QX7160E, FecEngine::PerLane, 53.125, IBERT_EYEMODE_PAM4,
                        IBERT_FECMODE_RS544_50G_X1, 0x00FF},
                       Part::Fec,
                       {0, 1}},
        FecCaptureCase{"fec_records_one_link",
                       {bertsim::Model::QX7120E, FecEngine::PerLane, 53.125, IBERT_EYEMODE_PAM4,
                        IBERT_FECMODE_RS544_100G_X2, 0x000F},
                       Part::Fec,
                       {0}},
        // The D boards' FEC records come one a group of four lanes, with the figures of the
        // group's first link: of eight one-lane links (two-lane in mode 24), links 0 and 4
        // (0 and 2) arrive.
        FecCaptureCase{"fec_records_first_link_of_each_group",
                       {bertsim::Model::QX7160D, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_PAM4, IBERT_FECMODE_20,
                        0x00FF},
                       Part::Fec,
                       {0, 1},
                       {0, 4}},
        FecCaptureCase{"fec_records_first_two_lane_link_of_each_group",
                       {bertsim::Model::QX7160D, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_NRZ, IBERT_FECMODE_24,
                        0x00FF},
                       Part::Fec,
                       {0, 1},
                       {0, 2}},
        // Per-lane records: every lane reports, the first lane of each link gives the link's figures.
        FecCaptureCase{"per_lane_records",
                       {bertsim::Model::QX7140B, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_NRZ,
                        IBERT_FECMODE_KALO_RS528_25G, 0x00FF},
                       Part::Kalo,
                       {0, 1, 2, 3, 4, 5, 6, 7}},
        FecCaptureCase{"per_lane_records_two_lane_links",
                       {bertsim::Model::QX7140B, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_NRZ,
                        IBERT_FECMODE_KALO_RS528_100G, 0x00FF},
                       Part::Kalo,
                       {0, 1, 2, 3}},
        // Extended records: bit errors of every channel, each link on its last lane.
        FecCaptureCase{"extended_records",
                       {bertsim::Model::QX7120D, FecEngine::Extended, 25.78125, IBERT_EYEMODE_PAM4, IBERT_FECMODE_20,
                        0x000F},
                       Part::Extended,
                       {0, 1, 2, 3}},
        FecCaptureCase{"extended_records_nrz",
                       {bertsim::Model::QX7120D, FecEngine::Extended, 25.78125, IBERT_EYEMODE_NRZ, IBERT_FECMODE_20,
                        0x000F},
                       Part::Extended,
                       {0, 1}},
        FecCaptureCase{"extended_records_every_link",
                       {bertsim::Model::QX7160D, FecEngine::Extended, 25.78125, IBERT_EYEMODE_PAM4, IBERT_FECMODE_20,
                        0x00FF},
                       Part::Extended,
                       {0, 1, 2, 3, 4, 5, 6, 7}},
        // Two links four lanes apart: lanes 0-1 and 4-5 (on lanes 1 and 5), or lanes 0 and 4.
        FecCaptureCase{"extended_two_lane_links_four_lanes_apart",
                       {bertsim::Model::QX7160E, FecEngine::Extended, 53.125, IBERT_EYEMODE_PAM4,
                        IBERT_FECMODE_RS544_100G_X2, 0x00FF},
                       Part::Extended,
                       {0, 1}},
        FecCaptureCase{"extended_one_lane_links_four_lanes_apart",
                       {bertsim::Model::QX7160EN, FecEngine::Extended, 53.125, IBERT_EYEMODE_PAM4,
                        IBERT_FECMODE_RS544_50G_X1, 0x00FF},
                       Part::Extended,
                       {0, 1}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Elapsed time --------------------------------------------------------------------

struct FrameTimeCase {
    Setup setup;
    Part part;
};

std::string NameOf(const FrameTimeCase& c)
{
    const char* parts[] = {"ber", "fec", "per_lane", "extended"};
    std::string name = parts[static_cast<int>(c.part)];
    name += c.setup.fecMode < 0 ? std::string("_off") : "_mode" + std::to_string(c.setup.fecMode);
    return name + (c.setup.eyeMode == IBERT_EYEMODE_PAM4 ? "_pam4" : "_nrz");
}

void PrintTo(const FrameTimeCase& c, std::ostream* os)
{
    *os << NameOf(c);
}

// Frames of 100 ms as the instrument counts them: each channel the symbols of its lane
// (two bits a symbol in PAM4), channel 3 without lock; each link the codewords that all its
// lanes carry, of the mode's size (5440 bits where the mode names none).
bertsim::FecFollowingScenario HundredMillisecondFrames(FecEngine engine, const bertsim::CaptureState& s)
{
    const double bitsPerLane = s.lineRate * 1e8;
    const int lanes = std::max(1, bertsim::MeasurementSource::lanesPerLink(s.fecMode, s.pam4));
    const int size = bertsim::MeasurementSource::codewordBits(s.fecMode);
    bertsim::FecFollowingScenario v;
    v.engine = engine;
    v.fallback = bertsim::EntryScenario{.bits = static_cast<uint64_t>(bitsPerLane / (s.pam4 ? 2 : 1)),
                                        .linkCounters = {1, 2, 3},
                                        .codewordCount = static_cast<uint32_t>(lanes * bitsPerLane / (size > 0 ? size : 5440))};
    v.channels.assign(3, v.fallback);
    v.channels.push_back(bertsim::EntryScenario{.locked = false, .bits = 0});
    return v;
}

class SimulatorFrameTime : public ::testing::TestWithParam<FrameTimeCase> {};

TEST_P(SimulatorFrameTime, ElapsedTimeIsTheTimeOfTheFrames)
{
    const FrameTimeCase& c = GetParam();
    const FecEngine engine = c.setup.engine;
    std::vector<BERDataRecord> got;
    Capture(c.setup, [engine](const bertsim::CaptureState& s) { return HundredMillisecondFrames(engine, s); }, 3, got);
    if (HasFatalFailure()) {
        return;
    }
    const bool pam4 = c.setup.eyeMode == IBERT_EYEMODE_PAM4;
    for (size_t n = 0; n < got.size(); ++n) {
        const BERDataRecord& r = got[n];
        const double ms = 100.0 * static_cast<double>(n + 1);
        SCOPED_TRACE("record " + std::to_string(n));
        // Codewords are whole: a frame may fall short of 100 ms by one codeword's time.
        constexpr double close = 1e-5;
        switch (c.part) {
        case Part::Ber:
        case Part::Extended:
            for (int ch = 0; ch < 4; ++ch) {
                ASSERT_TRUE(r.ber.channelPresent[ch]) << ch;
                EXPECT_NEAR(r.ber.elapsedTime[ch], ms, ms * close) << ch;
                // The checker counts symbols, two bits each in PAM4.
                EXPECT_EQ(r.ber.reportedBits[ch], (pam4 ? 2 : 1) * r.ber.bitCount[ch]) << ch;
            }
            break;
        case Part::Fec: {
            int links = 0;
            for (int p = 0; p < 8; ++p) {
                if (!r.fec.channelPresent[p]) continue;
                ++links;
                EXPECT_EQ(r.fec.reportedBits[p], r.fec.bitCount[p]) << p;
                if (bertsim::MeasurementSource::codewordBits(c.setup.fecMode) > 0) {
                    EXPECT_NEAR(r.fec.elapsedTime[p], ms, ms * close) << p;
                    EXPECT_NEAR(static_cast<double>(r.fec.bitCount[p]), c.setup.rate * 1e8, c.setup.rate * 1e8 * close);
                } else {
                    // Without a codeword size the figures count codewords.
                    EXPECT_EQ(r.fec.bitCount[p], r.fec.codewordCount[p]) << p;
                    const double codewordMs = (n + 1.0) * r.fec.codewordCount[p] / (c.setup.rate * 1e6);
                    EXPECT_NEAR(r.fec.elapsedTime[p], codewordMs, codewordMs * 1e-9) << p;
                }
            }
            EXPECT_GT(links, 0);
            break;
        }
        case Part::Kalo: {
            int links = 0;
            for (int p = 0; p < 8; ++p) {
                if (!r.kalo.linkPresent[p]) continue;
                ++links;
                EXPECT_EQ(r.kalo.reportedBits[p], r.kalo.bitCount[p]) << p;
                EXPECT_NEAR(r.kalo.elapsedTime[p], ms, ms * close) << p;
            }
            EXPECT_GT(links, 0);
            break;
        }
        }
    }
}

std::vector<FrameTimeCase> FrameTimeCases()
{
    using bertsim::Model;
    std::vector<FrameTimeCase> cases = {
        {{Model::QX7160E, FecEngine::PerLane, 53.125, IBERT_EYEMODE_PAM4, IBERT_FECMODE_NONE, 0x000F}, Part::Ber},
        {{Model::QX7160E, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_NRZ, IBERT_FECMODE_NONE, 0x000F}, Part::Ber},
        {{Model::QX7160E, FecEngine::Extended, 53.125, IBERT_EYEMODE_PAM4, IBERT_FECMODE_RS544_50G_X1, 0x000F},
         Part::Extended},
        {{Model::QX7160D, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_PAM4, IBERT_FECMODE_20, 0x00FF}, Part::Fec},
    };
    // Every mode of the E boards at 53.125 Gb/s, whatever lane rate the mode's name implies.
    for (int mode = 0; mode <= 11; ++mode) {
        cases.push_back({{Model::QX7160E, FecEngine::PerLane, 53.125, IBERT_EYEMODE_PAM4,
                          static_cast<IBERT_FECMODE>(mode), 0x00FF},
                         Part::Fec});
    }
    // The per-lane modes the simulated board offers.
    for (int mode = 40; mode <= 47; ++mode) {
        cases.push_back({{Model::QX7140B, FecEngine::PerLane, 25.78125, IBERT_EYEMODE_NRZ,
                          static_cast<IBERT_FECMODE>(mode), 0x00FF},
                         Part::Kalo});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, SimulatorFrameTime, ::testing::ValuesIn(FrameTimeCases()),
                         [](const auto& info) { return NameOf(info.param); });

// The mode and the board's FEC link count make the links: a lane mask of more lanes makes the
// instrument report more, and the capture still delivers the mode's two.
TEST(SimulatorFecLinkCapture, MoreLanesInTheMaskAddNoLink)
{
    const ::Setup setup{bertsim::Model::QX7160EN, FecEngine::Extended, 53.125, IBERT_EYEMODE_PAM4,
                      IBERT_FECMODE_RS544_50G_X1, 0x00FF};
    std::vector<BERDataRecord> got;
    ASSERT_NO_FATAL_FAILURE(Capture(
        setup, [](const bertsim::CaptureState&) { return DistinctValues(FecEngine::Extended); }, 2, got,
        [](qxbertmgr_instance* instance) {
            ActiveConfigRecord record{};
            ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &record), 0);
            EXPECT_EQ(record.fecLaneMask, 0x0011);
            ASSERT_EQ(qxbertmgr_configureFECLinks(instance, 0x00FF, true, false), 0);
        }));
    for (size_t n = 0; n < got.size(); ++n) {
        SCOPED_TRACE("record " + std::to_string(n));
        const BERDataRecord& r = got[n];
        ASSERT_TRUE(r.extended.valid);
        std::vector<int> present;
        for (int p = 0; p < 8; ++p) {
            if (r.extended.linkPresent[p]) {
                present.push_back(p);
            }
        }
        EXPECT_EQ(present, (std::vector<int>{0, 1}));
    }
}

// ---- Eye modes 2 and 3 ----------------------------------------------------------------

// The instrument holds eye modes 2 and 3 as their low bit, PAM4 and NRZ, while the library
// goes by the mode itself and takes neither for PAM4 or NRZ: mode 2's frames of PAM4 symbols
// are timed at the line rate and counted per symbol, and mode 3's NRZ errors are not halved.
TEST(SimulatorEyeModeCapture, Modes2And3AreNeitherPam4NorNrz)
{
    struct Case {
        IBERT_EYEMODE_QX7100 mode;
        bool instrumentPam4;
    };
    for (const Case c : {Case{IBERT_EYEMODE_2, true}, Case{IBERT_EYEMODE_3, false}}) {
        SCOPED_TRACE(testing::Message() << "eye mode " << c.mode);
        const ::Setup setup{bertsim::Model::QX7160E, FecEngine::PerLane, 53.125, c.mode, IBERT_FECMODE_NONE, 0x0003};
        // Frames of 100 ms of what the instrument counts, 40 errors each.
        const Values frames = [](const bertsim::CaptureState& s) {
            bertsim::FecFollowingScenario v;
            v.engine = FecEngine::PerLane;
            v.fallback = bertsim::EntryScenario{.bits = static_cast<uint64_t>(s.lineRate * 1e8 / (s.pam4 ? 2 : 1)),
                                                .errors = 40};
            v.channels.assign(2, v.fallback);
            return v;
        };
        std::vector<BERDataRecord> got;
        ASSERT_NO_FATAL_FAILURE(Capture(setup, frames, 3, got));
        const uint64_t counted = c.instrumentPam4 ? 2'656'250'000u : 5'312'500'000u;
        for (size_t n = 0; n < got.size(); ++n) {
            SCOPED_TRACE("record " + std::to_string(n));
            const BERDataRecord& r = got[n];
            for (int ch = 0; ch < 2; ++ch) {
                ASSERT_TRUE(r.ber.channelPresent[ch]) << ch;
                EXPECT_EQ(r.ber.bitCount[ch], (n + 1) * counted) << ch;
                EXPECT_EQ(r.ber.reportedBits[ch], r.ber.bitCount[ch]) << ch;
                EXPECT_EQ(r.ber.bitErrors[ch], 40u) << ch;
                EXPECT_DOUBLE_EQ(r.ber.ber[ch], 40.0 / static_cast<double>(counted)) << ch;
                // Mode 2's symbols took 100 ms at half the line rate; at the line rate, 50.
                const double ms = (c.instrumentPam4 ? 50.0 : 100.0) * static_cast<double>(n + 1);
                EXPECT_NEAR(r.ber.elapsedTime[ch], ms, 1e-6) << ch;
            }
        }
    }
}

}  // namespace
