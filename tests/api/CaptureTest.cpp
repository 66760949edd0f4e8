// Captures end to end over TCP: the capture thread against the simulated measurement
// engine, the records the host collects, and what a running capture refuses. Expected
// totals come from the scenario and the frames the simulator delivered.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSource.h"
#include "Simulator.h"
#include "api/SignalTestKitLib.h"
#include "bertdrive.h"
#include "core/IBert.h"

namespace {

using namespace QX::SignalTestKit;
using bertsim::CaptureScenario;
using bertsim::EntryScenario;
using bertsim::MeasurementSource;
using bertsim::RecordFormat;
using bertsim::Simulator;

// Status that collection, stop and the capture loop are compared against when no capture can
// answer; the wait helper in the shared header tests the same literal 5.
constexpr int kNoCapture = 5;
constexpr double kLinerate = 53.125;  // Gb/s
// Bits and errors that channel 0 reports in every simulated frame; the odd error count makes NRZ
// halving visible, as integer division turns 7 into 3.
constexpr uint64_t kBits = 1000;
constexpr uint64_t kErrors = 7;

// A device that talks to the simulator for the capture and answers its configuration and
// the data-path setters itself, so that only the busy guard can refuse them.
class SimCaptureDevice : public IBert {
public:
    using IBert::IBert;

    // Stands in for one configuration read back: eight channels and eight FEC links, FEC enabled
    // exactly when a mode other than none is given, all firmware options zeroed except the FEC
    // engine type slot.
    void Use(IBERT_FECMODE mode, IBERT_EYEMODE_QX7100 eye, uint64_t engine)
    {
        numberOfChannels = 8;
        fecLinkCount = 8;
        activeConfig.fecMode = mode;
        activeConfig.fecEnabled = mode != IBERT_FECMODE_NONE;
        activeConfig.eyeMode = eye;
        // With FEC the line rate doubles, for example 53.125 becomes 106.25 Gb/s; the BER timing
        // checks assume no FEC and so use kLinerate directly.
        activeConfig.linerate = mode == IBERT_FECMODE_NONE ? kLinerate : 2 * kLinerate;
        fwOptions.fill(0);
        fwOptions[FirmwareOptions::fecEngineType] = engine;
        fwOptionsValid = true;
        // The configuration above stands for one read back.
        configurationReadBack = true;
    }

    // Set to false to make every configuration read fail, which is how a capture start is made to
    // fail inside its thread.
    bool configReadable = true;

    // Hands back the configuration Use stored; the second argument is ignored.
    bool GetActiveConfig(ConfigurationSettings& out, bool) override
    {
        if (!configReadable) {
            return false;
        }
        out = activeConfig;
        return true;
    }
    // None of these setters change activeConfig, so a capture started after them still sees the
    // configuration Use stored.
    bool SetLinerate(double*, bool) override { return true; }
    bool SetEyeMode(IBERT_EYEMODE_QX7100, bool) override { return true; }
    bool SetClockSource(IBERT_CLOCKSOURCE, bool) override { return true; }
    bool SetFECMode(IBERT_FECMODE, IBERT_FECPATTERN, bool) override { return true; }
    bool SetGrayCoding(bool, bool) override { return true; }
    bool SetTapsMode(IBERT_TAPSMODE, bool) override { return true; }
    bool SetDSPmode(int, IBERT_DSPMODE, bool) override { return true; }
    bool SetNoiseLinerate(double*, bool) override { return true; }
    bool SetNoiseEyeMode(IBERT_EYEMODE_QX7100, bool) override { return true; }
    bool SetShallowLoopback(bool, bool) override { return true; }
    bool SetActiveConfig(ConfigurationSettings, bool) override { return true; }
};

// Polls every 20 ms until the deadline, then checks once more so that a condition which became
// true during the last sleep still counts; the default allows 8 s.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 8000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Channel 0 locked with errors, channel 1 unlocked, in every frame.
CaptureScenario BerScenario(int framesPerBurst)
{
    // Each frame carries one entry per channel, in channel order; framesPerBurst sets how many
    // frames the simulator sends together, which the tests without keep-all treat as a cycle.
    CaptureScenario s;
    s.format = RecordFormat::Ber;
    s.framesPerBurst = framesPerBurst;
    s.values = {EntryScenario{.bits = kBits, .errors = kErrors}, EntryScenario{.locked = false, .bits = 0}};
    return s;
}

class CaptureApi : public ::testing::Test {
protected:
    // Order matters: the simulator must listen before the connection is opened, a status of 1
    // means the open succeeded, and the device is handed to the instance, which then owns it;
    // every test starts in NRZ without FEC.
    void SetUp() override
    {
        sim = Simulator::startOnFreeAddress();
        ASSERT_NE(sim, nullptr);
        source = std::make_unique<MeasurementSource>(*sim);
        instance = qxbertmgr_createInstance();
        ASSERT_NE(instance, nullptr);
        instance->connection = qxconnection_createInstance(sim->address().c_str());
        ASSERT_NE(instance->connection, nullptr);
        ASSERT_EQ(qxconnection_openConnection(instance->connection), 1);
        device = new SimCaptureDevice(instance->connection);
        instance->device = device;
        device->Use(IBERT_FECMODE_NONE, IBERT_EYEMODE_NRZ, 0);
        // Room for 1024 records per collection call.
        buffer.resize(1024);
    }

    // Destroying the instance first ends any running capture while the simulator can still answer
    // it.
    void TearDown() override
    {
        qxbertmgr_destroyInstance(instance);
        source.reset();
        sim.reset();
    }

    // Collects until `atLeast` records arrived and they are every frame delivered so far.
    bool CollectAll(size_t atLeast, std::vector<BERDataRecord>& all)
    {
        // Appends every poll's records to `all`, so callers pass the size they expect in total,
        // such as all.size() + 2; a nonzero status, including 5, just waits for the next poll.
        return WaitUntil([&] {
            int count = -1;
            if (qxbertmgr_getAvailableBERData(instance, buffer.data(), &count) != 0) {
                return false;
            }
            all.insert(all.end(), buffer.begin(), buffer.begin() + count);
            // Requiring equality with the frames delivered means a lost or duplicated record keeps
            // this false until the timeout.
            return all.size() >= atLeast && all.size() == static_cast<size_t>(source->framesDelivered());
        });
    }

    std::unique_ptr<Simulator> sim;
    std::unique_ptr<MeasurementSource> source;
    qxbertmgr_instance* instance = nullptr;
    SimCaptureDevice* device = nullptr;  // owned by the instance
    std::vector<BERDataRecord> buffer;
};

// Record k of a run over the BER scenario, as the host must see it.
void ExpectBerRecord(const BERDataRecord& r, uint64_t k, bool pam4, const std::string& where, bool tarsa = false)
{
    // k is zero-based and totals accumulate, so record k counts k + 1 frames; bitCount is
    // cumulative while bitErrors is the frame's own. NRZ at k = 2: bitCount 3000, bitErrors 3,
    // totalBitErrors 9, ber 0.003, reportedBits 3000, elapsedTime 3000 / 53.125e6 s. PAM4 at k =
    // 2: bitErrors 7, ber 0.0035, reportedBits 6000, elapsedTime twice the NRZ value.
    SCOPED_TRACE(where + ", frame " + std::to_string(k));
    const uint64_t frames = k + 1;
    // NRZ error counts are twice the real count, except on the board-6311 instrument.
    const uint64_t frameErrors = pam4 || tarsa ? kErrors : kErrors / 2;
    const double symbolFactor = pam4 ? 0.5 : 1.0;
    ASSERT_TRUE(r.ber.valid);
    EXPECT_FALSE(r.fec.valid);
    EXPECT_FALSE(r.extended.valid);
    EXPECT_FALSE(r.kalo.valid);
    EXPECT_TRUE(r.ber.channelPresent[0]);
    EXPECT_TRUE(r.ber.channelPresent[1]);
    for (int c = 2; c < 8; ++c) {
        EXPECT_FALSE(r.ber.channelPresent[c]) << c;
    }
    EXPECT_TRUE(r.ber.locked[0]);
    EXPECT_EQ(r.ber.bitCount[0], frames * kBits);
    EXPECT_EQ(r.ber.bitErrors[0], frameErrors);
    EXPECT_EQ(r.ber.totalBitErrors[0], frames * frameErrors);
    EXPECT_DOUBLE_EQ(r.ber.ber[0], symbolFactor * frameErrors / kBits);
    // Every frame has the same error ratio, so the running BER equals the frame's own.
    EXPECT_DOUBLE_EQ(r.ber.totalBer[0], symbolFactor * frameErrors / kBits);
    EXPECT_EQ(r.ber.reportedBits[0], (pam4 ? 2 : 1) * frames * kBits);
    // The checker counts symbols, which PAM4 sends at half the line rate.
    EXPECT_NEAR(r.ber.elapsedTime[0], frames * kBits / (symbolFactor * kLinerate * 1e6), 1e-12);
    // The unlocked channel reports a BER of 1.0, or 0.5 in PAM4, and 100 per frame of elapsed
    // time, so 300 at k = 2.
    EXPECT_FALSE(r.ber.locked[1]);
    EXPECT_EQ(r.ber.bitCount[1], 0u);
    EXPECT_DOUBLE_EQ(r.ber.ber[1], symbolFactor * 1.0);
    EXPECT_DOUBLE_EQ(r.ber.elapsedTime[1], 100.0 * frames);
}

// Whatever the instance, an answer without a capture is 5 with a count of 0: a host that
// collects until 5 stops there, and never reads a count left from before.
TEST_F(CaptureApi, NoCaptureAnswersFiveWithACountOfZero)
{
    // Three instances: the fixture's, which is connected but not capturing, a fresh unopened one,
    // and null. The -7 seed shows whether count was written.
    qxbertmgr_instance* unopened = qxbertmgr_createInstance();
    ASSERT_NE(unopened, nullptr);
    for (qxbertmgr_instance* i : {instance, unopened, static_cast<qxbertmgr_instance*>(nullptr)}) {
        int count = -7;
        EXPECT_EQ(qxbertmgr_getAvailableBERData(i, buffer.data(), &count), kNoCapture);
        EXPECT_EQ(count, 0);
        count = -7;
        EXPECT_EQ(qxbertmgr_getAvailableBERData(i, nullptr, &count), kNoCapture);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(qxbertmgr_getAvailableBERData(i, buffer.data(), nullptr), kNoCapture);
    }
    qxbertmgr_destroyInstance(unopened);
    // On a null instance, stop and the loop answer 1 rather than 5.
    EXPECT_EQ(qxbertmgr_stopBER(nullptr), 1);
    EXPECT_EQ(qxbertmgr_startBERCaptureLoop(nullptr, 0x3, true), 1);
}

TEST_F(CaptureApi, KeepAllDeliversEveryRecordOldestFirstWithRunningTotals)
{
    source->setScenario(BerScenario(3));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    // Waits for three frames so that records are queued when the refused calls below are made.
    ASSERT_TRUE(WaitUntil([&] { return device->getDataAcquireStatus() && source->framesDelivered() >= 3; }));
    // Nowhere to put them: refused, and nothing is taken from the queue.
    int count = -7;
    // With a capture running, a null buffer or count yields 1 instead of 5; CollectAll's equality
    // check below then shows these calls removed nothing from the queue.
    EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, nullptr, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, buffer.data(), nullptr), 1);
    std::vector<BERDataRecord> all;
    ASSERT_TRUE(CollectAll(9, all)) << all.size() << " of " << source->framesDelivered();
    for (size_t k = 0; k < all.size(); ++k) {
        ExpectBerRecord(all[k], k, false, "keep all");
    }
    // The channel mask given to startBER is what the simulator finds in its channel register.
    EXPECT_EQ(sim->word(MeasurementSource::kChannelRegister), 0x0003);
    EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
}

TEST_F(CaptureApi, WithoutKeepAllOnlyTheFirstRecordOfTheLatestCycleWaits)
{
    source->setScenario(BerScenario(3));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, false), 0);
    // No record can arrive before the source runs.
    ASSERT_TRUE(WaitUntil([&] { return source->running(); }));
    std::vector<uint64_t> frameNumbers;
    ASSERT_TRUE(WaitUntil([&] {
        int count = -1;
        // Without keep-all, each successful poll yields at most one record. Because bitCount is
        // cumulative, bitCount / kBits is the frame's number.
        EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, buffer.data(), &count), 0);
        EXPECT_LE(count, 1);
        if (count == 1) {
            frameNumbers.push_back(buffer[0].ber.bitCount[0] / kBits);
        }
        return frameNumbers.size() >= 3;
    }));
    for (size_t i = 0; i < frameNumbers.size(); ++i) {
        // Three frames a cycle: the first of a cycle is frame 1, 4, 7, ...
        EXPECT_EQ((frameNumbers[i] - 1) % 3, 0u) << frameNumbers[i];
        if (i > 0) {
            EXPECT_GT(frameNumbers[i], frameNumbers[i - 1]);
        }
    }
}

struct EyeModeCase {
    IBERT_EYEMODE_QX7100 eye;
    // When true, NRZ error counts pass through unhalved.
    bool tarsa;  // the instance drives the board-6311 instrument
};

class CaptureEyeMode : public CaptureApi, public ::testing::WithParamInterface<EyeModeCase> {};

TEST_P(CaptureEyeMode, HostConversionFollowsTheEyeModeAndTheBoard)
{
    // Only the eye mode and this instance's flag vary; the scenario is the same for each case.
    const bool pam4 = GetParam().eye == IBERT_EYEMODE_PAM4;
    device->Use(IBERT_FECMODE_NONE, GetParam().eye, 0);
    instance->tarsaBoard = GetParam().tarsa;
    source->setScenario(BerScenario(2));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    std::vector<BERDataRecord> all;
    ASSERT_TRUE(CollectAll(2, all));
    for (size_t k = 0; k < all.size(); ++k) {
        ExpectBerRecord(all[k], k, pam4, pam4 ? "PAM4" : "NRZ", GetParam().tarsa);
    }
}

// Three cases: NRZ, PAM4 and NRZ with the flag set, named NRZ, PAM4 and NRZ_Board6311.
INSTANTIATE_TEST_SUITE_P(Modes, CaptureEyeMode,
                         ::testing::Values(EyeModeCase{IBERT_EYEMODE_NRZ, false}, EyeModeCase{IBERT_EYEMODE_PAM4, false},
                                           EyeModeCase{IBERT_EYEMODE_NRZ, true}),
                         [](const auto& info) {
                             return std::string(info.param.eye == IBERT_EYEMODE_PAM4 ? "PAM4" : "NRZ") +
                                    (info.param.tarsa ? "_Board6311" : "");
                         });

TEST_F(CaptureApi, AnotherInstanceOnTheBoard6311LeavesThisOneHalving)
{
    // The process-wide flag says some instance drives that board; this one does not.
    isTARSA = true;
    // This instance's own flag stays false, so the expected record below is the halved NRZ one,
    // with 3 errors a frame.
    source->setScenario(BerScenario(1));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    std::vector<BERDataRecord> all;
    ASSERT_TRUE(CollectAll(1, all));
    // The global is cleared before the checks so later tests start with it false.
    isTARSA = false;
    ExpectBerRecord(all[0], 0, false, "other instance");
}

TEST_F(CaptureApi, FecPartKeepsItsValuesInPam4)
{
    // Mode 3: one 100 Gb/s link a lane of 5440-bit codewords.
    device->Use(IBERT_FECMODE_RS544_100G_X1, IBERT_EYEMODE_PAM4, 1);
    // The mask 0x0011 goes both to the scenario and to startBER; each entry listed uses the
    // fallback values.
    CaptureScenario s;
    s.format = RecordFormat::Fec;
    s.channelMask = 0x0011;
    s.entries = {0, 1};
    s.fallback = EntryScenario{.fecCounters = {1, 2, 3, 4}, .fecValues = {0.5, 1.5, 2.5}, .countX = 4,
                               .countY = 2, .codewordCount = 50};
    source->setScenario(s);
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0011, true), 0);
    std::vector<BERDataRecord> all;
    // For k = 1: bitCount 50 × 5440 = 272000, countYBits 2 × 5440 = 10880, ratioX 4 / 50 = 0.08,
    // totalCodewordCount 100 and totalFecCounter3 6.
    ASSERT_TRUE(CollectAll(2, all));
    for (size_t k = 0; k < all.size(); ++k) {
        const auto& fec = all[k].fec;
        ASSERT_TRUE(fec.valid);
        EXPECT_FALSE(all[k].ber.valid);
        for (int link = 0; link < 2; ++link) {
            EXPECT_TRUE(fec.channelPresent[link]);
            EXPECT_EQ(fec.bitCount[link], 50u * 5440u);
            // Unlike the BER part in PAM4, where reportedBits doubles, the FEC part reports
            // exactly codewords times codeword bits.
            EXPECT_EQ(fec.reportedBits[link], 50u * 5440u) << "codewords times their bits";
            EXPECT_EQ(fec.countYBits[link], 2u * 5440u);
            EXPECT_DOUBLE_EQ(fec.ratioX[link], 4.0 / 50);
            EXPECT_DOUBLE_EQ(fec.fecValue2[link], 1.5);
            EXPECT_EQ(fec.totalCodewordCount[link], (k + 1) * 50u);
            EXPECT_EQ(fec.totalFecCounter3[link], (k + 1) * 3u);
            EXPECT_EQ(fec.histogram[link].binCount, 15);
        }
        EXPECT_FALSE(fec.channelPresent[2]);
    }
}

TEST_F(CaptureApi, RetriedAndLateAnsweredPacketsLoseNoFrame)
{
    source->setScenario(BerScenario(1));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    std::vector<BERDataRecord> all;
    ASSERT_TRUE(CollectAll(2, all));
    // Two faults of each kind are recovered from. Since ExpectBerRecord indexes by position, a
    // dropped or repeated frame would shift every later record's running totals.
    source->corruptChecksums(2);
    ASSERT_TRUE(CollectAll(all.size() + 2, all));
    source->answerWithWrongAck(2);
    ASSERT_TRUE(CollectAll(all.size() + 3, all));
    for (size_t k = 0; k < all.size(); ++k) {
        ExpectBerRecord(all[k], k, false, "faults");
    }
}

TEST_F(CaptureApi, ThreeInvalidPacketsEndTheCapture)
{
    source->setScenario(BerScenario(1));
    // One more corrupted packet than the retried case above; the capture thread then sends one
    // stop and the collection reports no capture.
    source->corruptChecksums(3);
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    ASSERT_TRUE(WaitUntil([&] { return source->stopsSeen() == 1; }));
    int count = -1;
    EXPECT_TRUE(WaitUntil(
        [&] { return qxbertmgr_getAvailableBERData(instance, buffer.data(), &count) == kNoCapture; }));
    EXPECT_FALSE(source->running());
}

TEST_F(CaptureApi, FailedConfigurationReadFailsTheStart)
{
    device->configReadable = false;
    source->setScenario(BerScenario(1));
    // startBER only launches the thread, so it returns 0 even though the thread's start fails on
    // the configuration read.
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    // The thread ends by itself; the restart joins it.
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    // The second run fails its start as well, and then no capture runs.
    int count = -1;
    EXPECT_TRUE(WaitUntil([&] { return qxbertmgr_getAvailableBERData(instance, buffer.data(), &count) == kNoCapture; }));
    // A start count of zero shows neither run got as far as commanding the source.
    EXPECT_EQ(source->startsSeen(), 0);
}

TEST_F(CaptureApi, StopEndsTheCaptureAndDropsUncollectedRecords)
{
    source->setScenario(BerScenario(2));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    // Waiting for four frames leaves records uncollected when stop is called.
    ASSERT_TRUE(WaitUntil([&] { return source->framesDelivered() >= 4; }));
    EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
    EXPECT_FALSE(source->running());
    int count = -1;
    // Right after the stop, collection already answers 5 with a count of 0, and the device's queue
    // is empty, so nothing from the old run can be collected later.
    EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, buffer.data(), &count), kNoCapture);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(device->PopAcquisitionData(0).empty());
}

TEST_F(CaptureApi, RestartWhileRunningStopsJoinsAndStartsAFreshRun)
{
    source->setScenario(BerScenario(1));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    ASSERT_TRUE(WaitUntil([&] { return source->framesDelivered() >= 2; }));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    // The old run was stopped before the call returned.
    EXPECT_GE(source->stopsSeen(), 1);
    std::vector<BERDataRecord> all;
    // Collecting only after the second start is seen keeps the first run's records out of `all`;
    // ExpectBerRecord from k = 0 then checks that the totals started over.
    ASSERT_TRUE(WaitUntil([&] { return source->startsSeen() == 2; }));
    ASSERT_TRUE(CollectAll(2, all));
    // A new run has new totals: the first record counts one frame.
    for (size_t k = 0; k < all.size(); ++k) {
        ExpectBerRecord(all[k], k, false, "second run");
    }
}

TEST_F(CaptureApi, LoopCalledDirectlyReportsStopAndFailure)
{
    source->setScenario(BerScenario(1));
    // Called directly, the loop blocks its caller until the capture ends, so it runs on its own
    // thread here; stopBER makes it return 0.
    auto loop = std::async(std::launch::async, [this] { return qxbertmgr_startBERCaptureLoop(instance, 0x3, true); });
    ASSERT_TRUE(WaitUntil([&] { return source->framesDelivered() >= 1; }));
    EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
    EXPECT_EQ(loop.get(), 0);

    // A failed capture ends while the device still acquires.
    source->corruptChecksums(3);
    // Three corrupted checksums end this run inside the call, which returns 1; the source has
    // stopped by the time it returns.
    EXPECT_EQ(qxbertmgr_startBERCaptureLoop(instance, 0x3, true), 1);
    EXPECT_FALSE(source->running());
}

TEST_F(CaptureApi, DataPathSettersRefuseDuringACapture)
{
    double rate = 25.0;
    ActiveConfigRecord config{};
    config.linerate = rate;
    config.noiseLinerate = rate;
    // Each entry pairs a name for failure messages with one host setter; before and after the
    // capture each must return 0, and during it each must return 1.
    const std::vector<std::pair<const char*, std::function<int()>>> setters = {
        {"setLinerate", [&] { return qxbertmgr_setLinerate(instance, &rate, false); }},
        {"setEyeMode", [&] { return qxbertmgr_setEyeMode(instance, 0, false); }},
        {"setClockSource", [&] { return qxbertmgr_setClockSource(instance, 1, false); }},
        {"setFECMode", [&] { return qxbertmgr_setFECMode(instance, 0, 0, false); }},
        {"setGrayCoding", [&] { return qxbertmgr_setGrayCoding(instance, true, false); }},
        {"setTapsMode", [&] { return qxbertmgr_setTapsMode(instance, 1, false); }},
        {"setDSPMode", [&] { return qxbertmgr_setDSPMode(instance, 0, 1, false); }},
        {"setNoiseLinerate", [&] { return qxbertmgr_setNoiseLinerate(instance, &rate, false); }},
        {"setNoiseEyeMode", [&] { return qxbertmgr_setNoiseEyeMode(instance, 1, false); }},
        {"setShallowLoopback", [&] { return qxbertmgr_setShallowLoopback(instance, true, false); }},
        {"setActiveConfig", [&] { return qxbertmgr_setActiveConfig(instance, config); }},
    };
    for (const auto& [name, call] : setters) {
        EXPECT_EQ(call(), 0) << name << " before the capture";
    }
    source->setScenario(BerScenario(1));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    // Waiting for a frame makes sure the capture is truly running before the setters are tried.
    ASSERT_TRUE(WaitUntil([&] { return source->framesDelivered() >= 1; }));
    for (const auto& [name, call] : setters) {
        EXPECT_EQ(call(), 1) << name << " during the capture";
    }
    ASSERT_EQ(qxbertmgr_stopBER(instance), 0);
    for (const auto& [name, call] : setters) {
        EXPECT_EQ(call(), 0) << name << " after the capture";
    }
}

TEST_F(CaptureApi, DestroyOnARunningCaptureStopsItFirst)
{
    source->setScenario(BerScenario(1));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    ASSERT_TRUE(WaitUntil([&] { return source->framesDelivered() >= 1; }));
    qxbertmgr_destroyInstance(instance);
    // Clearing the pointer makes TearDown's destroy get null instead of the freed instance.
    instance = nullptr;
    EXPECT_GE(source->stopsSeen(), 1);
    EXPECT_FALSE(source->running());
}

TEST_F(CaptureApi, ReconnectingEndsARunningCaptureFirst)
{
    source->setScenario(BerScenario(1));
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x0003, true), 0);
    ASSERT_TRUE(WaitUntil([&] { return source->framesDelivered() >= 1; }));
    // Reopening over a running capture must end it first; the instance's threadStarted flag is
    // false afterwards.
    qxbertmgr_openConnection(instance, sim->address().c_str());
    device = nullptr;  // released with the old link
    EXPECT_GE(source->stopsSeen(), 1);
    EXPECT_FALSE(source->running());
    EXPECT_FALSE(instance->threadStarted);
}

}  // namespace
