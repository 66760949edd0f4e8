// However the instrument misbehaves during a capture, the host's calls wait for the capture
// thread only briefly, and a capture that can go no further ends by itself: the instance is
// then idle again, also when the instrument never took the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/SignalTestKitLib.h"
#include "api/SimInstrument.h"
#include "bertdrive.h"
#include "core/IBert.h"
#include "core/MemoryLocker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bertsim::CaptureScenario;
using bertsim::MeasurementSource;
using bertsim::Request;
using simtest::OpenInitialised;
using simtest::ReturnsWithin;
using simtest::SimInstrument;

constexpr int kNoCapture = 5;
// How long a host call may wait behind the capture thread, with a margin.
constexpr auto kCallBound = 2500ms;
// How long a capture that can go no further may take to end by itself, with a margin.
constexpr auto kEndBound = 5s;
// Past this a call is taken to hang, and the test process ends rather than wait for it.
constexpr auto kHang = 20s;

struct BoundCase {
    const char* name;
    // Makes the instrument misbehave from its next request on; the ticket of the armed fault
    // that request takes, when there is one.
    std::function<std::optional<size_t>(SimInstrument&)> fault;
    // The host closes the connection after the fault.
    bool hostCloses = false;
    // Whether the instrument still takes the stop: it was then told to stop capturing.
    bool instrumentStops = false;
};

void PrintTo(const BoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureBound : public ::testing::Test {
protected:
    void SetUp() override
    {
        instrument = SimInstrument::start();
        ASSERT_NE(instrument, nullptr);
        instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        records.resize(1024);
    }

    void TearDown() override
    {
        if (instance != nullptr) {
            ReturnsWithin(kHang, "destroy", [this] { qxbertmgr_destroyInstance(instance); });
        }
    }

    // Runs `call`, which must not hang, and gives how long it took.
    Clock::duration Timed(const char* what, const std::function<void()>& call)
    {
        Clock::duration took{};
        ReturnsWithin(kHang, what, [&] {
            const auto start = Clock::now();
            call();
            took = Clock::now() - start;
        });
        return took;
    }

    // Starts a capture and returns once it delivers.
    void StartDelivering()
    {
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
    for (int i = 0; i < 200 && instrument->source->framesDelivered() < 2; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(instrument->source->framesDelivered(), 2);
    }

    // Returns once the capture thread has had its first measurement packet and waits for
    // the one it can use, or has given up.
    void WaitPastFirstPacket()
    {
        for (int i = 0; i < 200 && instrument->source->packetsSent() < 1; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(instrument->source->packetsSent(), 1);
        std::this_thread::sleep_for(100ms);
    }

    int Available()
    {
        int status = -1;
        ReturnsWithin(kHang, "getAvailableBERData", [&] {
            int count = -1;
            status = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
        });
        return status;
    }

    // Whether the capture ended within `bound`.
    bool EndsWithin(Clock::duration bound)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            if (Available() == kNoCapture) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return Available() == kNoCapture;
    }

    // A host call of each kind during the capture: none waits long for the capture thread.
    void ExpectHostCallsReturnSoon()
    {
        ActiveConfigRecord config{};
        EXPECT_LT(Timed("getActiveConfig", [&] { EXPECT_EQ(qxbertmgr_getActiveConfig(instance, &config), 0); }),
                  kCallBound);
        EXPECT_LT(Timed("getAvailableBERData", [&] { Available(); }), kCallBound);
        // Refused while the capture runs, taken once it ended; sends nothing either way.
        EXPECT_LT(Timed("setGrayCoding", [&] { qxbertmgr_setGrayCoding(instance, true, false); }), kCallBound);
    }

    // Once the capture ended the instance is idle: its setters are not refused as busy.
    void ExpectIdle()
    {
        int count = -7;
        EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, records.data(), &count), kNoCapture);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(qxbertmgr_setGrayCoding(instance, true, false), 0);
    }

    // Starts a capture that cannot use what the instrument sends: the host's calls return
    // soon, the capture ends by itself and the instrument was told to stop.
    void StartACaptureThatCannotGoOn()
    {
        const auto started = Clock::now();
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        ASSERT_NO_FATAL_FAILURE(WaitPastFirstPacket());
        ExpectHostCallsReturnSoon();
        EXPECT_TRUE(EndsWithin(kEndBound - (Clock::now() - started)));
        ExpectIdle();
        EXPECT_FALSE(instrument->source->running());
    }

    std::unique_ptr<SimInstrument> instrument;
    qxbertmgr_instance* instance = nullptr;
    std::vector<BERDataRecord> records;
};

class CaptureFault : public CaptureBound, public ::testing::WithParamInterface<BoundCase> {};

// Every measurement packet echoes the request before the one it answers.
std::optional<size_t> OutOfStepIds(SimInstrument& instrument)
{
    bertsim::Simulator& sim = *instrument.sim;
    sim.setReadHandler([&sim](const Request& r) -> std::optional<std::vector<uint8_t>> {
        if (r.blocks.size() != 1 || r.blocks[0].address != MeasurementSource::kPacketRegister) {
            return std::nullopt;
        }
        CaptureScenario s;
        const uint16_t mask = sim.word(MeasurementSource::kChannelRegister);
        return MeasurementSource::buildPacket(s, mask, 1, 0, false, static_cast<uint8_t>(r.requestId - 1));
    });
    return std::nullopt;
}

// No reply from the next request on (the next 1000, more than any test sends): armed on the
// requests as they come, so that none the capture thread sends meanwhile slips through.
std::optional<size_t> Silent(SimInstrument& instrument)
{
    const size_t first = instrument.sim->dropNextReply();
    for (int n = 1; n < 1000; ++n) {
        instrument.sim->dropNextReply();
    }
    return first;
}

TEST_P(CaptureFault, HostCallsReturnSoonAndTheCaptureEndsByItself)
{
    const BoundCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartDelivering());

    const size_t first = instrument->sim->nextRequestNumber();
    const auto faulted = Clock::now();
    const std::optional<size_t> armed = c.fault(*instrument);
    // The capture thread has met the fault and waits in it, or has given up.
    if (armed) {
        ASSERT_TRUE(instrument->sim->armedRequest(*armed, 5000));
    } else {
        ASSERT_TRUE(instrument->sim->waitForRequests(first + 1, 5000));
    }
    std::this_thread::sleep_for(100ms);
    if (c.hostCloses) {
        EXPECT_LT(Timed("closeConnection", [&] { qxbertmgr_closeConnection(instance); }), kCallBound);
    }
    ExpectHostCallsReturnSoon();
    EXPECT_TRUE(EndsWithin(kEndBound - (Clock::now() - faulted)));
    ExpectIdle();
    if (c.instrumentStops) {
        EXPECT_FALSE(instrument->source->running());
    }
}

// The simulated instrument serves only bit-error records, which a capture in a FEC mode
// cannot read.
TEST_F(CaptureBound, CaptureInAFecModeTheInstrumentDoesNotServeEndsByItself)
{
    double rate = 25.78125;
    ASSERT_EQ(qxbertmgr_setLinerate(instance, &rate, true), 0);
    ASSERT_EQ(qxbertmgr_setFECMode(instance, 20, 0, true), 0);
    ASSERT_NO_FATAL_FAILURE(StartACaptureThatCannotGoOn());
    EXPECT_EQ(qxbertmgr_setFECMode(instance, -1, 0, true), 0);
}

// The start of a run exchanges with the instrument under the lock as well.
TEST_F(CaptureBound, InstrumentSilentFromTheStartHoldsNoCallLong)
{
    const std::optional<size_t> silent = Silent(*instrument);
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
    ASSERT_TRUE(instrument->sim->armedRequest(*silent, 5000));
    std::this_thread::sleep_for(100ms);
    ExpectHostCallsReturnSoon();
    EXPECT_TRUE(EndsWithin(kEndBound));
    ExpectIdle();
}

// A capture that ended by itself has stopped the instrument already: a new start does not
// stop it again, which on a silent instrument would wait out the link's time-out.
TEST_F(CaptureBound, RestartAfterACaptureEndedByItselfWaitsForNoStop)
{
    ASSERT_NO_FATAL_FAILURE(StartDelivering());
    Silent(*instrument);
    ASSERT_TRUE(EndsWithin(kEndBound));
    int status = -1;
    EXPECT_LT(Timed("startBER", [&] { status = qxbertmgr_startBER(instance, 0x000F, true); }), kCallBound);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(EndsWithin(kEndBound));
}

// Nor do a close or a destroy: they send nothing once the capture has ended by itself.
TEST_F(CaptureBound, CloseAndDestroyAfterACaptureEndedByItselfSendNoStop)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyInstance" : "closeConnection");
        if (instance == nullptr) {
            instance = OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(StartDelivering());
        Silent(*instrument);
        ASSERT_TRUE(EndsWithin(kEndBound));
        const size_t next = instrument->sim->nextRequestNumber();
        if (destroy) {
            EXPECT_LT(Timed("destroyInstance", [&] { qxbertmgr_destroyInstance(instance); }), kCallBound);
            instance = nullptr;
        } else {
            int status = -1;
            EXPECT_LT(Timed("closeConnection", [&] { status = qxbertmgr_closeConnection(instance); }), kCallBound);
            EXPECT_EQ(status, 0);
            qxbertmgr_destroyInstance(instance);
            instance = nullptr;
        }
        EXPECT_EQ(instrument->sim->nextRequestNumber(), next);
        instrument = SimInstrument::start();
        ASSERT_NE(instrument, nullptr);
    }
}

// Between the start and the moment the capture thread has started the instrument, the host
// is told of a capture with nothing yet, not of none.
TEST_F(CaptureBound, CaptureThatIsStillStartingIsACapture)
{
    // The run's first exchange is answered late, so the start is still under way below.
    instrument->sim->delayReply(instrument->sim->nextRequestNumber(), 800);
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
    int count = -7;
    EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, records.data(), &count), 0);
    EXPECT_EQ(count, 0);
    for (int i = 0; i < 200 && instrument->source->framesDelivered() < 1; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(instrument->source->framesDelivered(), 1);
    EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
}

// A device whose active configuration names a FEC mode no capture path knows, as a setter
// that let any number through would leave it; it answers its configuration and the gray
// coding itself.
class UnknownFecModeDevice : public QX::SignalTestKit::IBert {
public:
    explicit UnknownFecModeDevice(qxconnection* connection) : IBert(connection)
    {
        numberOfChannels = 4;
        fecLinkCount = 4;
        activeConfig.fecMode = static_cast<IBERT_FECMODE>(0x7FFFFFFF);
        activeConfig.fecEnabled = true;
        activeConfig.linerate = 53.125;
        // The configuration above stands for one read back.
        configurationReadBack = true;
    }

    bool GetActiveConfig(QX::SignalTestKit::ConfigurationSettings& out, bool) override
    {
        out = activeConfig;
        return true;
    }
    bool SetGrayCoding(bool, bool) override { return true; }
};

TEST_F(CaptureBound, CaptureInAConfigurationItCannotUseEndsByItself)
{
    delete instance->device;
    instance->device = new UnknownFecModeDevice(instance->connection);
    StartACaptureThatCannotGoOn();
}

// A stop the instrument never confirms still ends the capture at once: the stop reports the
// failure, and the instance is idle when it returns.
TEST_F(CaptureBound, StopTheInstrumentNeverConfirmsLeavesTheInstanceIdle)
{
    ASSERT_NO_FATAL_FAILURE(StartDelivering());
    const std::optional<size_t> silent = Silent(*instrument);
    ASSERT_TRUE(instrument->sim->armedRequest(*silent, 5000));
    int status = -1;
    EXPECT_LT(Timed("stopBER", [&] { status = qxbertmgr_stopBER(instance); }), kCallBound);
    EXPECT_EQ(status, 1);
    ExpectIdle();
}

// During a capture the collection does not wait for the instance lock, whoever holds it: it
// converts the records by what the run took of the configuration at its start.
TEST_F(CaptureBound, CollectionDuringACaptureTakesNoInstanceLock)
{
    ASSERT_NO_FATAL_FAILURE(StartDelivering());
    int status = -1;
    int count = 0;
    {
        MemoryLocker held(instance->mutex);
        ReturnsWithin(kHang, "getAvailableBERData", [&] {
            status = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
        });
    }
    EXPECT_EQ(status, 0);
    ASSERT_GE(count, 1);
    EXPECT_TRUE(records[0].ber.valid);
    EXPECT_TRUE(records[0].ber.channelPresent[0]);
    EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CaptureFault,
    ::testing::Values(
        BoundCase{"silent", Silent},
        // The instrument shuts its side: every read ends at once, and so does the stop.
        BoundCase{"stops answering",
                  [](SimInstrument& i) -> std::optional<size_t> { return i.sim->stopAnsweringAtNextRequest(); }},
        BoundCase{"out of step request ids", OutOfStepIds, false, true},
        BoundCase{"peer closes", [](SimInstrument& i) -> std::optional<size_t> { return i.sim->closeAtNextRequest(); }},
        BoundCase{"host closes", [](SimInstrument&) -> std::optional<size_t> { return std::nullopt; }, true, true},
        BoundCase{"host closes on a silent instrument", Silent, true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

}  // namespace
