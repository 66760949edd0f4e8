// The simulated instrument answers a capture in the record format its FEC mode calls for:
// which records a packet carries, for which lanes or links, in each engine and mode.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "InstrumentProfile.h"
#include "MeasurementSource.h"
#include "ModelState.h"
#include "bertdrive.h"

using namespace bertsim;

namespace {

using Bytes = std::vector<uint8_t>;

struct FollowCase {
    const char* what;
    FecEngine engine;
    uint8_t fecMode;
    uint16_t laneMask;
    uint16_t channelMask;
    bool pam4;
    RecordFormat format;
    uint16_t packetMask;
    std::vector<int> entries;
    std::vector<int> valueOf;     // which scenario value each entry reports (link or channel)
    std::vector<int> carriers;    // extended records: channels that carry a link, in link order
};

// Values that tell the links and channels apart: link k counts 1000 + k codewords and
// carries link counter 500 + k, channel c counts 10 + c errors.
FecFollowingScenario distinctValues(FecEngine engine)
{
    FecFollowingScenario v;
    v.engine = engine;
    for (int c = 0; c < 8; ++c) v.channels.push_back(EntryScenario{.errors = 10u + c});
    for (int k = 0; k < 8; ++k) {
        EntryScenario link;
        link.codewordCount = 1000u + k;
        link.linkCounters = {500u + k, 0, 0};
        v.links.push_back(link);
    }
    return v;
}

class FecFollowing : public ::testing::TestWithParam<FollowCase> {};

TEST_P(FecFollowing, RecordsOfTheMode)
{
    const FollowCase& c = GetParam();
    CaptureState state;
    state.channelMask = c.channelMask;
    state.fecMode = c.fecMode;
    state.fecLaneMask = c.laneMask;
    state.pam4 = c.pam4;
    const CaptureScenario s = MeasurementSource::followFecMode(distinctValues(c.engine), state);
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.channelMask, c.packetMask);
    EXPECT_EQ(s.entries, c.entries);
    ASSERT_EQ(s.values.size(), c.entries.size());
    std::vector<int> carriers;
    for (size_t k = 0; k < s.values.size(); ++k) {
        const EntryScenario& e = s.values[k];
        if (c.format == RecordFormat::Ber || c.format == RecordFormat::ExtendedFec) {
            EXPECT_EQ(e.errors, 10u + c.valueOf[k]) << "entry " << k;
        } else {
            EXPECT_EQ(e.codewordCount, 1000u + c.valueOf[k]) << "entry " << k;
        }
        if (e.carriesLink) {
            EXPECT_EQ(e.linkCounters[0], 500u + carriers.size()) << "entry " << k;
            carriers.push_back(c.entries[k]);
        }
    }
    EXPECT_EQ(carriers, c.carriers);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FecFollowing,
    ::testing::Values(
        FollowCase{"off", FecEngine::PerLane, 0xFF, 0x0F, 0x0B, true, RecordFormat::Ber, 0x0B, {0, 1, 3}, {0, 1, 3}, {}},
        // Up to mode 26 a record for each group of four lanes holding a lane of the mask, with
        // the figures of the first link that begins in the group; the links are the lanes
        // of the mask taken as many at a time as a link spans.
        FollowCase{"rs544_50g_two_links", FecEngine::PerLane, 7, 0x11, 0xFF, true, RecordFormat::Fec, 0x11, {0, 1},
                   {0, 1}, {}},
        FollowCase{"rs544_400g_one_link", FecEngine::PerLane, 0, 0x0F, 0x0F, true, RecordFormat::Fec, 0x0F, {0}, {0}, {}},
        FollowCase{"second_group_only", FecEngine::PerLane, 26, 0x30, 0xFF, false, RecordFormat::Fec, 0x30, {1}, {0}, {}},
        FollowCase{"one_lane_links_first_of_each_group", FecEngine::PerLane, 20, 0xFF, 0xFF, true, RecordFormat::Fec,
                   0xFF, {0, 1}, {0, 4}, {}},
        FollowCase{"two_lane_links_first_of_each_group", FecEngine::PerLane, 24, 0xFF, 0xFF, false, RecordFormat::Fec,
                   0xFF, {0, 1}, {0, 2}, {}},
        // From mode 27 FEC records go by lane, and from mode 40 per-lane records.
        FollowCase{"mode_30_by_lane", FecEngine::PerLane, 30, 0x05, 0x0F, false, RecordFormat::Fec, 0x05, {0, 2},
                   {0, 1}, {}},
        FollowCase{"per_lane_one_lane_links", FecEngine::PerLane, 41, 0xFF, 0xFF, false, RecordFormat::PerLaneFec, 0xFF,
                   {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        FollowCase{"per_lane_two_lane_links", FecEngine::PerLane, 48, 0x0F, 0x0F, false, RecordFormat::PerLaneFec, 0x0F,
                   {0, 1, 2, 3}, {0, 0, 1, 1}, {}},
        // The extended engine keeps the bit-error records of the captured channels.
        FollowCase{"extended_off", FecEngine::Extended, 0xFF, 0x0F, 0x0F, true, RecordFormat::ExtendedFec, 0x0F,
                   {0, 1, 2, 3}, {0, 1, 2, 3}, {}},
        FollowCase{"extended_one_lane_links", FecEngine::Extended, 20, 0x0F, 0x0F, true, RecordFormat::ExtendedFec,
                   0x0F, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}},
        // Mode 20 spans two lanes in NRZ: each link rides on its last lane.
        FollowCase{"extended_two_lane_links", FecEngine::Extended, 20, 0x0F, 0x0F, false, RecordFormat::ExtendedFec,
                   0x0F, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 3}},
        FollowCase{"extended_four_lane_link_outside_capture", FecEngine::Extended, 0, 0xF0, 0x0F, true,
                   RecordFormat::ExtendedFec, 0x0F, {0, 1, 2, 3}, {0, 1, 2, 3}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

// The FEC link monitor, one byte a lane: 1 on the lanes of a link whose lanes all lock.
TEST(FecLinkMonitor, LanesOfLockedLinksReadOne)
{
    struct Case {
        const char* what;
        uint8_t fecMode;
        uint16_t laneMask;
        bool pam4;
        uint16_t unlocked;
        std::array<uint8_t, 8> expected;
    };
    const Case cases[] = {
        {"FEC off", 0xFF, 0x00FF, true, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a mode above 63 is off", 0x40, 0x00FF, true, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a mode the instrument does not know", 12, 0x00FF, true, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no lanes", 0, 0x0000, true, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"two four-lane links", 0, 0x00FF, true, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"one four-lane link", 0, 0x000F, true, 0, {1, 1, 1, 1, 0, 0, 0, 0}},
        {"three lanes make no four-lane link", 0, 0x0007, true, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"the lanes left over make no link", 0, 0x003F, true, 0, {1, 1, 1, 1, 0, 0, 0, 0}},
        {"two-lane links apart", 1, 0x0033, true, 0, {1, 1, 0, 0, 1, 1, 0, 0}},
        {"an unlocked lane takes its link down", 0, 0x00FF, true, 0x0004, {0, 0, 0, 0, 1, 1, 1, 1}},
        {"one-lane links", 3, 0x00FF, true, 0x0004, {1, 1, 0, 1, 1, 1, 1, 1}},
        {"an unlocked lane outside the links", 1, 0x0003, true, 0x00F0, {1, 1, 0, 0, 0, 0, 0, 0}},
        {"mode 20 spans two lanes in NRZ", 20, 0x000F, false, 0x0001, {0, 0, 1, 1, 0, 0, 0, 0}},
        {"and one in PAM4", 20, 0x000F, true, 0x0001, {0, 1, 1, 1, 0, 0, 0, 0}},
        {"lanes above 7 do not exist", 3, 0xFF01, true, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CaptureState state;
        state.fecMode = c.fecMode;
        state.fecLaneMask = c.laneMask;
        state.pam4 = c.pam4;
        EXPECT_EQ(MeasurementSource::linkStatus(state, c.unlocked), c.expected) << c.what;
    }
}

// Over TCP: the monitor register answers from the FEC registers as they stand at each read,
// in a read of several blocks too, whatever bytes it held before.
TEST(FecLinkMonitor, EveryReadAnswersTheRegistersAsTheyStand)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    sim->setBytes(MeasurementSource::kLinkStatusRegister, Bytes(8, 0x01));
    sim->setBytes(0x1402, {0x09, 0x00});  // PAM4
    sim->setBytes(0x13005, {0xFF});
    sim->setBytes(0x13006, {0x00, 0x0F});
    MeasurementSource source(*sim);
    qxconnection* h = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(qxconnection_openConnection(h), 1);
    auto links = [&] {
        Block_Info blocks[2] = {{0x14008, 3}, {static_cast<int>(MeasurementSource::kLinkStatusRegister), 8}};
        Bytes reply(11, 0xEE);
        int id = -1;
        EXPECT_EQ(qxconnection_streamRead(h, 0, 2, blocks, reply.data(), &id), 1);
        return Bytes(reply.begin() + 3, reply.end());
    };
    EXPECT_EQ(links(), Bytes(8, 0x00)) << "FEC off";
    sim->setBytes(0x13005, {0x00});
    EXPECT_EQ(links(), (Bytes{1, 1, 1, 1, 0, 0, 0, 0}));
    source.setUnlockedLanes(0x0008);
    EXPECT_EQ(links(), Bytes(8, 0x00));
    qxconnection_closeConnection(h);
    qxconnection_destroyInstance(h);
}

// The settings come from where the host writes them: the FEC registers, the mode word's
// eye-mode bit and the line rate as the instrument stores a double.
TEST(FecFollowingState, ReadFromTheRegisters)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    sim->setBytes(0x13000, {0x00, 0x0B});
    sim->setBytes(0x13005, {0x07});
    sim->setBytes(0x13006, {0x00, 0x11});
    sim->setBytes(0x1402, {0x09, 0x00});
    // 53.125 is 0x404A900000000000: four words, least significant first.
    sim->setBytes(0x009E, {0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x40, 0x4A});
    CaptureState s = MeasurementSource::stateOf(*sim);
    EXPECT_EQ(s.channelMask, 0x0B);
    EXPECT_EQ(s.fecMode, 7);
    EXPECT_EQ(s.fecLaneMask, 0x11);
    EXPECT_TRUE(s.pam4);
    EXPECT_EQ(s.lineRate, 53.125);
    sim->setBytes(0x1402, {0x09, 0x01});
    EXPECT_FALSE(MeasurementSource::stateOf(*sim).pam4);
}

// Over TCP: each capture start takes the scenario the chooser makes of the registers as
// the host left them, so a mode set between two captures changes the next one's records.
TEST(FecFollowingState, EachStartChoosesAgain)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    MeasurementSource source(*sim);
    source.setScenarioChooser([](const CaptureState& s) {
        return MeasurementSource::followFecMode(distinctValues(FecEngine::PerLane), s);
    });
    qxconnection* h = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(qxconnection_openConnection(h), 1);
    auto write = [&](uint32_t address, Bytes data) {
        Block_Info b{static_cast<int>(address), static_cast<int>(data.size())};
        int id = -1;
        return qxconnection_streamWrite(h, 0, 1, &b, data.data(), &id) == 1;
    };
    auto firstPacket = [&] {
        Block_Info packet{0x13A00, 1024};
        Bytes reply(1024);
        int id = -1;
        EXPECT_EQ(qxconnection_streamRead(h, 0, 1, &packet, reply.data(), &id), 1);
        return reply;
    };
    ASSERT_TRUE(write(0x13000, {0x00, 0x03}));
    ASSERT_TRUE(write(0x13005, {0xFF}));
    ASSERT_TRUE(write(0x13004, {1}));
    Bytes ber = firstPacket();
    EXPECT_EQ(ber[2], 25) << "bit-error records with FEC off";
    EXPECT_EQ((Bytes{ber[3], ber[4]}), (Bytes{0x00, 0x03}));
    ASSERT_TRUE(write(0x13004, {0}));

    ASSERT_TRUE(write(0x13005, {41}));
    ASSERT_TRUE(write(0x13006, {0x00, 0x0F}));
    ASSERT_TRUE(write(0x13004, {1}));
    Bytes perLane = firstPacket();
    EXPECT_EQ(perLane[2], 76) << "per-lane records in mode 41";
    EXPECT_EQ((Bytes{perLane[3], perLane[4]}), (Bytes{0x00, 0x0F})) << "the lane mask, not the channel mask";
    // Lane 1's record (the second) counts link 1's codewords at bytes 12-15.
    const uint8_t* lane1 = perLane.data() + 10 + 76;
    EXPECT_EQ((Bytes{lane1[12], lane1[13], lane1[14], lane1[15]}), (Bytes{0x00, 0x00, 0x03, 0xE9}));
    ASSERT_TRUE(write(0x13004, {0}));

    qxconnection_closeConnection(h);
    qxconnection_destroyInstance(h);
}

}  // namespace
