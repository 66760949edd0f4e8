// Creating, opening, initialising, closing and destroying an instance: model selection by
// board identifier, the adapter module, the Tarsa readiness poll, against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "InstrumentProfile.h"
#include "SimInstance.h"
#include "Simulator.h"
#include "TestDevice.h"
#include "bertdrive.h"
#include "models/QX7120B.h"
#include "models/QX7120D.h"
#include "models/QX7120E.h"
#include "models/QX7120EN.h"
#include "models/QX7140B.h"
#include "models/QX7160D.h"
#include "models/QX7160E.h"
#include "models/QX7160EN.h"
#include "transceiver/OSFP.h"
#include "transceiver/QDD.h"
#include "transceiver/QSFP.h"
#include "transceiver/SFP_DD.h"

namespace apitest {
namespace {

using bertsim::InstrumentProfile;
using bertsim::RequestKind;
using bertsim::Simulator;

// The open's requests stay in the log: the tests count what the open read.
class LifecycleTest : public SimInstance {
protected:
    int Open(const InstrumentProfile& profile) { return Connect(profile); }

    // Reads of one common address in the log.
    size_t ReadsOf(uint32_t address) const { return RequestsAt(RequestKind::StreamRead, address).size(); }
};

TEST(Version, IsOneFourZero)
{
    const APIVersionRecord* v = qxbertmgr_APIVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->versionMajor, 1);
    EXPECT_EQ(v->versionMinor, 4);
    EXPECT_EQ(v->versionRevision, 0);
    EXPECT_EQ(qxbertmgr_APIVersion(), v);
}

TEST(Create, StartsEmptyWithARecursiveLock)
{
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->connection, nullptr);
    EXPECT_EQ(instance->device, nullptr);
    EXPECT_EQ(instance->monitor, nullptr);
    EXPECT_EQ(instance->transceiver, nullptr);
    EXPECT_FALSE(instance->threadStarted);
    // The capture thread and a host call nest on the same lock.
    ASSERT_EQ(pthread_mutex_lock(&instance->mutex), 0);
    EXPECT_EQ(pthread_mutex_trylock(&instance->mutex), 0);
    pthread_mutex_unlock(&instance->mutex);
    pthread_mutex_unlock(&instance->mutex);
    qxbertmgr_destroyInstance(instance);
}

struct Selection {
    uint16_t boardId;
    uint64_t variantFlag;  // option word 26
    std::type_index device;
    int channels;
};

class ModelSelection : public LifecycleTest, public ::testing::WithParamInterface<Selection> {};

TEST_P(ModelSelection, ByBoardIdentifier)
{
    const Selection& s = GetParam();
    InstrumentProfile profile = InstrumentProfile::forBoard(s.boardId);
    profile.options[26] = s.variantFlag;
    ASSERT_EQ(Open(profile), 0);
    ASSERT_NE(instance->device, nullptr);
    EXPECT_EQ(std::type_index(typeid(*instance->device)), s.device);
    ASSERT_NE(instance->monitor, nullptr);
    EXPECT_EQ(instance->monitor->channelCount, s.channels);
    // The option block is read once, forced, by the first device; the driver has its own cache.
    EXPECT_EQ(ReadsOf(0x1200), 1u);
}

const std::type_index kBase = typeid(QX::SignalTestKit::IBert);

INSTANTIATE_TEST_SUITE_P(
    Boards, ModelSelection,
    ::testing::Values(Selection{6301, 0, typeid(QX::SignalTestKit::QX7140B), 8},
                      Selection{6303, 1, typeid(QX::SignalTestKit::QX7120EN), 4},
                      Selection{6303, 0, typeid(QX::SignalTestKit::QX7120E), 4},
                      Selection{6303, 2, typeid(QX::SignalTestKit::QX7120E), 4},
                      Selection{6309, 1, typeid(QX::SignalTestKit::QX7120EN), 4},
                      Selection{6309, 0, typeid(QX::SignalTestKit::QX7120E), 4},
                      Selection{6305, 1, typeid(QX::SignalTestKit::QX7120D), 4},
                      Selection{6307, 0, typeid(QX::SignalTestKit::QX7160E), 8},
                      Selection{6311, 0, typeid(QX::SignalTestKit::QX7160EN), 8},
                      Selection{6313, 0, typeid(QX::SignalTestKit::QX7120B), 4},
                      Selection{7160, 0, typeid(QX::SignalTestKit::QX7160D), 8},
                      Selection{6300, 1, kBase, 4}, Selection{0, 0, kBase, 4}, Selection{0xFFFF, 0, kBase, 4}),
    [](const auto& info) {
        return "Board" + std::to_string(info.param.boardId) + "_Variant" + std::to_string(info.param.variantFlag);
    });

TEST_F(LifecycleTest, UnknownBoardKeepsTheBaseDeviceWhoseModelOperationsFail)
{
    ASSERT_EQ(Open(InstrumentProfile::forBoard(1234)), 0);
    sim->clearRequests();
    double rate = 25.78125;
    EXPECT_EQ(qxbertmgr_setLinerate(instance, &rate, false), 1);
    EXPECT_EQ(qxbertmgr_setEyeMode(instance, 1, false), 1);
    EXPECT_EQ(qxbertmgr_setMainTap(instance, 0, 100, false), 1);
    uint16_t word = 1;
    EXPECT_EQ(qxbertmgr_writeAddress(instance, 0x100, &word, 1), 1);
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(LifecycleTest, FailedIdentifierReadKeepsTheBaseDevice)
{
    InstrumentProfile profile = InstrumentProfile::forBoard(6305);
    profile.apply(*sim);
    // The identifier is the first request of the open.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_EQ(qxbertmgr_openConnection(instance, sim->address().c_str()), 1);
    ASSERT_NE(instance->device, nullptr);
    EXPECT_EQ(std::type_index(typeid(*instance->device)), kBase);
    EXPECT_EQ(instance->transceiver, nullptr);
}

TEST_F(LifecycleTest, StatusReportsTheOptionReadButTheModelIsChosen)
{
    InstrumentProfile profile = InstrumentProfile::forBoard(6305);
    profile.apply(*sim);
    sim->closeAtRequest(sim->nextRequestNumber() + 1);
    EXPECT_EQ(qxbertmgr_openConnection(instance, sim->address().c_str()), 1);
    ASSERT_NE(instance->device, nullptr);
    EXPECT_EQ(std::type_index(typeid(*instance->device)), std::type_index(typeid(QX::SignalTestKit::QX7120D)));
}

struct OptionReadCase {
    uint16_t boardId;
    const std::type_info* device;
    uint32_t boardStep;  // register the board's own step reads after the options; 0: none
};

// The option read fails on a link that stays up: the boards whose own step then succeeds (the
// adapter board's detection, the Tarsa board's readiness) still report the failed read.
TEST_F(LifecycleTest, FailedOptionReadFailsTheOpenWhateverTheBoardStepGives)
{
    const std::vector<OptionReadCase> cases = {
        {6305, &typeid(QX::SignalTestKit::QX7120D), 0},
        {6301, &typeid(QX::SignalTestKit::QX7140B), 0x18028},
        {6311, &typeid(QX::SignalTestKit::QX7160EN), 0xC8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boardId);
        InstrumentProfile profile = InstrumentProfile::forBoard(c.boardId);
        profile.adapterType = 1;
        profile.ready = true;
        profile.apply(*sim);
        sim->clearRequests();
        // Identifier, then the option block, whose reply keeps coming for longer than a reply
        // may (the first read of the connection, so its length is not known yet).
        sim->setReadHandler([](const bertsim::Request& r) -> std::optional<std::vector<uint8_t>> {
            if (r.blocks.size() == 1 && r.blocks[0].address == 0x1200) return std::vector<uint8_t>(176 + 4096, 0x00);
            return std::nullopt;
        });
        sim->splitReply(sim->nextRequestNumber() + 1, 60, 60);
        EXPECT_EQ(qxbertmgr_openConnection(instance, sim->address().c_str()), 1);
        sim->setReadHandler(nullptr);
        EXPECT_EQ(ReadsOf(0x1200), 1u);
        ASSERT_NE(instance->device, nullptr);
        EXPECT_EQ(std::type_index(typeid(*instance->device)), std::type_index(*c.device));
        if (c.boardStep != 0) {
            EXPECT_EQ(ReadsOf(c.boardStep), 1u);
        }
        // The same board with a clean option read opens with 0.
        EXPECT_EQ(Open(profile), 0);
    }
}

TEST_F(LifecycleTest, NothingListeningLeavesNoConnection)
{
    const std::string address = sim->address();
    sim->stop();
    EXPECT_EQ(qxbertmgr_openConnection(instance, address.c_str()), 1);
    EXPECT_EQ(instance->connection, nullptr);
    EXPECT_EQ(instance->device, nullptr);
    EXPECT_EQ(qxbertmgr_closeConnection(instance), 1);
}

TEST_F(LifecycleTest, TarsaBoardAnsweringReadyAtOnce)
{
    InstrumentProfile profile = InstrumentProfile::forBoard(6311);
    profile.ready = true;
    ASSERT_EQ(Open(profile), 0);
    EXPECT_TRUE(isTARSA);
    EXPECT_EQ(ReadsOf(0xC8), 1u);
    EXPECT_EQ(std::type_index(typeid(*instance->device)), std::type_index(typeid(QX::SignalTestKit::QX7160EN)));
}

TEST_F(LifecycleTest, TarsaBoardPolledUntilReady)
{
    // Not ready at the first poll, ready at the second: one pause of the poll in between.
    int polls = 0;
    sim->setReadHandler([&polls](const bertsim::Request& r) -> std::optional<std::vector<uint8_t>> {
        if (r.blocks.size() == 1 && r.blocks[0].address == 0xC8) {
            ++polls;
            return std::vector<uint8_t>{static_cast<uint8_t>(polls >= 2 ? 1 : 0)};
        }
        return std::nullopt;
    });
    ASSERT_EQ(Open(InstrumentProfile::forBoard(6311)), 0);
    EXPECT_EQ(ReadsOf(0xC8), 2u);
    sim->setReadHandler(nullptr);
}

// What the board does with one readiness ask.
enum class Ask { NotReady, Close, Reset };

struct FailedAskCase {
    const char* name;
    std::vector<Ask> asks;  // the board's doing at each ask, in order
};

// An ask that fails on the link ends the asking at once and fails the open; only the asks
// the board answered "not ready" are followed by a pause and another ask.
TEST_F(LifecycleTest, TarsaBoardAskFailingOnTheLinkEndsTheOpen)
{
    const std::vector<FailedAskCase> cases = {
        {"closed at the first ask", {Ask::Close}},
        {"reset at the first ask", {Ask::Reset}},
        {"not ready, then closed", {Ask::NotReady, Ask::Close}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t asked = 0;
        sim->setReadHandler([&](const bertsim::Request& r) -> std::optional<std::vector<uint8_t>> {
            if (r.blocks.size() != 1 || r.blocks[0].address != 0xC8) return std::nullopt;
            const Ask ask = c.asks[std::min(asked++, c.asks.size() - 1)];
            // The request is logged after this handler: its number is the next one.
            if (ask == Ask::Close) sim->closeAtRequest(sim->nextRequestNumber());
            if (ask == Ask::Reset) sim->resetAtRequest(sim->nextRequestNumber());
            return std::vector<uint8_t>{0};
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Open(InstrumentProfile::forBoard(6311)), 1);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        sim->setReadHandler(nullptr);
        EXPECT_EQ(ReadsOf(0xC8), c.asks.size());
        EXPECT_TRUE(isTARSA);
        // 5 s after each "not ready"; none after the failed ask.
        const double pauses = 5.0 * static_cast<double>(c.asks.size() - 1);
        EXPECT_GE(took.count(), pauses - 0.05);
        EXPECT_LT(took.count(), pauses + 2.5);
    }
}

struct AdapterCase {
    uint16_t code;
    const std::type_info* module;  // null: no module object
};

TEST_F(LifecycleTest, AdapterDetectionOnTheAdapterBoard)
{
    const std::vector<AdapterCase> cases = {
        {1, &typeid(QX::SignalTestKit::QDD)},  {2, &typeid(QX::SignalTestKit::OSFP)},
        {3, &typeid(QX::SignalTestKit::QSFP)}, {6, &typeid(QX::SignalTestKit::SFP_DD)},
        {0, nullptr},                          {4, nullptr},
        {0xFFFF, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        InstrumentProfile profile = InstrumentProfile::forBoard(6301);
        profile.adapterType = c.code;
        ASSERT_EQ(Open(profile), 0);
        EXPECT_EQ(ReadsOf(0x18028), 1u);
        if (c.module == nullptr) {
            EXPECT_EQ(instance->transceiver, nullptr);
        } else {
            ASSERT_NE(instance->transceiver, nullptr);
            EXPECT_EQ(std::type_index(typeid(*instance->transceiver)), std::type_index(*c.module));
            EXPECT_EQ(instance->transceiver->getConnection(), instance->connection);
        }
    }
    // Other boards never ask for an adapter.
    InstrumentProfile other = InstrumentProfile::forBoard(6307);
    other.adapterType = 1;
    ASSERT_EQ(Open(other), 0);
    EXPECT_EQ(ReadsOf(0x18028), 0u);
    EXPECT_EQ(instance->transceiver, nullptr);
}

TEST_F(LifecycleTest, FailedAdapterDetectionFailsTheOpen)
{
    InstrumentProfile profile = InstrumentProfile::forBoard(6301);
    profile.apply(*sim);
    // Identifier, options, then the adapter register.
    sim->closeAtRequest(sim->nextRequestNumber() + 2);
    EXPECT_EQ(qxbertmgr_openConnection(instance, sim->address().c_str()), 1);
    EXPECT_EQ(instance->transceiver, nullptr);
    EXPECT_EQ(std::type_index(typeid(*instance->device)), std::type_index(typeid(QX::SignalTestKit::QX7140B)));
}

TEST_F(LifecycleTest, ReconnectReleasesTheOldModuleAndLink)
{
    ASSERT_EQ(Open(InstrumentProfile::forBoard(6301)), 0);
    ASSERT_NE(instance->transceiver, nullptr);

    auto other = Simulator::startOnFreeAddress();
    ASSERT_NE(other, nullptr);
    InstrumentProfile::forBoard(6307).apply(*other);
    ASSERT_EQ(qxbertmgr_openConnection(instance, other->address().c_str()), 0);
    EXPECT_EQ(instance->transceiver, nullptr);

    // Everything now goes to the second instrument only.
    sim->clearRequests();
    other->clearRequests();
    BoardInfoRecord info{};
    ASSERT_EQ(qxbertmgr_getInfo(instance, &info), 0);
    EXPECT_EQ(info.boardId, 6307);
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(other->requests().size(), 1u);
}

TEST_F(LifecycleTest, CloseThenReopen)
{
    ASSERT_EQ(Open(InstrumentProfile::forBoard(6305)), 0);
    EXPECT_EQ(qxbertmgr_closeConnection(instance), 0);
    // The socket is gone; the device stays but reaches nothing.
    BoardInfoRecord info{};
    EXPECT_EQ(qxbertmgr_getInfo(instance, &info), 1);
    ASSERT_EQ(Open(InstrumentProfile::forBoard(6305)), 0);
    EXPECT_EQ(qxbertmgr_getInfo(instance, &info), 0);
    EXPECT_EQ(info.boardId, 6305);
}

// After a close only what the library keeps still answers; everything that needs the
// instrument fails, and nothing reaches it.
TEST_F(LifecycleTest, AfterCloseOnlyWhatTheLibraryKeepsAnswers)
{
    // The D boards have an AFE trim to send; the E boards answer it without sending.
    for (const uint16_t board : {uint16_t{6305}, uint16_t{6303}}) {
        SCOPED_TRACE(board);
        OpenInitialised(InstrumentProfile::forBoard(board));
        // A line rate in one of the board's clock bands, for the clock output.
        double bandRate = board == 6305 ? 10.3125 : 53.125;
        ASSERT_EQ(qxbertmgr_setLinerate(instance, &bandRate, false), 0);
        ASSERT_EQ(qxbertmgr_closeConnection(instance), 0);
        sim->clearRequests();

        ActiveConfigRecord config{};
        EXPECT_EQ(qxbertmgr_getActiveConfig(instance, &config), 0);
        BoardInfoRecord info{};
        EXPECT_EQ(qxbertmgr_getInfo(instance, &info), 0);
        EXPECT_EQ(info.boardId, board);
        uint64_t options[58];
        EXPECT_EQ(qxbertmgr_readFWOptions(instance, options, false), 0);
        EXPECT_EQ(qxbertmgr_readFWOptions(instance, options, true), 1);
        double megahertz = 0.0;
        EXPECT_EQ(qxbertmgr_getClockOut(instance, &megahertz), 0);
        int settings[6];
        double values[6];
        int count = -1;
        EXPECT_EQ(qxbertmgr_loadOptimalSettings(instance, 0, 0, settings, &count, false), 0);
        EXPECT_EQ(qxbertmgr_loadCalibrationValues(instance, 0, 0, values, &count, false), 0);
        EXPECT_EQ(qxbertmgr_loadCalibrationValues(instance, 0, 0, values, &count, true), 1);
        int16_t taps[16] = {0, 0, 10, -20, 100, -30, 10, 5};
        EXPECT_EQ(qxbertmgr_SetTXOptimization(instance, taps), 0);
        EXPECT_EQ(qxbertmgr_setAFETrim(instance, 2, true), board == 6305 ? 1 : 0);
        std::vector<BERDataRecord> records(1024);
        EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, records.data(), &count), 5);

        double rate = 25.78125;
        EXPECT_EQ(qxbertmgr_setLinerate(instance, &rate, false), 1);
        EXPECT_EQ(qxbertmgr_setMainTap(instance, 0, 500, false), 1);
        bool on = false;
        EXPECT_EQ(qxbertmgr_getTxStatus(instance, 0, &on), 1);
        uint16_t los = 0;
        EXPECT_EQ(qxbertmgr_readLOS(instance, &los), 1);
        EXPECT_EQ(qxbertmgr_stopBER(instance), 1);
        EXPECT_TRUE(sim->requests().empty());
    }
}

// The setters that answer outside PAM4 without sending ask the kept option words first: after
// a close they answer while the words are kept, and fail, with readFWOptions unforced, once a
// forced read on the closed link has dropped them.
TEST_F(LifecycleTest, AfterCloseAFailedForcedOptionReadDropsTheKeptWords)
{
    const struct {
        const char* name;
        uint16_t board;
        uint64_t variantFlag;  // option word 26
        int (*call)(qxbertmgr_instance*);
    } cases[] = {
        {"QX7120E FEC mode", 6303, 0, [](qxbertmgr_instance* i) { return qxbertmgr_setFECMode(i, 3, -1, false); }},
        {"QX7120EN FEC mode", 6303, 1, [](qxbertmgr_instance* i) { return qxbertmgr_setFECMode(i, 3, -1, false); }},
        {"QX7120D gray coding", 6305, 1, [](qxbertmgr_instance* i) { return qxbertmgr_setGrayCoding(i, true, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentProfile profile = InstrumentProfile::forBoard(c.board);
        profile.options[26] = c.variantFlag;
        OpenInitialised(profile);
        ASSERT_EQ(qxbertmgr_setEyeMode(instance, IBERT_EYEMODE_NRZ, false), 0);
        ASSERT_EQ(qxbertmgr_closeConnection(instance), 0);
        sim->clearRequests();

        uint64_t options[58];
        EXPECT_EQ(c.call(instance), 0);
        EXPECT_EQ(qxbertmgr_readFWOptions(instance, options, false), 0);
        EXPECT_EQ(qxbertmgr_readFWOptions(instance, options, true), 1);
        EXPECT_EQ(qxbertmgr_readFWOptions(instance, options, false), 1);
        EXPECT_EQ(c.call(instance), 1);
        EXPECT_TRUE(sim->requests().empty());
    }
}

TEST_F(LifecycleTest, GetInfoConvertsTheBoardInformation)
{
    InstrumentProfile profile = InstrumentProfile::forBoard(6301);
    profile.adapterType = 0x0006;
    profile.firmwareVersion = 0x0107;
    profile.hardwareVariant = 12;
    ASSERT_EQ(Open(profile), 0);

    BoardInfoRecord info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(qxbertmgr_getInfo(instance, &info), 0);
    EXPECT_EQ(info.boardId, 6301);
    EXPECT_EQ(info.hardwareVariant, 12);
    EXPECT_EQ(info.firmwareVersion, 0x0107);
    EXPECT_EQ(info.ipAddress, 0xC0000210u);
    EXPECT_EQ(info.subnetMask, 0xFFFFFF00u);
    EXPECT_EQ(info.gatewayAddress, 0xC0000201u);
    EXPECT_EQ(info.macAddress, 0x0011223344AAull);
    EXPECT_EQ(std::memcmp(info.infoText, "SIM-BERT\0\0", 10), 0);
    EXPECT_TRUE(info.adapterPresent);
    EXPECT_EQ(info.adapterType, 6u);
    // The reserved bytes are the host's.
    EXPECT_EQ(info.reserved42, 0xEE);
    // Read once and cached.
    sim->clearRequests();
    ASSERT_EQ(qxbertmgr_getInfo(instance, &info), 0);
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(LifecycleTest, InitializeReadsTheBoardAndTheOptionsOnly)
{
    ASSERT_EQ(Open(InstrumentProfile::forBoard(6307)), 0);
    ActiveConfigRecord record{};
    record.linerate = -1.0;
    // Not initialised: no configuration.
    EXPECT_EQ(qxbertmgr_getActiveConfig(instance, &record), 1);
    EXPECT_EQ(record.linerate, -1.0);

    sim->clearRequests();
    ::InstanceParams params{};
    std::strcpy(params.instanceName, "bench A");
    ASSERT_EQ(qxbertmgr_initializeInstance(instance, params), 0);
    EXPECT_TRUE(instance->device->GetInitializationStatus());
    // Board information, the calibration blocks and their checksum, the common and the
    // channel read-back, then the new driver's first option read.
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].blocks.front().address, 0x00u);
    EXPECT_EQ(log[1].blocks.front().address, 0x2040u);
    EXPECT_EQ(log[2].blocks.front().address, 0xB2u);
    EXPECT_EQ(log[3].blocks.front().address, 0x9Eu);
    EXPECT_EQ(log[4].blocks.front().address, 0x2400u);
    EXPECT_EQ(log[5].blocks.front().address, 0x1200u);
}

// The board information and the option words are read once for the device: a second
// initialisation reads the tables and the configuration only, and a forced option read reads
// the words again.
TEST_F(LifecycleTest, SecondInitializeKeepsTheBoardInformationAndOptionWords)
{
    ASSERT_EQ(Open(InstrumentProfile::forBoard(6307)), 0);
    ASSERT_EQ(qxbertmgr_initializeInstance(instance, ::InstanceParams{}), 0);
    sim->clearRequests();
    ASSERT_EQ(qxbertmgr_initializeInstance(instance, ::InstanceParams{}), 0);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].blocks.front().address, 0x2040u);
    EXPECT_EQ(log[1].blocks.front().address, 0xB2u);
    EXPECT_EQ(log[2].blocks.front().address, 0x9Eu);
    EXPECT_EQ(log[3].blocks.front().address, 0x2400u);

    sim->clearRequests();
    uint64_t options[58];
    ASSERT_EQ(qxbertmgr_readFWOptions(instance, options, false), 0);
    EXPECT_TRUE(sim->requests().empty());
    ASSERT_EQ(qxbertmgr_readFWOptions(instance, options, true), 0);
    EXPECT_EQ(ReadsOf(0x1200), 1u);
}

// A connection closed already has nothing to close: of two closes at once, one closes it.
TEST_F(LifecycleTest, CloseOfAClosedConnectionFails)
{
    ASSERT_EQ(Open(InstrumentProfile::forBoard(6307)), 0);
    EXPECT_EQ(qxbertmgr_closeConnection(instance), 0);
    EXPECT_EQ(qxbertmgr_closeConnection(instance), 1);
    EXPECT_EQ(qxconnection_closeConnection(instance->connection), 0);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Open(InstrumentProfile::forBoard(6307)), 0);
        int statuses[2] = {-1, -1};
        std::thread other([&] { statuses[1] = qxbertmgr_closeConnection(instance); });
        statuses[0] = qxbertmgr_closeConnection(instance);
        other.join();
        EXPECT_EQ(statuses[0] + statuses[1], 1);
        EXPECT_EQ(statuses[0] * statuses[1], 0);
    }
}

TEST_F(LifecycleTest, InitializeFailsWhenTheBoardDoesNotAnswer)
{
    ASSERT_EQ(Open(InstrumentProfile::forBoard(6307)), 0);
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_EQ(qxbertmgr_initializeInstance(instance, ::InstanceParams{}), 1);
    EXPECT_FALSE(instance->device->GetInitializationStatus());
}

struct InitCase {
    const char* name;
    bool calibrationLoads;
    bool readBack;
    uint64_t variantFlag;  // option word 26
    int32_t noiseEyeMode;  // as read back
    bool setsNoiseEyeMode;
};

TEST(Initialize, NoiseEyeModeStep)
{
    const std::vector<InitCase> cases = {
        {"PAM4 on a variant board", true, true, 1, 0, true},
        {"mode 3 on a variant board", true, true, 1, 3, true},
        {"already NRZ", true, true, 1, 1, false},
        {"not a variant board", true, true, 0, 0, false},
        {"option word 26 of 2", true, true, 2, 0, false},
        // Nothing was read back, so there is no noise eye mode to judge.
        {"calibration load failed", false, true, 1, 0, false},
        {"read-back failed", true, false, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstance t;
        TestDevice& d = *t.device;
        d.calibrationLoads = c.calibrationLoads;
        d.readBackAnswer = c.readBack;
        d.reported.noiseEyeMode = static_cast<IBERT_EYEMODE_QX7100>(c.noiseEyeMode);
        // Word k reads optionBase + k.
        d.optionBase = c.variantFlag - 26;
        // Without the configuration read back the initialisation has failed.
        EXPECT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}),
                  c.calibrationLoads && c.readBack ? 0 : 1);
        EXPECT_FALSE(d.force);  // options from the cache
        EXPECT_EQ(d.noiseEyeModeCalls, c.setsNoiseEyeMode ? 1 : 0);
        if (c.setsNoiseEyeMode) {
            EXPECT_EQ(d.noiseEyeMode, IBERT_EYEMODE_NRZ);
            EXPECT_TRUE(d.commit);
        }
    }
}

// The status tells whether the instance can be used: the option words and the configuration
// were both read.
TEST(Initialize, StatusIsTheOptionAndConfigurationReads)
{
    const struct {
        bool calibrationLoads;
        bool readBack;
        bool optionsRead;
        int status;
    } cases[] = {
        {false, true, false, 1}, {false, true, true, 1}, {true, false, true, 1},
        {true, true, false, 1},  {true, true, true, 0},
    };
    TestInstance t;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.calibrationLoads) + std::to_string(c.readBack) + std::to_string(c.optionsRead));
        t.device->calibrationLoads = c.calibrationLoads;
        t.device->readBackAnswer = c.readBack;
        t.device->optionsRead = c.optionsRead;
        EXPECT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}), c.status);
    }
    // A board that does not answer stops it before the calibration step.
    t.device->initialized = false;
    t.device->calls = 0;
    EXPECT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}), 1);
    EXPECT_EQ(t.device->last, "GetBoardInformation");
    EXPECT_EQ(t.device->calls, 1);
}

// The setters open with the first read-back that succeeds on the device, whatever the
// initialisation then answers, and no later initialisation closes them again.
TEST(Initialize, SettersStayOpenOnceAReadBackSucceeded)
{
    const auto setterServed = [](TestInstance& t) {
        t.device->calls = 0;
        return qxbertmgr_setMainTap(t.instance, 0, 500, false) == 0 && t.device->calls > 0;
    };
    {
        SCOPED_TRACE("only the option read failed");
        TestInstance t;
        t.device->SetReadBack(false);
        t.device->optionsRead = false;
        EXPECT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}), 1);
        EXPECT_TRUE(setterServed(t));
    }
    {
        SCOPED_TRACE("a later read-back or calibration load failed");
        TestInstance t;
        t.device->SetReadBack(false);
        ASSERT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}), 0);
        t.device->readBackAnswer = false;
        EXPECT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}), 1);
        EXPECT_TRUE(setterServed(t));
        t.device->readBackAnswer = true;
        t.device->calibrationLoads = false;
        EXPECT_EQ(qxbertmgr_initializeInstance(t.instance, ::InstanceParams{}), 1);
        EXPECT_TRUE(setterServed(t));
    }
}

TEST(Initialize, NamesAreCopiedBoundedAndTerminated)
{
    TestInstance t;
    ::InstanceParams params;
    std::memset(&params, 'x', sizeof params);  // no terminator anywhere
    params.auxValue1 = 1;
    params.auxValue2 = 2;
    ASSERT_EQ(qxbertmgr_initializeInstance(t.instance, params), 0);
    EXPECT_EQ(std::string(t.device->Name()), std::string(255, 'x'));

    ::InstanceParams exact{};
    std::memset(exact.instanceName, 'n', 255);
    ASSERT_EQ(qxbertmgr_initializeInstance(t.instance, exact), 0);
    EXPECT_EQ(std::string(t.device->Name()), std::string(255, 'n'));

    ::InstanceParams shortName{};
    std::strcpy(shortName.instanceName, "bench B");
    std::strcpy(shortName.instanceName + 8, "hidden");
    ASSERT_EQ(qxbertmgr_initializeInstance(t.instance, shortName), 0);
    EXPECT_STREQ(t.device->Name(), "bench B");
}

}  // namespace
}  // namespace apitest
