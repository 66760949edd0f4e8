// The EN boards' noise generator and shallow loopback against the simulated instrument: the
// exact requests of every setter, the burst-period search, the refusals and the failures.
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "ModelHarness.h"
#include "WireLog.h"
#include "models/Noise.h"

namespace modeltest {
namespace {

using bertsim::Request;
using bertsim::RequestKind;
using bertsim::Simulator;
using Bytes = std::vector<uint8_t>;

constexpr Model kNoiseModels[] = {Model::QX7120EN, Model::QX7160EN};

// Packs a 16-bit value high byte first. For example, 0x1929 becomes {0x19, 0x29}, and a negative
// level such as -2 cast to 16 bits becomes {0xFF, 0xFE}.
Bytes Word(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}

// Packs a 64-bit value into eight bytes, most significant first. For example, 0x0102030405060708
// becomes {1, 2, ..., 8}.
Bytes Pattern(uint64_t value)
{
    Bytes out;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
    return out;
}

// The three header bytes of a channel item: the item's high byte, then the channel, then the
// item's low byte. For example, item 0x41C on channel 2 gives {0x04, 0x02, 0x1C}.
Bytes ItemHeader(uint16_t item, int channel)
{
    return {static_cast<uint8_t>(item >> 8), static_cast<uint8_t>(channel), static_cast<uint8_t>(item & 0xFF)};
}

// A write block as the instrument received it.
void ExpectBlock(const bertsim::StreamBlock& block, uint32_t address, const Bytes& header, const Bytes& data)
{
    EXPECT_EQ(block.address, address);
    // The recorded length must match the payload size, so a block whose declared length disagrees
    // with its data fails here even when the bytes match.
    EXPECT_EQ(block.length, data.size());
    EXPECT_EQ(block.header, header);
    EXPECT_EQ(block.data, data);
}

void ExpectItem(const bertsim::StreamBlock& block, uint16_t item, int channel, const Bytes& data)
{
    // The address comes from the simulator's own item mapping, so these tests pin down only the
    // header and payload layout, not the address arithmetic.
    ExpectBlock(block, Simulator::itemAddress(item, channel), ItemHeader(item, channel), data);
}

bool SameConfig(const ConfigurationSettings& a, const ConfigurationSettings& b)
{
    // Compares every byte of the two settings structs, padding included. It is therefore used only
    // between a live copy and a snapshot taken of that same copy earlier in the test.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs each test once per noise board. Channels() reads the channel count the harness recorded for
// the opened board.
class Noise : public ModelOnSim, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override
    {
        ModelOnSim::SetUp();
        // The base SetUp runs first; then the board named by the parameter is opened, so every
        // test body starts with a connected device.
        Open(GetParam());
    }

    int Channels() const { return state.channels; }
};

// Names each instance after its model, so a failure shows which board it came from.
INSTANTIATE_TEST_SUITE_P(Boards, Noise, ::testing::ValuesIn(kNoiseModels),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST_P(Noise, StatusOffWritesTheByteThenEveryChannelsEnableInOneRequest)
{
    // Both copies start with every channel enabled. This lets the test see that switching the
    // status off clears each channel in Active and in Pending alike.
    for (int c = 0; c < Channels(); ++c) {
        device->Active().noiseEnabled[c] = true;
        device->Pending().noiseEnabled[c] = true;
    }
    device->Active().noiseStatus = true;
    ASSERT_TRUE(Dev().SetNoiseStatus(false, true));

    const auto log = sim->requests();
    // Exactly two requests are expected. The first is a bare status byte at 0xC2 with command
    // 0x00. The second, with command 0x10, carries one enable item 0x41C of value 0 for each
    // channel, in channel order.
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[0].kind, RequestKind::StreamWrite);
    EXPECT_EQ(log[0].command, 0x00);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    ExpectBlock(log[0].blocks[0], 0xC2, {}, {0x00});
    ASSERT_EQ(log[1].kind, RequestKind::StreamWrite);
    EXPECT_EQ(log[1].command, 0x10);
    ASSERT_EQ(log[1].blocks.size(), static_cast<size_t>(Channels()));
    for (int c = 0; c < Channels(); ++c) {
        SCOPED_TRACE(c);
        ExpectItem(log[1].blocks[c], 0x41C, c, Word(0));
        EXPECT_FALSE(device->Active().noiseEnabled[c]);
        EXPECT_FALSE(device->Pending().noiseEnabled[c]);
    }
    EXPECT_FALSE(device->Active().noiseStatus);
    // The simulator's memory confirms the byte actually landed, not just that it was requested.
    EXPECT_EQ(sim->bytes(0xC2, 1), Bytes{0x00});

    // On sends the byte alone and restores no channel.
    device->Active().noiseEnabled[1] = true;
    // Clearing the log makes the size check below count only the switch-on request.
    sim->clearRequests();
    ASSERT_TRUE(Dev().SetNoiseStatus(true, false));
    const auto on = sim->requests();
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(on[0].blocks.size(), 1u);
    ExpectBlock(on[0].blocks[0], 0xC2, {}, {0x01});
    EXPECT_TRUE(device->Active().noiseStatus);
    // Channel 1 was set by hand before the call and channel 0 was cleared by the previous call.
    // Both keep their values, so switching on writes and changes no per-channel state.
    EXPECT_TRUE(device->Active().noiseEnabled[1]);
    EXPECT_FALSE(device->Active().noiseEnabled[0]);
}

TEST_P(Noise, FailedStatusRequestsKeepTheActiveCopy)
{
    device->Active().noiseStatus = true;
    device->Active().noiseEnabled[0] = true;
    // The status byte goes through; the channel request is lost.
    sim->closeAtRequest(sim->nextRequestNumber() + 1);
    EXPECT_FALSE(Dev().SetNoiseStatus(false, false));
    // The lost batch is still logged, giving two entries even though the call failed.
    EXPECT_EQ(sim->requests().size(), 2u);
    // Active keeps its old values although the status byte did reach the instrument: a partly
    // failed call applies nothing to Active, while Pending holds the request.
    EXPECT_TRUE(device->Active().noiseStatus);
    EXPECT_TRUE(device->Active().noiseEnabled[0]);
    EXPECT_FALSE(device->Pending().noiseStatus);
    EXPECT_FALSE(device->Pending().noiseEnabled[0]);
}

// One row of the single-item setter table: the call to make, the item and channel expected on the
// wire, its 16-bit word, and a check that must hold in both copies afterwards.
struct ItemCase {
    const char* name;
    std::function<bool(IBert&)> call;
    uint16_t item;
    int channel;
    uint16_t word;
    std::function<bool(const ConfigurationSettings&)> applied;
};

TEST_P(Noise, EnableAndLevelWriteOneItemAtOnce)
{
    const ItemCase cases[] = {
        {"enable", [](IBert& d) { return d.EnableNoise(2, true, false); }, 0x41C, 2, 1,
         [](const ConfigurationSettings& c) { return c.noiseEnabled[2]; }},
        {"disable", [](IBert& d) { return d.EnableNoise(1, false, true); }, 0x41C, 1, 0,
         [](const ConfigurationSettings& c) { return !c.noiseEnabled[1]; }},
        {"negative level", [](IBert& d) { return d.SetNoiseLevel(3, -2, false); }, 0x421, 3, 0xFFFE,
         [](const ConfigurationSettings& c) { return c.noiseLevel[3] == -2; }},
        {"level beyond 16 bits", [](IBert& d) { return d.SetNoiseLevel(0, 0x12345, false); }, 0x421, 0, 0x2345,
         [](const ConfigurationSettings& c) { return c.noiseLevel[0] == 0x12345; }},
    };
    // Channel 1 starts enabled so that the disable row actually changes the state.
    device->Active().noiseEnabled[1] = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearRequests();
        // Each row must produce one command-0x10 request with a single item. The level 0x12345
        // goes out as its low 16 bits, 0x2345, while both copies keep the full value.
        ASSERT_TRUE(c.call(Dev()));
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].command, 0x10);
        ASSERT_EQ(log[0].blocks.size(), 1u);
        ExpectItem(log[0].blocks[0], c.item, c.channel, Word(c.word));
        EXPECT_TRUE(c.applied(device->Active()));
        EXPECT_TRUE(c.applied(device->Pending()));
    }
}

TEST_P(Noise, PatternTypesTravelAsTheirCodes)
{
    // Wire code of each pattern type index 0 to 14. For example, type 1 is sent as 10 and type 4
    // as 9.
    const uint16_t codes[] = {0, 10, 1, 2, 9, 3, 16, 4, 5, 11, 8, 12, 13, 14, 15};
    for (int type = 0; type <= 14; ++type) {
        // The user-defined type sends four more items and is covered by the next test, so it is
        // skipped here.
        if (type == IBERT_PATTERNTYPE_USER_DEFINED) continue;
        SCOPED_TRACE(type);
        sim->clearRequests();
        PatternConfig pattern{};
        pattern.patternType = static_cast<IBERT_PATTERNTYPE>(type);
        ASSERT_TRUE(Dev().SetNoiseTxPattern(1, pattern, false));
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].command, 0x10);
        ASSERT_EQ(log[0].blocks.size(), 1u);
        ExpectItem(log[0].blocks[0], 0x41D, 1, Word(codes[type]));
        EXPECT_EQ(device->Active().noiseTxPattern[1], type);
    }
}

TEST_P(Noise, UserPatternTypeSendsTheChannelsNoisePattern)
{
    // The fields in order are patternA, countA, patternB and countB, matching the items 0x422,
    // 0x442, 0x426 and 0x443 checked below.
    const UserDefinedPatternDefinition user{0x0102030405060708ull, 3, 0x1112131415161718ull, 250};
    device->Active().noiseUserPattern[2] = user;
    device->Pending().noiseUserPattern[2] = user;
    PatternConfig pattern{};
    pattern.patternType = IBERT_PATTERNTYPE_USER_DEFINED;
    ASSERT_TRUE(Dev().SetNoiseTxPattern(2, pattern, false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    // The user type produces five blocks in one request: the type code 8, then pattern A, pattern
    // B, count A and count B, in that order.
    ASSERT_EQ(log[0].blocks.size(), 5u);
    ExpectItem(log[0].blocks[0], 0x41D, 2, Word(8));
    ExpectItem(log[0].blocks[1], 0x422, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    ExpectItem(log[0].blocks[2], 0x426, 2, Pattern(0x1112131415161718ull));
    ExpectItem(log[0].blocks[3], 0x442, 2, Word(3));
    ExpectItem(log[0].blocks[4], 0x443, 2, Word(250));
    EXPECT_EQ(device->Active().noiseTxPattern[2], IBERT_PATTERNTYPE_USER_DEFINED);
}

TEST_P(Noise, TypesWithoutANoiseCodeAreRefusedWithNothingSent)
{
    // Type 3 is applied first, so each refusal can be seen to leave Active unchanged.
    device->Active().noiseTxPattern[0] = IBERT_PATTERNTYPE_3;
    // 15 and 16 are valid pattern types but have no noise code; -1 and 99 lie outside the
    // enumeration.
    for (const int type : {15, 16, -1, 99}) {
        SCOPED_TRACE(type);
        PatternConfig pattern{};
        pattern.patternType = static_cast<IBERT_PATTERNTYPE>(type);
        EXPECT_FALSE(Dev().SetNoiseTxPattern(0, pattern, false));
        // The request is kept as asked; the applied type stays.
        EXPECT_EQ(device->Pending().noiseTxPattern[0], type);
        EXPECT_EQ(device->Active().noiseTxPattern[0], IBERT_PATTERNTYPE_3);
    }
    // None of the four refusals sent anything.
    EXPECT_EQ(sim->requests().size(), 0u);
}

// One burst-rate case: the noise line rate and target rate, the expected burst words, and the rate
// actually reached. The period in bits is lineRate * 1000 / rate.
struct Burst {
    double lineRate;  // Gb/s, the active noise rate
    double rate;      // millions of bursts per second
    uint64_t patternA;
    uint8_t countB;
    double achieved;
};

TEST_P(Noise, BurstRateFindsTheNearestPeriodAndWritesItsPattern)
{
    // Periods of 64 bits or more are 64 * (1 + countB) with pattern A 0xF000000000000000. Shorter
    // ones repeat within a word: 8, 16 or 32 bits with countB 0. For example, 29 Gb/s at 100 gives
    // 290 bits; 320 is 30 away and 256 is 34 away, so countB is 4 and 29000 / 320 = 90.625. A tie
    // goes to the smaller period.
    const Burst cases[] = {
        {29.0, 1.0, 0xF000000000000000ull, 255, 1.77001953125},   // 29000 bits: the longest period
        {29.0, 100.0, 0xF000000000000000ull, 4, 90.625},           // 290: 320 is nearer than 256
        {12.5, 800.0, 0xF000F000F000F000ull, 0, 781.25},           // 15.625: 16
        {12.0, 1000.0, 0xF0F0F0F0F0F0F0F0ull, 0, 1500.0},          // 12, between 8 and 16: the smaller
        {26.0, 812.5, 0xF0000000F0000000ull, 0, 812.5},            // 32
        {24.0, 250.0, 0xF000000000000000ull, 0, 375.0},            // 96, between 64 and 128: 64
        {32.0, 1.0, 0xF000000000000000ull, 255, 1.953125},         // 32000: still within reach of 16384
        {25.6, 100.0, 0xF000000000000000ull, 3, 100.0},            // exactly 256
    };
    const int channel = 1;
    // Type 5 is set so the test can check that writing a burst does not switch the channel's type.
    device->Active().noiseTxPattern[channel] = IBERT_PATTERNTYPE_5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The setter takes the line rate from the Active copy.
        device->Active().noiseLinerate = c.lineRate;
        sim->clearRequests();
        // Starting from -1 means a call that never wrote the result would fail the check.
        double achieved = -1.0;
        ASSERT_TRUE(Dev().SetNoiseBurstRate(channel, c.rate, achieved, false));
        EXPECT_DOUBLE_EQ(achieved, c.achieved);

        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].command, 0x10);
        // Four blocks are sent and no type item: pattern A, a zero pattern B, count A of 1, and
        // count B.
        ASSERT_EQ(log[0].blocks.size(), 4u);
        ExpectItem(log[0].blocks[0], 0x422, channel, Pattern(c.patternA));
        ExpectItem(log[0].blocks[1], 0x426, channel, Pattern(0));
        ExpectItem(log[0].blocks[2], 0x442, channel, Word(1));
        ExpectItem(log[0].blocks[3], 0x443, channel, Word(c.countB));

        const UserDefinedPatternDefinition& kept = device->Active().noiseUserPattern[channel];
        EXPECT_EQ(kept.patternA, c.patternA);
        EXPECT_EQ(kept.countA, 1);
        EXPECT_EQ(kept.patternB, 0u);
        EXPECT_EQ(kept.countB, c.countB);
        // The burst is what the user type sends; the type itself stays.
        EXPECT_EQ(device->Active().noiseTxPattern[channel], IBERT_PATTERNTYPE_5);
    }
}

TEST_P(Noise, BurstRatesWithoutAPeriodAreRefusedWithNothingStoredOrSent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double lineRate;
        double rate;
    };
    // 32 Gb/s at 0.9765625 gives exactly 32768 bits, which lies 16384 from the longest period
    // 16384 and so falls outside the strict reach. 29 Gb/s at 0.5 gives 58000 bits, much farther.
    // A zero, negative or NaN line rate yields no usable period.
    const Case cases[] = {
        {"zero rate", 29.0, 0.0},
        {"negative rate", 29.0, -100.0},
        {"rate not a number", 29.0, nan},
        {"infinite rate", 29.0, inf},
        {"negative infinite rate", 29.0, -inf},
        {"period of 32768 bits", 32.0, 0.9765625},
        {"far beyond the longest period", 29.0, 0.5},
        {"noise rate zero", 0.0, 100.0},
        {"negative noise rate", -29.0, 100.0},
        {"noise rate not a number", nan, 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->Active().noiseLinerate = c.lineRate;
        // Snapshots of both copies, compared byte for byte after the refused call.
        const ConfigurationSettings pending = device->Pending();
        const ConfigurationSettings active = device->Active();
        double achieved = 123.0;
        EXPECT_FALSE(Dev().SetNoiseBurstRate(0, c.rate, achieved, false));
        // On refusal the output parameter is left exactly as it was.
        EXPECT_EQ(achieved, 123.0);
        EXPECT_TRUE(SameConfig(device->Pending(), pending));
        EXPECT_TRUE(SameConfig(device->Active(), active));
    }
    EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_P(Noise, ChannelsOutsideTheTablesAreRefusedWithNothingStoredOrSent)
{
    device->Active().noiseLinerate = 29.0;
    PatternConfig pattern{};
    pattern.patternType = IBERT_PATTERNTYPE_3;
    // -1, 8 and 1000 are rejected by each of the four channel setters before anything is stored or
    // sent.
    for (const int channel : {-1, 8, 1000}) {
        SCOPED_TRACE(channel);
        const ConfigurationSettings pending = device->Pending();
        double achieved = 5.0;
        EXPECT_FALSE(Dev().EnableNoise(channel, true, false));
        EXPECT_FALSE(Dev().SetNoiseLevel(channel, 7, false));
        EXPECT_FALSE(Dev().SetNoiseTxPattern(channel, pattern, false));
        EXPECT_FALSE(Dev().SetNoiseBurstRate(channel, 100.0, achieved, false));
        EXPECT_EQ(achieved, 5.0);
        EXPECT_TRUE(SameConfig(device->Pending(), pending));
    }
    EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_P(Noise, FailedWritesKeepTheActiveCopy)
{
    device->Active().noiseLinerate = 29.0;
    device->Active().noiseLevel[0] = 4;
    // The very first request of the call is lost, so Pending records level 9 while Active keeps 4.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(Dev().SetNoiseLevel(0, 9, false));
    EXPECT_EQ(device->Pending().noiseLevel[0], 9);
    EXPECT_EQ(device->Active().noiseLevel[0], 4);
}

// A burst pattern the instrument never took stays out of the copy, also through a later
// pattern type: the user type sends the pattern the copy holds, and any type leaves it.
TEST_P(Noise, BurstPatternNotTakenStaysOutOfTheCopyThroughALaterType)
{
    const int channel = 1;
    const UserDefinedPatternDefinition user{0x0102030405060708ull, 3, 0x1112131415161718ull, 250};
    for (const auto type : {IBERT_PATTERNTYPE_USER_DEFINED, IBERT_PATTERNTYPE_5}) {
        SCOPED_TRACE(type);
        device->Active().noiseLinerate = 29.0;
        device->Active().noiseUserPattern[channel] = user;
        device->Pending().noiseUserPattern[channel] = user;
        // The burst write is the first request of the call and is lost, so the burst pattern must
        // never reach the Active copy.
        sim->closeAtRequest(sim->nextRequestNumber());
        double achieved = -1.0;
        ASSERT_FALSE(Dev().SetNoiseBurstRate(channel, 100.0, achieved, false));
        // The link is restored so that the pattern-type call that follows can succeed.
        Reconnect();
        sim->clearRequests();
        PatternConfig pattern{};
        pattern.patternType = type;
        ASSERT_TRUE(Dev().SetNoiseTxPattern(channel, pattern, false));
        const UserDefinedPatternDefinition& kept = device->Active().noiseUserPattern[channel];
        EXPECT_EQ(kept.patternA, user.patternA);
        EXPECT_EQ(kept.countA, user.countA);
        EXPECT_EQ(kept.patternB, user.patternB);
        EXPECT_EQ(kept.countB, user.countB);
        EXPECT_EQ(device->Active().noiseTxPattern[channel], type);
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        // Only the user type sends the stored user pattern. Its second block must be the old
        // pattern A, not the burst word 0xF000000000000000 that failed.
        if (type == IBERT_PATTERNTYPE_USER_DEFINED) {
            ASSERT_EQ(log[0].blocks.size(), 5u);
            ExpectItem(log[0].blocks[1], 0x422, channel, Pattern(user.patternA));
        }
    }
}

TEST_P(Noise, LoopbackNeedsItsOptionBit)
{
    // A driver that never read its options has none.
    EXPECT_FALSE(Dev().SetShallowLoopback(true, true));
    bertsim::InstrumentProfile profile = bertsim::InstrumentProfile::forBoard(state.boardId);
    // With option word 39 set to this value and read back by the driver, loopback is still
    // refused, and no request is sent and neither copy changes.
    profile.options[39] = 0x0002;
    profile.apply(*sim);
    uint64_t words[58] = {};
    ASSERT_TRUE(Dev().ReadFWOptions(words, true));
    sim->clearRequests();
    EXPECT_FALSE(Dev().SetShallowLoopback(true, false));
    EXPECT_EQ(sim->requests().size(), 0u);
    EXPECT_FALSE(device->Pending().shallowLoopback);
    EXPECT_FALSE(device->Active().shallowLoopback);
}

TEST_P(Noise, FailedModeWordReadWritesNothing)
{
    uint64_t words[58] = {};
    // The options are read first, so each call passes its option gate and fails only on the lost
    // mode-word read.
    ASSERT_TRUE(Dev().ReadFWOptions(words, true));
    const std::function<bool(IBert&)> calls[] = {
        [](IBert& d) { return d.SetShallowLoopback(true, true); },
        [](IBert& d) {
            double rate = 53.125;
            return d.SetNoiseLinerate(&rate, false);
        },
        [](IBert& d) { return d.SetNoiseEyeMode(IBERT_EYEMODE_NRZ, false); },
    };
    for (const auto& call : calls) {
        sim->clearRequests();
        sim->closeAtRequest(sim->nextRequestNumber());
        EXPECT_FALSE(call(Dev()));
        // The only request is the read of the mode word; since it fails, nothing is written.
        ASSERT_EQ(sim->requests().size(), 1u);
        EXPECT_EQ(sim->requests()[0].kind, RequestKind::StreamRead);
        // The link reconnects for the next call.
        ASSERT_EQ(qxconnection_closeConnection(handle), 1);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
    }
    // Pending holds each request, while Active still shows loopback off. The line rate and eye
    // mode remain only as requested.
    EXPECT_TRUE(device->Pending().shallowLoopback);
    EXPECT_FALSE(device->Active().shallowLoopback);
    EXPECT_EQ(device->Pending().noiseLinerate, 53.125);
    EXPECT_EQ(device->Pending().noiseEyeMode, IBERT_EYEMODE_NRZ);
}

TEST_F(ModelOnSim, LoopbackOfTheFourChannelBoardWithoutCommitWritesTheModeWordAlone)
{
    Open(Model::QX7120EN);
    uint64_t words[58] = {};
    ASSERT_TRUE(Dev().ReadFWOptions(words, true));
    // With the read word 0x0029, switching on writes 0x1929, setting 0x1900. Switching off then
    // writes 0x0929, clearing only 0x1000.
    sim->setWord(0x1402, 0x0029);
    sim->clearRequests();
    ASSERT_TRUE(Dev().SetShallowLoopback(true, false));
    auto log = sim->requests();
    // On this board, without commit, there are just two requests: the two-byte read of 0x1402 and
    // one write of the updated word. No reset is sent and nothing is re-applied.
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[0].kind, RequestKind::StreamRead);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    EXPECT_EQ(log[0].blocks[0].address, 0x1402u);
    EXPECT_EQ(log[0].blocks[0].length, 2u);
    ASSERT_EQ(log[1].kind, RequestKind::StreamWrite);
    EXPECT_EQ(log[1].command, 0x10);
    ASSERT_EQ(log[1].blocks.size(), 1u);
    ExpectBlock(log[1].blocks[0], 0x1402, {0x0A, 0x00, 0x01}, Word(0x1929));
    EXPECT_TRUE(device->Active().shallowLoopback);

    sim->clearRequests();
    ASSERT_TRUE(Dev().SetShallowLoopback(false, false));
    log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[1].blocks.size(), 1u);
    ExpectBlock(log[1].blocks[0], 0x1402, {0x0A, 0x00, 0x01}, Word(0x0929));
    EXPECT_FALSE(device->Active().shallowLoopback);
}

// Whether a re-apply's channel batch sent the generator pattern of every channel, or of none.
enum class Patterns { Sent, Kept };

// Expects the log to end exactly two requests after first. The caller must pass first of at least
// 1, because the pause is measured from the request before it.
void ExpectReApply(const std::vector<Request>& log, size_t first, int channels, Patterns patterns)
{
    ASSERT_EQ(log.size(), first + 2);
    // After the pause: the clock mode, then every channel in one batch.
    EXPECT_GE(log[first].received - log[first - 1].received, std::chrono::milliseconds(100));
    ASSERT_TRUE(IsWrite(log[first], kConfig));
    ASSERT_FALSE(log[first].blocks.empty());
    EXPECT_EQ(log[first].blocks[0].address, 0x1404u);
    ASSERT_TRUE(IsWrite(log[first + 1], kConfig));
    const auto items = Items(log[first + 1]);
    for (int c = 0; c < channels; ++c) {
        SCOPED_TRACE(c);
        const bool sent = std::find(items.begin(), items.end(), std::make_pair(c, 0x206)) != items.end();
        EXPECT_EQ(sent, patterns == Patterns::Sent);
        // Each channel's noise enable item 0x41C must be in the batch, whichever way the patterns
        // go.
        EXPECT_NE(std::find(items.begin(), items.end(), std::make_pair(c, 0x41C)), items.end());
    }
}

TEST_P(Noise, NoiseRateWritesTheModeWordWithTheResetThenTheRateThenReApplies)
{
    struct Case {
        double rate;
        uint16_t before;
        // For example, 0x00F3 at 28.125 becomes 0x00F1. Exactly 30.0 does not count as above 30,
        // so 0x0003 becomes 0x0001, while 30.0001 sets bit 1 again.
        uint16_t after;  // bit 1: above 30 Gb/s; the other bits as read
        Bytes rateBytes;
    };
    const Case cases[] = {
        {28.125, 0x00F3, 0x00F1, {0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x40, 0x3C}},
        {53.125, 0x00F1, 0x00F3, {0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x40, 0x4A}},
        {30.0, 0x0003, 0x0001, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x3E}},
        {30.0001, 0x0001, 0x0003, {0xBA, 0xC7, 0x8D, 0xB8, 0x00, 0x06, 0x40, 0x3E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        sim->setWord(0x1410, c.before);
        sim->clearRequests();
        double rate = c.rate;
        ASSERT_TRUE(Dev().SetNoiseLinerate(&rate, false));
        const auto log = sim->requests();
        ASSERT_GE(log.size(), 3u);
        EXPECT_TRUE(IsRead(log[0], 0x1410, 2));
        ASSERT_TRUE(IsWrite(log[1], kConfig));
        ASSERT_EQ(log[1].blocks.size(), 2u);
        ExpectBlock(log[1].blocks[0], 0x1410, {0x0A, 0x00, 0x08}, Word(c.after));
        // The mode word and item 0x150C with value 1 share one config write. The rate follows in a
        // separate common write to 0xBA, and the re-apply starts at log index 3.
        ExpectBlock(log[1].blocks[1], 0x150C, {0x0A, 0x00, 0x86}, Word(1));
        ASSERT_TRUE(IsWrite(log[2], kCommon));
        ASSERT_EQ(log[2].blocks.size(), 1u);
        ExpectBlock(log[2].blocks[0], 0xBA, {}, c.rateBytes);
        ExpectReApply(log, 3, Channels(), Patterns::Sent);
        EXPECT_EQ(device->Active().noiseLinerate, c.rate);
        EXPECT_EQ(sim->word(0x1410), c.after);
    }
    // The noise reset is not a chip reset.
    EXPECT_EQ(sim->chipResets(), 0u);
}

TEST_P(Noise, NoiseEyeModeSetsBitZeroOfTheModeWordThenReApplies)
{
    struct Case {
        IBERT_EYEMODE_QX7100 mode;
        uint16_t before;
        uint16_t after;
    };
    // Modes 2 and PAM4 clear bit 0, while modes 3 and NRZ set it. All other bits are kept as read.
    const Case cases[] = {{IBERT_EYEMODE_2, 0x00F3, 0x00F2},
                          {IBERT_EYEMODE_3, 0x00F2, 0x00F3},
                          {IBERT_EYEMODE_NRZ, 0x0000, 0x0001},
                          {IBERT_EYEMODE_PAM4, 0x0003, 0x0002}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        sim->setWord(0x1410, c.before);
        sim->clearRequests();
        ASSERT_TRUE(Dev().SetNoiseEyeMode(c.mode, false));
        const auto log = sim->requests();
        ASSERT_GE(log.size(), 2u);
        EXPECT_TRUE(IsRead(log[0], 0x1410, 2));
        ASSERT_EQ(log[1].blocks.size(), 2u);
        ExpectBlock(log[1].blocks[0], 0x1410, {0x0A, 0x00, 0x08}, Word(c.after));
        ExpectBlock(log[1].blocks[1], 0x150C, {0x0A, 0x00, 0x86}, Word(1));
        // There is no rate write here, so the re-apply begins right after the mode-word write, at
        // index 2.
        ExpectReApply(log, 2, Channels(), Patterns::Sent);
        EXPECT_EQ(device->Active().noiseEyeMode, c.mode);
    }
}

TEST_P(Noise, NoiseSettersLeaveTheGeneratorPatternsDuringLoopback)
{
    // With loopback marked on in Active, both noise setters re-apply without any channel's
    // generator pattern.
    device->Active().shallowLoopback = true;
    double rate = 26.5625;
    ASSERT_TRUE(Dev().SetNoiseLinerate(&rate, true));
    ExpectReApply(sim->requests(), 3, Channels(), Patterns::Kept);
    sim->clearRequests();
    ASSERT_TRUE(Dev().SetNoiseEyeMode(IBERT_EYEMODE_NRZ, true));
    ExpectReApply(sim->requests(), 2, Channels(), Patterns::Kept);
}

TEST_P(Noise, FailedReApplyKeepsTheActiveCopy)
{
    uint64_t words[58] = {};
    ASSERT_TRUE(Dev().ReadFWOptions(words, true));
    device->Active().noiseLinerate = 29.0;
    // The clock request of the re-apply is lost.
    sim->clearRequests();
    // The requests are the mode read, the mode write, the rate write, and the re-apply's clock
    // write, which is the one lost. That accounts for the four logged requests.
    sim->closeAtRequest(sim->nextRequestNumber() + 3);
    double rate = 53.125;
    EXPECT_FALSE(Dev().SetNoiseLinerate(&rate, false));
    EXPECT_EQ(sim->requests().size(), 4u);
    EXPECT_EQ(device->Pending().noiseLinerate, 53.125);
    EXPECT_EQ(device->Active().noiseLinerate, 29.0);
}

TEST_F(ModelOnSim, LoopbackWithTheResetReAppliesByTheStateBeingSet)
{
    struct Case {
        Model model;
        bool on;
        bool commit;
        Patterns patterns;
    };
    // The QX7160EN resets whatever the flag says; the patterns stay while loopback goes on.
    const Case cases[] = {{Model::QX7120EN, true, true, Patterns::Kept},
                          {Model::QX7120EN, false, true, Patterns::Sent},
                          {Model::QX7160EN, true, false, Patterns::Kept},
                          {Model::QX7160EN, false, false, Patterns::Sent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Name(c.model)) + (c.on ? " on" : " off") + (c.commit ? " commit" : ""));
        Open(c.model);
        uint64_t words[58] = {};
        ASSERT_TRUE(Dev().ReadFWOptions(words, true));
        // Active starts in the opposite state, so every case is a real switch.
        device->Active().shallowLoopback = !c.on;
        // The mode word is chosen so the expected write is 0x1901 when switching on and 0x0901
        // when switching off.
        sim->setWord(0x1402, c.on ? 0x0001 : 0x1901);
        sim->clearRequests();
        const size_t resets = sim->chipResets();
        ASSERT_TRUE(Dev().SetShallowLoopback(c.on, c.commit));
        const auto log = sim->requests();
        ASSERT_GE(log.size(), 2u);
        EXPECT_TRUE(IsRead(log[0], 0x1402, 2));
        ASSERT_TRUE(IsWrite(log[1], kConfig));
        ASSERT_EQ(log[1].blocks.size(), 2u);
        ExpectBlock(log[1].blocks[0], 0x1402, {0x0A, 0x00, 0x01}, Word(c.on ? 0x1901 : 0x0901));
        // Item 0x1500 with value 1 goes in the same request as the mode word. The simulator counts
        // exactly one chip reset for it.
        ExpectBlock(log[1].blocks[1], 0x1500, {0x0A, 0x00, 0x80}, Word(1));
        ExpectReApply(log, 2, state.channels, c.patterns);
        EXPECT_EQ(sim->chipResets(), resets + 1);
        EXPECT_EQ(device->Active().shallowLoopback, c.on);
    }
}

TEST_F(ModelOnSim, LoopbackWhoseReApplyFailsKeepsTheActiveState)
{
    Open(Model::QX7160EN);
    uint64_t words[58] = {};
    ASSERT_TRUE(Dev().ReadFWOptions(words, true));
    sim->clearRequests();
    // The channel batch of the re-apply is lost.
    sim->closeAtRequest(sim->nextRequestNumber() + 3);
    EXPECT_FALSE(Dev().SetShallowLoopback(true, false));
    EXPECT_EQ(sim->requests().size(), 4u);
    EXPECT_TRUE(device->Pending().shallowLoopback);
    EXPECT_FALSE(device->Active().shallowLoopback);
}

TEST_F(ModelOnSim, OtherBoardsRefuseTheNoiseOperationsWithoutTraffic)
{
    // Every model except the two noise boards must refuse all eight calls. The options are read
    // first, so the refusal cannot come from unread options.
    for (const Model model : kAllModels) {
        if (model == Model::QX7120EN || model == Model::QX7160EN) continue;
        SCOPED_TRACE(Name(model));
        Open(model);
        uint64_t words[58] = {};
        ASSERT_TRUE(Dev().ReadFWOptions(words, true));
        sim->clearRequests();
        double rate = 29.0;
        double achieved = 0.0;
        PatternConfig pattern{};
        EXPECT_FALSE(Dev().SetNoiseLinerate(&rate, true));
        EXPECT_FALSE(Dev().EnableNoise(0, true, true));
        EXPECT_FALSE(Dev().SetNoiseLevel(0, 1, true));
        EXPECT_FALSE(Dev().SetNoiseTxPattern(0, pattern, true));
        EXPECT_FALSE(Dev().SetNoiseEyeMode(IBERT_EYEMODE_NRZ, true));
        EXPECT_FALSE(Dev().SetShallowLoopback(true, true));
        EXPECT_FALSE(Dev().SetNoiseStatus(true, true));
        EXPECT_FALSE(Dev().SetNoiseBurstRate(0, 1.0, achieved, true));
        EXPECT_EQ(sim->requests().size(), 0u);
    }
}

TEST(NoiseBurst, PatternsOfEveryPeriodKindAndTheSearchReach)
{
    // Short periods repeat a 4-bit burst: period 8 gives 0xF0 in each byte. Long periods add
    // 64-bit blocks through countB, so 128 gives countB 1 and 16384 gives countB 255.
    EXPECT_EQ(NoiseBurstPattern(8).patternA, 0xF0F0F0F0F0F0F0F0ull);
    EXPECT_EQ(NoiseBurstPattern(64).patternA, 0xF000000000000000ull);
    EXPECT_EQ(NoiseBurstPattern(64).countB, 0);
    EXPECT_EQ(NoiseBurstPattern(128).countB, 1);
    EXPECT_EQ(NoiseBurstPattern(16384).countB, 255);
    // The reach is strict: a target 16384 bits from every candidate finds none.
    EXPECT_EQ(NoiseBurstPeriod(32767.5), std::optional<int>(16384));
    EXPECT_EQ(NoiseBurstPeriod(32768.0), std::nullopt);
    // 1.0 snaps to the shortest period, 8. A target of 0 has no period.
    EXPECT_EQ(NoiseBurstPeriod(1.0), std::optional<int>(8));
    EXPECT_EQ(NoiseBurstPeriod(160.0), std::optional<int>(128));  // tie of 128 and 192
    EXPECT_EQ(NoiseBurstPeriod(0.0), std::nullopt);
}

}  // namespace
}  // namespace modeltest
