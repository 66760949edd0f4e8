// The configuration re-apply after a chip reset: its pause, the clock request, the channel
// batch item by item, the split of a batch too large for one packet, failures, and the
// FEC-link configuration that ends in it.
#include <chrono>
#include <optional>
#include <string>

#include "ModelHarness.h"
#include "WireLog.h"
#include "core/ConfigCommonBlock.h"
#include "models/ReApply.h"

namespace modeltest {
namespace {

using bertsim::Simulator;
using std::chrono::milliseconds;

// Item numbers the simulator logs for each per-channel write; the expected batches below list them
// in the order the re-apply must send them, and every noise item lies at or above NOISE_ENABLE,
// which the noise test relies on when it filters by item number.
constexpr int TX = 0x206, RX = 0x209, RX_INV = 0x20B, PRE = 0x200, POST = 0x201, MAIN = 0x202, FFE = 0x20F,
              INNER = 0x203, OUTER = 0x204, SCALING = 0x207, USER_A = 0x22C, USER_B = 0x230, USER_COUNT_A = 0x24C,
              USER_COUNT_B = 0x24D, NOISE_LEVEL = 0x421, NOISE_ENABLE = 0x41C, NOISE_PATTERN = 0x41D,
              NOISE_A = 0x422, NOISE_B = 0x426, NOISE_COUNT_A = 0x442, NOISE_COUNT_B = 0x443;

// Fixture that opens a board on the simulator and seeds a known active configuration, so each test
// can predict every item of the re-apply.
class ReApply : public ModelOnSim {
protected:
    // Sets the taps and eye modes under test, a fixed-ratio clock with divider 33 and pattern type
    // 5 for generator and checker on every channel; the divider test expects the 33 back and the
    // value test shows type 5 going out as generator code 3. Tests that change fields do so on
    // device->Active() after this call.
    void Start(Model model, IBERT_TAPSMODE taps, IBERT_EYEMODE_QX7100 eye)
    {
        Open(model);
        ConfigurationSettings& c = device->Active();
        c.tapsMode = taps;
        c.eyeMode = eye;
        c.clockMode = IBERT_CLOCKMODE_FIXED_RATIO;
        c.divider = 33;
        for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
            c.txPattern[ch] = IBERT_PATTERNTYPE_5;
            c.rxPattern[ch] = IBERT_PATTERNTYPE_5;
        }
    }

    // The per-channel items expected: `perChannel` on every channel of the board, in order.
    std::vector<std::pair<int, int>> OnEveryChannel(const std::vector<int>& perChannel) const
    {
        std::vector<std::pair<int, int>> all;
        // Channel-major order: every item of channel 0 comes before any item of channel 1,
        // matching how the batch is expected to be laid out.
        for (int ch = 0; ch < state.channels; ++ch) {
            for (const int item : perChannel) all.emplace_back(ch, item);
        }
        return all;
    }
};

// One board setup for the order test: model, taps and eye modes, the mask handed to
// ReApplyConfiguration, and the per-channel items the batch must hold.
struct OrderCase {
    const char* name;
    Model model;
    IBERT_TAPSMODE taps;
    IBERT_EYEMODE_QX7100 eye;
    uint16_t mask;
    std::vector<int> items;
};

class ReApplyOrder : public ReApply, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ReApplyOrder, ClockThenEveryChannelInOnePacket)
{
    const OrderCase& c = GetParam();
    Start(c.model, c.taps, c.eye);
    ASSERT_TRUE(Dev().ReApplyConfiguration(c.mask));
    const auto log = sim->requests();
    // Exactly two requests: the clock write with 0x1404 alone, then one packet holding every
    // channel's items; all these cases fit a single packet.
    ASSERT_EQ(log.size(), 2u);
    ASSERT_TRUE(IsWrite(log[0], kConfig));
    EXPECT_EQ(Addresses(log[0]), std::vector<uint32_t>{0x1404});
    ASSERT_TRUE(IsWrite(log[1], kConfig));
    EXPECT_EQ(Items(log[1]), OnEveryChannel(c.items));
}

// The cases show what drives each item: the FFE taps mode sends FFE in place of PRE, POST and
// MAIN; PAM4 adds INNER and OUTER; taps mode 5 sends no tap item and eye mode 3 no INNER or OUTER;
// EN boards add noise level and enable only, since noise is off by default; a mask with bit 0
// clear (0xFFFE, 0x0000) drops TX, while the other bits change nothing seen here.
INSTANTIATE_TEST_SUITE_P(
    Boards, ReApplyOrder,
    ::testing::Values(
        OrderCase{"B_EmphasisNrz", Model::QX7120B, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ, 0xFFFF,
                  {TX, RX, RX_INV, PRE, POST, MAIN, SCALING}},
        OrderCase{"D_FfePam4", Model::QX7120D, IBERT_TAPSMODE_FFE, IBERT_EYEMODE_PAM4, 0xFFFF,
                  {TX, RX, RX_INV, FFE, INNER, OUTER, SCALING}},
        OrderCase{"E_KeepPatternsPam4", Model::QX7160E, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_PAM4, 0xFFFE,
                  {RX, RX_INV, PRE, POST, MAIN, INNER, OUTER, SCALING}},
        OrderCase{"E_MaskBitZeroOnlyAndNoTaps", Model::QX7120E, static_cast<IBERT_TAPSMODE>(5), IBERT_EYEMODE_3,
                  0x0001, {TX, RX, RX_INV, SCALING}},
        OrderCase{"EN_MaskZeroWithNoise", Model::QX7120EN, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ, 0x0000,
                  {RX, RX_INV, PRE, POST, MAIN, SCALING, NOISE_LEVEL, NOISE_ENABLE}},
        OrderCase{"EN_WideBoard", Model::QX7160EN, IBERT_TAPSMODE_FFE, IBERT_EYEMODE_NRZ, 0xFFFF,
                  {TX, RX, RX_INV, FFE, SCALING, NOISE_LEVEL, NOISE_ENABLE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReApply, ChannelValuesAsTheInstrumentTakesThem)
{
    Start(Model::QX7120B, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_PAM4);
    ConfigurationSettings& c = device->Active();
    c.txPattern[1] = IBERT_PATTERNTYPE_5;          // generator code 3
    c.rxPattern[1] = IBERT_PATTERNTYPE_9;          // no checker code: sent as 0
    c.rxPatternInvert[1] = true;
    // Negative tap values go out as 16-bit two's complement: -59 becomes 0xFFC5 and -2 becomes
    // 0xFFFE, as the expected list shows.
    c.advancedAmplitude[1] = AdvancedAmplitude{800, 7, -59, 1000, -2, 75, {}};
    ASSERT_TRUE(Dev().ReApplyConfiguration(0xFFFF));
    // Request 0 is the clock write, so the channel batch is request 1.
    const auto writes = Writes(sim->requests().at(1));
    std::vector<std::pair<int, uint16_t>> channel1;
    for (const Write& w : writes) {
        if (w.channel == 1) {
            // Every channel item in this setup carries exactly one word; on failure the item
            // number is printed in hex.
            ASSERT_EQ(w.words.size(), 1u) << std::hex << w.item;
            channel1.emplace_back(w.item, w.words[0]);
        }
    }
    const std::vector<std::pair<int, uint16_t>> expected = {{TX, 3},       {RX, 0},         {RX_INV, 1},
                                                            {PRE, 0xFFC5}, {POST, 7},       {MAIN, 800},
                                                            {INNER, 1000}, {OUTER, 0xFFFE}, {SCALING, 75}};
    EXPECT_EQ(channel1, expected);
}

TEST_F(ReApply, DividerFollowsTheClockModeInTheSameRequest)
{
    // Each clock mode with the addresses its request must hold: the divided mode and mode 3 add
    // the divider at 0x140E, while fixed-ratio and CDR send the mode alone.
    const struct {
        IBERT_CLOCKMODE mode;
        std::vector<uint32_t> addresses;
    } cases[] = {{IBERT_CLOCKMODE_DIVIDED, {0x1404, 0x140E}},
                 {IBERT_CLOCKMODE_FIXED_RATIO, {0x1404}},
                 {IBERT_CLOCKMODE_3, {0x1404, 0x140E}},
                 {IBERT_CLOCKMODE_CDR, {0x1404}}};
    Start(Model::QX7140B, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Clearing the log each round makes request 0 this round's clock write rather than an
        // earlier one.
        sim->clearRequests();
        device->Active().clockMode = c.mode;
        ASSERT_TRUE(Dev().ReApplyConfiguration(0xFFFF));
        const auto writes = Writes(sim->requests().at(0));
        EXPECT_EQ(Addresses(sim->requests().at(0)), c.addresses);
        // The first word is the clock mode's enum value itself; the second, when present, is the
        // divider 33 that Start set.
        EXPECT_EQ(writes[0].words, std::vector<uint16_t>{static_cast<uint16_t>(c.mode)});
        if (writes.size() == 2) {
            EXPECT_EQ(writes[1].words, std::vector<uint16_t>{33});
        }
    }
}

TEST_F(ReApply, UserPatternFollowsItsGeneratorCode)
{
    Start(Model::QX7120E, IBERT_TAPSMODE_FFE, IBERT_EYEMODE_NRZ);
    ConfigurationSettings& c = device->Active();
    // The user-defined generator type goes out as code 8 and pulls in four extra items right after
    // TX: both pattern halves as bytes, then both counts as words.
    c.txPattern[2] = IBERT_PATTERNTYPE_USER_DEFINED;
    // Each 64-bit half is sent most significant byte first: 0x0102030405060708 becomes bytes 1
    // through 8.
    c.userPattern[2] = UserDefinedPatternDefinition{0x0102030405060708ull, 3, 0xF0F0F0F0A5A5A5A5ull, 4};
    ASSERT_TRUE(Dev().ReApplyConfiguration(0xFFFF));
    std::vector<Write> channel2;
    for (const Write& w : Writes(sim->requests().at(1))) {
        if (w.channel == 2) channel2.push_back(w);
    }
    // At least the TX item, the four user-pattern items and the RX item that follows them.
    ASSERT_GE(channel2.size(), 6u);
    EXPECT_EQ(channel2[0].item, TX);
    EXPECT_EQ(channel2[0].words, std::vector<uint16_t>{8});
    EXPECT_EQ(channel2[1].item, USER_A);
    EXPECT_EQ(channel2[1].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(channel2[2].item, USER_B);
    EXPECT_EQ(channel2[2].bytes, (std::vector<uint8_t>{0xF0, 0xF0, 0xF0, 0xF0, 0xA5, 0xA5, 0xA5, 0xA5}));
    EXPECT_EQ(channel2[3].item, USER_COUNT_A);
    EXPECT_EQ(channel2[3].words, std::vector<uint16_t>{3});
    EXPECT_EQ(channel2[4].item, USER_COUNT_B);
    EXPECT_EQ(channel2[4].words, std::vector<uint16_t>{4});
    EXPECT_EQ(channel2[5].item, RX);
}

TEST_F(ReApply, GeneratorTypeWithoutCodeOnDBoardsGoesOutAsZero)
{
    Start(Model::QX7160D, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    // On D boards type 15 has no generator code, so channel 3 sends 0 while the other channels
    // keep code 3 for type 5.
    device->Active().txPattern[3] = IBERT_PATTERNTYPE_15;
    ASSERT_TRUE(Dev().ReApplyConfiguration(0xFFFF));
    for (const Write& w : Writes(sim->requests().at(1))) {
        if (w.item == TX) {
            EXPECT_EQ(w.words, std::vector<uint16_t>{static_cast<uint16_t>(w.channel == 3 ? 0 : 3)}) << w.channel;
        }
    }
}

TEST_F(ReApply, NoiseItemsByEnableAndType)
{
    Start(Model::QX7120EN, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    ConfigurationSettings& c = device->Active();
    // Channel 0's noise is off, so only its level (12) and enable (0) go out, whatever its pattern
    // type.
    c.noiseLevel[0] = 12;
    c.noiseEnabled[0] = false;
    c.noiseTxPattern[0] = IBERT_PATTERNTYPE_USER_DEFINED;  // ignored while off
    c.noiseEnabled[1] = true;
    c.noiseTxPattern[1] = IBERT_PATTERNTYPE_USER_DEFINED;
    // Channel 1: user-defined noise goes out as code 8, followed by both pattern halves and the
    // counts 2 and 4.
    c.noiseUserPattern[1] = UserDefinedPatternDefinition{1, 2, 3, 4};
    c.noiseEnabled[2] = true;
    // Channel 2: unlike a generator type without code, the NOISE_PATTERN item is left out entirely
    // rather than sent as 0; level and enable still go out.
    c.noiseTxPattern[2] = IBERT_PATTERNTYPE_16;  // no noise code
    c.noiseEnabled[3] = true;
    // Channel 3: type 3 goes out as noise code 2.
    c.noiseTxPattern[3] = IBERT_PATTERNTYPE_3;
    ASSERT_TRUE(Dev().ReApplyConfiguration(0xFFFF));

    std::vector<std::vector<std::pair<int, uint16_t>>> noise(4);
    for (const Write& w : Writes(sim->requests().at(1))) {
        // Pattern halves carry bytes rather than words, so they are recorded as 0 here; only codes
        // and counts are checked by value.
        if (w.item >= 0x41C) noise.at(w.channel).emplace_back(w.item, w.words.empty() ? 0 : w.words[0]);
    }
    using Noise = std::vector<std::pair<int, uint16_t>>;
    EXPECT_EQ(noise[0], (Noise{{NOISE_LEVEL, 12}, {NOISE_ENABLE, 0}}));
    EXPECT_EQ(noise[1], (Noise{{NOISE_LEVEL, 0},
                               {NOISE_ENABLE, 1},
                               {NOISE_PATTERN, 8},
                               {NOISE_A, 0},
                               {NOISE_B, 0},
                               {NOISE_COUNT_A, 2},
                               {NOISE_COUNT_B, 4}}));
    EXPECT_EQ(noise[2], (Noise{{NOISE_LEVEL, 0}, {NOISE_ENABLE, 1}}));
    EXPECT_EQ(noise[3], (Noise{{NOISE_LEVEL, 0}, {NOISE_ENABLE, 1}, {NOISE_PATTERN, 2}}));
}

TEST_F(ReApply, PausesBeforeItsFirstRequest)
{
    Start(Model::QX7120D, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(Dev().ReApplyConfiguration(0xFFFF));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // The first request, the clock write, must arrive at least 100 ms after the call began, so the
    // pause comes before any traffic.
    EXPECT_GE(log[0].received - before, milliseconds(100));
}

// A batch larger than one packet goes out in several, each ending at a channel's end, with
// every item in its order; a batch that fits stays one packet.
struct SplitCase {
    const char* name;
    Model model;
    int userChannels;  // channels 0 to n - 1 send the user-defined generator pattern
    bool noiseUser;    // every channel's noise sends its user pattern too
    // Number of channel packets expected, not counting the clock request.
    size_t packets;
};

class ReApplySplit : public ReApply, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ReApplySplit, BetweenChannelsInOrder)
{
    const SplitCase& c = GetParam();
    // Emphasis taps with PAM4 give each channel TX, RX, RX_INV, PRE, POST, MAIN, INNER, OUTER and
    // SCALING around the optional items.
    Start(c.model, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_PAM4);
    ConfigurationSettings& config = device->Active();
    for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
        // Noise is on for every channel, so EN boards add the pattern item (type 3 has a noise
        // code) and, with noiseUser, the four noise user-pattern items.
        config.noiseEnabled[ch] = true;
        config.noiseTxPattern[ch] = c.noiseUser ? IBERT_PATTERNTYPE_USER_DEFINED : IBERT_PATTERNTYPE_3;
    }
    for (int ch = 0; ch < c.userChannels; ++ch) config.txPattern[ch] = IBERT_PATTERNTYPE_USER_DEFINED;
    ASSERT_TRUE(Dev().ReApplyConfiguration(0xFFFF));

    const auto log = sim->requests();
    // log[0] is the clock write; every later request is one channel packet.
    ASSERT_EQ(log.size(), 1 + c.packets);
    std::vector<std::pair<int, int>> all;
    int lastChannel = -1;
    for (size_t p = 1; p < log.size(); ++p) {
        const auto items = Items(log[p]);
        ASSERT_FALSE(items.empty());
        // Each packet must start on a higher channel than the previous one ended on, which keeps
        // the order and forbids splitting a channel across packets.
        EXPECT_GT(items.front().first, lastChannel) << "a channel spans two packets";
        lastChannel = items.back().first;
        all.insert(all.end(), items.begin(), items.end());
    }
    std::vector<std::pair<int, int>> expected;
    for (int ch = 0; ch < state.channels; ++ch) {
        expected.emplace_back(ch, TX);
        if (ch < c.userChannels) {
            for (const int item : {USER_A, USER_B, USER_COUNT_A, USER_COUNT_B}) expected.emplace_back(ch, item);
        }
        for (const int item : {RX, RX_INV, PRE, POST, MAIN, INNER, OUTER, SCALING}) expected.emplace_back(ch, item);
        // Only EN boards send noise items; other families ignore the noise settings made above.
        if (state.family == bertsim::Family::EN) {
            for (const int item : {NOISE_LEVEL, NOISE_ENABLE, NOISE_PATTERN}) expected.emplace_back(ch, item);
            if (c.noiseUser) {
                for (const int item : {NOISE_A, NOISE_B, NOISE_COUNT_A, NOISE_COUNT_B}) expected.emplace_back(ch, item);
            }
        }
    }
    EXPECT_EQ(all, expected);
}

// Worked limits: on QX7160E five user-pattern channels still fit one packet but six need two; on
// QX7160EN the noise items alone fit, yet two user patterns on top need two packets, while
// QX7120EN fits even with every pattern user-defined.
INSTANTIATE_TEST_SUITE_P(Batches, ReApplySplit,
                         ::testing::Values(SplitCase{"E_FiveUserPatternsFit", Model::QX7160E, 5, false, 1},
                                           SplitCase{"E_SixUserPatterns", Model::QX7160E, 6, false, 2},
                                           SplitCase{"E_EightUserPatterns", Model::QX7160E, 8, false, 2},
                                           SplitCase{"EN_NoiseFits", Model::QX7160EN, 0, false, 1},
                                           SplitCase{"EN_TwoUserPatternsWithNoise", Model::QX7160EN, 2, false, 2},
                                           SplitCase{"EN_EveryPatternUserDefined", Model::QX7160EN, 8, true, 2},
                                           SplitCase{"EN_NarrowBoardFits", Model::QX7120EN, 4, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReApply, RefusedClockRequestSendsNoChannel)
{
    Start(Model::QX7120E, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    // The simulator drops the connection on the very next request, the clock write, so the call
    // fails and no channel batch follows.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(Dev().ReApplyConfiguration(0xFFFF));
    EXPECT_EQ(sim->requests().size(), 1u);
}

TEST_F(ReApply, RefusedChannelBatchFailsWithTheClockWritten)
{
    Start(Model::QX7120E, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    // Offset 1 targets the channel batch: the call fails, yet the chip already holds the clock
    // value written before it.
    sim->closeAtRequest(sim->nextRequestNumber() + 1);
    EXPECT_FALSE(Dev().ReApplyConfiguration(0xFFFF));
    EXPECT_EQ(sim->requests().size(), 2u);
    EXPECT_TRUE(sim->chipHolds(0x1404));
}

TEST(ReApplyMask, PatternsKeptOnlyDuringShallowLoopbackOnNoiseBoards)
{
    // Only the EN boards clear bit 0, and only while shallow loopback is on, which keeps TX out of
    // the re-apply; every other case uses 0xFFFF.
    for (const ModelTraits* traits : {&kQX7120BTraits, &kQX7140BTraits, &kQX7120DTraits, &kQX7160DTraits,
                                      &kQX7120ETraits, &kQX7160ETraits}) {
        EXPECT_EQ(ReApplyMask(*traits, true), 0xFFFF);
        EXPECT_EQ(ReApplyMask(*traits, false), 0xFFFF);
    }
    for (const ModelTraits* traits : {&kQX7120ENTraits, &kQX7160ENTraits}) {
        EXPECT_EQ(ReApplyMask(*traits, true), 0xFFFE);
        EXPECT_EQ(ReApplyMask(*traits, false), 0xFFFF);
    }
}

// The shared end of the committing setters: the setter's request with the reset behind its
// writes, what the setter does after it was accepted, then the re-apply.
TEST_F(ReApply, CommitSequenceRunsItsStepsInOrderAndStopsAtAFailure)
{
    struct Case {
        bool commit;
        bool afterSendSucceeds;
        std::optional<size_t> failing;  // request the instrument drops the connection on
        bool result;
        size_t requests;
        bool afterSendRan;
    };
    // Traces: commit with success sends the setter's request, the clock and the channel batch (3);
    // no commit stops after the after-send step (1); a failing after-send step stops before the
    // re-apply; a drop on request 0 stops before the after-send step runs; a drop on request 2
    // fails the re-apply after both earlier steps ran.
    const Case cases[] = {{true, true, std::nullopt, true, 3, true},  {false, true, std::nullopt, true, 1, true},
                          {true, false, std::nullopt, false, 1, true}, {true, true, size_t{0}, false, 1, false},
                          {true, true, size_t{2}, false, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.commit << c.afterSendSucceeds << c.failing.value_or(9));
        Start(Model::QX7120E, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
        // Offsets count from the setter's request, so 0 is that request and 2 the channel batch.
        if (c.failing) sim->closeAtRequest(sim->nextRequestNumber() + *c.failing);
        ConfigCommonBlock block(handle);
        const uint16_t source = 1;
        ASSERT_TRUE(block.AddWriteBlock(0x1400, &source, 1, 0));
        // With commit the reset is queued into the same block, which is why the first request then
        // also holds 0x1500.
        ASSERT_TRUE(QueueChipReset(block, c.commit));
        bool ran = false;
        size_t seenWhenRan = 0;
        // The callback records how many requests existed when it ran, proving it comes after the
        // setter's request and before the re-apply.
        EXPECT_EQ(SendAndCommit(Dev(), block, c.commit, 0xFFFF,
                                [&] {
                                    ran = true;
                                    seenWhenRan = sim->requests().size();
                                    return c.afterSendSucceeds;
                                }),
                  c.result);
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), c.requests);
        const std::vector<uint32_t> first =
            c.commit ? std::vector<uint32_t>{0x1400, 0x1500} : std::vector<uint32_t>{0x1400};
        EXPECT_EQ(Addresses(log[0]), first);
        EXPECT_EQ(ran, c.afterSendRan);
        if (ran) {
            EXPECT_EQ(seenWhenRan, 1u) << "between the setter's request and the re-apply";
        }
        // Tearing down and setting up again gives each case a fresh simulator and device before
        // Start reopens the board.
        TearDown();
        SetUp();
    }
}

// FEC links with a reset: the mask, the reset on its own, then the re-apply after its pause;
// the chip holds its setup again afterwards.
TEST_F(ReApply, FecLinksWithResetEndInTheReApply)
{
    Start(Model::QX7160E, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    // The arguments (false, false) take the reset path; the next test shows (true, true) writing
    // only the mask.
    ASSERT_TRUE(Dev().ConfigureFECLinks(0x0011, false, false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 4u);
    ASSERT_TRUE(IsWrite(log[0], kCommon));
    EXPECT_EQ(Addresses(log[0]), std::vector<uint32_t>{0x13006});
    // The lane mask goes out as a common write at 0x13006, then the reset word 1 at 0x1500 in a
    // config request of its own.
    EXPECT_EQ(Writes(log[0])[0].words, std::vector<uint16_t>{0x0011});
    ASSERT_TRUE(IsWrite(log[1], kConfig));
    EXPECT_EQ(Addresses(log[1]), std::vector<uint32_t>{0x1500});
    EXPECT_EQ(Writes(log[1])[0].words, std::vector<uint16_t>{1});
    EXPECT_EQ(Addresses(log[2]), std::vector<uint32_t>{0x1404});
    EXPECT_EQ(Items(log[3]), OnEveryChannel({TX, RX, RX_INV, PRE, POST, MAIN, SCALING}));
    // The pause falls between the reset request and the re-apply's clock write.
    EXPECT_GE(log[2].received - log[1].received, milliseconds(100));
    EXPECT_EQ(device->Active().fecLaneMask, 0x0011);

    // The simulator saw a single reset, and afterwards the chip holds the clock and each channel's
    // RX and SCALING, so the re-apply wrote them back after the reset.
    EXPECT_EQ(sim->chipResets(), 1u);
    EXPECT_TRUE(sim->chipHolds(0x1404));
    for (int ch = 0; ch < state.channels; ++ch) {
        EXPECT_TRUE(sim->chipHolds(Simulator::itemAddress(RX, ch))) << ch;
        EXPECT_TRUE(sim->chipHolds(Simulator::itemAddress(SCALING, ch))) << ch;
    }
}

TEST_F(ReApply, FecLinksWithoutResetWriteOnlyTheMask)
{
    Start(Model::QX7120EN, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    ASSERT_TRUE(Dev().ConfigureFECLinks(0x0003, true, true));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Addresses(log[0]), std::vector<uint32_t>{0x13006});
    EXPECT_EQ(sim->chipResets(), 0u);
}

TEST_F(ReApply, FecLinksFailWhenTheReApplyFails)
{
    Start(Model::QX7120B, IBERT_TAPSMODE_EMPHASIS, IBERT_EYEMODE_NRZ);
    device->Active().fecLaneMask = 0x0001;
    // Offset 3 is the channel batch after mask, reset and clock, so only the last step fails.
    sim->closeAtRequest(sim->nextRequestNumber() + 3);
    EXPECT_FALSE(Dev().ConfigureFECLinks(0x000F, false, false));
    // A failed re-apply leaves the active mask at its old value while the pending copy holds the
    // requested 0x000F.
    EXPECT_EQ(device->Active().fecLaneMask, 0x0001);
    EXPECT_EQ(device->Pending().fecLaneMask, 0x000F);
}

}  // namespace
}  // namespace modeltest
