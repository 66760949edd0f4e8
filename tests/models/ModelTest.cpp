// The model drivers' frame: constants, protocol answers by firmware version, the D
// boards' pattern codes, raw writes and the Tarsa readiness byte, against the simulator.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InstrumentProfile.h"
#include "Simulator.h"
#include "bertdrive.h"
#include "core/IBert.h"
#include "models/QX7120B.h"
#include "models/QX7120D.h"
#include "models/QX7120E.h"
#include "models/QX7120EN.h"
#include "models/QX7140B.h"
#include "models/QX7160D.h"
#include "models/QX7160E.h"
#include "models/QX7160EN.h"
#include "support/SimLink.h"

using namespace QX::SignalTestKit;

namespace {

// Opens the protected constants of a driver to the test.
template <class Model>
class Exposed : public Model {
public:
    using Model::Model;
    // Each getter returns a protected member set by the constructor, without any request to the
    // instrument.
    double RateThreshold() const { return this->rateThreshold; }
    int Channels() const { return this->numberOfChannels; }
    int FecLinkCount() const { return this->fecLinkCount; }
    int ErrorInsertionLimit() const { return this->errorInsertionLimit; }
};

struct Constants {
    int channels;
    int fecLinks;
    double rateThreshold;
    int errorInsertionLimit;
};

// One board as a row: a name for traces, a factory, and two readers of the constants each
// constructor sets.
struct ModelKind {
    std::string name;
    // Returns a new driver the caller owns; Make wraps it in a unique_ptr.
    std::function<IBert*(qxconnection*)> make;
    // What the connection constructor and the default constructor set.
    std::function<Constants(qxconnection*)> constants;
    std::function<Constants()> defaultConstants;
    Constants expected;
};

template <class Model>
Constants Read(const Exposed<Model>& device)
{
    return {device.Channels(), device.FecLinkCount(), device.RateThreshold(), device.ErrorInsertionLimit()};
}

template <class Model>
ModelKind Kind(std::string name, Constants expected)
{
    // The connection reader builds a temporary Exposed on the given link, the default reader one
    // with no link; each is destroyed after the read.
    return {std::move(name), [](qxconnection* c) -> IBert* { return new Model(c); },
            [](qxconnection* c) { return Read(Exposed<Model>(c)); }, [] { return Read(Exposed<Model>()); },
            expected};
}

const std::vector<ModelKind>& Models()
{
    // A row's index here is what ProtocolCase::model names: 0 QX7120B, 1 QX7140B, 2 QX7120D, 3
    // QX7160D, 4 QX7120E, 5 QX7160E, 6 QX7120EN, 7 QX7160EN.
    static const std::vector<ModelKind> models = {
        Kind<QX7120B>("QX7120B", {4, 1, 23.0, 127}),   Kind<QX7140B>("QX7140B", {8, 8, 23.0, 127}),
        Kind<QX7120D>("QX7120D", {4, 4, 23.0, 127}),   Kind<QX7160D>("QX7160D", {8, 8, 23.0, 127}),
        Kind<QX7120E>("QX7120E", {4, 1, 30.0, 255}),   Kind<QX7160E>("QX7160E", {8, 2, 30.0, 255}),
        Kind<QX7120EN>("QX7120EN", {4, 1, 30.0, 255}), Kind<QX7160EN>("QX7160EN", {8, 2, 30.0, 255}),
    };
    return models;
}

class ModelFixture : public testsupport::SimLink {
protected:
    void SetUp() override
    {
        SimLink::SetUp();
        // Every test in this fixture runs against board 6305's profile, which GetInfo reads back
        // below.
        bertsim::InstrumentProfile::forBoard(6305).apply(*sim);
    }

    std::unique_ptr<IBert> Make(const ModelKind& kind) { return std::unique_ptr<IBert>(kind.make(handle)); }
};

TEST_F(ModelFixture, ConstructorConstantsAndNoTraffic)
{
    for (const auto& kind : Models()) {
        SCOPED_TRACE(kind.name);
        // Both constructors must give the same four values; the threshold is compared exactly.
        for (const Constants c : {kind.constants(handle), kind.defaultConstants()}) {
            EXPECT_EQ(c.channels, kind.expected.channels);
            EXPECT_EQ(c.fecLinks, kind.expected.fecLinks);
            EXPECT_EQ(c.rateThreshold, kind.expected.rateThreshold);
            EXPECT_EQ(c.errorInsertionLimit, kind.expected.errorInsertionLimit);
        }
    }
    // Building a driver says nothing to the instrument.
    EXPECT_EQ(sim->requests().size(), 0u);
}

struct Answers {
    bool checkSum;
    bool requestAck;
    int fecTypeBytes;
    int pam4Default;
};

struct ProtocolCase {
    size_t model;  // index into Models()
    uint16_t firmware;
    Answers answers;
};

TEST_F(ModelFixture, ProtocolAnswersFollowTheFirmwareVersion)
{
    // For the QX7120B (row 0), the checksum and two FEC type bytes start at 0x101 and request acks
    // at 0x104; the QX7120D (row 2) acks from 0x101 and answers 2 for the PAM4 default, where the
    // B and E boards answer 3.
    const std::vector<ProtocolCase> cases = {
        {0, 0x100, {false, false, 1, 3}}, {0, 0x101, {true, false, 2, 3}}, {0, 0x103, {true, false, 2, 3}},
        {0, 0x104, {true, true, 2, 3}},   {1, 0x000, {true, true, 2, 3}},   {1, 0x100, {true, true, 2, 3}},
        {2, 0x100, {true, false, 2, 2}},  {2, 0x101, {true, true, 2, 2}},   {3, 0x000, {true, true, 2, 2}},
        {3, 0x100, {true, true, 2, 2}},   {4, 0x100, {false, false, 1, 3}}, {4, 0x101, {true, false, 2, 3}},
        {4, 0x104, {true, true, 2, 3}},   {5, 0x100, {true, true, 2, 3}},   {6, 0x101, {true, false, 2, 3}},
        {6, 0x102, {true, true, 2, 3}},   {7, 0x101, {true, false, 2, 3}},  {7, 0x102, {true, true, 2, 3}},
        // An unsigned comparison: a version with the top bit set is newer, not older.
        {0, 0x8000, {true, true, 2, 3}},  {6, 0xFFFF, {true, true, 2, 3}},
    };
    for (const auto& c : cases) {
        const ModelKind& kind = Models()[c.model];
        SCOPED_TRACE(kind.name + " firmware " + std::to_string(c.firmware));
        // The version word at 0x04 is set before the driver is made; GetBoardInformation reads it
        // and marks the driver initialised.
        sim->setWord(0x04, c.firmware);
        auto device = Make(kind);
        device->GetBoardInformation();
        ASSERT_TRUE(device->GetInitializationStatus());
        EXPECT_EQ(device->UseCheckSum(), c.answers.checkSum);
        EXPECT_EQ(device->UseRequestAck(), c.answers.requestAck);
        EXPECT_EQ(device->GetFECTypeBytes(), c.answers.fecTypeBytes);
        EXPECT_EQ(device->GetDefaultPAM4Availability(), c.answers.pam4Default);
    }
}

TEST_F(ModelFixture, OptionDecodeUsesTheModelsAnswers)
{
    // Word 40 unset and word 23 bytes 0x02 0x05: the D default for word 40 is 2, and the old
    // B firmware reads word 23 from one byte.
    std::vector<uint8_t> block(176, 0x00);
    // Offsets 58 and 59 hold word 23's two bytes; 134 and 135 are filled with 0xFF.
    block[58] = 0x02;
    block[59] = 0x05;
    block[134] = 0xFF;
    block[135] = 0xFF;
    sim->setBytes(0x1200, block);
    sim->setWord(0x04, 0x100);

    uint64_t words[58] = {};
    // Without reading board information, the QX7160D takes word 23 from both bytes, high first
    // (0x0205), and fills the unset word 40 with 2.
    QX7160D d(handle);
    ASSERT_TRUE(d.ReadFWOptions(words, true));
    EXPECT_EQ(words[40], 2u);
    EXPECT_EQ(words[23], 0x0205u);

    QX7120B b(handle);
    // At firmware 0x100, the QX7120B answers one FEC type byte and a PAM4 default of 3, so word 23
    // takes only the first byte, 2, and word 40 is 3.
    b.GetBoardInformation();
    ASSERT_TRUE(b.ReadFWOptions(words, true));
    EXPECT_EQ(words[40], 3u);
    EXPECT_EQ(words[23], 2u);
}

TEST(DFamilyPatterns, GeneratorHasNoCodesForTypes15And16)
{
    // Generator codes by type from the instrument's table; 0xFFFF where the D boards have none.
    const uint16_t generator[] = {0, 10, 1, 2, 9, 3, 16, 4, 5, 11, 8, 12, 13, 14, 15, 6, 7};
    const uint16_t checker[] = {0,      0xFFFF, 1,      2,      9,      3,      16,     4,     5,
                                0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // Built with the default constructors, since the pattern lookups need no link.
    QX7120D d4;
    QX7160D d8;
    QX7160E e8;
    for (int type = 0; type <= 18; ++type) {
        SCOPED_TRACE(type);
        const auto t = static_cast<IBERT_PATTERNTYPE>(type);
        // D generator codes exist only through type 14, and the E generator's through type 16; the
        // D checker reaches type 16 with gaps marked 0xFFFF, and types 17 and 18 have no code on
        // any board.
        const uint16_t dTx = type <= 14 ? generator[type] : 0xFFFF;
        const uint16_t rx = type <= 16 ? checker[type] : 0xFFFF;
        EXPECT_EQ(d4.GetPatternData(t, true), dTx);
        EXPECT_EQ(d8.GetPatternData(t, true), dTx);
        EXPECT_EQ(d8.GetPatternData(t, false), rx);
        EXPECT_EQ(e8.GetPatternData(t, true), type <= 16 ? generator[type] : 0xFFFF);
    }
    // Back from code to type: codes 6 and 7 are no D generator type.
    const int dType[] = {0, 2, 3, 5, 7, 8, 0, 0, 10, 4, 1, 9, 11, 12, 13, 14, 6, 0};
    for (uint16_t code = 0; code <= 17; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(d4.GetPatternType(code, true), dType[code]);
        EXPECT_EQ(d8.GetPatternType(code, true), dType[code]);
        EXPECT_EQ(d8.GetPatternType(code, false), e8.GetPatternType(code, false));
    }
    // On the E board, generator codes 6 and 7 are types 15 and 16, matching generator[15] and
    // generator[16] above.
    EXPECT_EQ(e8.GetPatternType(6, true), IBERT_PATTERNTYPE_15);
    EXPECT_EQ(e8.GetPatternType(7, true), IBERT_PATTERNTYPE_16);
}

TEST_F(ModelFixture, WriteAddressSendsOneCommonBlockHighByteFirst)
{
    for (const auto& kind : Models()) {
        SCOPED_TRACE(kind.name);
        sim->clearRequests();
        auto device = Make(kind);
        uint16_t words[] = {0x1234, 0xABCD};
        ASSERT_TRUE(device->WriteAddress(0x2468, words, 2));
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        // The two words travel in one stream-write request with command 0x00 and a single block,
        // high byte first: 0x1234 becomes 0x12 0x34.
        EXPECT_EQ(log[0].kind, bertsim::RequestKind::StreamWrite);
        EXPECT_EQ(log[0].command, 0x00);
        ASSERT_EQ(log[0].blocks.size(), 1u);
        EXPECT_EQ(log[0].blocks[0].address, 0x2468u);
        EXPECT_EQ(log[0].blocks[0].data, (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
    }
}

TEST_F(ModelFixture, WriteAddressFailsWhenTheLinkDoes)
{
    QX7160E device(handle);
    uint16_t word = 1;
    // The link closes on the write itself.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(device.WriteAddress(0x10, &word, 1));
}

TEST_F(ModelFixture, GetInfoReadsTheBoardEveryTime)
{
    QX7120EN device(handle);
    BoardInfo info{};
    ASSERT_TRUE(device.GetInfo(info));
    EXPECT_EQ(info.boardId, 6305);
    EXPECT_EQ(info.firmwareVersion, 0x0104);
    ASSERT_TRUE(device.GetInfo(info));
    // Each call reads the board again: two calls, two requests.
    EXPECT_EQ(sim->requests().size(), 2u);
    // The device's own cache is a different thing: GetInfo does not mark it initialised.
    EXPECT_FALSE(device.GetInitializationStatus());
}

TEST_F(ModelFixture, TarsaReadinessByte)
{
    QX7160EN tarsa(handle);
    struct Case {
        uint8_t byte;
        bool ready;
    };
    // A zero byte means not ready; 0x01 and 0x80 both mean ready.
    for (const Case c : {Case{0x00, false}, Case{0x01, true}, Case{0x80, true}}) {
        SCOPED_TRACE(int(c.byte));
        sim->setBytes(0xC8, {c.byte});
        sim->clearRequests();
        EXPECT_EQ(tarsa.GetTarsaState(), c.ready);
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        ASSERT_EQ(log[0].blocks.size(), 1u);
        // Each query is one request that reads one byte at 0xC8.
        EXPECT_EQ(log[0].blocks[0].address, 0xC8u);
        EXPECT_EQ(log[0].blocks[0].length, 1u);
    }
    // Only the Tarsa board answers; the others keep the base refusal without traffic.
    sim->clearRequests();
    QX7120EN other(handle);
    EXPECT_FALSE(other.GetTarsaState());
    EXPECT_EQ(sim->requests().size(), 0u);
    // A read that fails counts as not ready.
    sim->setBytes(0xC8, {0x01});
    // The byte holds 0x01, but the read fails on the closed link, so the answer is not ready.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(tarsa.GetTarsaState());
}

// A device reports no configuration before it was initialised, and the QX7120B has no FEC
// mode setter: both refuse without a word to the instrument.
TEST_F(ModelFixture, RefusalsWithoutTraffic)
{
    for (const auto& kind : Models()) {
        SCOPED_TRACE(kind.name);
        auto device = Make(kind);
        ConfigurationSettings config{};
        EXPECT_FALSE(device->GetActiveConfig(config, false));
        // Only the QX7120B is asked to set a FEC mode, and it refuses.
        if (std::string(kind.name) == "QX7120B") {
            EXPECT_FALSE(device->SetFECMode(IBERT_FECMODE_NONE, IBERT_FECPATTERN_NONE, false));
        }
    }
    EXPECT_EQ(sim->requests().size(), 0u);
}

}  // namespace
