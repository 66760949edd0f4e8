// Line rate and clocking against the simulated instrument: the clock bands and band codes
// at their bounds, the line-rate change of every family with its clock programming and exact
// exchange order, the clock source, mode and divider gates, and the CDR and CTLE settings.
#include <array>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>

#include "SetterHarness.h"
#include "models/Clocking.h"

namespace modeltest {
namespace {

using std::chrono::milliseconds;

// A sentinel for cases where GetClockOut must fail. It is compared with ==, so it must stay a
// value no band produces.
constexpr double kRefused = -1.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs the clock planner for the given output frequency from 156.25 MHz inputs and returns its
// address and value pairs, each value cut to 8 bits. The simulator's clock-chip program must equal
// this list exactly.
std::vector<std::pair<uint16_t, uint8_t>> PlanFor(double mhz, int board)
{
    std::array<uint16_t, 504> addresses{};
    std::array<uint16_t, 504> values{};
    int count = 0;
    void* planner = qxpll_CreateInstance();
    double finA = 156.25, foutA = mhz, finB = 156.25, foutB = 156.25;
    qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, addresses.data(), values.data(), &count, board, -1);
    qxpll_DestroyInstance(planner);
    std::vector<std::pair<uint16_t, uint8_t>> pairs;
    for (int i = 0; i < count; ++i) pairs.emplace_back(addresses[i], static_cast<uint8_t>(values[i]));
    return pairs;
}

struct ClockCase {
    Model model;
    double rate;
    double megahertz;  // kRefused: no band
};

// The bands at their bounds: "[" and "]" bounds belong to the band, ")" bounds do not.
TEST(ClockBands, FrequencyOfEveryBandAtItsBounds)
{
    // The expected frequency is the rate in Mb/s divided by the band's ratio. For example,
    // 25.78125 on QX7140B gives 25781.25 / 165 = 156.25. Rates in the gaps between bands (1.8,
    // 6.2, 6.95), rates beyond the last band, and NaN are refused.
    const ClockCase cases[] = {
        {Model::QX7120B, 1.12, 140.0},       {Model::QX7120B, 1.56, 195.0},      {Model::QX7120B, 1.8, kRefused},
        {Model::QX7120B, 2.24, 140.0},       {Model::QX7120B, 3.12, 156.0},      {Model::QX7120B, 3.74, 93.5},
        {Model::QX7120B, 4.4, 4400.0 / 33},  {Model::QX7120B, 6.1, 6100.0 / 33}, {Model::QX7120B, 6.2, kRefused},
        {Model::QX7120B, 6.5, 6500.0 / 48},  {Model::QX7120B, 6.9, 143.75},     {Model::QX7120B, 6.95, kRefused},
        {Model::QX7140B, 7.0, 7000.0 / 48},  {Model::QX7140B, 9.0, 9000.0 / 66}, {Model::QX7140B, 12.5, 156.25},
        {Model::QX7140B, 14.0, 14000.0 / 96}, {Model::QX7140B, 18.0, 18000.0 / 136},
        {Model::QX7140B, 24.0, 24000.0 / 165}, {Model::QX7140B, 25.78125, 156.25},
        {Model::QX7140B, 29.0, 29000.0 / 165}, {Model::QX7140B, 29.01, kRefused}, {Model::QX7140B, 1.11, kRefused},
        {Model::QX7120D, 9.0, 9000.0 / 66},   {Model::QX7120D, 10.3125, 156.25},  {Model::QX7120D, 14.2, 14200.0 / 66},
        {Model::QX7160D, 14.3, kRefused},     {Model::QX7160D, 21.9, kRefused},   {Model::QX7160D, 22.0, 22000.0 / 165},
        {Model::QX7160D, 25.78125, 156.25},   {Model::QX7160D, 29.5, 29500.0 / 165}, {Model::QX7160D, 29.6, kRefused},
        {Model::QX7120E, 23.0, 23000.0 / 170}, {Model::QX7120E, 25.78125, 25781.25 / 170},
        {Model::QX7120E, 29.0, 29000.0 / 170}, {Model::QX7160E, 29.5, kRefused}, {Model::QX7160E, 45.9, kRefused},
        {Model::QX7120EN, 46.0, 46000.0 / 340}, {Model::QX7120EN, 53.125, 156.25},
        {Model::QX7160EN, 58.0, 58000.0 / 340}, {Model::QX7160EN, 58.1, kRefused}, {Model::QX7160EN, kNaN, kRefused},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.model)) + " at " + std::to_string(c.rate));
        auto device = MakeModel(c.model, nullptr);
        device->Active().linerate = c.rate;
        // The sentinel -7 shows that a refused call leaves the output untouched.
        double mhz = -7.0;
        if (c.megahertz == kRefused) {
            EXPECT_FALSE(device->Device().GetClockOut(mhz));
            EXPECT_EQ(mhz, -7.0);
        } else {
            ASSERT_TRUE(device->Device().GetClockOut(mhz));
            // DOUBLE_EQ is used because quotients such as 4400 / 33 are not exact.
            EXPECT_DOUBLE_EQ(mhz, c.megahertz);
        }
    }
}

TEST(ClockBands, BandCodesAtTheirBounds)
{
    // The two B boards share one code table. Each code starts at its lower bound, so 23.99 still
    // gives 32 and 24.0 gives 38, and 28.99 gives 38 while 29.0 gives 43.
    const std::pair<double, int> bBoards[] = {{1.12, 0},  {1.56, 0},   {2.24, 1},  {3.12, 2},   {3.74, 3},
                                              {4.4, 4},   {6.1, 4},    {6.5, 6},   {6.9, 6},    {7.0, 6},
                                              {9.0, 12},  {12.5, 23},  {14.0, 25}, {18.0, 32},  {23.99, 32},
                                              {24.0, 38}, {28.99, 38}, {29.0, 43}};
    for (const auto& [rate, code] : bBoards) {
        EXPECT_EQ(BandValue(kQX7120BTraits.clocking.rateBandCodes, rate), code) << rate;
        EXPECT_EQ(BandValue(kQX7140BTraits.clocking.rateBandCodes, rate), code) << rate;
    }
    const std::pair<double, int> wideEN[] = {{23.0, 0}, {29.0, 0}, {46.0, 2}, {46.5, 3}, {58.0, 3}};
    for (const auto& [rate, code] : wideEN) {
        EXPECT_EQ(BandValue(kQX7160ENTraits.clocking.rateBandCodes, rate), code) << rate;
    }
    // The narrow EN board has no band code to write at all.
    EXPECT_EQ(kQX7120ENTraits.clocking.rateBandWrite, RateBandWrite::None);
}

// ---- The line-rate change -----------------------------------------------------------------

struct LineRateCase {
    const char* name;
    Model model;
    double rate;
    bool commit;
    // modeBefore and modeAfter are the mode word at 0x1402 before and after the change.
    uint16_t modeBefore;
    uint16_t modeAfter;
    std::vector<uint32_t> modeRequest;  // addresses of the mode-word request
    int bandBefore;                     // band code written before the mode word, -1 none
    int bandAfter;                      // ... after it
};

class LineRate : public ModelOnSim, public ::testing::WithParamInterface<LineRateCase> {};

TEST_P(LineRate, ClockProgrammingThenRegistersInOrder)
{
    const LineRateCase& c = GetParam();
    Open(c.model);
    // The mode word is preloaded so the read-modify-write of 0x1402 starts from a known value.
    state.common.mode = c.modeBefore;
    state.applyConfiguration(*sim);
    // Eye and clock mode are fixed so the expected mode words depend only on each case's rate and
    // board.
    device->Active().eyeMode = IBERT_EYEMODE_NRZ;
    device->Active().clockMode = IBERT_CLOCKMODE_FIXED_RATIO;
    double rate = c.rate;
    // Start time for the overall duration check, which on a commit must include the 100 ms wait.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Dev().SetLinerate(&rate, c.commit));

    const auto log = sim->requests();
    size_t at = 0;
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[at++].kind, bertsim::RequestKind::StreamRead) << "board information";
    ASSERT_TRUE(IsWrite(log[at], kCommon));
    // The clock chip is programmed through 0x200 for its addresses and then 0xCAA for its values,
    // before any mode register is touched.
    EXPECT_EQ(Addresses(log[at++]), std::vector<uint32_t>{0x200});
    EXPECT_EQ(Addresses(log[at++]), std::vector<uint32_t>{0xCAA});
    double mhz = 0;
    ASSERT_TRUE(Dev().GetClockOut(mhz));
    // The program must equal the planner's output for the band frequency that GetClockOut reports.
    EXPECT_EQ(sim->clockChipProgram(), PlanFor(mhz, state.boardId));
    EXPECT_FALSE(sim->clockChipProgram().empty());
    // B boards write their band code to 0x1416 ahead of the mode word, while the wide EN board
    // writes it after.
    if (c.bandBefore >= 0) {
        ASSERT_TRUE(IsWrite(log[at], kCommon));
        EXPECT_EQ(Addresses(log[at]), std::vector<uint32_t>{0x1416});
        EXPECT_EQ(Writes(log[at++])[0].words, std::vector<uint16_t>{static_cast<uint16_t>(c.bandBefore)});
    }
    // The mode word is read first, so only the rate bits change when it is written back.
    EXPECT_TRUE(IsRead(log[at++], 0x1402, 2));
    ASSERT_TRUE(IsWrite(log[at], kConfig));
    // The extra addresses are 0x1500 when committing and 0x150C on EN boards. Every word after the
    // mode word is 1.
    EXPECT_EQ(Addresses(log[at]), c.modeRequest);
    const auto modeWrites = Writes(log[at++]);
    EXPECT_EQ(modeWrites[0].words, std::vector<uint16_t>{c.modeAfter});
    for (size_t i = 1; i < modeWrites.size(); ++i) EXPECT_EQ(modeWrites[i].words, std::vector<uint16_t>{1});
    if (c.bandAfter >= 0) {
        ASSERT_TRUE(IsWrite(log[at], kCommon));
        EXPECT_EQ(Addresses(log[at]), std::vector<uint32_t>{0x1416});
        EXPECT_EQ(Writes(log[at++])[0].words, std::vector<uint16_t>{static_cast<uint16_t>(c.bandAfter)});
    }
    ASSERT_TRUE(IsWrite(log[at], kCommon));
    EXPECT_EQ(Addresses(log[at]), std::vector<uint32_t>{0x9E});
    // The rate goes to 0x9E as its double bits in four words, lowest word first, each word high
    // byte first. For example, 25.78125 = 0x4039C80000000000 becomes 00 00 00 00 C8 00 40 39.
    std::array<uint8_t, 8> expected{};
    uint64_t bits = 0;
    std::memcpy(&bits, &c.rate, sizeof bits);
    for (int w = 0; w < 4; ++w) {
        expected[2 * w] = static_cast<uint8_t>(bits >> (16 * w + 8));
        expected[2 * w + 1] = static_cast<uint8_t>(bits >> (16 * w));
    }
    EXPECT_EQ(Writes(log[at++])[0].bytes, std::vector<uint8_t>(expected.begin(), expected.end()));
    if (c.commit) {
        // A commit adds exactly two more requests: the clock-mode write to 0x1404, at least 100 ms
        // after the rate write, then a per-channel request covering every channel.
        ASSERT_EQ(log.size(), at + 2);
        EXPECT_EQ(Addresses(log[at]), std::vector<uint32_t>{0x1404});
        EXPECT_GE(log[at].received - log[at - 1].received, milliseconds(100));
        EXPECT_EQ(Items(log[at + 1]).size() % state.channels, 0u);
        EXPECT_EQ(sim->chipResets(), 1u);
    } else {
        EXPECT_EQ(log.size(), at);
        EXPECT_EQ(sim->chipResets(), 0u);
    }
    // After success both copies hold the new rate.
    EXPECT_EQ(device->Active().linerate, c.rate);
    EXPECT_EQ(device->Pending().linerate, c.rate);
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(c.commit ? 100 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Families, LineRate,
    ::testing::Values(
        LineRateCase{"B_AboveThreshold", Model::QX7120B, 25.78125, false, 0x0901, 0x0903, {0x1402}, 38, -1},
        LineRateCase{"B_TopOfLastBandCommitted", Model::QX7140B, 29.0, true, 0x0B0B, 0x0B0B, {0x1402, 0x1500}, 43,
                     -1},
        LineRateCase{"B_BelowThresholdClearsTheRateBit", Model::QX7120B, 12.5, false, 0x0003, 0x0901, {0x1402}, 23,
                     -1},
        LineRateCase{"D_ClearsBitsOneAndTwo", Model::QX7160D, 25.78125, false, 0x0905, 0x0903, {0x1402}, -1, -1},
        LineRateCase{"D_AtThresholdLeavesTheRateBitClear", Model::QX7120D, 23.0, true, 0x0007, 0x0901,
                     {0x1402, 0x1500}, -1, -1},
        LineRateCase{"E_Committed", Model::QX7160E, 53.125, true, 0x0901, 0x0903, {0x1402, 0x1500}, -1, -1},
        LineRateCase{"E_AtThreshold", Model::QX7120E, 29.0, false, 0x0A03, 0x0B01, {0x1402}, -1, -1},
        LineRateCase{"EN_NoiseResetRidesAlong", Model::QX7120EN, 23.0, false, 0x0903, 0x0901, {0x1402, 0x150C}, -1,
                     -1},
        LineRateCase{"EN_WideBoardBandCodeAfterTheModeWord", Model::QX7160EN, 46.0, true, 0x0901, 0x0903,
                     {0x1402, 0x1500, 0x150C}, -1, 2},
        LineRateCase{"EN_WideBoardUpperBand", Model::QX7160EN, 46.5, false, 0x0901, 0x0903, {0x1402, 0x150C}, -1,
                     3},
        LineRateCase{"EN_WideBoardLowBand", Model::QX7160EN, 23.0, false, 0x0903, 0x0901, {0x1402, 0x150C}, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// On the D boards a rate below 23.0 switches PAM4 to NRZ in both copies and rewrites the mode
// word.
TEST_F(ModelOnSim, LineRateBelowTheDThresholdForcesNrzOutOfPam4)
{
    Open(Model::QX7120D);
    state.common.mode = 0x0906;
    state.applyConfiguration(*sim);
    device->Active().eyeMode = IBERT_EYEMODE_PAM4;
    double rate = 10.3125;
    ASSERT_TRUE(Dev().SetLinerate(&rate, false));
    EXPECT_EQ(sim->word(0x1402), 0x0901);
    EXPECT_EQ(device->Active().eyeMode, IBERT_EYEMODE_NRZ);
    EXPECT_EQ(device->Pending().eyeMode, IBERT_EYEMODE_NRZ);

    // At the threshold itself the eye mode is left alone.
    device->Active().eyeMode = IBERT_EYEMODE_PAM4;
    // The preset 0x0900 should survive untouched at exactly 23.0.
    sim->setWord(0x1402, 0x0900);
    rate = 23.0;
    ASSERT_TRUE(Dev().SetLinerate(&rate, false));
    EXPECT_EQ(sim->word(0x1402), 0x0900);
    EXPECT_EQ(device->Active().eyeMode, IBERT_EYEMODE_PAM4);
}

TEST_F(ModelOnSim, LineRateOutsideTheBandsSendsNothing)
{
    // Each rate falls outside its board's bands, so nothing is sent. The pending copy takes the
    // rate while the active one keeps 25.0.
    for (const auto& [model, rate] : {std::pair{Model::QX7120B, 6.2}, std::pair{Model::QX7160D, 20.0},
                                      std::pair{Model::QX7120EN, 45.9}}) {
        SCOPED_TRACE(Name(model));
        Open(model);
        device->Active().linerate = 25.0;
        double requested = rate;
        EXPECT_FALSE(Dev().SetLinerate(&requested, true));
        EXPECT_EQ(sim->requests().size(), 0u);
        EXPECT_EQ(device->Pending().linerate, rate);
        EXPECT_EQ(device->Active().linerate, 25.0);
    }
}

// Where a failing exchange leaves the two copies: each step's effect stays once it was
// accepted, nothing after a failure is sent.
TEST_F(ModelOnSim, LineRateFailuresStopAtTheirStep)
{
    struct Case {
        // This zero-based position counts from the first request of the line-rate change. The
        // failing request is logged too, so sent is always failing + 1.
        size_t failing;  // request that the instrument drops the connection on
        size_t sent;
        bool bandActive;
        bool rateActive;
    };
    // B board: 0 board information, 1 clock addresses, 2 clock values, 3 band code, 4 mode read,
    // 5 mode write, 6 line rate, 7 clock mode, 8 channels.
    const Case cases[] = {{1, 2, false, false}, {2, 3, false, false}, {3, 4, false, false}, {4, 5, true, false},
                          {5, 6, true, false},  {6, 7, true, true},   {8, 9, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Open(Model::QX7140B);
        device->Active().linerate = 10.0;
        device->Active().rateBand = 12;
        sim->closeAtRequest(sim->nextRequestNumber() + c.failing);
        double rate = 25.0;
        EXPECT_FALSE(Dev().SetLinerate(&rate, true));
        EXPECT_EQ(sim->requests().size(), c.sent);
        // 25.0 lies in the B table's band from 24 up to 29, whose code is 38.
        EXPECT_EQ(device->Pending().rateBand, 38) << "the code is kept even when programming fails";
        EXPECT_EQ(device->Active().rateBand, c.bandActive ? 38 : 12);
        EXPECT_EQ(device->Active().linerate, c.rateActive ? 25.0 : 10.0);
        // Each case needs a fresh simulator and device, because the dropped connection persists.
        TearDown();
        SetUp();
    }
}

// ---- Clock source, mode, divider, CDR and CTLE ---------------------------------------------

TEST_F(SetterOnSim, ClockSourceOneNeedsNoOptionAndZeroNeedsItsBit)
{
    // Clearing option word 9 removes the bit that source 0 needs; source 1 needs none.
    OpenWith(Model::QX7120E, [](OptionWords& w) { w[9] = 0; });
    SetActive(IBERT_EYEMODE_NRZ);
    EXPECT_FALSE(Dev().SetClockSource(IBERT_CLOCKSOURCE_0, false));
    EXPECT_EQ(sim->requests().size(), 0u);
    ASSERT_TRUE(Dev().SetClockSource(IBERT_CLOCKSOURCE_1, false));
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Addresses(log[0]), std::vector<uint32_t>{0x1400});
    // The source is written as 1 minus its number, so source 1 becomes 0.
    EXPECT_EQ(Writes(log[0])[0].words, std::vector<uint16_t>{0});
    EXPECT_EQ(device->Active().clockSource, IBERT_CLOCKSOURCE_1);

    // Any other source is written the other way round, without a test.
    sim->clearRequests();
    ASSERT_TRUE(Dev().SetClockSource(static_cast<IBERT_CLOCKSOURCE>(5), false));
    // Source 5 gives 1 - 5 = -4, which is 0xFFFC.
    EXPECT_EQ(Writes(sim->requests().at(0))[0].words, std::vector<uint16_t>{0xFFFC});

    SetOptions([](OptionWords& w) { w[9] = 1; });
    ASSERT_TRUE(Dev().SetClockSource(IBERT_CLOCKSOURCE_0, true));
    log = sim->requests();
    // Committing adds 0x1500 to the same request and is followed by a re-apply.
    EXPECT_EQ(Addresses(log[0]), (std::vector<uint32_t>{0x1400, 0x1500}));
    EXPECT_EQ(Writes(log[0])[0].words, std::vector<uint16_t>{1});
    EXPECT_TRUE(IsReApply(log, 1));
    EXPECT_EQ(device->Active().clockSource, IBERT_CLOCKSOURCE_0);
}

TEST_F(SetterOnSim, CommittedClockSourceIsActiveOnlyAfterItsReApply)
{
    OpenWith(Model::QX7160D);
    SetActive(IBERT_EYEMODE_NRZ);
    device->Active().clockSource = IBERT_CLOCKSOURCE_1;
    // The connection drops on the third request, during the re-apply, so only the pending copy has
    // the new source.
    sim->closeAtRequest(sim->nextRequestNumber() + 2);
    EXPECT_FALSE(Dev().SetClockSource(IBERT_CLOCKSOURCE_0, true));
    EXPECT_EQ(device->Active().clockSource, IBERT_CLOCKSOURCE_1);
    EXPECT_EQ(device->Pending().clockSource, IBERT_CLOCKSOURCE_0);
}

TEST_F(SetterOnSim, ClockModesByOptionAndBoard)
{
    // Modes 0, 2 and 3 are accepted on every board and 4 only on B boards; 1, 5 and -1 are
    // refused. Option word 6 is set to 0xFF so no option bit gets in the way.
    const int modes[] = {0, 1, 2, 3, 4, 5, -1};
    for (const Model model : kAllModels) {
        SCOPED_TRACE(Name(model));
        OpenWith(model, [](OptionWords& w) { w[6] = 0xFF; });
        SetActive(IBERT_EYEMODE_NRZ);
        const bool bBoard = state.family == bertsim::Family::B;
        for (const int mode : modes) {
            SCOPED_TRACE(mode);
            sim->clearRequests();
            const bool accepted = mode == 0 || mode == 2 || mode == 3 || (mode == 4 && bBoard);
            ASSERT_EQ(Dev().SetClockMode(static_cast<IBERT_CLOCKMODE>(mode), true), accepted);
            const auto log = sim->requests();
            if (!accepted) {
                EXPECT_TRUE(log.empty());
                continue;
            }
            // Even with commit true, a clock-mode change is a single write to 0x1404.
            ASSERT_EQ(log.size(), 1u) << "no reset, no re-apply";
            EXPECT_EQ(Addresses(log[0]), std::vector<uint32_t>{0x1404});
            EXPECT_EQ(Writes(log[0])[0].words, std::vector<uint16_t>{static_cast<uint16_t>(mode)});
            EXPECT_EQ(device->Active().clockMode, mode);
        }
    }
    // Each mode needs its own bit.
    OpenWith(Model::QX7140B, [](OptionWords& w) { w[6] = 0xFF & ~0x40; });
    EXPECT_FALSE(Dev().SetClockMode(IBERT_CLOCKMODE_CDR, false));
    SetOptions([](OptionWords& w) { w[6] = 0xFD; });
    EXPECT_FALSE(Dev().SetClockMode(IBERT_CLOCKMODE_DIVIDED, false));
    EXPECT_TRUE(Dev().SetClockMode(IBERT_CLOCKMODE_FIXED_RATIO, false));
}

TEST_F(SetterOnSim, DividerBitsAndTheWordOfTheRate)
{
    struct Case {
        int divider;
        double linerate;
        bool accepted;
    };
    // Word 7 (at or below the threshold) has only bit 2, word 8 only bit 5.
    const Case cases[] = {{8, 10.0, true},   {2, 10.0, true},   {66, 10.0, true},  {4, 10.0, false},
                          {64, 10.0, false}, {8, 23.0, true},   {64, 23.5, true},  {8, 23.5, false},
                          {5, 25.0, true},   {-59, 25.0, true}, {-1, 25.0, false}, {128, 25.0, false}};
    OpenWith(Model::QX7120B, [](OptionWords& w) {
        w[7] = 1u << 2;
        w[8] = 1u << 5;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.divider) + " at " + std::to_string(c.linerate));
        sim->clearRequests();
        device->Active().linerate = c.linerate;
        // The active divider is preset to 7 so that a refused call can be seen leaving it alone.
        device->Active().divider = 7;
        EXPECT_EQ(Dev().SetDivider(c.divider, true), c.accepted);
        const auto log = sim->requests();
        if (!c.accepted) {
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(device->Active().divider, 7);
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(Addresses(log[0]), std::vector<uint32_t>{0x140E});
        EXPECT_EQ(Writes(log[0])[0].words, std::vector<uint16_t>{static_cast<uint16_t>(c.divider)});
        EXPECT_EQ(device->Active().divider, c.divider);
    }
}

TEST_F(SetterOnSim, CdrAndCtleOnlyOnBBoards)
{
    for (const Model model : kAllModels) {
        SCOPED_TRACE(Name(model));
        OpenWith(model);
        const bool bBoard = state.family == bertsim::Family::B;
        EXPECT_EQ(Dev().SetCDRdivider(16), bBoard);
        EXPECT_EQ(Dev().SetCDRChannelSource(3), bBoard);
        EXPECT_EQ(Dev().SetCTLE(2, 9, true), bBoard);
        // CTLE channels 8 and -1 are refused on every board, before any family check could let
        // them through.
        EXPECT_FALSE(Dev().SetCTLE(8, 9, false));
        EXPECT_FALSE(Dev().SetCTLE(-1, 9, false));
        const auto log = sim->requests();
        if (!bBoard) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 3u);
        EXPECT_TRUE(IsWrite(log[0], kConfig));
        EXPECT_EQ(Addresses(log[0]), std::vector<uint32_t>{0x1414});
        EXPECT_EQ(Writes(log[0])[0].words, std::vector<uint16_t>{16});
        EXPECT_EQ(Addresses(log[1]), std::vector<uint32_t>{0x1412});
        EXPECT_EQ(Writes(log[1])[0].words, std::vector<uint16_t>{3});
        // The CTLE value goes to item 0x21A of channel 2.
        EXPECT_EQ(Items(log[2]), (std::vector<std::pair<int, int>>{{2, 0x21A}}));
        EXPECT_EQ(Writes(log[2])[0].words, std::vector<uint16_t>{9});
        EXPECT_EQ(device->Active().cdrDivider, 16);
        EXPECT_EQ(device->Active().ctle[2], 9);
        // The CDR channel source is written but never stored, so the active copy keeps 0.
        EXPECT_EQ(device->Active().cdrChannelSource, 0) << "the source is not kept";
    }
}

// The D boards read the option block before a gate; a block they cannot read refuses.
TEST_F(ModelOnSim, DBoardsRefuseWhenTheOptionsCannotBeRead)
{
    Open(Model::QX7160D);
    // The option-block read at 0x1200 (176 bytes) is the only request, and dropping it refuses the
    // change.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(Dev().SetClockMode(IBERT_CLOCKMODE_FIXED_RATIO, false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(IsRead(log[0], 0x1200, 176));
}

}  // namespace
}  // namespace modeltest
