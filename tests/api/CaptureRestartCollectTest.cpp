// The host's collection while other threads restart the capture in another eye mode: every
// record comes out converted with the eye mode and FEC link positions of the run that captured
// it, also when the collection looked at the running capture before the restart and takes the
// new run's records after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "InstrumentProfile.h"
#include "MeasurementSource.h"
#include "ModelState.h"
#include "Simulator.h"
#include "api/CaptureApi.h"
#include "api/CaptureWaits.h"
#include "api/HookGate.h"
#include "api/SimInstrument.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bertsim::FecEngine;

constexpr double kLineRate = 25.78125;
constexpr uint16_t kChannels = 0x000F;
// What each channel counts in a frame: symbols, bit errors (even, as NRZ halves them) and, as
// the mark of the eye mode the instrument ran in, counter A.
constexpr uint64_t kNrzFrameSymbols = 1'000'000;
constexpr uint64_t kPam4FrameSymbols = 600'000;
constexpr uint64_t kFrameErrors = 6;
constexpr uint32_t kNrzMark = 1;
constexpr uint32_t kPam4Mark = 2;
constexpr int kMaxRecords = 1024;

// Link k carries link counter 500 + k.
bertsim::FecFollowingScenario MarkedFrames(FecEngine engine, const bertsim::CaptureState& s)
{
    bertsim::FecFollowingScenario v;
    v.engine = engine;
    v.fallback = bertsim::EntryScenario{.counterA = s.pam4 ? kPam4Mark : kNrzMark,
                                        .bits = s.pam4 ? kPam4FrameSymbols : kNrzFrameSymbols,
                                        .errors = kFrameErrors};
    v.channels.assign(4, v.fallback);
    for (uint32_t k = 0; k < 8; ++k) {
        bertsim::EntryScenario link;
        link.codewordCount = 1000;
        link.countY = 7;
        link.linkCounters = {500 + k, 1, 2};
        link.bins[0] = 993;
        link.bins[1] = 7;
        v.links.push_back(link);
    }
    return v;
}

// A board 6305 whose FEC engine is `engine`, capturing marked frames.
std::unique_ptr<simtest::SimInstrument> StartInstrument(FecEngine engine)
{
    auto instrument = std::make_unique<simtest::SimInstrument>();
    instrument->sim = bertsim::Simulator::startOnFreeAddress();
    if (!instrument->sim) {
        return nullptr;
    }
    const auto state = bertsim::ModelState::forModel(bertsim::Model::QX7120D);
    auto profile = bertsim::InstrumentProfile::forBoard(state.boardId);
    profile.options[23] = static_cast<uint64_t>(engine);
    profile.options[26] = state.optionVariantFlag ? 1 : 0;
    profile.apply(*instrument->sim);
    state.applyCalibration(*instrument->sim);
    state.applyConfiguration(*instrument->sim);
    state.applyMonitors(*instrument->sim);
    instrument->source = std::make_unique<bertsim::MeasurementSource>(*instrument->sim);
    instrument->source->setScenarioChooser([engine](const bertsim::CaptureState& s) {
        return bertsim::MeasurementSource::followFecMode(MarkedFrames(engine, s), s);
    });
    return instrument;
}

// An instance on the instrument, set to the line rate, NRZ and `fecMode`; null on failure.
qxbertmgr_instance* OpenNrz(const simtest::SimInstrument& instrument, IBERT_FECMODE fecMode)
{
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    if (instance == nullptr) {
        return nullptr;
    }
    double rate = kLineRate;
    if (qxbertmgr_openConnection(instance, instrument.sim->address().c_str()) != 0 ||
        qxbertmgr_initializeInstance(instance, InstanceParams{}) != 0 ||
        qxbertmgr_setLinerate(instance, &rate, true) != 0 ||
        qxbertmgr_setEyeMode(instance, IBERT_EYEMODE_NRZ, true) != 0 ||
        qxbertmgr_setFECMode(instance, fecMode, IBERT_FECPATTERN_NONE, true) != 0) {
        qxbertmgr_destroyInstance(instance);
        return nullptr;
    }
    return instance;
}

std::unique_ptr<BERDataRecord[]> RecordBuffer()
{
    static_assert(std::is_trivially_default_constructible_v<BERDataRecord>);
    return std::make_unique_for_overwrite<BERDataRecord[]>(kMaxRecords);
}

// What is wrong with the bit-error part of `r` for a run in the eye mode its frames mark, or
// an empty string; `pam4` receives that eye mode.
std::string BitErrorFault(const BERDataRecord& r, bool& pam4)
{
    if (!r.ber.valid) {
        return "no bit-error part";
    }
    std::ostringstream fault;
    uint32_t firstMark = 0;
    for (int c = 0; c < 4; ++c) {
        if (!r.ber.channelPresent[c]) {
            fault << "channel " << c << " absent; ";
            continue;
        }
        const uint32_t mark = r.ber.counterA[c];
        if (mark != kNrzMark && mark != kPam4Mark) {
            fault << "channel " << c << " marked " << mark << "; ";
            continue;
        }
        if (firstMark != 0 && mark != firstMark) {
            fault << "channels of both eye modes; ";
        }
        firstMark = mark;
        pam4 = mark == kPam4Mark;
        // Two bits a PAM4 symbol: the bits reported are twice the symbols counted, and the
        // ratio per bit is half that per symbol.
        const uint64_t bitsPerSymbol = pam4 ? 2 : 1;
        const double frameBits = static_cast<double>(bitsPerSymbol * (pam4 ? kPam4FrameSymbols : kNrzFrameSymbols));
        const double ber = static_cast<double>(r.ber.bitErrors[c]) / frameBits;
        if (r.ber.reportedBits[c] != bitsPerSymbol * r.ber.bitCount[c] || r.ber.ber[c] != ber) {
            fault << "channel " << c << " of a " << (pam4 ? "PAM4" : "NRZ") << " run: " << r.ber.bitCount[c]
                  << " symbols reported as " << r.ber.reportedBits[c] << " bits, ber " << r.ber.ber[c] << " for "
                  << r.ber.bitErrors[c] << " errors; ";
        }
    }
    return fault.str();
}

// Holds the first collection that found a capture running, between that look and its taking
// of the records, until the test lets it go; later collections pass.
struct CollectionGate : simtest::HookGate<QX::SignalTestKit::api::collectionTakingHook> {
    CollectionGate() : HookGate(1) {}
};

struct RestartCase {
    const char* what;
    FecEngine engine;
    IBERT_FECMODE fecMode;
    // The link positions a PAM4 run's records hold; empty: the records carry no links. NRZ
    // links of this mode span two lanes, and place the links elsewhere.
    std::vector<int> pam4Links;
};

// A collection looks at an NRZ capture and is held before it takes the records. Meanwhile
// the capture is stopped, the eye mode set to PAM4 and a new capture started, which queues
// records. The collection, let go, delivers them converted as PAM4 records: bits twice the
// symbols, the ratio per bit, and each FEC link at its PAM4 position.
TEST(CaptureRestartCollect, RecordsOfARunStartedDuringACollectionAreConvertedWithThatRunsView)
{
    const RestartCase cases[] = {
        {"bit-error records", FecEngine::PerLane, IBERT_FECMODE_NONE, {}},
        {"extended FEC records", FecEngine::Extended, IBERT_FECMODE_20, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto instrument = StartInstrument(c.engine);
        ASSERT_NE(instrument, nullptr);
        qxbertmgr_instance* instance = OpenNrz(*instrument, c.fecMode);
        ASSERT_NE(instance, nullptr);
        const auto records = RecordBuffer();
        ASSERT_EQ(qxbertmgr_startBER(instance, kChannels, true), 0);
        int count = 0;
        const auto deadline = Clock::now() + 5s;
        while (count == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            const int status = qxbertmgr_getAvailableBERData(instance, records.get(), &count);
            ASSERT_TRUE(status == 0 || status == 5) << status;
        }
        ASSERT_GT(count, 0) << "the NRZ capture delivers";
        bool pam4 = true;
        EXPECT_EQ(BitErrorFault(records[0], pam4), "");
        EXPECT_FALSE(pam4);

        int held = -1;
        count = 0;
        {
            CollectionGate gate;
            simtest::Pending collection(
                [&] { return qxbertmgr_getAvailableBERData(instance, records.get(), &count); });
            ASSERT_TRUE(gate.AwaitHeld());
            ASSERT_EQ(qxbertmgr_stopBER(instance), 0);
            ASSERT_EQ(qxbertmgr_setEyeMode(instance, IBERT_EYEMODE_PAM4, true), 0);
            const int startsBefore = instrument->source->startsSeen();
            ASSERT_EQ(qxbertmgr_startBER(instance, kChannels, true), 0);
            const auto framesDue = Clock::now() + 5s;
            while ((instrument->source->startsSeen() == startsBefore || instrument->source->framesDelivered() == 0) &&
                   Clock::now() < framesDue) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_GT(instrument->source->framesDelivered(), 0) << "the PAM4 capture reads frames";
            // The capture cycle that read them holds the instance lock until it has queued
            // their records: a call that takes the lock comes after.
            ActiveConfigRecord config{};
            ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &config), 0);
            EXPECT_EQ(config.eyeMode, IBERT_EYEMODE_PAM4);
            gate.Open();
            collection.Join();
            held = collection.status;
        }
        EXPECT_EQ(held, 0);
        ASSERT_GT(count, 0) << "the held collection takes the PAM4 run's records";
        for (int k = 0; k < count; ++k) {
            SCOPED_TRACE("record " + std::to_string(k));
            const BERDataRecord& r = records[k];
            pam4 = false;
            EXPECT_EQ(BitErrorFault(r, pam4), "");
            EXPECT_TRUE(pam4) << "frames of the PAM4 run";
            EXPECT_EQ(r.extended.valid, !c.pam4Links.empty());
            if (!r.extended.valid) {
                continue;
            }
            std::vector<int> links;
            for (int p = 0; p < 8; ++p) {
                if (r.extended.linkPresent[p]) {
                    links.push_back(p);
                    EXPECT_EQ(r.extended.linkCounter1[p], 500u + static_cast<uint32_t>(p)) << "position " << p;
                }
            }
            EXPECT_EQ(links, c.pam4Links);
        }
        qxbertmgr_stopBER(instance);
        qxbertmgr_destroyInstance(instance);
    }
}

// What one collector saw.
struct Seen {
    int nrz = 0;
    int pam4 = 0;
    int collections = 0;
    std::vector<std::string> faults;
};

// One thread restarts the capture every 0.15 to 0.45 s, switching between NRZ and PAM4, while
// three others collect. None of them can know which run a record comes from but by the
// record's own frames, which mark their eye mode: each record must be converted in that mode.
// It goes on for 3 s and until records of either mode have come (20 s at most).
TEST(CaptureRestartCollect, CollectorsBesideRestartsInTheOtherEyeModeConvertEachRecordInItsRunsMode)
{
    const auto instrument = StartInstrument(FecEngine::PerLane);
    ASSERT_NE(instrument, nullptr);
    qxbertmgr_instance* instance = OpenNrz(*instrument, IBERT_FECMODE_NONE);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(qxbertmgr_startBER(instance, kChannels, true), 0);

    std::atomic<bool> done{false};
    std::atomic<int> nrzRecords{0};
    std::atomic<int> pam4Records{0};
    std::vector<Seen> seen(3);
    std::vector<std::thread> collectors;
    for (Seen& mine : seen) {
        collectors.emplace_back([&, out = &mine] {
            const auto records = RecordBuffer();
            while (!done) {
                int count = -1;
                const int status = qxbertmgr_getAvailableBERData(instance, records.get(), &count);
                ++out->collections;
                if ((status != 0 && status != 5) || count < 0 || (status != 0 && count != 0)) {
                    out->faults.push_back("status " + std::to_string(status) + ", count " + std::to_string(count));
                }
                for (int k = 0; k < count; ++k) {
                    bool pam4 = false;
                    const std::string fault = BitErrorFault(records[k], pam4);
                    if (!fault.empty()) {
                        out->faults.push_back(fault);
                    }
                    ++(pam4 ? out->pam4 : out->nrz);
                    ++(pam4 ? pam4Records : nrzRecords);
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }

    int restarts = 0;
    std::vector<std::string> restartFaults;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pauseMs(150, 450);
    const auto start = Clock::now();
    bool pam4 = false;
    while (Clock::now() - start < 20s && (Clock::now() - start < 3s || nrzRecords == 0 || pam4Records == 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
        pam4 = !pam4;
        const int stopped = qxbertmgr_stopBER(instance);
        const int set = qxbertmgr_setEyeMode(instance, pam4 ? IBERT_EYEMODE_PAM4 : IBERT_EYEMODE_NRZ, true);
        const int started = qxbertmgr_startBER(instance, kChannels, true);
        if (stopped != 0 || set != 0 || started != 0) {
            restartFaults.push_back("restart " + std::to_string(restarts) + ": stop " + std::to_string(stopped) +
                                    ", eye mode " + std::to_string(set) + ", start " + std::to_string(started));
        }
        ++restarts;
    }
    done = true;
    for (auto& t : collectors) {
        t.join();
    }
    qxbertmgr_stopBER(instance);
    qxbertmgr_destroyInstance(instance);

    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(restarts) + " restarts");
    EXPECT_TRUE(restartFaults.empty()) << restartFaults.front();
    EXPECT_GT(nrzRecords.load(), 0);
    EXPECT_GT(pam4Records.load(), 0);
    for (size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        EXPECT_GT(s.collections, 0) << "collector " << i;
        EXPECT_TRUE(s.faults.empty()) << "collector " << i << ": " << s.faults.size() << " faults in " << s.nrz
                                      << " NRZ and " << s.pam4 << " PAM4 records, the first: " << s.faults.front();
    }
}

}  // namespace
