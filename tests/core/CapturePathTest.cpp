// The device's capture path against the simulated measurement engine: FEC link tables,
// packet reads with their retries, frame collection, the FEC figures, stop and the FEC
// link mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MeasurementSource.h"
#include "SimFixture.h"
#include "core/IBert.h"
#include "measurement/FECAccumulator.h"
#include "support/ParamName.h"

using namespace QX::SignalTestKit;

namespace {

using bertsim::CaptureScenario;
using bertsim::EntryScenario;
using bertsim::MeasurementSource;
using bertsim::RecordFormat;
using bertsim::RequestKind;

// Register addresses that WritesTo filters the request log by. Each test names the register whose
// writes it checks.
constexpr uint32_t kChannelRegister = 0x13000;
constexpr uint32_t kStartRegister = 0x13004;
constexpr uint32_t kLaneMaskRegister = 0x13006;

// A FEC mode as part of a case's name.
std::string ModeName(int mode) { return mode < 0 ? "FecOff" : "Mode" + std::to_string(mode); }

// A device whose board constants, active configuration and option words a test sets.
class CaptureBert : public IBert {
public:
    using IBert::IBert;

    // Board and configuration values that Use installs. The defaults are an eight-channel,
    // eight-link board with FEC off, NRZ, engine 0 and 53.125 line rate, and tests override single
    // fields with designated initialisers.
    struct Setup {
        int channels = 8;
        int links = 8;
        IBERT_FECMODE mode = IBERT_FECMODE_NONE;
        IBERT_EYEMODE_QX7100 eye = IBERT_EYEMODE_NRZ;
        uint64_t engine = 0;  // option word 23
        double linerate = 53.125;
        uint16_t laneMask = 0;
    };

    // Writes the inherited members directly, without any exchange. All option words are zeroed
    // before only the engine word is set, so nothing from an earlier call remains, and fecEnabled
    // follows from whether a mode is chosen.
    void Use(const Setup& s)
    {
        numberOfChannels = s.channels;
        fecLinkCount = s.links;
        activeConfig.fecMode = s.mode;
        activeConfig.fecEnabled = s.mode != IBERT_FECMODE_NONE;
        activeConfig.eyeMode = s.eye;
        activeConfig.linerate = s.linerate;
        activeConfig.fecLaneMask = s.laneMask;
        fwOptions.fill(0);
        fwOptions[FirmwareOptions::fecEngineType] = s.engine;
        fwOptionsValid = true;
    }

    // Lets the FEC link tests tell a mask that was taken (active) from one that was only recorded
    // (pending).
    uint16_t ActiveLaneMask() const { return activeConfig.fecLaneMask; }
    uint16_t PendingLaneMask() const { return pendingConfig.fecLaneMask; }
};

// ---- FEC link settings ----------------------------------------------------------------

struct LinkSettingsCase {
    int channels;
    int links;
    int mode;
    IBERT_EYEMODE_QX7100 eye;
    // linkCount, lanesPerLink, laneMask and stride, each compared separately.
    FECLinkSettings expected;
};

class CaptureLinkSettings : public ::testing::TestWithParam<LinkSettingsCase> {};

TEST_P(CaptureLinkSettings, LanesLinksAndMask)
{
    const auto& c = GetParam();
    // No connection: these cases only compute from the values Use installs.
    CaptureBert device(nullptr);
    device.Use({.channels = c.channels, .links = c.links});
    const FECLinkSettings got = device.GetFECModeLinksSettings(static_cast<IBERT_FECMODE>(c.mode), c.eye);
    EXPECT_EQ(got.linkCount, c.expected.linkCount);
    EXPECT_EQ(got.lanesPerLink, c.expected.lanesPerLink);
    EXPECT_EQ(got.laneMask, c.expected.laneMask);
    EXPECT_EQ(got.stride, c.expected.stride);
}

// For example, eight channels with two 2-lane links four apart use lanes 0-1 and 4-5, giving mask
// 0x33. Mode 46 on eight links gives four 2-lane links two apart, so the mask is 0xFF. Modes 12
// and -1 give all zeros.
INSTANTIATE_TEST_SUITE_P(
    Modes, CaptureLinkSettings,
    ::testing::Values(
        // Two 2-lane links on eight channels sit one stride of four apart.
        LinkSettingsCase{8, 2, 1, IBERT_EYEMODE_NRZ, {2, 2, 0x33, 4}},
        LinkSettingsCase{8, 2, 7, IBERT_EYEMODE_PAM4, {2, 1, 0x11, 4}},
        LinkSettingsCase{4, 1, 0, IBERT_EYEMODE_NRZ, {1, 4, 0x000F, 4}},
        LinkSettingsCase{4, 1, 20, IBERT_EYEMODE_PAM4, {1, 1, 0x0001, 4}},
        LinkSettingsCase{4, 1, 20, IBERT_EYEMODE_NRZ, {1, 2, 0x0003, 4}},
        LinkSettingsCase{8, 8, 3, IBERT_EYEMODE_NRZ, {8, 1, 0x00FF, 1}},
        LinkSettingsCase{8, 2, 49, IBERT_EYEMODE_NRZ, {2, 4, 0x00FF, 4}},
        LinkSettingsCase{8, 8, 46, IBERT_EYEMODE_NRZ, {4, 2, 0x0033 | 0x00CC, 2}},
        LinkSettingsCase{4, 1, 12, IBERT_EYEMODE_NRZ, {0, 0, 0, 0}},
        LinkSettingsCase{8, 8, -1, IBERT_EYEMODE_NRZ, {0, 0, 0, 0}},
        // A board without FEC links: no stride, no lanes.
        LinkSettingsCase{8, 0, 0, IBERT_EYEMODE_NRZ, {0, 4, 0, 0}},
        LinkSettingsCase{2, 4, 0, IBERT_EYEMODE_NRZ, {0, 4, 0, 0}}),
    [](const auto& info) {
        // The name joins channels, links, mode and eye mode, which keeps every row of the table
        // distinct.
        const auto& c = info.param;
        return "Channels" + std::to_string(c.channels) + "_Links" + std::to_string(c.links) + "_" + ModeName(c.mode) +
               (c.eye == IBERT_EYEMODE_PAM4 ? "_PAM4" : "_NRZ");
    });

// One lane lookup: the engine option word, mode and board shape, the lane asked about, and the
// link index expected, with -1 meaning no link.
struct LinkOfLaneCase {
    uint64_t engine;
    int mode;
    int channels;
    int links;
    int lane;
    int expected;
};

class CaptureLinkOfLane : public ::testing::TestWithParam<LinkOfLaneCase> {};

TEST_P(CaptureLinkOfLane, MapsLaneToLink)
{
    const auto& c = GetParam();
    CaptureBert device(nullptr);
    device.Use({.channels = c.channels, .links = c.links, .mode = static_cast<IBERT_FECMODE>(c.mode),
                .engine = c.engine});
    // GetFECModeLink answers from the values Use installed: the engine word, mode, channel count
    // and link count.
    EXPECT_EQ(device.GetFECModeLink(c.lane), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, CaptureLinkOfLane,
    ::testing::Values(
        // The extended engine names a link by its last lane; links lie a stride apart, four
        // lanes where two links of one or two lanes share eight channels.
        LinkOfLaneCase{2, 23, 4, 1, 3, 0}, LinkOfLaneCase{2, 23, 4, 1, 0, -1},
        LinkOfLaneCase{2, 1, 8, 2, 1, 0}, LinkOfLaneCase{2, 1, 8, 2, 5, 1}, LinkOfLaneCase{2, 1, 8, 2, 3, -1},
        LinkOfLaneCase{2, 7, 8, 2, 0, 0}, LinkOfLaneCase{2, 7, 8, 2, 4, 1}, LinkOfLaneCase{2, 7, 8, 2, 1, -1},
        LinkOfLaneCase{2, 20, 8, 8, 7, 3}, LinkOfLaneCase{2, 45, 8, 2, 4, 1},
        // Up to mode 39 the lane is the link on the other engines, whatever its number.
        LinkOfLaneCase{1, 3, 8, 8, 5, 5}, LinkOfLaneCase{0, 0, 8, 2, 11, 11}, LinkOfLaneCase{1, 3, 8, 8, -1, -1},
        // Per-lane modes count links from the first lane, a stride apart.
        LinkOfLaneCase{1, 49, 8, 2, 0, 0}, LinkOfLaneCase{1, 49, 8, 2, 4, 1}, LinkOfLaneCase{1, 49, 8, 2, 2, -1},
        LinkOfLaneCase{1, 45, 8, 8, 4, 4}, LinkOfLaneCase{1, 45, 8, 8, -1, -1},
        LinkOfLaneCase{1, 45, 8, 2, 4, 1}, LinkOfLaneCase{1, 45, 8, 2, 1, -1}, LinkOfLaneCase{1, 48, 8, 2, 4, 1},
        // Without lanes per link no lane names a link.
        LinkOfLaneCase{1, 52, 8, 8, 0, -1}),
    [](const auto& info) {
        // NamePart turns the lane into a name fragment, since lanes here include -1.
        const auto& c = info.param;
        return "Engine" + std::to_string(c.engine) + "_" + ModeName(c.mode) + "_Channels" +
               std::to_string(c.channels) + "_Links" + std::to_string(c.links) + "_Lane" +
               testsupport::NamePart(c.lane);
    });

// ---- Against the simulated measurement engine -----------------------------------------

class CaptureDevice : public coretest::SimFixture {
protected:
    // The base SetUp must run first, because the source wraps its simulator and the device uses
    // its handle.
    void SetUp() override
    {
        coretest::SimFixture::SetUp();
        source = std::make_unique<MeasurementSource>(*sim);
        device = std::make_unique<CaptureBert>(handle);
    }

    // Teardown runs in reverse: device and source are released before the fixture takes down the
    // simulator and connection they refer to.
    void TearDown() override
    {
        device.reset();
        source.reset();
        coretest::SimFixture::TearDown();
    }

    // Counts the single-block stream reads at 0x13A00, which are the packet reads the retry cases
    // measure.
    size_t PacketReads() const
    {
        size_t n = 0;
        for (const auto& r : sim->requests()) {
            if (r.kind == RequestKind::StreamRead && r.blocks.size() == 1 && r.blocks[0].address == 0x13A00) {
                ++n;
            }
        }
        return n;
    }

    // Collects every matching block of every stream write in the log. A request carrying several
    // blocks can therefore contribute more than one.
    std::vector<bertsim::StreamBlock> WritesTo(uint32_t address, const std::vector<bertsim::Request>& log) const
    {
        std::vector<bertsim::StreamBlock> found;
        for (const auto& r : log) {
            if (r.kind != RequestKind::StreamWrite) {
                continue;
            }
            for (const auto& b : r.blocks) {
                if (b.address == address) {
                    found.push_back(b);
                }
            }
        }
        return found;
    }

    // Puts the scenario in place, enables channels 0 and 1 and starts capture before the warm-up
    // read described below.
    void Start(const CaptureScenario& scenario)
    {
        source->setScenario(scenario);
        ASSERT_TRUE(device->ConfigureBERChannels(0x0003));
        ASSERT_TRUE(device->StartBERCapture());
        // A link that has served reads, as every opened instance's has: it knows how long
        // this instrument's read replies are, so a second packet behind one is not taken
        // for part of it.
        Block_Info block{0x1200, 2};
        uint8_t reply[1024];
        int id = -1;
        // The warm-up read must report one block served.
        ASSERT_EQ(qxconnection_streamRead(handle, 0x00, 1, &block, reply, &id), 1);
        // Clearing the log leaves only the requests made by the code under test for PacketReads
        // and WritesTo to count.
        sim->clearRequests();
    }

    std::unique_ptr<MeasurementSource> source;
    std::unique_ptr<CaptureBert> device;
};

// Channel 0 is locked with 1000 bits and 4 errors. Channel 1 is unlocked with no bits.
// framesPerBurst sets how many frames a burst delivers.
CaptureScenario BerScenario(int framesPerBurst = 1)
{
    CaptureScenario s;
    s.format = RecordFormat::Ber;
    s.framesPerBurst = framesPerBurst;
    s.values = {EntryScenario{.bits = 1000, .errors = 4}, EntryScenario{.locked = false, .bits = 0}};
    return s;
}

// The faults to inject, then the expected number of packet reads, the status (0 valid, 1 invalid)
// and the number of frames.
struct PacketCase {
    const char* name;
    int badChecksums;
    int wrongAcks;
    int emptyMarkers;
    size_t reads;
    int status;
    size_t frames;
};

class CapturePacketReads : public CaptureDevice, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(CapturePacketReads, RetriesInvalidPacketsAtMostThreeTimes)
{
    const auto& c = GetParam();
    device->Use({});
    Start(BerScenario());
    source->corruptChecksums(c.badChecksums);
    source->answerWithWrongAck(c.wrongAcks);
    source->sendEmptyMarker(c.emptyMarkers);

    const auto content = device->GetBERPacket();
    EXPECT_EQ(PacketReads(), c.reads) << c.name;
    EXPECT_EQ(content.status, c.status) << c.name;
    EXPECT_EQ(content.frames.size(), c.frames) << c.name;
    if (c.frames > 0) {
        EXPECT_EQ(content.channels, (std::vector<int32_t>{0, 1})) << c.name;
    }
}

// Three bad checksums use up all three reads and give status 1. Two bad checksums still end valid
// on the third read.
INSTANTIATE_TEST_SUITE_P(
    Faults, CapturePacketReads,
    ::testing::Values(PacketCase{"valid at once", 0, 0, 0, 1, 0, 1},
                      PacketCase{"empty marker is a valid answer", 0, 0, 1, 1, 0, 0},
                      PacketCase{"two bad checksums, then valid", 2, 0, 0, 3, 0, 1},
                      PacketCase{"every read invalid", 3, 0, 0, 3, 1, 0},
                      // The right packet follows the foreign one unasked: no second read.
                      PacketCase{"wrong ack, then the answer", 0, 1, 0, 1, 0, 1}),
    [](const auto& info) { return testsupport::ParamName(info.param.name); });

TEST_F(CaptureDevice, PacketReadsThatReceiveNothingEndEmptyAndInvalid)
{
    device->Use({});
    Start(BerScenario());
    // The packet read finds the connection closed, so nothing arrives.
    sim->closeAtRequest(sim->nextRequestNumber());
    const auto content = device->GetBERPacket();
    EXPECT_EQ(content.status, 1);
    EXPECT_TRUE(content.frames.empty());
    EXPECT_EQ(content.pendingFrames, 0);
}

TEST_F(CaptureDevice, CollectsEveryPendingFrameAcrossPackets)
{
    device->Use({});
    // Six frames at four per packet need two packet reads: 4, then 2.
    CaptureScenario s = BerScenario(6);
    s.framesPerPacket = 4;
    Start(s);

    std::vector<MeasurementsData> records;
    ASSERT_TRUE(device->CaptureBERData(records));
    EXPECT_EQ(PacketReads(), 2u);
    // Every frame the source delivered appears as exactly one record, with none dropped or
    // duplicated across the packet boundary.
    ASSERT_EQ(records.size(), static_cast<size_t>(source->framesDelivered()));
    ASSERT_EQ(records.size(), 6u);
    for (const auto& r : records) {
        EXPECT_TRUE(r.berData.valid);
        EXPECT_TRUE(r.berData.channelPresent[0]);
        EXPECT_TRUE(r.berData.locked[0]);
        EXPECT_FALSE(r.berData.locked[1]);
        EXPECT_EQ(r.berData.bitCount[0], 1000u);
        EXPECT_EQ(r.berData.bitErrors[0], 4u);
        // A bit-error capture fills berData only and leaves the FEC figures invalid.
        EXPECT_FALSE(r.fecData.valid);
    }
}

TEST_F(CaptureDevice, FirstPacketNotValidFailsTheCapture)
{
    device->Use({});
    Start(BerScenario());
    // A busy first packet fails the capture after one read, with no retry.
    source->reportBusy(1);
    // The vector starts with three entries, and that content plays no part in the expected
    // failure.
    std::vector<MeasurementsData> records(3);
    EXPECT_FALSE(device->CaptureBERData(records));
    EXPECT_EQ(PacketReads(), 1u);
}

TEST_F(CaptureDevice, NoPendingFramesGivesNoRecords)
{
    device->Use({});
    Start(BerScenario());
    source->sendEmptyMarker(1);
    // The vector starts with two entries and must end empty, so CaptureBERData clears it even when
    // no frame is pending.
    std::vector<MeasurementsData> records(2);
    EXPECT_TRUE(device->CaptureBERData(records));
    EXPECT_TRUE(records.empty());
}

// FEC figures: a frame counts the codewords of the whole link, which its lanes carry side
// by side, so one lane's bits are the link's codewords times their size over its lanes,
// whatever the line rate.
struct FecFigureCase {
    // bitsPerCodeword is the size the test expects the mode's table to give, and lanes is the lane
    // count of one link.
    int mode;
    double linerate;
    double bitsPerCodeword;
    double lanes;
};

class CaptureFecFigures : public CaptureDevice, public ::testing::WithParamInterface<FecFigureCase> {};

TEST_P(CaptureFecFigures, BitCountAndRatiosFromTheCodewordTable)
{
    const auto& c = GetParam();
    device->Use({.mode = static_cast<IBERT_FECMODE>(c.mode), .linerate = c.linerate});
    CaptureScenario s;
    s.format = RecordFormat::Fec;
    // With FEC on this engine takes no channel mask from the host.
    s.channelMask = 0x0003;
    // Channel 0 has 3 of 1000 codewords in countX, which gives ratioX 0.003. Channel 1 has no
    // codewords at all.
    s.values = {EntryScenario{.countX = 3, .countY = 7, .codewordCount = 1000},
                EntryScenario{.countX = 0, .countY = 0, .codewordCount = 0}};
    Start(s);

    std::vector<MeasurementsData> records;
    ASSERT_TRUE(device->CaptureBERData(records));
    ASSERT_EQ(records.size(), 1u);
    const FECMeasurements& fec = records[0].fecData;
    ASSERT_TRUE(fec.valid);
    // For example, mode 1 gives 1000 / 2 * 5440 = 2 720 000 bits on the lane.
    EXPECT_EQ(fec.bitCount[0], static_cast<uint64_t>(1000 / c.lanes * c.bitsPerCodeword));
    EXPECT_EQ(fec.countYBits[0], static_cast<uint32_t>(7 * c.bitsPerCodeword));
    EXPECT_DOUBLE_EQ(fec.ratioX[0], 0.003);
    EXPECT_EQ(fec.bitCount[1], 0u);
    EXPECT_TRUE(std::isnan(fec.ratioX[1])) << "0 of 0 codewords";
}

// Where the table has no codeword size, a factor of 1 is expected, so the figures stay raw
// codeword counts.
INSTANTIATE_TEST_SUITE_P(Modes, CaptureFecFigures,
                         ::testing::Values(FecFigureCase{0, 53.125, 5440, 4},  // 1 360 000 bits
                                           FecFigureCase{1, 53.125, 5440, 2},
                                           FecFigureCase{2, 53.125, 1, 1},     // no codeword size
                                           FecFigureCase{3, 53.125, 5440, 1},
                                           FecFigureCase{4, 26.5625, 5440, 4},
                                           FecFigureCase{5, 53.125, 5440, 2},
                                           FecFigureCase{6, 26.5625, 5280, 1},
                                           FecFigureCase{8, 53.125, 5440, 2},
                                           FecFigureCase{9, 53.125, 5280, 1},
                                           FecFigureCase{10, 25.78125, 5280, 1},
                                           FecFigureCase{11, 53.125, 5440, 1},
                                           FecFigureCase{23, 25.78125, 1, 1}),
                         [](const auto& info) { return ModeName(info.param.mode); });

// Codeword bits of a frame pass 32 bits from 789 517 codewords of 5440 bits: the frame's
// field saturates, the running total adds the exact figure.
TEST_F(CaptureDevice, CountYBitsPastThirtyTwoBitsSaturateAndTotalExactly)
{
    device->Use({.mode = IBERT_FECMODE_RS544_400G_X4, .linerate = 53.125});
    struct Entry {
        uint32_t countY;
        uint64_t exact;
    };
    // Each of channels 0 to 3 reports 4 000 000 codewords with the countY given here.
    const Entry entries[] = {{7, 7 * 5440ull},
                             {789'516, 789'516 * 5440ull},  // 4 294 967 040: still fits
                             {789'517, 789'517 * 5440ull},  // 4 294 972 480: one past
                             {3'900'000, 3'900'000 * 5440ull}};
    CaptureScenario s;
    s.format = RecordFormat::Fec;
    s.channelMask = 0x000F;
    for (const Entry& e : entries) {
        s.values.push_back(EntryScenario{.countY = e.countY, .codewordCount = 4'000'000});
    }
    Start(s);
    ConfigurationSettings settings{};
    settings.linerate = 53.125;
    // The accumulator keeps running totals across the records passed to update, and only the
    // result after the second frame is checked.
    FECAccumulator accumulator(settings);
    MeasurementsData last{};
    // Both captures deliver the same four entries. After two frames, for example, channel 3 totals
    // 2 * 21 216 000 000 = 42 432 000 000 bits.
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<MeasurementsData> records;
        ASSERT_TRUE(device->CaptureBERData(records));
        ASSERT_EQ(records.size(), 1u);
        const FECMeasurements& fec = records[0].fecData;
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(fec.exactCountYBits[c], entries[c].exact) << c;
            EXPECT_EQ(fec.countYBits[c], std::min<uint64_t>(entries[c].exact, UINT32_MAX)) << c;
        }
        last = accumulator.update(records[0]);
    }
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(last.fecData.totalCountYBits[c], 2 * entries[c].exact) << c;
    }
}

TEST_F(CaptureDevice, FecEntriesPastTheEighthChannelAreLeftAlone)
{
    device->Use({.mode = IBERT_FECMODE_RS544_100G_X1, .linerate = 106.25});
    CaptureScenario s;
    s.format = RecordFormat::Fec;
    s.channelMask = 0x0201;  // channels 0 and 9
    // The channel 9 entry carries maxed-out values so that any stray write of it would show in the
    // checks below.
    s.values = {EntryScenario{.codewordCount = 10}, EntryScenario{.countY = 0xFFFF, .codewordCount = 0xFFFFFF}};
    Start(s);
    std::vector<MeasurementsData> records;
    ASSERT_TRUE(device->CaptureBERData(records));
    ASSERT_EQ(records.size(), 1u);
    const FECMeasurements& fec = records[0].fecData;
    // Ten codewords of 5440 bits on this mode's single lane give 54 400 bits.
    EXPECT_EQ(fec.bitCount[0], 10u * 5440u);
    // A write for channel 9 would land in the arrays that follow the eight entries.
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(fec.fecCounter1[c], 0u) << c;
        if (c > 0) {
            EXPECT_EQ(fec.bitCount[c], 0u) << c;
        }
    }
}

// Per-lane records: the first lane of each link of the lane mask gets the link's figures,
// the links lying a stride apart.
struct PerLaneCase {
    // name labels the case, firstLanes lists the lanes expected to carry a link's figures, and
    // bitsPerCodeword is the codeword size for the mode.
    const char* name;
    int links;  // the board's FEC link count
    IBERT_FECMODE mode;
    uint16_t laneMask;
    std::vector<int> firstLanes;
    double lanes;  // of a link
    double bitsPerCodeword;
};

class CapturePerLaneFigures : public CaptureDevice, public ::testing::WithParamInterface<PerLaneCase> {};

TEST_P(CapturePerLaneFigures, OnTheLanesThatStartALink)
{
    const auto& c = GetParam();
    // Engine 1 together with a per-lane mode sends the capture down the per-lane record path, and
    // laneMask picks the links that get figures.
    device->Use({.links = c.links, .mode = c.mode, .engine = 1, .laneMask = c.laneMask});
    CaptureScenario s;
    s.format = RecordFormat::PerLaneFec;
    s.channelMask = 0x00FF;
    // With no values, every one of the eight channels reports the fallback entry.
    s.fallback = EntryScenario{.countX = 2, .countY = 5, .codewordCount = 100};
    Start(s);
    std::vector<MeasurementsData> records;
    ASSERT_TRUE(device->CaptureBERData(records));
    ASSERT_EQ(records.size(), 1u);
    const KaloFECMeasurements& kalo = records[0].kaloFecData;
    ASSERT_TRUE(kalo.valid);
    for (int lane = 0; lane < 8; ++lane) {
        const bool link = std::find(c.firstLanes.begin(), c.firstLanes.end(), lane) != c.firstLanes.end();
        EXPECT_EQ(kalo.linkMap[lane], link ? lane : -1) << lane;
        // For example, two-lane links with 5280-bit codewords give 100 / 2 * 5280 = 264 000 bits
        // and 5 * 5280 = 26 400 countY bits. The ratio is 2 of 100, which is 0.02.
        EXPECT_EQ(kalo.bitCount[lane], link ? static_cast<uint64_t>(100 / c.lanes * c.bitsPerCodeword) : 0u) << lane;
        EXPECT_EQ(kalo.countYBits[lane], link ? static_cast<uint32_t>(5 * c.bitsPerCodeword) : 0u) << lane;
        if (link) {
            EXPECT_DOUBLE_EQ(kalo.ratioX[lane], 0.02) << lane;
        }
    }
}

// A lane mask of 0x11 covers lanes 0 and 4. Two-lane links with 0xFF start at lanes 0, 2, 4 and 6.
// With only two links, 0x33 gives links starting at lanes 0 and 4.
INSTANTIATE_TEST_SUITE_P(
    Links, CapturePerLaneFigures,
    ::testing::Values(
        // Mode 45: one lane per link, 50 Gb/s links on 53.125 Gb/s lanes.
        PerLaneCase{"one_lane_links_side_by_side", 8, IBERT_FECMODE_KALO_RS544_50G, 0x11, {0, 4}, 1, 5440},
        PerLaneCase{"one_lane_links_four_lanes_apart", 2, IBERT_FECMODE_KALO_RS544_50G, 0x11, {0, 4}, 1, 5440},
        PerLaneCase{"two_lane_links_side_by_side", 8, IBERT_FECMODE_KALO_RS528_100G, 0xFF, {0, 2, 4, 6}, 2, 5280},
        PerLaneCase{"two_lane_links_four_lanes_apart", 2, IBERT_FECMODE_KALO_CW1280_100G, 0x33, {0, 4}, 2, 1280}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureDevice, PerLaneModeWithoutLanesPerLinkMapsNoLane)
{
    // Mode 52 has no lanes per link, as in the lane lookup cases, so even a full lane mask maps no
    // lane.
    device->Use({.mode = static_cast<IBERT_FECMODE>(52), .engine = 1, .laneMask = 0xFF});
    CaptureScenario s;
    s.format = RecordFormat::PerLaneFec;
    s.channelMask = 0x00FF;
    s.fallback = EntryScenario{.codewordCount = 100};
    Start(s);
    std::vector<MeasurementsData> records;
    ASSERT_TRUE(device->CaptureBERData(records));
    ASSERT_EQ(records.size(), 1u);
    for (int lane = 0; lane < 8; ++lane) {
        EXPECT_EQ(records[0].kaloFecData.linkMap[lane], -1) << lane;
        EXPECT_EQ(records[0].kaloFecData.bitCount[lane], 0u) << lane;
    }
}

// Links carried in bit-error records: a link is locked when every lane of it is.
struct ExtendedLinksCase {
    // name labels the case, mode and eye set the link layout, unlockedLane is the one lane
    // reported unlocked, and locked gives the expected lock of each link.
    const char* name;
    IBERT_FECMODE mode;
    IBERT_EYEMODE_QX7100 eye;
    int carriers[2];    // the last lane of each link, which carries its figures
    int unlockedLane;
    bool locked[2];
    uint32_t counter2;  // link counter 2 as the capture path leaves it; the instrument sends 2
};

class CaptureExtendedLinks : public CaptureDevice, public ::testing::WithParamInterface<ExtendedLinksCase> {};

TEST_P(CaptureExtendedLinks, LockFromTheLanesOfEachLink)
{
    const auto& c = GetParam();
    // Eight channels and two links, as on board 6307.
    device->Use({.links = 2, .mode = c.mode, .eye = c.eye, .engine = 2});
    CaptureScenario s;
    s.format = RecordFormat::ExtendedFec;
    // Every lane reports 500 bits and is locked until the lines below change that. Only the
    // carrier lanes hold the link counters 1, 2 and 3.
    s.fallback = EntryScenario{.bits = 500};
    s.values.assign(8, s.fallback);
    for (int lane : c.carriers) {
        s.values[lane].carriesLink = true;
        s.values[lane].linkCounters = {1, 2, 3};
    }
    s.values[c.unlockedLane].locked = false;
    // Start is not used here: all eight channels are enabled with mask 0x00FF, and there is no
    // warm-up read or log clearing.
    source->setScenario(s);
    ASSERT_TRUE(device->ConfigureBERChannels(0x00FF));
    ASSERT_TRUE(device->StartBERCapture());

    std::vector<MeasurementsData> records;
    ASSERT_TRUE(device->CaptureBERData(records));
    ASSERT_EQ(records.size(), 1u);
    const ExtendedFECMeasurements& links = records[0].extendedFecData;
    ASSERT_TRUE(links.valid);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("link " + std::to_string(k));
        EXPECT_EQ(links.linkChannel[k], c.carriers[k]);
        // In mode 5 the links cover lanes 0-1 and 4-5. An unlocked lane 4 unlocks link 1, while an
        // unlocked lane 2 lies outside both links and leaves both locked.
        EXPECT_EQ(links.linkLocked[k], c.locked[k]);
        EXPECT_EQ(links.linkCounter1[k], 1u);
        EXPECT_EQ(links.linkCounter2[k], c.counter2);
        EXPECT_EQ(links.linkCounter3[k], 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CaptureExtendedLinks,
    ::testing::Values(
        // Four lanes a link: links 0 and 1 named by lanes 3 and 7.
        ExtendedLinksCase{"Mode23", IBERT_FECMODE_23, IBERT_EYEMODE_NRZ, {3, 7}, 5, {true, false}, 2},
        ExtendedLinksCase{"Mode25_DoublesCounter2", IBERT_FECMODE_25, IBERT_EYEMODE_NRZ, {3, 7}, 5, {true, false}, 4},
        // Narrower links four lanes apart: lanes 0-1 and 4-5, or lanes 0 and 4.
        ExtendedLinksCase{"Mode5_SecondLinkUnlocked", IBERT_FECMODE_RS544_100G_X2, IBERT_EYEMODE_PAM4, {1, 5}, 4,
                          {true, false}, 2},
        ExtendedLinksCase{"Mode5_LaneBetweenTheLinksUnlocked", IBERT_FECMODE_RS544_100G_X2, IBERT_EYEMODE_PAM4, {1, 5},
                          2, {true, true}, 2},
        ExtendedLinksCase{"Mode7_LaneBetweenTheLinksUnlocked", IBERT_FECMODE_RS544_50G_X1, IBERT_EYEMODE_PAM4, {0, 4},
                          1, {true, true}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Channel mask, stop and FEC links -------------------------------------------------

struct ChannelMaskCase {
    // writes says whether the channel mask register is expected to be written for this mode and
    // engine word.
    IBERT_FECMODE mode;
    uint64_t engine;
    bool writes;
};

class CaptureChannelMask : public CaptureDevice, public ::testing::WithParamInterface<ChannelMaskCase> {};

TEST_P(CaptureChannelMask, WrittenUnlessFecRunsOnAnEngineWithoutMask)
{
    const auto& c = GetParam();
    device->Use({.mode = c.mode, .engine = c.engine});
    // The return value is checked for true in every row, including rows where nothing is written.
    EXPECT_TRUE(device->ConfigureBERChannels(0x00A5));
    const auto writes = WritesTo(kChannelRegister, sim->requests());
    if (c.writes) {
        ASSERT_EQ(writes.size(), 1u);
        // The 16-bit mask 0x00A5 appears as two bytes, high byte first.
        EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{0x00, 0xA5}));
    } else {
        EXPECT_TRUE(writes.empty());
        // When the write is skipped, no request of any kind is made.
        EXPECT_EQ(sim->requestCount(), 0u);
    }
}

// With FEC off the mask is written. With FEC on it is written only for engine word 2, and skipped
// for 1 and 0.
INSTANTIATE_TEST_SUITE_P(Engines, CaptureChannelMask,
                         ::testing::Values(ChannelMaskCase{IBERT_FECMODE_NONE, 1, true},
                                           ChannelMaskCase{IBERT_FECMODE_RS544_400G_X4, 2, true},
                                           ChannelMaskCase{IBERT_FECMODE_RS544_400G_X4, 1, false},
                                           ChannelMaskCase{IBERT_FECMODE_RS544_400G_X4, 0, false}),
                         [](const auto& info) {
                             return ModeName(info.param.mode) + "_Engine" + std::to_string(info.param.engine);
                         });

TEST_F(CaptureDevice, StopWritesZeroEmptiesTheQueueAndEndsAcquisition)
{
    device->Use({});
    Start(BerScenario());
    ASSERT_TRUE(device->getDataAcquireStatus());
    // Three queued records that StopBER is expected to discard.
    device->QueueAcquisitionData(std::vector<MeasurementsData>(3));
    EXPECT_TRUE(device->StopBER());
    EXPECT_FALSE(device->getDataAcquireStatus());
    EXPECT_TRUE(device->PopAcquisitionData(0).empty());
    const auto writes = WritesTo(kStartRegister, sim->requests());
    ASSERT_EQ(writes.size(), 1u);
    // Stopping writes a single zero byte to the start register, and the source no longer runs.
    EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{0x00}));
    EXPECT_FALSE(source->running());
}

TEST_F(CaptureDevice, FailedStopStillEmptiesTheQueueButKeepsAcquiring)
{
    device->Use({});
    Start(BerScenario());
    device->QueueAcquisitionData(std::vector<MeasurementsData>(3));
    // The stop write finds the connection closed. The queue is emptied anyway, but acquisition
    // stays reported as on.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(device->StopBER());
    EXPECT_TRUE(device->getDataAcquireStatus());
    EXPECT_TRUE(device->PopAcquisitionData(0).empty());
}

TEST_F(CaptureDevice, FecLinksWithoutResetWriteTheMaskAndTakeIt)
{
    device->Use({.laneMask = 0x0001});
    // With the second argument true, only the lane mask write goes out, one request in all, and
    // the new mask becomes active at once.
    EXPECT_TRUE(device->ConfigureFECLinks(0x0011, true, false));
    EXPECT_EQ(device->ActiveLaneMask(), 0x0011);
    const auto log = sim->requests();
    const auto writes = WritesTo(kLaneMaskRegister, log);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{0x00, 0x11}));
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(CaptureDevice, FecLinksWithResetFailWhileTheConfigurationCannotBeReapplied)
{
    device->Use({.laneMask = 0x0001});
    // This call writes the mask and then the chip reset, yet returns false. The new mask stays
    // pending and the old one stays active.
    EXPECT_FALSE(device->ConfigureFECLinks(0x0011, false, false));
    EXPECT_EQ(device->PendingLaneMask(), 0x0011);
    EXPECT_EQ(device->ActiveLaneMask(), 0x0001);
    ASSERT_EQ(sim->requestCount(), 2u) << "mask, then the chip reset";
}

TEST_F(CaptureDevice, FailedFecLinkMaskWriteNeitherResetsNorTakesTheMask)
{
    device->Use({.laneMask = 0x0001});
    // The mask write itself fails, so no chip reset follows and only the pending mask changes.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(device->ConfigureFECLinks(0x0011, false, false));
    EXPECT_EQ(device->PendingLaneMask(), 0x0011);
    EXPECT_EQ(device->ActiveLaneMask(), 0x0001);
    EXPECT_EQ(sim->requestCount(), 1u);
}

}  // namespace
