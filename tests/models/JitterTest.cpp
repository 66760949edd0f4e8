// The Tarsa board's PM and FM jitter and its 256-bin histogram against the simulated
// instrument: the two-request switches, the value setters, the frequencies, the histogram
// decode, and the refusal of every other board.
#include <array>
#include <functional>
#include <string>

#include "HistogramsAndLinks.h"
#include "ModelHarness.h"
#include "models/Jitter.h"

namespace modeltest {
namespace {

using bertsim::HistogramsAndLinks;
using bertsim::RequestKind;
using Bytes = std::vector<uint8_t>;

// Splits a 16-bit value into the two bytes the instrument stores, high byte first: Word(4464) is
// {0x11, 0x70}.
Bytes Word(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}

// A frozen count whose four bytes differ from each other and from those of every other bin,
// so that a misplaced or misordered byte shows.
uint32_t BinValue(int region, int index)
{
    const auto r = static_cast<uint32_t>(region);
    const auto i = static_cast<uint32_t>(index);
    // Region 3 and index 2 give 0x0402FD83, each byte built from a different field.
    return (r + 1) << 24 | i << 16 | (0xFFu - i) << 8 | (0x80u | r);
}

// Every region of the histogram memory holding those counts.
void FreezeAllRegions(HistogramsAndLinks& histograms)
{
    // Every region, including the partner channel + 8 that the wide read below also reads.
    for (int region = 0; region < HistogramsAndLinks::kRegions; ++region) {
        std::vector<uint32_t> bins(HistogramsAndLinks::kBins);
        for (int i = 0; i < HistogramsAndLinks::kBins; ++i) bins[i] = BinValue(region, i);
        histograms.setFrozenBins(region, bins);
    }
}

// Checks one stream block whole: its address, a length equal to the data size, no header and the
// exact bytes.
void ExpectCommon(const bertsim::StreamBlock& block, uint32_t address, const Bytes& data)
{
    EXPECT_EQ(block.address, address);
    EXPECT_EQ(block.length, data.size());
    EXPECT_TRUE(block.header.empty());
    EXPECT_EQ(block.data, data);
}

// Every test of this fixture runs on the QX7160EN, the one model the refusal test at the end
// skips.
class Jitter : public ModelOnSim {
protected:
    void SetUp() override
    {
        ModelOnSim::SetUp();
        Open(Model::QX7160EN);
    }
};

// One enable switch: the call with its commit flag fixed, the register it writes, whether its
// value is a byte or a word, and a pointer to its flag, so one loop checks both Pending() and
// Active().
struct SwitchCase {
    const char* name;
    std::function<bool(IBert&, int)> call;
    uint32_t address;
    bool byteWide;
    bool ConfigurationSettings::*field;
};

// The rows mix commit true and false, and the traffic expected below is the same for both.
const SwitchCase kSwitches[] = {
    {"PM", [](IBert& d, int e) { return d.EnablePM(e, true); }, 0x2802, false, &ConfigurationSettings::pmEnabled},
    {"PM RJ", [](IBert& d, int e) { return d.EnablePMRJ(e, false); }, 0x280C, true,
     &ConfigurationSettings::pmRJEnabled},
    {"FM", [](IBert& d, int e) { return d.EnableFM(e, false); }, 0x281A, false, &ConfigurationSettings::fmEnabled},
    {"FM RJ", [](IBert& d, int e) { return d.EnableFMRJ(e, true); }, 0x282A, true,
     &ConfigurationSettings::fmRJEnabled},
};

// Each switch sends two stream writes with command 0. The first holds the clock-source word alone
// at 0x1400; the second repeats that word and then carries the switch value. An enable of 5 is
// written as 1, so a nonzero enable counts as on.
TEST_F(Jitter, SwitchesSendTheClockSourceThenRepeatItBeforeTheSwitch)
{
    struct Setting {
        int enable;
        IBERT_CLOCKSOURCE requested;
        uint16_t clockWord;
        bool on;
    };
    // On holds source 0 (register value 1) whatever the copy holds; off writes 1 - the copy's source.
    const Setting settings[] = {{5, IBERT_CLOCKSOURCE_1, 1, true},
                                {1, IBERT_CLOCKSOURCE_0, 1, true},
                                {0, IBERT_CLOCKSOURCE_1, 0, false},
                                {0, IBERT_CLOCKSOURCE_0, 1, false}};
    for (const auto& s : kSwitches) {
        for (const auto& set : settings) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(set.enable) + " source " +
                         std::to_string(set.requested));
            device->Active().clockSource = set.requested;
            sim->clearRequests();
            ASSERT_TRUE(s.call(Dev(), set.enable));
            const auto log = sim->requests();
            ASSERT_EQ(log.size(), 2u);
            for (const auto& r : log) {
                EXPECT_EQ(r.kind, RequestKind::StreamWrite);
                EXPECT_EQ(r.command, 0x00);
            }
            ASSERT_EQ(log[0].blocks.size(), 1u);
            ExpectCommon(log[0].blocks[0], 0x1400, Word(set.clockWord));
            ASSERT_EQ(log[1].blocks.size(), 2u);
            ExpectCommon(log[1].blocks[0], 0x1400, Word(set.clockWord));
            // The on/off value is one byte for the two RJ switches and a big-endian word for the
            // others.
            const Bytes value = s.byteWide ? Bytes{static_cast<uint8_t>(set.on)} : Word(set.on);
            ExpectCommon(log[1].blocks[1], s.address, value);
            EXPECT_EQ(device->Pending().*s.field, set.on);
            EXPECT_EQ(device->Active().*s.field, set.on);
            // The copy's source is not changed by the switch.
            EXPECT_EQ(device->Active().clockSource, set.requested);
        }
    }
}

// Turning FM off while PM stays on still writes 1 - source, which is 0 for source 1, and the
// simulator's register ends at 0. PM is left on.
TEST_F(Jitter, SwitchingOneOffWritesTheRequestedSourceWhileAnotherIsOn)
{
    device->Active().clockSource = IBERT_CLOCKSOURCE_1;
    ASSERT_TRUE(Dev().EnablePM(1, false));
    ASSERT_TRUE(Dev().EnableFM(1, false));
    sim->clearRequests();
    ASSERT_TRUE(Dev().EnableFM(0, false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    ExpectCommon(log[1].blocks[0], 0x1400, Word(0));
    EXPECT_EQ(sim->word(0x1400), 0u);
    EXPECT_TRUE(device->Active().pmEnabled);
    EXPECT_FALSE(device->Active().fmEnabled);
}

TEST_F(Jitter, LostSwitchRequestKeepsTheActiveCopy)
{
    // The clock source reaches the instrument; the request with the switch is lost.
    sim->closeAtRequest(sim->nextRequestNumber() + 1);
    // The call fails after both requests are logged. Pending() already holds the switch as on;
    // Active() would take it only once the second request succeeded.
    EXPECT_FALSE(Dev().EnablePMRJ(1, false));
    EXPECT_EQ(sim->requests().size(), 2u);
    EXPECT_TRUE(device->Pending().pmRJEnabled);
    EXPECT_FALSE(device->Active().pmRJEnabled);
}

struct ValueCase {
    const char* name;
    std::function<bool(IBert&, uint16_t)> call;
    uint32_t address;
    uint16_t ConfigurationSettings::*field;
};

// Each setter sends one stream write of one big-endian word, whether commit is true or false, and
// updates both copies. Starting from 0xBE01 and incrementing first gives each register a distinct
// value, 0xBE02 to 0xBE0A.
TEST_F(Jitter, ValueSettersWriteOneWordToTheirRegister)
{
    const ValueCase cases[] = {
        {"PM amplitude", [](IBert& d, uint16_t v) { return d.SetPMamplitude(v, false); }, 0x2808,
         &ConfigurationSettings::pmAmplitude},
        {"PM RJ amplitude", [](IBert& d, uint16_t v) { return d.SetPMRJamplitude(v, true); }, 0x280E,
         &ConfigurationSettings::pmRJAmplitude},
        {"PM phase shift", [](IBert& d, uint16_t v) { return d.SetPMPhaseShift(v, false); }, 0x280A,
         &ConfigurationSettings::pmPhaseShift},
        {"PM PRBS amplitude", [](IBert& d, uint16_t v) { return d.SetPMPRBBSamplitude(v, false); }, 0x2894,
         &ConfigurationSettings::pmPRBSAmplitude},
        {"PM data swing", [](IBert& d, uint16_t v) { return d.SetPMdataSwing(v, false); }, 0x2898,
         &ConfigurationSettings::pmDataSwing},
        {"PM data pattern", [](IBert& d, uint16_t v) { return d.SetPMdataPattern(v, false); }, 0x2896,
         &ConfigurationSettings::pmDataPattern},
        {"FM amplitude", [](IBert& d, uint16_t v) { return d.SetFMamplitude(v, false); }, 0x2820,
         &ConfigurationSettings::fmAmplitude},
        {"FM RJ amplitude", [](IBert& d, uint16_t v) { return d.SetFMRJamplitude(v, false); }, 0x282C,
         &ConfigurationSettings::fmRJAmplitude},
        {"FM shift", [](IBert& d, uint16_t v) { return d.SetFMShift(v, true); }, 0x2826,
         &ConfigurationSettings::fmShift},
    };
    uint16_t value = 0xBE01;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++value;
        sim->clearRequests();
        ASSERT_TRUE(c.call(Dev(), value));
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, RequestKind::StreamWrite);
        EXPECT_EQ(log[0].command, 0x00);
        ASSERT_EQ(log[0].blocks.size(), 1u);
        ExpectCommon(log[0].blocks[0], c.address, Word(value));
        EXPECT_EQ(device->Pending().*c.field, value);
        EXPECT_EQ(device->Active().*c.field, value);
    }
    // A lost request leaves the applied value.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(Dev().SetFMShift(7, false));
    EXPECT_EQ(device->Pending().fmShift, 7);
    EXPECT_EQ(device->Active().fmShift, value);
}

// The PM frequency keeps all 64 bits in both copies, but only its low 32 reach the instrument. The
// FM frequency 70000 is kept as 4464, its low 16 bits (70000 - 65536 = 0x1170), and still goes out
// as two words with a zero high word.
TEST_F(Jitter, FrequenciesKeepTheirWidthsAndSendTwoWords)
{
    ASSERT_TRUE(Dev().SetPMfrequency(0x0000000123456789ull, false));
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    // Bits 31-16, then bits 15-0; the rest stays in the configuration only.
    ExpectCommon(log[0].blocks[0], 0x2804, {0x23, 0x45, 0x67, 0x89});
    EXPECT_EQ(device->Pending().pmFrequency, 0x0000000123456789ull);
    EXPECT_EQ(device->Active().pmFrequency, 0x0000000123456789ull);

    sim->clearRequests();
    ASSERT_TRUE(Dev().SetFMfrequency(70000, false));
    log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    ExpectCommon(log[0].blocks[0], 0x281C, {0x00, 0x00, 0x11, 0x70});  // 4464
    EXPECT_EQ(device->Pending().fmFrequency, 4464);
    EXPECT_EQ(device->Active().fmFrequency, 4464);
}

// Channel c from 0 to 7 is read in one StreamRead of two blocks. The first is 640 bytes, 160
// four-byte bins, from region c; the second is 384 bytes, 96 bins, from region c + 8. They fill
// bins 0 to 159 and 160 to 255, and the sentinel at index 256 shows that nothing is written past
// 256 bins.
TEST_F(Jitter, WideHistogramIsTheRegionAndTheStartOfItsPartnerInOneReply)
{
    HistogramsAndLinks histograms(*sim);
    FreezeAllRegions(histograms);
    for (const int channel : {3, 0, 7}) {
        SCOPED_TRACE(channel);
        sim->clearRequests();
        std::array<uint32_t, 257> bins{};
        bins[256] = 0xDEADBEEF;
        ASSERT_TRUE(Dev().ReadHistogramData(channel, bins.data()));
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        ASSERT_EQ(log[0].kind, RequestKind::StreamRead);
        EXPECT_EQ(log[0].command, 0x00);
        ASSERT_EQ(log[0].blocks.size(), 2u);
        EXPECT_EQ(log[0].blocks[0].address, HistogramsAndLinks::regionAddress(channel));
        EXPECT_EQ(log[0].blocks[0].length, 640u);
        EXPECT_EQ(log[0].blocks[1].address, HistogramsAndLinks::regionAddress(channel + 8));
        EXPECT_EQ(log[0].blocks[1].length, 384u);
        for (int i = 0; i < 160; ++i) {
            ASSERT_EQ(bins[i], BinValue(channel, i)) << i;
        }
        for (int i = 0; i < 96; ++i) {
            ASSERT_EQ(bins[160 + i], BinValue(channel + 8, i)) << i;
        }
        EXPECT_EQ(bins[256], 0xDEADBEEF);
    }
    // The next exchange finds its own answer.
    sim->setBytes(0xC8, {0x01});
    EXPECT_TRUE(Dev().GetTarsaState());
}

// Channels -1, 8 and 15 and a null buffer are refused before any request. A read whose connection
// closes fails with every bin still 0x5A5A5A5A, so bins are filled only from a complete reply.
TEST_F(Jitter, WideHistogramRefusalsLeaveTheBinsUntouched)
{
    HistogramsAndLinks histograms(*sim);
    FreezeAllRegions(histograms);
    std::array<uint32_t, 256> bins;
    bins.fill(0x5A5A5A5A);
    for (const int channel : {-1, 8, 15}) {
        SCOPED_TRACE(channel);
        EXPECT_FALSE(Dev().ReadHistogramData(channel, bins.data()));
    }
    EXPECT_FALSE(Dev().ReadHistogramData(0, nullptr));
    EXPECT_EQ(sim->requests().size(), 0u);

    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(Dev().ReadHistogramData(2, bins.data()));
    for (const uint32_t bin : bins) {
        ASSERT_EQ(bin, 0x5A5A5A5Au);
    }
}

// Nine bytes decode into two big-endian bins, and the ninth byte is ignored. Three bins need
// twelve bytes, so that call fails, and more[0] still at 7 shows nothing was written before the
// length check.
TEST(HistogramDecode, BinsAreBigEndianAndAShortReplyIsRefused)
{
    const std::vector<uint8_t> reply = {0x01, 0x02, 0x03, 0x04, 0xFF, 0x00, 0x00, 0x10, 0xAA};
    std::array<uint32_t, 2> bins{};
    ASSERT_TRUE(DecodeHistogramBins(reply, bins));
    EXPECT_EQ(bins[0], 0x01020304u);
    EXPECT_EQ(bins[1], 0xFF000010u);
    std::array<uint32_t, 3> more{7, 7, 7};
    EXPECT_FALSE(DecodeHistogramBins(reply, more));
    EXPECT_EQ(more[0], 7u);
}

// Every model other than the QX7160EN refuses the fifteen jitter calls and GetTarsaState without
// sending a request.
TEST_F(ModelOnSim, OtherBoardsRefuseTheJitterOperationsWithoutTraffic)
{
    for (const Model model : kAllModels) {
        if (model == Model::QX7160EN) continue;
        SCOPED_TRACE(Name(model));
        Open(model);
        IBert& d = Dev();
        EXPECT_FALSE(d.EnablePM(1, true));
        EXPECT_FALSE(d.SetPMamplitude(1, true));
        EXPECT_FALSE(d.SetPMfrequency(1, true));
        EXPECT_FALSE(d.EnablePMRJ(1, true));
        EXPECT_FALSE(d.SetPMRJamplitude(1, true));
        EXPECT_FALSE(d.SetPMPhaseShift(1, true));
        EXPECT_FALSE(d.SetPMPRBBSamplitude(1, true));
        EXPECT_FALSE(d.SetPMdataSwing(1, true));
        EXPECT_FALSE(d.SetPMdataPattern(1, true));
        EXPECT_FALSE(d.EnableFM(1, true));
        EXPECT_FALSE(d.SetFMamplitude(1, true));
        EXPECT_FALSE(d.SetFMfrequency(1, true));
        EXPECT_FALSE(d.EnableFMRJ(1, true));
        EXPECT_FALSE(d.SetFMRJamplitude(1, true));
        EXPECT_FALSE(d.SetFMShift(1, true));
        EXPECT_FALSE(d.GetTarsaState());
        EXPECT_EQ(sim->requests().size(), 0u);
    }
}

}  // namespace
}  // namespace modeltest
