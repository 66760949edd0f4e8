// Generator and checker patterns, user-defined patterns, channel enables and their status,
// against the simulated instrument: the pattern tables of each family, the gates that
// refuse with nothing sent, and what each request puts on the wire.
#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "ModelHarness.h"
#include "WireItems.h"

namespace modeltest {
namespace {

using bertsim::InstrumentProfile;
using bertsim::RequestKind;
using bertsim::Simulator;

// Marks a type that has no code in a table; such a type makes the setter fail with no request
// sent.
constexpr int NONE = -1;  // no code: the request is refused

// Generator and checker code of each pattern type 0-16.
constexpr std::array<int, 17> kBaseGenerator = {0, 10, 1, 2, 9, 3, 16, 4, 5, 11, 8, 12, 13, 14, 15, 6, 7};
// The D family's generator matches the base table except that types 15 and 16 have no code.
constexpr std::array<int, 17> kDGenerator = {0, 10, 1, 2, 9, 3, 16, 4, 5, 11, 8, 12, 13, 14, 15, NONE, NONE};
// The checker has codes only for types 0 and 2 to 8; type 1 and types 9 to 16 are refused.
constexpr std::array<int, 17> kChecker = {0,    NONE, 1,    2,    9,    3,    16,   4,   5,
                                          NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE};

class Patterns : public ModelOnSim {
protected:
    // The board with its option block read, so that the log holds only the setting.
    void OpenWithOptions(Model model, const std::function<void(InstrumentProfile&)>& change = nullptr)
    {
        Open(model);
        InstrumentProfile profile = InstrumentProfile::forBoard(state.boardId);
        if (change) {
            change(profile);
        }
        sim->setBytes(bertsim::kOptionBlockAddress, profile.optionBlock());
        std::array<uint64_t, 58> words{};
        ASSERT_TRUE(Dev().ReadFWOptions(words.data(), false));
        sim->clearRequests();
    }

    static PatternConfig Pattern(int type, bool invert)
    {
        PatternConfig p{};
        p.patternType = static_cast<IBERT_PATTERNTYPE>(type);
        p.invert = invert;
        return p;
    }
};

struct FamilyTable {
    Model model;
    const std::array<int, 17>* generator;
};

class PatternTable : public Patterns, public ::testing::WithParamInterface<FamilyTable> {};

TEST_P(PatternTable, GeneratorCodes)
{
    OpenWithOptions(GetParam().model);
    // The code table for this family, chosen by the instantiation below.
    const auto& codes = *GetParam().generator;
    // The range -1 to 17 reaches one step past each end of the tables, so both bounds are
    // exercised.
    for (int type = -1; type <= 17; ++type) {
        SCOPED_TRACE(type);
        sim->clearRequests();
        const IBERT_PATTERNTYPE before = device->Active().txPattern[1];
        const bool known = type >= 0 && type < 17 && codes[type] != NONE;
        // The setter returns success exactly when the table has a code for the type.
        ASSERT_EQ(Dev().SetTxPattern(1, Pattern(type, false), true), known);
        const auto log = sim->requests();
        if (!known) {
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(device->Active().txPattern[1], before);
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        std::vector<Expected> items = {{0x206, 1, Be16(static_cast<uint16_t>(codes[type]))}};
        // Type 10 is the user type. It also sends both user words and both counts from the Active
        // copy, all zero because no user pattern was set, before the invert item.
        if (type == 10) {
            // The user pattern the instrument was last given: none yet.
            items.push_back({0x22C, 1, std::vector<uint8_t>(8, 0)});
            items.push_back({0x230, 1, std::vector<uint8_t>(8, 0)});
            items.push_back({0x24C, 1, Be16(0)});
            items.push_back({0x24D, 1, Be16(0)});
        }
        items.push_back({0x20A, 1, Be16(0)});
        ExpectItems(log[0], items);
        EXPECT_EQ(device->Active().txPattern[1], type);
        EXPECT_EQ(device->Pending().txPattern[1], type);
        EXPECT_FALSE(device->Active().txPatternInvert[1]);
    }
}

TEST_P(PatternTable, CheckerCodes)
{
    OpenWithOptions(GetParam().model);
    for (int type = -1; type <= 17; ++type) {
        SCOPED_TRACE(type);
        sim->clearRequests();
        const bool known = type >= 0 && type < 17 && kChecker[type] != NONE;
        // Channel 6 is set with inversion on, so each accepted type must be followed by invert
        // item 0x20B with value 1.
        ASSERT_EQ(Dev().SetRxPattern(6, Pattern(type, true), false), known);
        const auto log = sim->requests();
        if (!known) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        ExpectItems(log[0], {{0x209, 6, Be16(static_cast<uint16_t>(kChecker[type]))}, {0x20B, 6, Be16(1)}});
        EXPECT_EQ(device->Active().rxPattern[6], type);
        EXPECT_TRUE(device->Active().rxPatternInvert[6]);
    }
}

// Only the D board uses the narrower generator table; the other three families share the base
// table.
INSTANTIATE_TEST_SUITE_P(Families, PatternTable,
                         ::testing::Values(FamilyTable{Model::QX7120B, &kBaseGenerator},
                                           FamilyTable{Model::QX7160D, &kDGenerator},
                                           FamilyTable{Model::QX7120E, &kBaseGenerator},
                                           FamilyTable{Model::QX7160EN, &kBaseGenerator}),
                         [](const auto& info) { return std::string(Name(info.param.model)); });

TEST_F(Patterns, InversionNeedsTheChannelsOptionBit)
{
    // Channel 1 of the generator and channel 2 of the checker may not invert.
    OpenWithOptions(Model::QX7120D, [](InstrumentProfile& p) {
        p.options[22] = 0x00FD;
        p.options[25] = 0x00FB;
    });
    // Inversion is marked on beforehand, so the upright write below can be seen to clear it in
    // both copies.
    device->Active().txPatternInvert[1] = true;
    EXPECT_FALSE(Dev().SetTxPattern(1, Pattern(5, true), false));
    EXPECT_FALSE(Dev().SetRxPattern(2, Pattern(5, true), false));
    EXPECT_TRUE(sim->requests().empty());

    // Without inversion the pattern alone is written, and the channel counts as upright.
    ASSERT_TRUE(Dev().SetTxPattern(1, Pattern(5, false), false));
    ASSERT_TRUE(Dev().SetRxPattern(2, Pattern(7, false), false));
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // An upright write to a channel without the option sends only the pattern item, with no 0x20A
    // item. Type 5 is code 3.
    ExpectItems(log[0], {{0x206, 1, Be16(3)}});
    ExpectItems(log[1], {{0x209, 2, Be16(4)}});
    EXPECT_FALSE(device->Active().txPatternInvert[1]);
    EXPECT_FALSE(device->Pending().txPatternInvert[1]);

    sim->clearRequests();
    ASSERT_TRUE(Dev().SetTxPattern(0, Pattern(2, true), false));
    log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    // Channel 0 keeps its inversion bit, so type 2 (code 1) is followed by invert item 0x20A with
    // value 1.
    ExpectItems(log[0], {{0x206, 0, Be16(1)}, {0x20A, 0, Be16(1)}});
    EXPECT_TRUE(device->Active().txPatternInvert[0]);
}

TEST_F(Patterns, TypesOutsideTheCapabilityWordsAreRefused)
{
    OpenWithOptions(Model::QX7120E, [](InstrumentProfile& p) {
        // The generator capability word has bits 0 to 16 set except bit 4, and the checker's has
        // only bit 0. This refuses generator type 4 and checker type 2.
        p.options[20] = 0x1FFFF & ~(1u << 4);
        p.options[21] = 0x0001;
    });
    EXPECT_FALSE(Dev().SetTxPattern(0, Pattern(4, false), false));
    EXPECT_FALSE(Dev().SetRxPattern(0, Pattern(2, false), false));
    // A type beyond the enumeration is refused even where its bit is set.
    InstrumentProfile all = InstrumentProfile::forBoard(state.boardId);
    all.options[20] = ~0ull;
    all.options[21] = ~0ull;
    sim->setBytes(bertsim::kOptionBlockAddress, all.optionBlock());
    std::array<uint64_t, 58> words{};
    ASSERT_TRUE(Dev().ReadFWOptions(words.data(), true));
    sim->clearRequests();
    // With every capability bit set, types past the table (17 and up) and negative types are still
    // refused.
    for (int type : {17, 40, 63, 64, 65, -1, -64}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(Dev().SetTxPattern(0, Pattern(type, false), false));
        EXPECT_FALSE(Dev().SetRxPattern(0, Pattern(type, false), false));
    }
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(device->Pending().txPattern[0], device->Active().txPattern[0]);
}

TEST_F(Patterns, UnreadableOptionsRefuseWithNothingWritten)
{
    Open(Model::QX7120B);  // options never read: the setter reads them first
    // The setter's own option read is the first request and is lost. The call stops there, with
    // only that read logged and Pending unchanged.
    sim->closeAtRequest(sim->nextRequestNumber());
    const IBERT_PATTERNTYPE before = device->Pending().txPattern[0];
    EXPECT_FALSE(Dev().SetTxPattern(0, Pattern(5, false), false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, RequestKind::StreamRead);
    EXPECT_EQ(device->Pending().txPattern[0], before);
}

TEST_F(Patterns, UserPatternWordsAndTheirUseByTheGenerator)
{
    OpenWithOptions(Model::QX7120EN);
    UserDefinedPatternDefinition user{};
    user.patternA = 0x0001000200030004ull;
    user.countA = 3;
    user.patternB = 0x1122334455667788ull;
    user.countB = 250;
    ASSERT_TRUE(Dev().SetUserDefinedPattern(2, user, true));
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    // The four items are word A at 0x22C, word B at 0x230, count A at 0x24C, and count B at 0x24D
    // (250 = 0xFA). Each is sent high byte first.
    ExpectItems(log[0], {{0x22C, 2, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}},
                         {0x230, 2, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
                         {0x24C, 2, {0x00, 0x03}},
                         {0x24D, 2, {0x00, 0xFA}}});
    EXPECT_EQ(device->Active().userPattern[2].patternB, user.patternB);
    EXPECT_EQ(device->Active().userPattern[2].countB, 250);
    // The pattern type is not touched.
    EXPECT_EQ(device->Active().txPattern[2], device->Pending().txPattern[2]);

    // A request that never reached the instrument is not what the generator is given.
    device->Pending().userPattern[2].patternA = 0xDEADull;
    sim->clearRequests();
    ASSERT_TRUE(Dev().SetTxPattern(2, Pattern(10, false), false));
    log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    ExpectItems(log[0], {{0x206, 2, Be16(8)},
                         {0x22C, 2, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}},
                         {0x230, 2, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
                         {0x24C, 2, {0x00, 0x03}},
                         {0x24D, 2, {0x00, 0xFA}},
                         {0x20A, 2, Be16(0)}});
}

// The wide E board's generator takes one user word: the second goes out as zeros.
TEST_F(Patterns, SecondUserWordByBoard)
{
    // On QX7160E the second word and its count go out as zeros and are stored as zeros in both
    // copies. The other two boards send and keep them as given.
    for (Model model : {Model::QX7160E, Model::QX7120E, Model::QX7140B}) {
        SCOPED_TRACE(Name(model));
        Open(model);
        UserDefinedPatternDefinition user{};
        user.patternA = 0xA5A5A5A5A5A5A5A5ull;
        user.countA = 1;
        user.patternB = 0x0102030405060708ull;
        user.countB = 9;
        ASSERT_TRUE(Dev().SetUserDefinedPattern(7, user, false));
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        const auto items = WrittenItems(log[0]);
        ASSERT_EQ(items.size(), 4u);
        const bool zeroed = model == Model::QX7160E;
        const std::vector<uint8_t> second = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(items[1].data, zeroed ? std::vector<uint8_t>(8, 0) : second);
        EXPECT_EQ(items[3].data, zeroed ? Be16(0) : Be16(9));
        for (const ConfigurationSettings* c : {&device->Active(), &device->Pending()}) {
            EXPECT_EQ(c->userPattern[7].patternA, user.patternA);
            EXPECT_EQ(c->userPattern[7].patternB, zeroed ? 0u : user.patternB);
            EXPECT_EQ(c->userPattern[7].countB, zeroed ? 0 : 9);
        }
        // Releases the device before the next board is opened.
        device.reset();
    }
}

TEST_F(Patterns, EnablesAndTheirStatus)
{
    Open(Model::QX7160D);
    ASSERT_TRUE(Dev().TxEnable(3, true));
    ASSERT_TRUE(Dev().RxEnable(5, false));
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // Generator enables use item 0x205 and checker enables use item 0x208, each a 16-bit 1 or 0.
    ExpectItems(log[0], {{0x205, 3, Be16(1)}});
    ExpectItems(log[1], {{0x208, 5, Be16(0)}});
    EXPECT_TRUE(device->Active().txEnabled[3]);
    EXPECT_FALSE(device->Active().rxEnabled[5]);

    // The switch is bit 0 of the register's low byte.
    struct Case {
        uint16_t word;
        bool on;
    };
    // Only bit 0 decides the status. For example, 0x0102 reads off and 0x0103 reads on, whatever
    // the higher bits.
    for (const Case c : {Case{0x0001, true}, Case{0x0102, false}, Case{0xFFFE, false}, Case{0x0103, true}}) {
        SCOPED_TRACE(c.word);
        sim->setWord(Simulator::itemAddress(0x205, 6), c.word);
        sim->setWord(Simulator::itemAddress(0x208, 6), c.word);
        sim->clearRequests();
        // The outputs start opposite to the expected value, so a read that never wrote them would
        // fail.
        bool tx = !c.on;
        bool rx = !c.on;
        ASSERT_TRUE(Dev().GetTxStatus(6, &tx));
        ASSERT_TRUE(Dev().GetRxStatus(6, &rx));
        EXPECT_EQ(tx, c.on);
        EXPECT_EQ(rx, c.on);
        log = sim->requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].kind, RequestKind::StreamRead);
        ASSERT_EQ(log[0].blocks.size(), 1u);
        EXPECT_EQ(log[0].blocks[0].address, Simulator::itemAddress(0x205, 6));
        // Each status read is one two-byte read at the channel's item address.
        EXPECT_EQ(log[0].blocks[0].length, 2);
        EXPECT_EQ(log[1].blocks[0].address, Simulator::itemAddress(0x208, 6));
    }
    // Reads change neither copy.
    EXPECT_TRUE(device->Active().txEnabled[3]);
}

TEST_F(Patterns, FailedExchangesKeepTheRequestPendingOnly)
{
    OpenWithOptions(Model::QX7120B);
    const bool wasEnabled = device->Active().txEnabled[0];
    // The enable write is lost, so Pending takes the new value and Active keeps the old one.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(Dev().TxEnable(0, !wasEnabled));
    EXPECT_EQ(device->Pending().txEnabled[0], !wasEnabled);
    EXPECT_EQ(device->Active().txEnabled[0], wasEnabled);
    // The link is gone: a status read fails and leaves its output alone.
    bool out = true;
    EXPECT_FALSE(Dev().GetRxStatus(0, &out));
    EXPECT_TRUE(out);
    // With the options already read, the pattern setter gets past its gates and stores type 5 in
    // Pending before its write fails on the closed link.
    EXPECT_FALSE(Dev().SetTxPattern(1, Pattern(5, false), false));
    EXPECT_EQ(device->Pending().txPattern[1], IBERT_PATTERNTYPE_5);
    EXPECT_NE(device->Active().txPattern[1], IBERT_PATTERNTYPE_5);
}

TEST_F(Patterns, ChannelsOutsideTheTablesAreRefused)
{
    OpenWithOptions(Model::QX7120EN);
    ConfigurationSettings pending;
    ConfigurationSettings active;
    // Byte-exact snapshots of both copies, compared at the end to show the refusals stored
    // nothing.
    std::memcpy(&pending, &device->Pending(), sizeof pending);
    std::memcpy(&active, &device->Active(), sizeof active);
    UserDefinedPatternDefinition user{};
    user.patternA = 1;
    // Each value is refused by every channel setter and both status reads, and the status outputs
    // keep their preset values.
    for (int channel : {-1, 8, 9, 1000, -100000}) {
        SCOPED_TRACE(channel);
        EXPECT_FALSE(Dev().SetTxPattern(channel, Pattern(2, false), false));
        EXPECT_FALSE(Dev().SetRxPattern(channel, Pattern(2, false), false));
        EXPECT_FALSE(Dev().SetUserDefinedPattern(channel, user, false));
        EXPECT_FALSE(Dev().TxEnable(channel, true));
        EXPECT_FALSE(Dev().RxEnable(channel, true));
        bool tx = true;
        bool rx = false;
        EXPECT_FALSE(Dev().GetTxStatus(channel, &tx));
        EXPECT_FALSE(Dev().GetRxStatus(channel, &rx));
        EXPECT_TRUE(tx);
        EXPECT_FALSE(rx);
    }
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(std::memcmp(&pending, &device->Pending(), sizeof pending), 0);
    EXPECT_EQ(std::memcmp(&active, &device->Active(), sizeof active), 0);
}

// A four-channel board still writes the channels above its own, as the arrays allow.
TEST_F(Patterns, UpperChannelsOfAFourChannelBoardAreWritten)
{
    OpenWithOptions(Model::QX7120B);
    ASSERT_TRUE(Dev().TxEnable(7, true));
    // Type 3 goes out as code 2, followed by the upright invert item.
    ASSERT_TRUE(Dev().SetTxPattern(5, Pattern(3, false), false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    ExpectItems(log[0], {{0x205, 7, Be16(1)}});
    ExpectItems(log[1], {{0x206, 5, Be16(2)}, {0x20A, 5, Be16(0)}});
}

}  // namespace
}  // namespace modeltest
