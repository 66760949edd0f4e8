// The whole-configuration apply against the simulated instrument: its exact exchanges in
// order on every board, the rebuilt mode word, the pattern types it refuses, what it records
// in the two copies, where it stops when an exchange fails, and the calibration-mode record.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "ModelHarness.h"
#include "WireItems.h"

namespace modeltest {
namespace {

using bertsim::RequestKind;
using bertsim::Simulator;

const std::vector<uint8_t> kRate25 = {0x00, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x40, 0x39};  // 25.78125

class Apply : public ModelOnSim {
protected:
    // The board as the initialisation leaves it: calibration and configuration read back.
    void Ready(Model model, const std::function<void(bertsim::ModelState&)>& change = nullptr)
    {
        Open(model);
        if (change) {
            change(state);
        }
        state.applyConfiguration(*sim);
        state.applyCalibration(*sim);
        std::array<uint64_t, 58> words{};
        ASSERT_TRUE(Dev().ReadFWOptions(words.data(), false));
        ASSERT_TRUE(Dev().InitializeCalibrations(true));
        ASSERT_TRUE(Dev().GetActiveConfig(config, true));
        sim->clearRequests();
    }

    // A configuration that touches every field the apply writes, different on every channel.
    void Fill(ConfigurationSettings& c) const
    {
        c.linerate = 25.78125;
        c.eyeMode = IBERT_EYEMODE_PAM4;
        c.grayCoding = true;
        c.clockSource = IBERT_CLOCKSOURCE_0;
        c.clockMode = IBERT_CLOCKMODE_DIVIDED;
        c.divider = 32;
        c.fecMode = IBERT_FECMODE_RS544_100G_X1;
        c.fecPattern = static_cast<IBERT_FECPATTERN>(5);
        c.fecLaneMask = 0x00A5;
        c.tapsMode = IBERT_TAPSMODE_EMPHASIS;
        for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
            c.txPattern[ch] = IBERT_PATTERNTYPE_2;
            c.rxPattern[ch] = IBERT_PATTERNTYPE_5;
            c.rxPatternInvert[ch] = ch % 2 == 1;
            c.txEnabled[ch] = ch % 2 == 0;
            AdvancedAmplitude& t = c.advancedAmplitude[ch];
            t.preEmphasis = -10 - ch;
            t.postEmphasis = -20 - ch;
            t.mainTap = 500 + ch;
            t.innerEyeLevel = 900 + ch;
            t.outerEyeLevel = 1900 + ch;
            t.scalingLevel = 80;
            c.amplitude[ch] = 300 + ch;
            c.errorType[ch] = 3;
            c.errorRate[ch] = 5;
            c.errorCount[ch] = static_cast<uint8_t>(7 + ch);
            c.errorInsertionOn[ch] = true;
            c.dspMode[ch] = static_cast<IBERT_DSPMODE>(ch % 4);
            c.noiseLevel[ch] = 100 + ch;
            c.noiseEnabled[ch] = ch % 2 == 1;
            c.noiseTxPattern[ch] = IBERT_PATTERNTYPE_6;
        }
    }

    // The items of channel ch for the configuration of Fill, in the order they go out.
    std::vector<Expected> ChannelItems(int ch) const
    {
        auto w = [](int v) { return Be16(static_cast<uint16_t>(v)); };
        std::vector<Expected> items = {{0x206, ch, w(1)},
                                       {0x209, ch, w(3)},
                                       {0x20B, ch, w(ch % 2)},
                                       {0x205, ch, w(ch % 2 == 0 ? 1 : 0)}};
        if (state.model == Model::QX7140B) {
            std::vector<uint8_t> three = w(-10 - ch);
            for (int v : {-20 - ch, 500 + ch}) {
                const auto b = w(v);
                three.insert(three.end(), b.begin(), b.end());
            }
            items.push_back({0x200, ch, three});
        } else {
            items.push_back({0x200, ch, w(-10 - ch)});
            items.push_back({0x201, ch, w(-20 - ch)});
            items.push_back({0x202, ch, w(500 + ch)});
        }
        items.push_back({0x203, ch, w(900 + ch)});
        items.push_back({0x204, ch, w(1900 + ch)});
        items.push_back({0x207, ch, w(80)});
        items.push_back({0x400, ch, w(300 + ch)});
        items.push_back({0x22A, ch, {0x05, 0x03}});
        items.push_back({0x22B, ch, w(7 + ch)});  // start bit clear
        if (state.family == bertsim::Family::EN) {
            items.push_back({0x421, ch, w(100 + ch)});
            items.push_back({0x41C, ch, w(ch % 2)});
            items.push_back({0x41D, ch, w(16)});
        }
        return items;
    }

    // Index of the FEC exchange: what comes before it programs the clock chip.
    static size_t FecExchange(const std::vector<bertsim::Request>& log)
    {
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].kind == RequestKind::StreamWrite && !log[i].blocks.empty() &&
                log[i].blocks[0].address == 0x13005) {
                return i;
            }
        }
        return log.size();
    }

    ConfigurationSettings config{};
};

class ApplyOnEveryBoard : public Apply, public ::testing::WithParamInterface<Model> {};

TEST_P(ApplyOnEveryBoard, ExchangesInOrder)
{
    Ready(GetParam());
    Fill(config);
    ASSERT_TRUE(Dev().SetActiveConfig(config, false));
    const auto log = sim->requests();
    const size_t fec = FecExchange(log);
    ASSERT_LT(fec, log.size());

    // The rate band of 25.78125 Gb/s goes where the line-rate setter writes it: code 38 after
    // the clock chip on the B boards, code 0 after the mode word on the QX7160EN.
    const bool bandFirst = state.family == bertsim::Family::B;
    const bool bandAfterMode = state.model == Model::QX7160EN;
    auto expectBand = [](const bertsim::Request& r, uint16_t code) {
        EXPECT_EQ(r.command, 0x00);
        ASSERT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(r.blocks[0].address, 0x1416u);
        EXPECT_EQ(r.blocks[0].data, Be16(code));
    };

    // Clock chip: the board read, then its register addresses and values.
    ASSERT_EQ(fec, bandFirst ? 4u : 3u);
    EXPECT_EQ(log[0].kind, RequestKind::StreamRead);
    ASSERT_EQ(log[1].blocks.size(), 1u);
    EXPECT_EQ(log[1].blocks[0].address, 0x200u);
    ASSERT_EQ(log[2].blocks.size(), 1u);
    EXPECT_EQ(log[2].blocks[0].address, 0xCAAu);
    if (bandFirst) {
        expectBand(log[3], 38);
    }

    const bool wide = state.channels == 8;
    ASSERT_EQ(log.size(), fec + (wide ? 6u : 5u) + (bandAfterMode ? 1u : 0u));

    // FEC: mode byte, the pattern byte on the one board that has it, the lane mask.
    const auto& f = log[fec];
    EXPECT_EQ(f.command, 0x00);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> fecBlocks = {{0x13005, {0x03}}};
    if (state.model == Model::QX7140B) {
        fecBlocks.push_back({0x1300A, {0x05}});
    }
    fecBlocks.push_back({0x13006, {0x00, 0xA5}});
    ASSERT_EQ(f.blocks.size(), fecBlocks.size());
    for (size_t i = 0; i < fecBlocks.size(); ++i) {
        EXPECT_EQ(f.blocks[i].address, fecBlocks[i].first);
        EXPECT_EQ(f.blocks[i].data, fecBlocks[i].second);
    }

    const auto& rate = log[fec + 1];
    EXPECT_EQ(rate.command, 0x00);
    ASSERT_EQ(rate.blocks.size(), 1u);
    EXPECT_EQ(rate.blocks[0].address, 0x9Eu);
    EXPECT_EQ(rate.blocks[0].data, kRate25);

    std::vector<Expected> dsp;
    for (int ch = 0; ch < state.channels; ++ch) {
        dsp.push_back({0x21B, ch, Be16(static_cast<uint16_t>(ch % 4))});
    }
    ExpectItems(log[fec + 2], dsp);

    // Clock registers, the rebuilt mode word and the chip reset in one request.
    const auto& clock = log[fec + 3];
    EXPECT_EQ(clock.command, 0x10);
    // PAM4, gray coding, FEC on, emphasis taps; the rate bit above the board's threshold.
    const bool lowThreshold = state.family == bertsim::Family::B || state.family == bertsim::Family::D;
    const uint16_t mode = lowThreshold ? 0x092A : 0x0928;
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> clockBlocks = {
        {0x1400, {0x00, 0x01}}, {0x1404, {0x00, 0x00}}, {0x140E, {0x00, 0x20}}, {0x1402, Be16(mode)},
        {0x1500, {0x00, 0x01}}};
    ASSERT_EQ(clock.blocks.size(), clockBlocks.size());
    for (size_t i = 0; i < clockBlocks.size(); ++i) {
        SCOPED_TRACE(i);
        const uint32_t a = clockBlocks[i].first;
        EXPECT_EQ(clock.blocks[i].address, a);
        EXPECT_EQ(clock.blocks[i].header, (std::vector<uint8_t>{static_cast<uint8_t>(a >> 9), 0x00,
                                                                 static_cast<uint8_t>((a >> 1) & 0xFF)}));
        EXPECT_EQ(clock.blocks[i].data, clockBlocks[i].second);
    }

    size_t batch = fec + 4;
    if (bandAfterMode) {
        expectBand(log[batch++], 0);
    }

    // The channel batch, split after the fifth channel on the eight-channel boards.
    std::vector<Expected> first;
    std::vector<Expected> second;
    for (int ch = 0; ch < state.channels; ++ch) {
        const auto items = ChannelItems(ch);
        (ch < 5 ? first : second).insert((ch < 5 ? first : second).end(), items.begin(), items.end());
    }
    ExpectItems(log[batch], first);
    if (wide) {
        ExpectItems(log[batch + 1], second);
    }
    // The channels went out after the one chip reset, so the chip holds them.
    EXPECT_EQ(sim->chipResets(), 1u);
    for (int ch = 0; ch < state.channels; ++ch) {
        EXPECT_TRUE(sim->chipHolds(Simulator::itemAddress(0x206, ch))) << ch;
        EXPECT_TRUE(sim->chipHolds(Simulator::itemAddress(0x207, ch))) << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, ApplyOnEveryBoard, ::testing::ValuesIn(kAllModels),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST_P(ApplyOnEveryBoard, BothCopiesHoldWhatWasApplied)
{
    Ready(GetParam(), [](bertsim::ModelState& s) {
        s.common.mode = 0x1BE9;  // shallow loopback and AFE trim where the board has them
        s.channel[1].errorControl = 0x8004;
    });
    device->Active().rateBand = 6;
    device->Pending().rateBand = 43;
    Fill(config);
    config.shallowLoopback = true;
    config.afeTrim = IBERT_AFETRIM_OPT_2;
    config.fecEnabled = false;
    config.rateBand = 12;
    ASSERT_TRUE(Dev().SetActiveConfig(config, true));
    for (const ConfigurationSettings* c : {&device->Active(), &device->Pending()}) {
        SCOPED_TRACE(c == &device->Active() ? "active" : "pending");
        EXPECT_EQ(c->linerate, 25.78125);
        EXPECT_EQ(c->eyeMode, IBERT_EYEMODE_PAM4);
        EXPECT_TRUE(c->grayCoding);
        EXPECT_EQ(c->clockSource, IBERT_CLOCKSOURCE_0);
        EXPECT_EQ(c->clockMode, IBERT_CLOCKMODE_DIVIDED);
        EXPECT_EQ(c->divider, 32);
        EXPECT_EQ(c->fecMode, IBERT_FECMODE_RS544_100G_X1);
        EXPECT_EQ(c->fecLaneMask, 0x00A5);
        // What the rebuilt mode word and the cleared start bits tell the instrument.
        EXPECT_TRUE(c->fecEnabled);
        EXPECT_FALSE(c->shallowLoopback);
        EXPECT_EQ(c->afeTrim, IBERT_AFETRIM_OPT_0);
        // The B boards keep the code they wrote for 25.78125 Gb/s; the others keep the band
        // last recorded, and so does the request.
        EXPECT_EQ(c->rateBand, state.family == bertsim::Family::B ? 38 : 6);
        for (int ch = 0; ch < state.channels; ++ch) {
            SCOPED_TRACE(ch);
            EXPECT_EQ(c->txPattern[ch], IBERT_PATTERNTYPE_2);
            EXPECT_EQ(c->rxPattern[ch], IBERT_PATTERNTYPE_5);
            EXPECT_EQ(c->rxPatternInvert[ch], ch % 2 == 1);
            EXPECT_EQ(c->txEnabled[ch], ch % 2 == 0);
            EXPECT_EQ(c->advancedAmplitude[ch].mainTap, 500 + ch);
            EXPECT_EQ(c->advancedAmplitude[ch].outerEyeLevel, 1900 + ch);
            EXPECT_EQ(c->amplitude[ch], 300 + ch);
            EXPECT_EQ(c->errorCount[ch], 7 + ch);
            EXPECT_FALSE(c->errorInsertionOn[ch]);
            EXPECT_EQ(c->dspMode[ch], ch % 4);
            if (state.family == bertsim::Family::EN) {
                EXPECT_EQ(c->noiseLevel[ch], 100 + ch);
                EXPECT_EQ(c->noiseTxPattern[ch], IBERT_PATTERNTYPE_6);
            }
        }
    }
    // Only the board with a FEC pattern register takes the pattern.
    EXPECT_EQ(device->Active().fecPattern == 5, state.model == Model::QX7140B);
}

TEST_F(Apply, ModeWordFromTheRequestAlone)
{
    struct Case {
        const char* name;
        Model model;
        double linerate;
        IBERT_EYEMODE_QX7100 eyeMode;
        bool gray;
        int tapsMode;
        IBERT_FECMODE fec;
        uint16_t word;
    };
    const Case cases[] = {
        {"AllBits", Model::QX7120E, 53.125, IBERT_EYEMODE_NRZ, true, 1, static_cast<IBERT_FECMODE>(5), 0x0B2B},
        {"NoBits", Model::QX7120E, 25.78125, IBERT_EYEMODE_PAM4, false, 0, IBERT_FECMODE_NONE, 0x0900},
        {"RateAtThreshold", Model::QX7120B, 23.0, IBERT_EYEMODE_PAM4, false, 0, IBERT_FECMODE_NONE, 0x0900},
        {"EyeMode2", Model::QX7160D, 25.78125, IBERT_EYEMODE_2, false, 0, IBERT_FECMODE_NONE, 0x0902},
        {"GrayInNrz", Model::QX7120D, 10.3125, IBERT_EYEMODE_NRZ, true, 0, IBERT_FECMODE_NONE, 0x0909},
        {"TapsMode2", Model::QX7120EN, 25.78125, IBERT_EYEMODE_3, false, 2, IBERT_FECMODE_NONE, 0x0B00},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Ready(k.model);
        Fill(config);
        config.linerate = k.linerate;
        config.eyeMode = k.eyeMode;
        config.grayCoding = k.gray;
        config.tapsMode = static_cast<IBERT_TAPSMODE>(k.tapsMode);
        config.fecMode = k.fec;
        const AdvancedAmplitude before = device->Active().advancedAmplitude[0];
        ASSERT_TRUE(Dev().SetActiveConfig(config, false));
        const auto log = sim->requests();
        const size_t fec = FecExchange(log);
        ASSERT_LT(fec + 4, log.size());
        EXPECT_EQ(log[fec].blocks[0].data, std::vector<uint8_t>{static_cast<uint8_t>(k.fec)});
        const auto& clock = log[fec + 3];
        ASSERT_EQ(clock.blocks.size(), 5u);
        EXPECT_EQ(clock.blocks[3].address, 0x1402u);
        EXPECT_EQ(clock.blocks[3].data, Be16(k.word));

        // The eye levels go out in PAM4 only, the taps in taps modes 0 and 1 only.
        std::vector<uint16_t> items;
        for (const auto& item : WrittenItems(log[fec + 4])) {
            if (item.channel == 0) {
                items.push_back(item.item);
            }
        }
        auto has = [&](uint16_t item) { return std::find(items.begin(), items.end(), item) != items.end(); };
        EXPECT_EQ(has(0x203), k.eyeMode == IBERT_EYEMODE_PAM4);
        EXPECT_EQ(has(0x202), k.tapsMode == 0);
        EXPECT_EQ(has(0x20F), k.tapsMode == 1);
        const AdvancedAmplitude& after = device->Active().advancedAmplitude[0];
        if (k.eyeMode != IBERT_EYEMODE_PAM4) {
            EXPECT_EQ(after.innerEyeLevel, before.innerEyeLevel);
            EXPECT_EQ(device->Pending().advancedAmplitude[0].outerEyeLevel, before.outerEyeLevel);
        }
        if (k.tapsMode == 2) {
            EXPECT_EQ(after.mainTap, before.mainTap);
            EXPECT_EQ(after.ffeTaps[3], before.ffeTaps[3]);
        }
    }
}

TEST_F(Apply, CommitFlagMakesNoDifference)
{
    std::vector<std::vector<bertsim::StreamBlock>> sent[2];
    for (int commit = 0; commit < 2; ++commit) {
        Ready(Model::QX7160E);
        Fill(config);
        ASSERT_TRUE(Dev().SetActiveConfig(config, commit == 1));
        for (const auto& request : sim->requests()) {
            sent[commit].push_back(request.blocks);
        }
    }
    ASSERT_EQ(sent[0].size(), sent[1].size());
    for (size_t i = 0; i < sent[0].size(); ++i) {
        ASSERT_EQ(sent[0][i].size(), sent[1][i].size());
        for (size_t b = 0; b < sent[0][i].size(); ++b) {
            EXPECT_EQ(sent[0][i][b].address, sent[1][i][b].address);
            EXPECT_EQ(sent[0][i][b].data, sent[1][i][b].data);
        }
    }
}

// A pattern type with no code on its side of the board, on one of the board's channels,
// refuses the whole record before anything is sent, as the pattern setters refuse it; the
// two copies stay as they were.
TEST_F(Apply, PatternTypesWithoutACodeRefuseTheRecord)
{
    enum Field { Tx, Rx, Noise };
    struct Case {
        const char* name;
        Model model;
        Field field;
        int channel;
        int type;
    };
    const Case cases[] = {
        {"CheckerType1", Model::QX7160E, Rx, 0, 1},
        {"CheckerType16LastChannel", Model::QX7160E, Rx, 7, 16},
        {"CheckerUserType", Model::QX7120B, Rx, 2, 10},
        {"CheckerBelowTheEnumeration", Model::QX7120E, Rx, 3, -3},
        {"DCheckerType9", Model::QX7120D, Rx, 3, 9},
        {"DGeneratorType15", Model::QX7120D, Tx, 1, 15},
        {"DGeneratorType16", Model::QX7160D, Tx, 6, 16},
        {"GeneratorBelowTheEnumeration", Model::QX7140B, Tx, 0, -1},
        {"NoiseType15", Model::QX7120EN, Noise, 0, 15},
        {"NoiseType16", Model::QX7160EN, Noise, 5, 16},
        {"NoiseBelowTheEnumeration", Model::QX7120EN, Noise, 1, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Ready(k.model);
        Fill(config);
        const auto type = static_cast<IBERT_PATTERNTYPE>(k.type);
        (k.field == Tx ? config.txPattern : k.field == Rx ? config.rxPattern : config.noiseTxPattern)[k.channel] = type;
        std::array<unsigned char, sizeof(ConfigurationSettings)> active{};
        std::array<unsigned char, sizeof(ConfigurationSettings)> pending{};
        std::memcpy(active.data(), &device->Active(), active.size());
        std::memcpy(pending.data(), &device->Pending(), pending.size());
        EXPECT_FALSE(Dev().SetActiveConfig(config, false));
        EXPECT_TRUE(sim->requests().empty());
        EXPECT_EQ(std::memcmp(active.data(), &device->Active(), active.size()), 0);
        EXPECT_EQ(std::memcmp(pending.data(), &device->Pending(), pending.size()), 0);
    }
}

// Only what the apply writes is judged: channels beyond the board's count and the noise
// patterns of boards without noise items go nowhere, and neither copy takes them.
TEST_F(Apply, PatternsTheApplyDoesNotWriteAreNotJudged)
{
    Ready(Model::QX7120D);
    Fill(config);
    config.txPattern[5] = IBERT_PATTERNTYPE_16;
    config.rxPattern[6] = IBERT_PATTERNTYPE_1;
    config.noiseTxPattern[0] = IBERT_PATTERNTYPE_15;
    const ConfigurationSettings before = device->Active();
    ASSERT_TRUE(Dev().SetActiveConfig(config, false));
    for (const ConfigurationSettings* c : {&device->Active(), &device->Pending()}) {
        EXPECT_EQ(c->txPattern[0], IBERT_PATTERNTYPE_2);
        EXPECT_EQ(c->txPattern[5], before.txPattern[5]);
        EXPECT_EQ(c->rxPattern[6], before.rxPattern[6]);
        EXPECT_EQ(c->noiseTxPattern[0], before.noiseTxPattern[0]);
    }
    for (const auto& request : sim->requests()) {
        for (const auto& item : WrittenItems(request)) {
            EXPECT_LT(item.channel, 4);
        }
    }
}

TEST_F(Apply, RateWithoutAClockBandSendsNothing)
{
    Ready(Model::QX7160D);
    const ConfigurationSettings active = device->Active();
    Fill(config);
    config.linerate = 20.0;
    EXPECT_FALSE(Dev().SetActiveConfig(config, false));
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(device->Pending().linerate, 20.0);
    EXPECT_NE(device->Pending().clockSource, IBERT_CLOCKSOURCE_0);
    EXPECT_EQ(device->Active().linerate, active.linerate);
}

// A refused band code (the B boards tell it right after the clock chip) or FEC exchange
// applies nothing, and nothing after it is sent.
TEST_F(Apply, RefusedBandOrFecExchangeAppliesNothing)
{
    for (const size_t failing : {3u, 4u}) {
        SCOPED_TRACE(failing == 3 ? "band" : "FEC");
        Ready(Model::QX7120B);
        const double rate = device->Active().linerate;
        device->Active().rateBand = 6;
        Fill(config);
        sim->closeAtRequest(sim->nextRequestNumber() + failing);
        EXPECT_FALSE(Dev().SetActiveConfig(config, false));
        EXPECT_EQ(sim->requests().size(), failing + 1);
        EXPECT_EQ(device->Active().linerate, rate);
        EXPECT_NE(device->Active().fecMode, config.fecMode);
        // The band counts as applied once its exchange was accepted, as the line-rate setter has it.
        EXPECT_EQ(device->Active().rateBand, failing == 3 ? 6 : 38);
        EXPECT_EQ(device->Pending().rateBand, device->Active().rateBand);
        // The request holds the common fields the apply reached, not the channels'.
        EXPECT_EQ(device->Pending().fecMode, config.fecMode);
        EXPECT_EQ(device->Pending().clockSource, IBERT_CLOCKSOURCE_0);
        EXPECT_EQ(device->Pending().divider, 32);
        EXPECT_EQ(device->Pending().tapsMode, IBERT_TAPSMODE_EMPHASIS);
        EXPECT_NE(device->Pending().dspMode[3], IBERT_DSPMODE_3);
        EXPECT_NE(device->Pending().amplitude[0], 300);
        TearDown();
        SetUp();
    }
}

TEST_F(Apply, RefusedFirstBatchStopsBeforeTheLastChannels)
{
    Ready(Model::QX7160EN);
    const ConfigurationSettings before = device->Active();
    Fill(config);
    // Clock chip 3, FEC, rate, DSP, clock, rate band; then the batch.
    sim->closeAtRequest(sim->nextRequestNumber() + 8);
    EXPECT_FALSE(Dev().SetActiveConfig(config, false));
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 9u);
    // The common steps are applied and recorded.
    EXPECT_EQ(device->Active().clockSource, IBERT_CLOCKSOURCE_0);
    EXPECT_EQ(device->Active().divider, 32);
    EXPECT_EQ(device->Active().dspMode[7], IBERT_DSPMODE_3);
    // Channels 0-4 are requested, 5-7 untouched, and no channel is recorded as applied.
    EXPECT_EQ(device->Pending().amplitude[4], 304);
    EXPECT_EQ(device->Pending().amplitude[5], before.amplitude[5]);
    EXPECT_EQ(device->Active().amplitude[0], before.amplitude[0]);
}

// The copy takes each step of the apply once its exchange was accepted: the FEC mode, lanes
// and line rate with the FEC registers, before the line-rate register and before the mode word
// that switches FEC on; the channels only once every channel went out.
TEST_F(Apply, EachStepIsRecordedOnceItsExchangeWasTaken)
{
    struct Case {
        size_t failing;  // request that the instrument drops the connection on
        bool fecAndRate;
        bool dsp;
        bool modeWord;
    };
    // QX7160E: clock chip 0-2, FEC 3, line rate 4, DSP modes 5, clock and mode word 6, channels
    // 0-4 7, channels 5-7 8.
    const Case cases[] = {{3, false, false, false}, {4, true, false, false}, {5, true, false, false},
                          {6, true, true, false},   {7, true, true, true},   {8, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Ready(Model::QX7160E);
        const ConfigurationSettings before = device->Active();
        Fill(config);
        config.linerate = 26.5625;
        sim->closeAtRequest(sim->nextRequestNumber() + c.failing);
        EXPECT_FALSE(Dev().SetActiveConfig(config, false));
        ASSERT_EQ(sim->requests().size(), c.failing + 1);
        const ConfigurationSettings& a = device->Active();
        EXPECT_EQ(a.fecMode, c.fecAndRate ? config.fecMode : before.fecMode);
        EXPECT_EQ(a.fecLaneMask, c.fecAndRate ? config.fecLaneMask : before.fecLaneMask);
        EXPECT_EQ(a.linerate, c.fecAndRate ? config.linerate : before.linerate);
        EXPECT_EQ(a.dspMode[7], c.dsp ? config.dspMode[7] : before.dspMode[7]);
        EXPECT_EQ(a.fecEnabled, c.modeWord ? true : before.fecEnabled);
        EXPECT_EQ(a.clockSource, c.modeWord ? config.clockSource : before.clockSource);
        EXPECT_EQ(a.amplitude[0], before.amplitude[0]);
        EXPECT_EQ(a.advancedAmplitude[7].mainTap, before.advancedAmplitude[7].mainTap);
        TearDown();
        SetUp();
    }
}

TEST_F(Apply, CalibrationModeRecord)
{
    bertsim::CalibrationEntry linear;
    linear.coefficients = {0.0, 0.0, 1.0, 0.0, 200.0, 650.0};
    linear.settings = {-50, 500, -80, 900, 1900, 80};
    struct Case {
        const char* name;
        int amplitude;
        int scaling;
        int tapsMode;
        int expected;
    };
    // The taps give 500 by the calibration.
    const Case cases[] = {
        {"Confirmed", 490, 80, 0, 1},  {"Equal", 500, 80, 0, -1},     {"OtherScaling", 490, 90, 0, -1},
        {"FfeTaps", 490, 80, 1, -1},   {"BelowRange", 150, 80, 0, -1}, {"RatioTooLow", 600, 80, 0, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Ready(Model::QX7120E, [&](bertsim::ModelState& s) {
            s.common.lineRate = 25.78125;
            for (int ch = 0; ch < 4; ++ch) {
                s.calibration[{ch, 1}] = linear;
            }
        });
        Fill(config);
        config.tapsMode = static_cast<IBERT_TAPSMODE>(k.tapsMode);
        for (int ch = 0; ch < 4; ++ch) {
            config.amplitude[ch] = k.amplitude;
            config.advancedAmplitude[ch].mainTap = 500;
            config.advancedAmplitude[ch].scalingLevel = k.scaling;
        }
        ASSERT_TRUE(Dev().SetActiveConfig(config, false));
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(device->Active().amplitudeRange[ch].calibrationMode, k.expected);
        }
    }
    // Without valid tables there is no record.
    Ready(Model::QX7120E, [&](bertsim::ModelState& s) {
        s.calibration[{0, 1}] = linear;
        s.checksumOffset = 5;
    });
    Fill(config);
    config.amplitude[0] = 490;
    config.advancedAmplitude[0].mainTap = 500;
    ASSERT_TRUE(Dev().SetActiveConfig(config, false));
    EXPECT_EQ(device->Active().amplitudeRange[0].calibrationMode, -1);
}

}  // namespace
}  // namespace modeltest
