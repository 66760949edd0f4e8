// Calibration tables against the simulated instrument: the one read of every block with
// its checksum, cached and forced block loads, and saves that write exactly one block.
#include <cmath>
#include <limits>
#include <thread>

#include "ModelHarness.h"

namespace modeltest {
namespace {

using bertsim::CalibrationEntry;
using bertsim::RequestKind;

// A quiet NaN planted in one coefficient; the checks that read it back use std::isnan because a
// NaN never compares equal to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A distinct block for every channel and mode.
CalibrationEntry EntryFor(int ch, int mode)
{
    // Each channel and mode gets its own values: coefficients 1 and 4 and setting 0 follow the
    // channel, and coefficients 2 and 5 and setting 5 follow the mode. For example, channel 3,
    // mode 2 gives settings {-53, 800, -80, 600, 1200, 82}.
    CalibrationEntry e;
    e.coefficients = {0.0, -0.0005 * (ch + 1), 0.9 + 0.01 * mode, 12.5, 150.25 + ch, 700.75 + mode};
    e.settings = {static_cast<int16_t>(-50 - ch), 800, -80, 600, 1200, static_cast<int16_t>(80 + mode)};
    return e;
}

// Writes an entry for every channel and every mode the family calibrates into the model state; a
// later applyCalibration call puts them on the simulator.
void FillFamily(bertsim::ModelState& state)
{
    for (int ch = 0; ch < state.channels; ++ch) {
        for (int mode : state.calibrationModes) {
            state.calibration[{ch, mode}] = EntryFor(ch, mode);
        }
    }
}

// Parameterised over Model, so the single-read test below runs once for each board in kAllModels.
class Calibration : public ModelOnSim, public ::testing::WithParamInterface<Model> {};

// One stream read of every channel's two blocks per family mode, then the checksum; the
// tables take the values whatever the checksum says.
TEST_P(Calibration, ReadsEveryBlockOnceAndChecksTheSum)
{
    Open(GetParam());
    FillFamily(state);
    state.applyCalibration(*sim);

    // Passing true forces the read; the unforced calls later in the file show that a second call
    // with false sends nothing.
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    EXPECT_TRUE(Dev().get_calIsValid());

    const auto log = sim->requests();
    // Exactly two exchanges: one stream read carrying every block, then the checksum read.
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[0].kind, RequestKind::StreamRead);
    const int n = state.channels;
    // Two blocks for each of two modes on every channel, so this assertion also requires the
    // family to have exactly two calibration modes.
    ASSERT_EQ(log[0].blocks.size(), static_cast<size_t>(4 * n));
    size_t bytes = 0;
    size_t b = 0;
    for (int ch = 0; ch < n; ++ch) {
        for (int mode : state.calibrationModes) {
            // Coefficient item 0x20 x mode is doubled into a byte offset, and each channel adds
            // 0x1000. For channel 1, mode 3 that is 0x2000 + 0xC0 + 0x1000 = 0x30C0. The 48 bytes
            // hold six 8-byte doubles.
            EXPECT_EQ(log[0].blocks[b].address, 0x2000u + 2u * (0x20u * mode) + 0x1000u * ch);
            EXPECT_EQ(log[0].blocks[b].length, 48);
            // Settings sit at item 0x600 + 0x20 x mode in the same channel window; the 12 bytes
            // hold six 16-bit words.
            EXPECT_EQ(log[0].blocks[b + 1].address, 0x2000u + 2u * (0x600u + 0x20u * mode) + 0x1000u * ch);
            EXPECT_EQ(log[0].blocks[b + 1].length, 12);
            bytes += log[0].blocks[b].length + log[0].blocks[b + 1].length;
            b += 2;
        }
    }
    // Each channel and mode gives 48 + 12 = 60 bytes. Eight channels x 2 modes gives 960, and four
    // channels give 480.
    EXPECT_EQ(bytes, n == 8 ? 960u : 480u);
    ASSERT_EQ(log[1].blocks.size(), 1u);
    // The checksum is one 8-byte read at byte address 0xB2, sent only after every block is in.
    EXPECT_EQ(log[1].blocks[0].address, 0x00B2u);
    EXPECT_EQ(log[1].blocks[0].length, 8);

    for (int ch = 0; ch < n; ++ch) {
        for (int mode : state.calibrationModes) {
            const CalibrationEntry e = EntryFor(ch, mode);
            for (int k = 0; k < 6; ++k) {
                EXPECT_EQ(device->Coefficients(ch, mode)[k], e.coefficients[k]);
                EXPECT_EQ(device->Settings(ch, mode)[k], e.settings[k]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, Calibration, ::testing::ValuesIn(kAllModels),
                         [](const auto& info) { return std::string(Name(info.param)); });

// The valid field is what get_calIsValid must report after a forced read.
struct ChecksumCase {
    const char* name;
    Model model;
    bool program;          // write blocks into every channel
    int64_t offset;        // added to the correct sum
    bool nanCoefficient;   // channel 0's x^2 coefficient is a NaN
    bool valid;
};

class Checksum : public ModelOnSim, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(Checksum, ValidOnlyWhenTheByteSumMatches)
{
    const ChecksumCase& c = GetParam();
    Open(c.model);
    if (c.program) {
        FillFamily(state);
    } else {
        // With no entries, the simulator's blocks stay unprogrammed, every byte 0xFF.
        state.calibration.clear();
    }
    if (c.nanCoefficient) {
        state.calibration[{0, state.calibrationModes[0]}].coefficients[1] = kNaN;
    }
    state.checksumOffset = c.offset;
    state.applyCalibration(*sim);

    // The read itself succeeds whatever the checksum says; only the validity flag depends on the
    // sum.
    EXPECT_TRUE(Dev().InitializeCalibrations(true));
    EXPECT_TRUE(device->Loaded());
    EXPECT_EQ(Dev().get_calIsValid(), c.valid);
    // The values read are kept either way.
    const int mode = state.calibrationModes[0];
    if (!c.program) {
        // Eight 0xFF bytes form a NaN double, and 0xFFFF read as a signed 16-bit setting is -1.
        EXPECT_TRUE(std::isnan(device->Coefficients(0, mode)[0]));
        EXPECT_EQ(device->Settings(0, mode)[5], -1);
    }
    if (c.nanCoefficient) {
        EXPECT_TRUE(std::isnan(device->Coefficients(0, mode)[1]));
    }
}

// An unprogrammed board with a matching sum counts as valid; only the offset cases make the sum
// disagree.
INSTANTIATE_TEST_SUITE_P(
    Sums, Checksum,
    ::testing::Values(ChecksumCase{"Correct", Model::QX7120E, true, 0, false, true},
                      ChecksumCase{"PlusOne", Model::QX7120E, true, 1, false, false},
                      ChecksumCase{"MinusOne", Model::QX7160D, true, -1, false, false},
                      ChecksumCase{"NaNCoefficientCorrectSum", Model::QX7140B, true, 0, true, true},
                      // Never programmed: every byte 0xFF, 60 bytes per channel and mode.
                      ChecksumCase{"Unprogrammed4Channels", Model::QX7120D, false, 0, false, true},
                      ChecksumCase{"Unprogrammed8Channels", Model::QX7160EN, false, 0, false, true},
                      ChecksumCase{"Unprogrammed4ChannelsPlusOne", Model::QX7120B, false, 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelOnSim, UnprogrammedSumsAreTheFigureTheInstrumentStores)
{
    Open(Model::QX7120D);
    state.calibration.clear();
    state.applyCalibration(*sim);
    // The sum is 4 channels x 2 modes x 60 bytes x 0xFF = 480 x 255 = 122400, stored big-endian as
    // 0x01DE20.
    EXPECT_EQ(sim->bytes(0xB2, 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x01, 0xDE, 0x20}));  // 122400
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    EXPECT_TRUE(Dev().get_calIsValid());

    Open(Model::QX7160E);
    state.calibration.clear();
    state.applyCalibration(*sim);
    // Eight channels double the byte count: 960 x 255 = 244800, which is 0x03BC40.
    EXPECT_EQ(sim->bytes(0xB2, 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x03, 0xBC, 0x40}));  // 244800
}

TEST_F(ModelOnSim, ErasedChecksumRegisterIsNotValid)
{
    Open(Model::QX7120B);
    // An erased checksum register does not pass as a match, even though the read succeeds.
    sim->setBytes(0xB2, std::vector<uint8_t>(8, 0xFF));
    EXPECT_TRUE(Dev().InitializeCalibrations(true));
    EXPECT_FALSE(Dev().get_calIsValid());
}

TEST_F(ModelOnSim, UnforcedInitialisationAfterASuccessfulReadSendsNothing)
{
    Open(Model::QX7120E);
    FillFamily(state);
    // An offset of 1 makes the stored sum wrong, so the first read loads the tables but leaves
    // them invalid.
    state.checksumOffset = 1;
    state.applyCalibration(*sim);
    ASSERT_TRUE(Dev().InitializeCalibrations(false));  // nothing loaded yet: reads
    EXPECT_FALSE(Dev().get_calIsValid());
    sim->clearRequests();
    // Once a read has succeeded, an unforced call neither reads again nor revisits the validity
    // flag.
    EXPECT_TRUE(Dev().InitializeCalibrations(false));
    EXPECT_EQ(sim->requests().size(), 0u);
    EXPECT_FALSE(Dev().get_calIsValid());
}

TEST_F(ModelOnSim, FailedReadClearsBothFlagsAndKeepsTheTables)
{
    Open(Model::QX7120B);
    FillFamily(state);
    state.applyCalibration(*sim);
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    ASSERT_TRUE(Dev().get_calIsValid());

    // Dropping the connection at the next request number fails the first exchange, the block
    // stream read.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(Dev().InitializeCalibrations(true));
    EXPECT_FALSE(device->Loaded());
    EXPECT_FALSE(Dev().get_calIsValid());
    // The channel 1, mode 3 values from the earlier successful read are still served.
    EXPECT_EQ(device->Coefficients(1, 3)[4], EntryFor(1, 3).coefficients[4]);
}

TEST_F(ModelOnSim, FailedChecksumReadKeepsTheOldTablesAndMarksThemInvalid)
{
    Open(Model::QX7120E);
    FillFamily(state);
    state.applyCalibration(*sim);
    ASSERT_TRUE(Dev().InitializeCalibrations(true));

    // New blocks on the instrument; the checksum read that would confirm them is lost.
    state.calibration[{0, 1}].coefficients[4] = 999.0;
    state.applyCalibration(*sim);
    // The offset of + 1 lets the block read through and drops the checksum read that follows it.
    sim->closeAtRequest(sim->nextRequestNumber() + 1);
    EXPECT_TRUE(Dev().InitializeCalibrations(true));
    EXPECT_TRUE(device->Loaded());
    EXPECT_FALSE(Dev().get_calIsValid());
    // The changed coefficient is not taken: the tables still hold the earlier read's values.
    EXPECT_EQ(device->Coefficients(0, 1)[4], EntryFor(0, 1).coefficients[4]);
}

TEST_F(ModelOnSim, SettingsAreSignExtended)
{
    Open(Model::QX7120E);
    // Item 0x620 + 2 is setting 2 of mode 1, since settings start at 0x600 + 0x20 x mode, on
    // channel 0. 0x9C40 is 40000 unsigned, and 40000 - 65536 gives -25536.
    sim->setWord(bertsim::Simulator::itemAddress(0x620 + 2, 0), 0x9C40);
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    EXPECT_EQ(device->Settings(0, 1)[2], -25536);
    std::vector<int> values;
    ASSERT_TRUE(Dev().LoadOptimalSettings(0, 1, values, true));
    // The other five words are still erased (0xFFFF) and load as -1.
    EXPECT_EQ(values, (std::vector<int>{-1, -1, -25536, -1, -1, -1}));
}

TEST_F(ModelOnSim, CachedLoadsAnswerFromTheTablesForcedLoadsReadTheBlock)
{
    Open(Model::QX7120D);
    FillFamily(state);
    state.calibration[{2, 1}] = EntryFor(2, 1);  // a mode the D boards do not use
    state.applyCalibration(*sim);
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    sim->clearRequests();

    // The vector starts with one stale value; a cached load replaces it with the six table
    // entries.
    std::vector<double> c{42.0};
    ASSERT_TRUE(Dev().LoadCalibrationValues(2, 1, c, false));
    // The table read covered only the D family's modes, so the entry for mode 1 in the tables is
    // still zero even though the instrument holds values for it.
    EXPECT_EQ(c, std::vector<double>(6, 0.0));
    std::vector<int> s;
    ASSERT_TRUE(Dev().LoadOptimalSettings(3, 2, s, false));
    // Channel 3, mode 2: -50 - 3 = -53 and 80 + 2 = 82. The answer comes from the tables without
    // any request.
    EXPECT_EQ(s, (std::vector<int>{-53, 800, -80, 600, 1200, 82}));
    EXPECT_EQ(sim->requests().size(), 0u);

    ASSERT_TRUE(Dev().LoadCalibrationValues(2, 1, c, true));
    const auto e = EntryFor(2, 1).coefficients;
    EXPECT_EQ(c, std::vector<double>(e.begin(), e.end()));
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].blocks.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        // A forced coefficient load sends one request of six 8-byte blocks. Coefficient k of mode
        // 1 is item 0x20 + 4k, because each double spans four words, and channel 2 adds 0x2000.
        EXPECT_EQ(log[0].blocks[k].address, 0x2000u + 2u * (0x20u + 4u * k) + 0x2000u);
        EXPECT_EQ(log[0].blocks[k].length, 8);
    }

    sim->clearRequests();
    ASSERT_TRUE(Dev().LoadOptimalSettings(2, 1, s, true));
    EXPECT_EQ(s, (std::vector<int>{-52, 800, -80, 600, 1200, 81}));
    log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].blocks.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        // Settings of mode 1 are items 0x620 + k, one 16-bit word each, in the same channel 2
        // window.
        EXPECT_EQ(log[0].blocks[k].address, 0x2000u + 2u * (0x620u + k) + 0x2000u);
        EXPECT_EQ(log[0].blocks[k].length, 2);
    }
    // A load from the instrument leaves the tables alone.
    EXPECT_EQ(device->Settings(2, 1)[0], 0);
}

// No table read has happened yet, so even an unforced load goes to the instrument and answers from
// the block read.
TEST_F(ModelOnSim, LoadsBeforeAnyTableReadGoToTheInstrumentAndFailedOnesKeepTheVector)
{
    Open(Model::QX7160E);
    FillFamily(state);
    state.applyCalibration(*sim);
    std::vector<double> c;
    ASSERT_TRUE(Dev().LoadCalibrationValues(5, 3, c, false));
    EXPECT_EQ(c[5], EntryFor(5, 3).coefficients[5]);
    EXPECT_EQ(sim->requests().size(), 1u);

    sim->closeAtRequest(sim->nextRequestNumber());
    c = {1.0, 2.0};
    // A failed forced load leaves the caller's vector as it was, with neither its size nor its
    // contents changed.
    EXPECT_FALSE(Dev().LoadCalibrationValues(5, 3, c, true));
    EXPECT_EQ(c, (std::vector<double>{1.0, 2.0}));
}

TEST_F(ModelOnSim, SavesWriteExactlyOneBlock)
{
    Open(Model::QX7140B);
    // Two coefficients give two blocks; the six settings of the second save give six.
    ASSERT_TRUE(Dev().SaveCalibrationValues(2, 3, {53.125, -1.0}, true));
    ASSERT_TRUE(Dev().SaveOptimalSettings(1, 0, {-59, 859, -82, 1000, 2000, 80}, false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);

    ASSERT_EQ(log[0].kind, RequestKind::StreamWrite);
    EXPECT_EQ(log[0].command, 0x10);
    ASSERT_EQ(log[0].blocks.size(), 2u);
    // Items 0x60 and 0x64 of channel 2: 0x2000 + 2 x 0x60 + 0x2000.
    EXPECT_EQ(log[0].blocks[0].address, 0x40C0u);
    // The header holds the item's high byte, then the channel, then the item's low byte: item
    // 0x0060 on channel 2.
    EXPECT_EQ(log[0].blocks[0].header, (std::vector<uint8_t>{0x00, 0x02, 0x60}));
    // 53.125 has the bits 0x404A900000000000. They are sent as four 16-bit words, lowest word
    // first, each word high byte first.
    EXPECT_EQ(log[0].blocks[0].data, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x40, 0x4A}));
    EXPECT_EQ(log[0].blocks[1].address, 0x40C8u);
    EXPECT_EQ(log[0].blocks[1].header, (std::vector<uint8_t>{0x00, 0x02, 0x64}));
    // -1.0 is 0xBFF0000000000000, so only its top word, BFF0, appears last.
    EXPECT_EQ(log[0].blocks[1].data, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBF, 0xF0}));

    // Each setting is a big-endian two's-complement word: -59 is 0xFFC5, 859 is 0x035B and -82 is
    // 0xFFAE.
    const std::vector<std::vector<uint8_t>> words = {{0xFF, 0xC5}, {0x03, 0x5B}, {0xFF, 0xAE},
                                                     {0x03, 0xE8}, {0x07, 0xD0}, {0x00, 0x50}};
    ASSERT_EQ(log[1].blocks.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // Settings items 0x600 to 0x605 of mode 0, with channel 1 adding 0x1000.
        EXPECT_EQ(log[1].blocks[i].address, 0x2000u + 2u * (0x600u + i) + 0x1000u);
        EXPECT_EQ(log[1].blocks[i].header, (std::vector<uint8_t>{0x06, 0x01, static_cast<uint8_t>(i)}));
        EXPECT_EQ(log[1].blocks[i].data, words[i]);
    }
    // Neither the checksum nor the tables move.
    EXPECT_EQ(sim->bytes(0xB2, 8), std::vector<uint8_t>(8, 0xFF));
    EXPECT_FALSE(device->Loaded());
}

TEST_F(ModelOnSim, SavedValuesCountOnlyAfterAForcedLoad)
{
    Open(Model::QX7120EN);
    FillFamily(state);
    state.applyCalibration(*sim);
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    // The instrument now holds {1,...,6} for channel 0, mode 1, but neither the tables nor the
    // stored checksum are updated.
    ASSERT_TRUE(Dev().SaveOptimalSettings(0, 1, {1, 2, 3, 4, 5, 6}, true));

    std::vector<int> s;
    ASSERT_TRUE(Dev().LoadOptimalSettings(0, 1, s, false));
    // The cached load still gives the earlier table values: -50 for channel 0 and 81 for mode 1.
    EXPECT_EQ(s, (std::vector<int>{-50, 800, -80, 600, 1200, 81}));
    ASSERT_TRUE(Dev().LoadOptimalSettings(0, 1, s, true));
    EXPECT_EQ(s, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // The instrument's checksum no longer covers the block.
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    EXPECT_FALSE(Dev().get_calIsValid());
}

TEST_F(ModelOnSim, EmptySaveSendsAWriteWithoutBlocks)
{
    Open(Model::QX7120D);
    // Empty saves still send one stream write each, with no blocks in it.
    EXPECT_TRUE(Dev().SaveCalibrationValues(0, 0, {}, false));
    EXPECT_TRUE(Dev().SaveOptimalSettings(0, 0, {}, false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        EXPECT_EQ(r.kind, RequestKind::StreamWrite);
        EXPECT_TRUE(r.blocks.empty());
    }
}

// Channels and modes outside the tables, and more values than a block holds, are refused
// before anything is indexed or sent.
TEST_F(ModelOnSim, OutOfRangeBlocksAreRefusedWithoutTraffic)
{
    Open(Model::QX7160D);
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    sim->clearRequests();
    struct Index {
        int channel;
        int mode;
    };
    // Each channel and mode pair lies outside this board's tables, whether below zero, too high or
    // far out of range.
    for (const Index i : {Index{8, 0}, Index{-1, 0}, Index{0, 4}, Index{0, -1}, Index{1000000, 2}}) {
        SCOPED_TRACE(testing::Message() << i.channel << "/" << i.mode);
        std::vector<double> c{7.0};
        std::vector<int> s{7};
        for (bool force : {false, true}) {
            EXPECT_FALSE(Dev().LoadCalibrationValues(i.channel, i.mode, c, force));
            EXPECT_FALSE(Dev().LoadOptimalSettings(i.channel, i.mode, s, force));
        }
        // Refused loads leave the caller's vectors untouched.
        EXPECT_EQ(c, std::vector<double>{7.0});
        EXPECT_EQ(s, std::vector<int>{7});
        EXPECT_FALSE(Dev().SaveCalibrationValues(i.channel, i.mode, {1.0}, false));
        EXPECT_FALSE(Dev().SaveOptimalSettings(i.channel, i.mode, {1}, false));
    }
    // Seven values are one more than the six a block holds.
    EXPECT_FALSE(Dev().SaveCalibrationValues(0, 0, std::vector<double>(7, 1.0), false));
    EXPECT_FALSE(Dev().SaveOptimalSettings(0, 0, std::vector<int>(7, 1), false));
    EXPECT_EQ(sim->requests().size(), 0u);
}

}  // namespace
}  // namespace modeltest
