// FEC mode and error insertion against the simulated instrument: the FEC gates by family,
// rate class and eye mode, the FEC registers and mode-word bit, and error insertion by type
// and step or at the rate nearest to a requested one.
#include <cmath>
#include <string>

#include "SetterHarness.h"
#include "models/FecAndErrors.h"

namespace modeltest {
namespace {

// One row of the gate table: the board, the line rate and eye mode put on the active copy, the FEC
// mode number handed to SetFECMode, an optional edit of the option words for OpenWith, and whether
// the call must return true. The name becomes the test's suffix through the generator at the end
// of the instantiation, so each must be unique and a valid identifier.
struct FecCase {
    const char* name;
    Model model;
    double linerate;
    IBERT_EYEMODE_QX7100 eye;
    // An int rather than the enum, so rows can hold numbers such as 104 and -2, which the test
    // casts in unchanged.
    int mode;
    std::function<void(OptionWords&)> options;
    bool accepted;
};

class FecGate : public SetterOnSim, public ::testing::WithParamInterface<FecCase> {};

// A refusal must come before any traffic and before the pending copy takes the mode, so the log
// stays empty and Pending().fecMode stays 0. An accepted mode sends exactly three requests and
// reaches Active(): the read of 0x1402, the FEC register write and the mode-word write, which
// FecModeRegistersAndModeWordBit checks in detail.
TEST_P(FecGate, AcceptsOrRefusesWithNothingSent)
{
    const FecCase& c = GetParam();
    OpenWith(c.model, c.options);
    SetActive(c.eye);
    // The gates compare this rate with the band of the mode's rate class: with only bit 41 of word
    // 34 set, a B board takes mode 41 at 23.0 and refuses it at 22.9.
    device->Active().linerate = c.linerate;
    sim->setWord(0x1402, 0x0901);
    EXPECT_EQ(Dev().SetFECMode(static_cast<IBERT_FECMODE>(c.mode), static_cast<IBERT_FECPATTERN>(2), false),
              c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(sim->requests().size(), 0u);
        // Compare FecModeWhoseWriteFailsStaysInactive, where a mode that passes the gates but
        // whose traffic fails is left in Pending().
        EXPECT_EQ(device->Pending().fecMode, 0);
    } else {
        EXPECT_EQ(sim->requests().size(), 3u);
        EXPECT_EQ(device->Active().fecMode, c.mode);
    }
}

// Clears option words 31 to 34 and sets a single bit in one of them, so a row probes exactly one
// capability bit. The shift is done in 64 bits, so a bit such as 41 is not shifted past the width
// of int.
void Only(OptionWords& w, int word, int bit)
{
    for (int k = 31; k <= 34; ++k) w[k] = 0;
    w[word] = 1ull << bit;
}

// Each name states the rule its row probes. The QX7120B has no setter, while other B boards take
// modes from 40 and refuse 39 and 104. D boards take modes from 20. E boards take 11 and refuse 12
// and -2. For a PAM4 mode, word 33 is an NRZ word and does not count. At 53.125 word 32 alone no
// longer suffices, while a NaN rate counts as the higher class. An EN board with w[12] = 0x100
// refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, FecGate,
    ::testing::Values(
        FecCase{"B_NarrowBoardHasNoSetter", Model::QX7120B, 25.0, IBERT_EYEMODE_PAM4, 40, nullptr, false},
        FecCase{"B_FromForty", Model::QX7140B, 25.0, IBERT_EYEMODE_PAM4, 40, nullptr, true},
        FecCase{"B_BelowForty", Model::QX7140B, 25.0, IBERT_EYEMODE_PAM4, 39, nullptr, false},
        FecCase{"B_AboveTheWordIsNotTakenModulo", Model::QX7140B, 25.0, IBERT_EYEMODE_PAM4, 104, nullptr, false},
        FecCase{"B_RateAtOrAboveItsBandUsesWord34", Model::QX7140B, 23.0, IBERT_EYEMODE_PAM4, 41,
                [](OptionWords& w) { Only(w, 34, 41); }, true},
        FecCase{"B_RateBelowItsBandNeedsWord32", Model::QX7140B, 22.9, IBERT_EYEMODE_PAM4, 41,
                [](OptionWords& w) { Only(w, 34, 41); }, false},
        FecCase{"D_FromTwenty", Model::QX7120D, 10.0, IBERT_EYEMODE_PAM4, 20, nullptr, true},
        FecCase{"D_BelowTwenty", Model::QX7160D, 10.0, IBERT_EYEMODE_PAM4, 19, nullptr, false},
        FecCase{"D_AggregateOverAllChannels", Model::QX7120D, 12.5, IBERT_EYEMODE_NRZ, 22,
                [](OptionWords& w) { Only(w, 33, 22); }, true},
        FecCase{"D_AggregateBelowTheBandAsksTheLowerWordOnly", Model::QX7120D, 12.4, IBERT_EYEMODE_NRZ, 22,
                [](OptionWords& w) { Only(w, 33, 22); }, false},
        FecCase{"D_AggregateAtTheBandAsksTheLowerWordToo", Model::QX7120D, 12.5, IBERT_EYEMODE_NRZ, 22,
                [](OptionWords& w) { Only(w, 31, 22); }, true},
        FecCase{"D_EyeModeNamingNoWord", Model::QX7160D, 10.0, static_cast<IBERT_EYEMODE_QX7100>(40), 20, nullptr,
                false},
        FecCase{"E_UpToEleven", Model::QX7160E, 26.5625, IBERT_EYEMODE_PAM4, 11, nullptr, true},
        FecCase{"E_Twelve", Model::QX7160E, 26.5625, IBERT_EYEMODE_PAM4, 12, nullptr, false},
        FecCase{"E_BelowNone", Model::QX7120E, 26.5625, IBERT_EYEMODE_PAM4, -2, nullptr, false},
        FecCase{"E_BothClassesWord32", Model::QX7160E, 26.5625, IBERT_EYEMODE_PAM4, 3,
                [](OptionWords& w) { Only(w, 32, 3); }, true},
        FecCase{"E_BothClassesWord34", Model::QX7160E, 26.5625, IBERT_EYEMODE_PAM4, 3,
                [](OptionWords& w) { Only(w, 34, 3); }, true},
        FecCase{"E_NrzWordsAreNotPam4s", Model::QX7160E, 26.5625, IBERT_EYEMODE_PAM4, 3,
                [](OptionWords& w) { Only(w, 33, 3); }, false},
        FecCase{"E_RateAtOrAboveTheBandAsksTheHigherWordOnly", Model::QX7160E, 53.125, IBERT_EYEMODE_PAM4, 3,
                [](OptionWords& w) { Only(w, 32, 3); }, false},
        FecCase{"E_NanRateCountsAsHigh", Model::QX7120E, std::nan(""), IBERT_EYEMODE_PAM4, 3,
                [](OptionWords& w) { Only(w, 34, 3); }, true},
        FecCase{"EN_NoFecCapability", Model::QX7120EN, 26.5625, IBERT_EYEMODE_PAM4, 3,
                [](OptionWords& w) { w[12] = 0x100; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// For each family, an accepted mode makes a two-byte read of 0x1402, one kCommon write to the FEC
// registers and one kConfig write of the mode word. Commit adds 0x1500 to that kConfig write and
// further traffic, which IsReApply checks from index 3.
TEST_F(SetterOnSim, FecModeRegistersAndModeWordBit)
{
    struct Case {
        Model model;
        int mode;
        bool commit;
        // The addresses of the kCommon write, in order. Only the B board's list has 0x1300A, the
        // block that takes the pattern byte; mode -1 is expected there as the byte 0xFF.
        std::vector<uint32_t> fecRegisters;
        std::vector<uint8_t> fecBytes;  // mode, then pattern where written
        // The word of the last kCommon block, which Active().fecLaneMask must also hold; it is 0
        // for mode -1 on the EN board.
        uint16_t laneMask;
        // The word written back to 0x1402 after it reads 0x0221: 0x0B21 for a FEC mode, and 0x0B01
        // for mode -1, with its 0x0020 bit clear.
        uint16_t modeWord;
    };
    const Case cases[] = {
        {Model::QX7140B, 40, false, {0x13005, 0x1300A, 0x13006}, {40, 0x5A}, 0x00FF, 0x0B21},
        {Model::QX7120D, 20, true, {0x13005, 0x13006}, {20}, 0x000F, 0x0B21},
        {Model::QX7160E, 3, false, {0x13005, 0x13006}, {3}, 0x0011, 0x0B21},
        {Model::QX7160EN, -1, true, {0x13005, 0x13006}, {0xFF}, 0x0000, 0x0B01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.model));
        OpenWith(c.model);
        SetActive(IBERT_EYEMODE_PAM4);
        device->Active().linerate = 26.5625;
        sim->setWord(0x1402, 0x0221);
        // Pattern 0x15A does not fit a byte. The B board sends its low byte 0x5A, yet
        // Active().fecPattern keeps all of 0x15A on B and 0 on the boards that write no pattern
        // register.
        ASSERT_TRUE(Dev().SetFECMode(static_cast<IBERT_FECMODE>(c.mode), static_cast<IBERT_FECPATTERN>(0x15A), c.commit));
        const auto log = sim->requests();
        ASSERT_GE(log.size(), 3u);
        EXPECT_TRUE(IsRead(log[0], 0x1402, 2));
        ASSERT_TRUE(IsWrite(log[1], kCommon));
        EXPECT_EQ(Addresses(log[1]), c.fecRegisters);
        const auto fec = Writes(log[1]);
        // Only the byte-wide blocks listed are compared byte for byte; the final block is a 16-bit
        // word, checked on its own next.
        for (size_t i = 0; i < c.fecBytes.size(); ++i) EXPECT_EQ(fec[i].bytes, std::vector<uint8_t>{c.fecBytes[i]});
        EXPECT_EQ(fec.back().words, std::vector<uint16_t>{c.laneMask});
        ASSERT_TRUE(IsWrite(log[2], kConfig));
        const std::vector<uint32_t> modeRequest =
            c.commit ? std::vector<uint32_t>{0x1402, 0x1500} : std::vector<uint32_t>{0x1402};
        EXPECT_EQ(Addresses(log[2]), modeRequest);
        EXPECT_EQ(Writes(log[2])[0].words, std::vector<uint16_t>{c.modeWord});
        if (c.commit) {
            // Requests from index 3 on must be re-apply traffic; without commit, nothing follows
            // the mode word.
            EXPECT_TRUE(IsReApply(log, 3));
        } else {
            EXPECT_EQ(log.size(), 3u);
        }
        const ConfigurationSettings& a = device->Active();
        EXPECT_EQ(a.fecMode, c.mode);
        EXPECT_EQ(a.fecEnabled, c.mode != -1);
        EXPECT_EQ(a.fecLaneMask, c.laneMask);
        EXPECT_EQ(a.fecPattern, c.model == Model::QX7140B ? 0x15A : 0);
    }
}

// Outside PAM4 on E and EN boards, a real FEC mode is a no-op that still returns true: nothing is
// sent and neither copy changes. The refusals in FecGate return false instead.
TEST_F(SetterOnSim, FecModeOutsidePam4OnEAndENChangesNothing)
{
    for (const Model model : {Model::QX7120E, Model::QX7160EN}) {
        SCOPED_TRACE(Name(model));
        OpenWith(model);
        SetActive(IBERT_EYEMODE_NRZ);
        device->Active().linerate = 25.0;
        EXPECT_TRUE(Dev().SetFECMode(IBERT_FECMODE_RS544_100G_X1, IBERT_FECPATTERN_NONE, true));
        EXPECT_EQ(sim->requests().size(), 0u);
        EXPECT_EQ(device->Active().fecMode, 0);
        EXPECT_EQ(device->Pending().fecMode, 0);
        // "None" is written as usual.
        sim->setWord(0x1402, 0x0921);
        EXPECT_TRUE(Dev().SetFECMode(IBERT_FECMODE_NONE, IBERT_FECPATTERN_NONE, false));
        // NONE sends the usual three requests and clears the 0x0020 bit, so 0x0921 becomes 0x0901.
        EXPECT_EQ(sim->requests().size(), 3u);
        EXPECT_EQ(sim->word(0x1402), 0x0901);
        EXPECT_EQ(device->Active().fecMode, IBERT_FECMODE_NONE);
    }
}

// A FEC write the instrument did not take leaves the active mode, which picks the parsers of
// the next capture, as it was.
TEST_F(SetterOnSim, FecModeWhoseWriteFailsStaysInactive)
{
    // Indexes 0, 1 and 2 close the connection at the read, the FEC write and the mode-word write;
    // 4 falls in the traffic that only commit, true here, adds. In each case the driver must send
    // nothing after the closed request and must keep Active() at NONE with FEC off, yet it has
    // already put the requested mode in Pending().
    for (const size_t failing : {size_t{0}, size_t{1}, size_t{2}, size_t{4}}) {
        SCOPED_TRACE(failing);
        OpenWith(Model::QX7160E);
        SetActive(IBERT_EYEMODE_PAM4);
        device->Active().linerate = 26.5625;
        device->Active().fecMode = IBERT_FECMODE_NONE;
        // The request number is absolute, so the offset from nextRequestNumber() counts from this
        // call's first request.
        sim->closeAtRequest(sim->nextRequestNumber() + failing);
        EXPECT_FALSE(Dev().SetFECMode(IBERT_FECMODE_RS544_100G_X1, IBERT_FECPATTERN_NONE, true));
        EXPECT_EQ(sim->requests().size(), failing + 1) << "nothing after the failing request";
        EXPECT_EQ(device->Active().fecMode, IBERT_FECMODE_NONE);
        EXPECT_FALSE(device->Active().fecEnabled);
        EXPECT_EQ(device->Pending().fecMode, IBERT_FECMODE_RS544_100G_X1);
        // The closed connection cannot serve the next case, so the fixture is torn down and set up
        // by hand; gtest's own TearDown after the test matches the last SetUp.
        TearDown();
        SetUp();
    }
}

// ---- Error insertion --------------------------------------------------------------------

TEST_F(SetterOnSim, ErrorInsertionStopsThenStartsInItsOwnRequest)
{
    // Only bit 9 of word 38 is set, the bit for the type-9 insertion below.
    OpenWith(Model::QX7120E, [](OptionWords& w) { w[38] = 1u << 9; });
    SetActive(IBERT_EYEMODE_PAM4);
    ASSERT_TRUE(Dev().SetErrorInsertion(3, ErrorStruct{9, 0xC8, 0xFF}, false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // The first request only stops insertion, writing 0 to item 0x22B. The second writes 0x22A and
    // then 0x22B: the rate 0xC8 goes in the high byte of one word, and the count 0xFF goes under
    // bit 15 of the other.
    EXPECT_EQ(Items(log[0]), (std::vector<std::pair<int, int>>{{3, 0x22B}}));
    EXPECT_EQ(Writes(log[0])[0].words, std::vector<uint16_t>{0});
    EXPECT_EQ(Items(log[1]), (std::vector<std::pair<int, int>>{{3, 0x22A}, {3, 0x22B}}));
    EXPECT_EQ(Writes(log[1])[0].words, std::vector<uint16_t>{0xC801});
    EXPECT_EQ(Writes(log[1])[1].words, std::vector<uint16_t>{0x80FF});
    const ConfigurationSettings& a = device->Active();
    EXPECT_EQ(a.errorType[3], 9);
    EXPECT_EQ(a.errorRate[3], 0xC8);
    EXPECT_EQ(a.errorCount[3], 0xFF);
    EXPECT_TRUE(a.errorInsertionOn[3]);
    EXPECT_FALSE(device->Pending().errorInsertionOn[3]);

    sim->clearRequests();
    // Stopping sends a single request that writes 0, clears the active flag and resets no chip.
    ASSERT_TRUE(Dev().StopErrorInsertion(3, true));
    ASSERT_EQ(sim->requests().size(), 1u);
    EXPECT_EQ(Writes(sim->requests()[0])[0].words, std::vector<uint16_t>{0});
    EXPECT_FALSE(device->Active().errorInsertionOn[3]);
    EXPECT_EQ(sim->chipResets(), 0u);
}

// Rate or count above 127 is refused on B and D boards (128, 200), while 255 passes on E and EN.
// On EN, types 66 and -62 are refused, as is channel 8 for insertion and -1 for stopping. An
// accepted case sends the stop and start requests; a refused one sends nothing.
TEST_F(SetterOnSim, ErrorInsertionGates)
{
    struct Case {
        Model model;
        IBERT_EYEMODE_QX7100 eye;
        ErrorStruct error;
        bool accepted;
    };
    // Word 37 allows type 1 in NRZ, word 38 type 2 otherwise.
    const Case cases[] = {
        {Model::QX7120B, IBERT_EYEMODE_NRZ, {1, 127, 127}, true},  {Model::QX7120B, IBERT_EYEMODE_NRZ, {2, 0, 0}, false},
        {Model::QX7140B, IBERT_EYEMODE_PAM4, {2, 128, 0}, false},  {Model::QX7140B, IBERT_EYEMODE_PAM4, {2, 0, 128}, false},
        {Model::QX7160D, IBERT_EYEMODE_PAM4, {2, 127, 127}, true}, {Model::QX7120D, IBERT_EYEMODE_PAM4, {2, 0, 200}, false},
        {Model::QX7160E, IBERT_EYEMODE_PAM4, {2, 255, 255}, true}, {Model::QX7120EN, IBERT_EYEMODE_NRZ, {1, 255, 255}, true},
        {Model::QX7120EN, IBERT_EYEMODE_PAM4, {66, 0, 0}, false},  {Model::QX7120EN, IBERT_EYEMODE_PAM4, {-62, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.model)) + " type " + std::to_string(c.error.errorType));
        OpenWith(c.model, [](OptionWords& w) {
            w[37] = 0x2;
            w[38] = 0x4;
        });
        SetActive(c.eye);
        EXPECT_EQ(Dev().SetErrorInsertion(0, c.error, false), c.accepted);
        EXPECT_EQ(sim->requests().size(), c.accepted ? 2u : 0u);
    }
    EXPECT_FALSE(Dev().SetErrorInsertion(8, ErrorStruct{1, 0, 0}, false));
    EXPECT_FALSE(Dev().StopErrorInsertion(-1, false));
}

// The expected outcome of NearestErrorStep for one request: whether a step is found and, if so,
// its errorType, its step and the rate it achieves. maxStep is 127 on B and D boards and 255 on E
// and EN.
struct RateCase {
    const char* name;
    const ModelTraits* traits;
    int maxStep;
    IBERT_EYEMODE_QX7100 eye;
    double linerate;
    double rate;
    bool found;
    int type;
    int step;
    double achieved;
};

// A rate r asks for 1000 × linerate / r bits between errors, so 1.0 at 25 Gb/s asks for 25000. An
// E board's nearest is 24960 bits at type 0 step 194, giving 25000/24960. A B board, whose steps
// stop at 127, refuses the same request. On a tie the earlier type wins. At 25 Gb/s, 1000 (25
// bits) is taken and 1000.001 refused, as are zero, negative and NaN rates, a NaN line rate and
// IBERT_EYEMODE_3.
TEST(ErrorRate, NearestStepOfTheWorkedExamples)
{
    const RateCase cases[] = {
        {"E_Pam4_OnePerMicrosecond", &kQX7120ETraits, 255, IBERT_EYEMODE_PAM4, 25.0, 1.0, true, 0, 194, 25000.0 / 24960},
        {"B_Pam4_StepAboveItsLimit", &kQX7140BTraits, 127, IBERT_EYEMODE_PAM4, 25.0, 1.0, false, 0, 0, 0},
        {"E_Nrz_Multiplier128Exact", &kQX7160ENTraits, 255, IBERT_EYEMODE_NRZ, 25.0, 100.0, true, 3, 249, 100.0},
        {"B_Nrz_Multiplier2", &kQX7120BTraits, 127, IBERT_EYEMODE_NRZ, 25.0, 100.0, true, 0, 3, 97.65625},
        {"E_Pam4_TieKeepsTheEarlier", &kQX7160ETraits, 255, IBERT_EYEMODE_PAM4, 25.0, 100.0, true, 3, 124, 100.0},
        {"D_Pam4_TieKeepsMultiplierOne", &kQX7120DTraits, 127, IBERT_EYEMODE_PAM4, 25.0, 10.0, true, 0, 38,
         25000.0 / 2496},
        {"D_Pam4_SpacingAboveItsLimit", &kQX7160DTraits, 127, IBERT_EYEMODE_PAM4, 25.0, 1.0, false, 0, 0, 0},
        {"E_HighestRate", &kQX7120ETraits, 255, IBERT_EYEMODE_PAM4, 25.0, 1000.0, true, 5, 24, 1000.0},
        {"E_AboveTheHighestRate", &kQX7120ETraits, 255, IBERT_EYEMODE_PAM4, 25.0, 1000.001, false, 0, 0, 0},
        {"E_Zero", &kQX7120ETraits, 255, IBERT_EYEMODE_PAM4, 25.0, 0.0, false, 0, 0, 0},
        {"E_Negative", &kQX7120ETraits, 255, IBERT_EYEMODE_PAM4, 25.0, -5.0, false, 0, 0, 0},
        {"E_NotANumber", &kQX7120ETraits, 255, IBERT_EYEMODE_PAM4, 25.0, std::nan(""), false, 0, 0, 0},
        {"E_EyeModeWithoutMultipliers", &kQX7120ETraits, 255, IBERT_EYEMODE_3, 25.0, 1.0, false, 0, 0, 0},
        {"E_LineRateNotANumber", &kQX7120ETraits, 255, IBERT_EYEMODE_PAM4, std::nan(""), 1.0, false, 0, 0, 0},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto step = NearestErrorStep(*c.traits, c.maxStep, c.linerate, c.eye, c.rate);
        ASSERT_EQ(step.has_value(), c.found);
        if (step) {
            EXPECT_EQ(step->errorType, c.type);
            EXPECT_EQ(step->step, c.step);
            EXPECT_DOUBLE_EQ(step->rate, c.achieved);
        }
    }
}

// A rate leaving more bits between errors than the board's steps reach is refused: the
// longest spacing is 32768 bits in PAM4 and 16384 in NRZ (8192 and 4096 on the D boards), and
// on the B boards, whose steps end at 127, less than 16512 and 8256 bits.
TEST(ErrorRate, LongestSpacingOfEachFamily)
{
    struct Limit {
        const char* name;
        const ModelTraits* traits;
        int maxStep;
        IBERT_EYEMODE_QX7100 eye;
        double longestTaken;    // bits between errors
        double shortestRefused;
    };
    const Limit limits[] = {
        {"E_Pam4", &kQX7120ETraits, 255, IBERT_EYEMODE_PAM4, 32768.5, 32769.0},
        {"E_Nrz", &kQX7160ETraits, 255, IBERT_EYEMODE_NRZ, 16384.5, 16385.0},
        {"EN_Pam4", &kQX7160ENTraits, 255, IBERT_EYEMODE_PAM4, 32768.5, 32769.0},
        {"D_Pam4", &kQX7120DTraits, 127, IBERT_EYEMODE_PAM4, 8192.5, 8193.0},
        {"D_Nrz", &kQX7160DTraits, 127, IBERT_EYEMODE_NRZ, 4096.5, 4097.0},
        {"B_Pam4", &kQX7140BTraits, 127, IBERT_EYEMODE_PAM4, 16511.5, 16512.0},
        {"B_Nrz", &kQX7120BTraits, 127, IBERT_EYEMODE_NRZ, 8255.5, 8256.0},
    };
    // 1000 x 32 Gb/s over the spacing is the rate asked for.
    constexpr double kLineRate = 32.0;
    // The half-bit margins put the two requests just either side of each limit: on E PAM4,
    // 32000/32768.5 is taken and 32000/32769 refused.
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.name);
        const double longest = 1000.0 * kLineRate / l.longestTaken;
        const double shortest = 1000.0 * kLineRate / l.shortestRefused;
        EXPECT_TRUE(NearestErrorStep(*l.traits, l.maxStep, kLineRate, l.eye, longest).has_value());
        EXPECT_FALSE(NearestErrorStep(*l.traits, l.maxStep, kLineRate, l.eye, shortest).has_value());
    }
    // At 53.125 Gb/s PAM4 on an E board: 1.5 M errors a second is 35417 bits apart, 2 M 26563.
    EXPECT_FALSE(NearestErrorStep(kQX7160ETraits, 255, 53.125, IBERT_EYEMODE_PAM4, 1.5).has_value());
    EXPECT_TRUE(NearestErrorStep(kQX7160ETraits, 255, 53.125, IBERT_EYEMODE_PAM4, 2.0).has_value());
}

// SetErrorRate reuses the worked example: 1.0 at 25 Gb/s becomes type 0 step 194, written as 194
// << 8 | 0 next to the count word 0x80FF seen in the direct insertion.
TEST_F(SetterOnSim, ErrorRateInsertsTheStepFound)
{
    OpenWith(Model::QX7120E, [](OptionWords& w) { w[38] = 0xFF; });
    SetActive(IBERT_EYEMODE_PAM4);
    device->Active().linerate = 25.0;
    double achieved = 0.0;
    ASSERT_TRUE(Dev().SetErrorRate(1, 1.0, achieved, false));
    EXPECT_DOUBLE_EQ(achieved, 25000.0 / 24960);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(Writes(log[1])[0].words, std::vector<uint16_t>{194 << 8 | 0});
    EXPECT_EQ(Writes(log[1])[1].words, std::vector<uint16_t>{0x80FF});

    // Refused on a B board: the achieved rate stays as it was.
    OpenWith(Model::QX7120B, [](OptionWords& w) { w[38] = 0xFF; });
    SetActive(IBERT_EYEMODE_PAM4);
    device->Active().linerate = 25.0;
    achieved = -3.0;
    // A B board finds no step, since 194 is above its 127. The call fails before any traffic and
    // leaves achieved at -3.0.
    EXPECT_FALSE(Dev().SetErrorRate(1, 1.0, achieved, false));
    EXPECT_EQ(achieved, -3.0);
    EXPECT_EQ(sim->requests().size(), 0u);
}

}  // namespace
}  // namespace modeltest
