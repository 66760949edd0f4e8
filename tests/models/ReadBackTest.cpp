// Configuration read-back against the simulated instrument: the two requests of every
// board, the decoding rules, the range refresh and the failures.
#include <cmath>
#include <functional>

#include "ModelHarness.h"
#include "support/ParamName.h"

namespace modeltest {
namespace {

using bertsim::RequestKind;
using bertsim::Simulator;

// One read block: its start address and its length, which the tests sum as bytes.
struct Block {
    uint32_t address;
    uint16_t length;
};

// Expected read layout of a board: the common blocks, in order, of the first request, and per
// channel the block count and total length of the second.
struct Layout {
    Model model;
    std::vector<Block> common;
    int blocksPerChannel;
    int bytesPerChannel;
};

// The three blocks every board's common read starts with; Base appends the board-specific ones
// after them.
const std::vector<Block> kBase = {{0x9E, 8}, {0x1400, 16}, {0x13005, 1}};

std::vector<Block> Base(std::vector<Block> more)
{
    std::vector<Block> all = kBase;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

class Requests : public ModelOnSim, public ::testing::WithParamInterface<Layout> {};

TEST_P(Requests, OneCommonAndOneChannelExchange)
{
    const Layout& l = GetParam();
    Open(l.model);
    // Pushes the model state into the simulator so that the read finds its registers set.
    state.applyConfiguration(*sim);
    ConfigurationSettings out{};
    ASSERT_TRUE(Dev().GetActiveConfig(out, true));

    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // Both exchanges are stream reads; the common one uses command 0x00.
    ASSERT_EQ(log[0].kind, RequestKind::StreamRead);
    EXPECT_EQ(log[0].command, 0x00);
    ASSERT_EQ(log[0].blocks.size(), l.common.size());
    for (size_t i = 0; i < l.common.size(); ++i) {
        EXPECT_EQ(log[0].blocks[i].address, l.common[i].address) << i;
        EXPECT_EQ(log[0].blocks[i].length, l.common[i].length) << i;
    }
    ASSERT_EQ(log[1].kind, RequestKind::StreamRead);
    // The channel request lists blocksPerChannel blocks per channel, one channel after another.
    ASSERT_EQ(log[1].blocks.size(), static_cast<size_t>(l.blocksPerChannel * state.channels));
    int bytes = 0;
    for (int b = 0; b < l.blocksPerChannel * state.channels; ++b) {
        const int ch = b / l.blocksPerChannel;
        // Channel c's items lie 0x1000 x c above channel 0's.
        EXPECT_EQ(log[1].blocks[b].address,
                  log[1].blocks[b % l.blocksPerChannel].address + 0x1000u * static_cast<uint32_t>(ch));
        bytes += log[1].blocks[b].length;
    }
    // Lengths summed over all blocks must equal bytesPerChannel per channel, for example 46 for
    // each D-board channel.
    EXPECT_EQ(bytes, l.bytesPerChannel * state.channels);
    EXPECT_EQ(log[1].blocks[0].address, 0x2400u);  // item 0x200 of channel 0
}

// The common part grows with the family: EN boards read the most, QX7160EN ten blocks beyond the
// base; only QX7140B reads 0x1300A, and QX7120B reads no 0x138A.
INSTANTIATE_TEST_SUITE_P(
    Boards, Requests,
    ::testing::Values(
        Layout{Model::QX7120B, Base({{0x13006, 2}, {0x1412, 4}}), 22, 68},
        Layout{Model::QX7140B, Base({{0x13006, 2}, {0x1412, 4}, {0x1300A, 1}, {0x138A, 2}}), 22, 68},
        Layout{Model::QX7120D, Base({{0x13006, 2}}), 17, 46},
        Layout{Model::QX7160D, Base({{0x13006, 2}}), 17, 46},
        Layout{Model::QX7120E, Base({{0x13006, 2}, {0x138A, 2}}), 21, 66},
        Layout{Model::QX7160E, Base({{0x13006, 2}, {0x138A, 2}}), 21, 66},
        Layout{Model::QX7120EN, Base({{0xBA, 8}, {0xC2, 1}, {0x13006, 2}, {0x138A, 2}, {0x1410, 2}}), 28, 92},
        Layout{Model::QX7160EN,
               Base({{0xBA, 8}, {0xC2, 1}, {0x13006, 2}, {0x138A, 2}, {0x1410, 2}, {0x2802, 14}, {0x2894, 6},
                     {0x281A, 8}, {0x2826, 2}, {0x282A, 4}}),
               24, 72}),
    [](const auto& info) { return std::string(Name(info.param.model)); });

// One decoding rule: registers set on the instrument, the fields expected.
struct Rule {
    const char* name;
    Model model;
    // Sets registers on the model state before it is pushed to the simulator.
    std::function<void(bertsim::ModelState&)> instrument;
    std::function<void(const ConfigurationSettings&)> check;
    // Runs after the push, on the device's active copy, so a rule can show which fields the read
    // keeps from that copy instead of taking them from the registers.
    std::function<void(ConfigurationSettings&)> before = nullptr;  // the device's active copy
};

class Decode : public ModelOnSim, public ::testing::WithParamInterface<Rule> {};

TEST_P(Decode, Rule)
{
    const Rule& r = GetParam();
    Open(r.model);
    // Order matters: registers first, then the push, then the active-copy edits, so nothing is
    // overwritten before the read.
    r.instrument(state);
    state.applyConfiguration(*sim);
    if (r.before) {
        r.before(device->Active());
    }
    ConfigurationSettings out{};
    ASSERT_TRUE(Dev().GetActiveConfig(out, true));
    r.check(out);
}

using S = bertsim::ModelState;
using C = ConfigurationSettings;

// Each rule changes a few registers from the model's defaults; fields the check does not name keep
// whatever those defaults decode to.
const Rule kRules[] = {
    {"ModeWordBits", Model::QX7120E,
     [](S& s) {
         // With fecMode 0 the FEC flag follows the mode word, which here gives NRZ, Gray coding,
         // FEC on and FFE taps.
         s.common.mode = 0x0B29;
         s.common.fecMode = 0;
     },
     [](const C& c) {
         EXPECT_EQ(c.eyeMode, IBERT_EYEMODE_NRZ);
         EXPECT_TRUE(c.grayCoding);
         EXPECT_TRUE(c.fecEnabled);
         EXPECT_EQ(c.tapsMode, IBERT_TAPSMODE_FFE);
     }},
    {"ShallowLoopbackOnEN", Model::QX7120EN, [](S& s) { s.common.mode = 0x1B29; },
     [](const C& c) { EXPECT_TRUE(c.shallowLoopback); }},
    {"NoShallowLoopbackOnE", Model::QX7160E, [](S& s) { s.common.mode = 0x1B29; },
     [](const C& c) { EXPECT_FALSE(c.shallowLoopback); }},
    {"AfeTrimOnD", Model::QX7160D, [](S& s) { s.common.mode = 0x0BE9; },
     [](const C& c) { EXPECT_EQ(c.afeTrim, IBERT_AFETRIM_OPT_3); }},
    {"NoAfeTrimOnB", Model::QX7120B, [](S& s) { s.common.mode = 0x0BE9; },
     [](const C& c) { EXPECT_EQ(c.afeTrim, IBERT_AFETRIM_OPT_0); }},
    {"PAM4", Model::QX7120D, [](S& s) { s.common.mode = 0x0900; },
     [](const C& c) { EXPECT_EQ(c.eyeMode, IBERT_EYEMODE_PAM4); }},
    {"UnsetModeWord", Model::QX7160EN, [](S& s) { s.common.mode = 0xFFFF; },
     [](const C& c) {
         // An all-ones mode word reads as unset: every field it drives falls back to NRZ, emphasis
         // taps and all flags off.
         EXPECT_EQ(c.eyeMode, IBERT_EYEMODE_NRZ);
         EXPECT_FALSE(c.grayCoding);
         EXPECT_FALSE(c.fecEnabled);
         EXPECT_EQ(c.tapsMode, IBERT_TAPSMODE_EMPHASIS);
         EXPECT_FALSE(c.shallowLoopback);
     }},
    {"FecUnsetWithBit5", Model::QX7120E,
     [](S& s) {
         s.common.mode = 0x0921;
         s.common.fecMode = 0xFF;
     },
     [](const C& c) {
         // 0xFF in the FEC-mode register turns FEC off and reads as NONE, although FecOn enables
         // FEC under the same mode word 0x0921.
         EXPECT_FALSE(c.fecEnabled);
         EXPECT_EQ(c.fecMode, IBERT_FECMODE_NONE);
     }},
    {"FecOn", Model::QX7160E,
     [](S& s) {
         s.common.mode = 0x0921;
         s.common.fecMode = 4;
         s.common.fecLaneMask = 0x00F0;
     },
     [](const C& c) {
         // While FEC is on the lane mask comes from its register; the pattern stays NONE on this
         // board, unlike QX7140B in FecPatternOn7140B.
         EXPECT_TRUE(c.fecEnabled);
         EXPECT_EQ(c.fecMode, 4);
         EXPECT_EQ(c.fecLaneMask, 0x00F0);
         EXPECT_EQ(c.fecPattern, IBERT_FECPATTERN_NONE);
     }},
    // A mode the system does not define is kept as the instrument says.
    {"FecUndefinedModeKept", Model::QX7120EN,
     [](S& s) {
         s.common.mode = 0x0921;
         s.common.fecMode = 200;
     },
     [](const C& c) { EXPECT_EQ(c.fecMode, 200); }},
    {"FecOffKeepsLaneMask", Model::QX7120D,
     [](S& s) {
         s.common.mode = 0x0901;
         s.common.fecMode = 22;
         s.common.fecLaneMask = 0x00FF;
     },
     [](const C& c) {
         // Mode word 0x0901 leaves FEC off, and then the lane mask is not taken from the register:
         // the active copy's 0x1234 survives the read.
         EXPECT_FALSE(c.fecEnabled);
         EXPECT_EQ(c.fecMode, IBERT_FECMODE_NONE);
         EXPECT_EQ(c.fecLaneMask, 0x1234);
     },
     [](C& c) { c.fecLaneMask = 0x1234; }},
    {"FecPatternOn7140B", Model::QX7140B,
     [](S& s) {
         s.common.mode = 0x0921;
         s.common.fecMode = 45;
         s.common.fecPattern = 7;
     },
     [](const C& c) {
         EXPECT_EQ(c.fecMode, 45);
         EXPECT_EQ(c.fecPattern, 7);
     }},
    {"DividerRegisterUnset", Model::QX7120B,
     [](S& s) {
         // An all-ones divider register reads as 128; any other value is taken as it is, 0x40 as
         // 64 and 0xFF as 255.
         s.common.clockMode = 0;
         s.common.clockDivider = 0xFFFF;
     },
     [](const C& c) { EXPECT_EQ(c.divider, 128); }},
    {"DividerRegister", Model::QX7120B,
     [](S& s) {
         s.common.clockMode = 0;
         s.common.clockDivider = 0x0040;
         s.common.fecMode = 0x12;
     },
     [](const C& c) { EXPECT_EQ(c.divider, 64); }},
    {"DividerRegister255", Model::QX7160EN,
     [](S& s) {
         s.common.clockMode = 0;
         s.common.clockDivider = 0x00FF;
     },
     [](const C& c) { EXPECT_EQ(c.divider, 255); }},
    {"ClockSource0", Model::QX7120E, [](S& s) { s.common.clockSource = 0; },
     [](const C& c) { EXPECT_EQ(c.clockSource, IBERT_CLOCKSOURCE_1); }},
    {"ClockSource1", Model::QX7120E, [](S& s) { s.common.clockSource = 1; },
     [](const C& c) { EXPECT_EQ(c.clockSource, IBERT_CLOCKSOURCE_0); }},
    {"CdrModeKeepsDivider", Model::QX7140B,
     [](S& s) {
         // In clock mode 4 the divider keeps the active copy's 33, while the CDR divider (0x10
         // gives 16) and the channel source come from the registers.
         s.common.clockMode = 4;
         s.common.cdrDivider = 0x0010;
         s.common.cdrChannelSource = 3;
     },
     [](const C& c) {
         EXPECT_EQ(c.divider, 33);
         EXPECT_EQ(c.cdrDivider, 16);
         EXPECT_EQ(c.cdrChannelSource, 3);
     },
     [](C& c) {
         c.divider = 33;
         c.cdrDivider = 2;
     }},
    {"CdrDividerOnlyInCdrMode", Model::QX7120B,
     [](S& s) {
         // Outside CDR mode the CDR divider register is ignored and the active copy's 2 stays.
         s.common.clockMode = 0;
         s.common.cdrDivider = 0x0010;
     },
     [](const C& c) { EXPECT_EQ(c.cdrDivider, 2); }, [](C& c) { c.cdrDivider = 2; }},
    {"ReadBackFlag", Model::QX7120E, [](S& s) { s.common.flag138A = 0x0100; },
     [](const C& c) { EXPECT_TRUE(c.readBackFlag); }},
    {"NoReadBackFlagOn7120B", Model::QX7120B, [](S&) {}, [](const C& c) { EXPECT_TRUE(c.readBackFlag); },
     [](C& c) { c.readBackFlag = true; }},
    {"ChannelWords", Model::QX7120E,
     [](S& s) {
         // Channel 2 shows both decodings: the main tap and FFE taps are signed 16-bit (0xFF9C
         // gives -100, 0x8000 gives -32768), while scaling and amplitude keep 0xFFFF as 65535.
         s.channel[2].mainTap = 0xFF9C;
         s.channel[2].scalingLevel = 0xFFFF;
         // An all-ones tx invert word reads as false, and rx invert 2 as true.
         s.channel[2].txInvert = 0xFFFF;
         s.channel[2].rxInvert = 2;
         // The error insertion word splits into type 3 from the low byte and rate 5 from the high
         // byte; the control word 0x80FF gives count 255 with insertion on.
         s.channel[2].errorInsertion = 0x0503;
         s.channel[2].errorControl = 0x80FF;
         s.channel[2].ffeTaps = {0xFFFF, 1, 2, 0x8000, 4, 5, 6};
         s.channel[2].approxAmplitude = 0xFFFF;
         // An all-ones DSP mode reads as 0, while 9 is kept.
         s.channel[2].dspMode = 0xFFFF;
         s.channel[3].dspMode = 9;
         // The tx enable word 0x0100 reads as enabled and rx enable 0 as disabled.
         s.channel[3].txEnable = 0x0100;
         s.channel[3].rxEnable = 0;
     },
     [](const C& c) {
         EXPECT_EQ(c.advancedAmplitude[2].mainTap, -100);
         EXPECT_EQ(c.advancedAmplitude[2].scalingLevel, 65535);
         EXPECT_FALSE(c.txPatternInvert[2]);
         EXPECT_TRUE(c.rxPatternInvert[2]);
         EXPECT_EQ(c.errorType[2], 3);
         EXPECT_EQ(c.errorRate[2], 5);
         EXPECT_EQ(c.errorCount[2], 255);
         EXPECT_TRUE(c.errorInsertionOn[2]);
         EXPECT_EQ(c.advancedAmplitude[2].ffeTaps[0], -1);
         EXPECT_EQ(c.advancedAmplitude[2].ffeTaps[3], -32768);
         EXPECT_EQ(c.advancedAmplitude[2].ffeTaps[6], 6);
         EXPECT_EQ(c.amplitude[2], 65535);
         EXPECT_EQ(c.dspMode[2], 0);
         EXPECT_EQ(c.dspMode[3], 9);
         EXPECT_TRUE(c.txEnabled[3]);
         EXPECT_FALSE(c.rxEnabled[3]);
         // Channel 0 was left alone, so its emphasis values are the model's defaults, decoded the
         // same signed way.
         EXPECT_EQ(c.advancedAmplitude[0].preEmphasis, -59);
         EXPECT_EQ(c.advancedAmplitude[0].postEmphasis, -82);
     }},
    {"UserPattern", Model::QX7160E,
     [](S& s) {
         // An all-ones pattern half reads as 0; the counts take the low byte, 0x0105 giving 5, yet
         // an all-ones count reads as 0 rather than 255.
         s.channel[7].userPatternA = ~0ull;
         s.channel[7].userPatternB = 0x0123456789ABCDEFull;
         s.channel[7].userCountA = 0x0105;
         s.channel[7].userCountB = 0xFFFF;
     },
     [](const C& c) {
         EXPECT_EQ(c.userPattern[7].patternA, 0u);
         EXPECT_EQ(c.userPattern[7].patternB, 0x0123456789ABCDEFull);
         EXPECT_EQ(c.userPattern[7].countA, 5);
         EXPECT_EQ(c.userPattern[7].countB, 0);
     }},
    {"CtleOnB", Model::QX7120B,
     [](S& s) {
         // CTLE takes the low byte as well (0x0107 gives 7) and reads all-ones as 0.
         s.channel[0].ctle = 0x0107;
         s.channel[1].ctle = 0xFFFF;
     },
     [](const C& c) {
         EXPECT_EQ(c.ctle[0], 7);
         EXPECT_EQ(c.ctle[1], 0);
     }},
    {"PatternTypes", Model::QX7160E,
     [](S& s) {
         // Generator and checker use different tables: generator 6 is type 15, checker 16 is type
         // 6, and an all-ones generator value falls back to type 0.
         s.channel[0].txPattern = 6;
         s.channel[0].rxPattern = 16;
         s.channel[1].txPattern = 0xFFFF;
     },
     [](const C& c) {
         EXPECT_EQ(c.txPattern[0], IBERT_PATTERNTYPE_15);
         EXPECT_EQ(c.rxPattern[0], IBERT_PATTERNTYPE_6);
         EXPECT_EQ(c.txPattern[1], IBERT_PATTERNTYPE_0);
     }},
    // The D boards answer with their own generator table.
    {"DPatternTypes", Model::QX7120D, [](S& s) { s.channel[0].txPattern = 6; },
     [](const C& c) { EXPECT_EQ(c.txPattern[0], IBERT_PATTERNTYPE_0); }},
    {"NoiseItems", Model::QX7160EN,
     [](S& s) {
         // Noise codes map through a table of their own: 6 and all-ones both give type 8 and 10
         // gives type 1; the level is signed, 0xFFF6 giving -10.
         s.channel[0].noisePattern = 6;
         s.channel[1].noisePattern = 0xFFFF;
         s.channel[2].noisePattern = 10;
         s.channel[0].noiseLevel = 0xFFF6;
         s.channel[0].noiseEnable = 1;
         // Noise mode 0x0100 reads as PAM4 (0x0001 reads as NRZ in the next rule), status 1 as
         // true, and the line rate is taken as a double.
         s.common.noiseMode = 0x0100;
         s.common.noiseStatus = 1;
         s.common.noiseLineRate = 53.125;
     },
     [](const C& c) {
         EXPECT_EQ(c.noiseTxPattern[0], IBERT_PATTERNTYPE_8);
         EXPECT_EQ(c.noiseTxPattern[1], IBERT_PATTERNTYPE_8);
         EXPECT_EQ(c.noiseTxPattern[2], IBERT_PATTERNTYPE_1);
         EXPECT_EQ(c.noiseLevel[0], -10);
         EXPECT_TRUE(c.noiseEnabled[0]);
         EXPECT_FALSE(c.noiseEnabled[1]);
         EXPECT_EQ(c.noiseEyeMode, IBERT_EYEMODE_PAM4);
         EXPECT_TRUE(c.noiseStatus);
         EXPECT_EQ(c.noiseLinerate, 53.125);
     }},
    {"NoiseEyeModeBit0", Model::QX7160EN, [](S& s) { s.common.noiseMode = 0x0001; },
     [](const C& c) { EXPECT_EQ(c.noiseEyeMode, IBERT_EYEMODE_NRZ); }},
    // The four-channel EN board reads the word and keeps NRZ.
    {"NoiseEyeModeIgnoredOn7120EN", Model::QX7120EN,
     [](S& s) {
         s.common.noiseMode = 0x0000;
         // Status 2 reads as false; the noise count takes the low byte, 0x0203 giving 3, while the
         // 64-bit pattern half is kept whole.
         s.common.noiseStatus = 2;
         s.channel[3].noisePatternA = 0x00000000FFFF0000ull;
         s.channel[3].noiseCountB = 0x0203;
     },
     [](const C& c) {
         EXPECT_EQ(c.noiseEyeMode, IBERT_EYEMODE_NRZ);
         EXPECT_FALSE(c.noiseStatus);
         EXPECT_EQ(c.noiseUserPattern[3].patternA, 0x00000000FFFF0000ull);
         EXPECT_EQ(c.noiseUserPattern[3].countB, 3);
     }},
    {"NoiseRateNaN", Model::QX7120EN,
     [](S& s) { s.common.noiseLineRate = std::numeric_limits<double>::quiet_NaN(); },
     [](const C& c) { EXPECT_EQ(c.noiseLinerate, 29.0); }},
    {"NoNoiseOnE", Model::QX7120E, [](S& s) { s.channel[0].noiseEnable = 1; },
     [](const C& c) {
         // On a board without noise the read resets the active copy's noise fields, set just
         // below, to defaults: rate 29.0, status and enables off, level 0, type 0; a NaN rate on
         // EN also gives 29.0.
         EXPECT_EQ(c.noiseLinerate, 29.0);
         EXPECT_FALSE(c.noiseStatus);
         EXPECT_EQ(c.noiseEyeMode, IBERT_EYEMODE_NRZ);
         EXPECT_FALSE(c.noiseEnabled[0]);
         EXPECT_EQ(c.noiseLevel[0], 0);
         EXPECT_EQ(c.noiseTxPattern[0], IBERT_PATTERNTYPE_0);
     },
     [](C& c) {
         c.noiseEnabled[0] = true;
         c.noiseLevel[0] = 5;
         c.noiseStatus = true;
     }},
    {"Jitter", Model::QX7160EN,
     [](S& s) {
         s.common.pmEnable = 1;
         s.common.pmFrequency = 0x80000001u;
         s.common.pmAmplitude = 0x1234;
         s.common.pmPhaseShift = 90;
         s.common.pmRJEnable = 0x0001;  // the byte after the enable byte counts too
         s.common.pmRJAmplitude = 7;
         s.common.pmPRBSAmplitude = 8;
         s.common.pmDataPattern = 9;
         s.common.pmDataSwing = 10;
         s.common.fmEnable = 0;
         // The PM frequency keeps all 32 bits, while the FM frequency keeps only its low 16,
         // 0x00012345 giving 0x2345.
         s.common.fmFrequency = 0x00012345u;
         s.common.fmAmplitude = 11;
         s.common.fmShift = 12;
         // The FM random-jitter enable 0x0100 reads as on, just as the PM one does with 0x0001.
         s.common.fmRJEnable = 0x0100;
         s.common.fmRJAmplitude = 13;
     },
     [](const C& c) {
         EXPECT_TRUE(c.pmEnabled);
         EXPECT_EQ(c.pmFrequency, 0x80000001ull);
         EXPECT_EQ(c.pmAmplitude, 0x1234);
         EXPECT_EQ(c.pmPhaseShift, 90);
         EXPECT_TRUE(c.pmRJEnabled);
         EXPECT_EQ(c.pmRJAmplitude, 7);
         EXPECT_EQ(c.pmPRBSAmplitude, 8);
         EXPECT_EQ(c.pmDataPattern, 9);
         EXPECT_EQ(c.pmDataSwing, 10);
         EXPECT_FALSE(c.fmEnabled);
         EXPECT_EQ(c.fmFrequency, 0x2345);
         EXPECT_EQ(c.fmAmplitude, 11);
         EXPECT_EQ(c.fmShift, 12);
         EXPECT_TRUE(c.fmRJEnabled);
         EXPECT_EQ(c.fmRJAmplitude, 13);
     }},
    {"NoJitterOn7120EN", Model::QX7120EN, [](S&) {}, [](const C& c) { EXPECT_EQ(c.pmFrequency, 77u); },
     [](C& c) { c.pmFrequency = 77; }},
};

// Each rule runs as its own test, named by its name field.
INSTANTIATE_TEST_SUITE_P(Rules, Decode, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelOnSim, NotInitialisedFailsWithoutTraffic)
{
    // The second argument leaves the device uninitialised; both read modes then fail before any
    // request, and out is left untouched.
    Open(Model::QX7160EN, false);
    ConfigurationSettings out{};
    out.linerate = 7.0;
    EXPECT_FALSE(Dev().GetActiveConfig(out, true));
    EXPECT_FALSE(Dev().GetActiveConfig(out, false));
    EXPECT_EQ(out.linerate, 7.0);
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(ModelOnSim, FailedChannelExchangeKeepsTheCommonPartOnly)
{
    Open(Model::QX7120E);
    state.applyConfiguration(*sim);
    device->Pending().linerate = 1.0;
    // Offset 1 drops the channel exchange; the common part already decoded lands in the active
    // copy (the model's line rate 25.78125), while out and the pending copy keep their values.
    sim->closeAtRequest(sim->nextRequestNumber() + 1);
    ConfigurationSettings out{};
    out.linerate = 7.0;
    EXPECT_FALSE(Dev().GetActiveConfig(out, true));
    EXPECT_EQ(out.linerate, 7.0);
    EXPECT_EQ(device->Pending().linerate, 1.0);
    EXPECT_EQ(device->Active().linerate, 25.78125);
}

TEST_F(ModelOnSim, FailedCommonExchangeChangesNothing)
{
    Open(Model::QX7120B);
    state.applyConfiguration(*sim);
    device->Active().linerate = 2.0;
    // Dropping the first request, the common exchange, leaves the active copy's 2.0 in place.
    sim->closeAtRequest(sim->nextRequestNumber());
    ConfigurationSettings out{};
    EXPECT_FALSE(Dev().GetActiveConfig(out, true));
    EXPECT_EQ(device->Active().linerate, 2.0);
}

// The link hands over a reply only once every requested byte has come; a short one never
// reaches the decoder.
TEST_F(ModelOnSim, ShortReplyFailsTheRead)
{
    Open(Model::QX7120D);
    state.applyConfiguration(*sim);
    // The channel exchange gets the first 92 of its 184 bytes, then the instrument closes.
    sim->shortReply(sim->nextRequestNumber() + 1);
    ConfigurationSettings out{};
    out.linerate = 7.0;
    device->Pending().linerate = 1.0;
    // The short reply must fail the call, with out and the pending copy untouched.
    EXPECT_FALSE(Dev().GetActiveConfig(out, true));
    EXPECT_EQ(out.linerate, 7.0);
    EXPECT_EQ(device->Pending().linerate, 1.0);
}

// A board, an active line rate and the calibration mode that rate must select.
struct RangeMode {
    Model model;
    double linerate;
    int mode;
};

class RangeRefresh : public ModelOnSim, public ::testing::WithParamInterface<RangeMode> {};

// Every channel's range comes from the mode of the active line rate; the pending copy
// takes the ranges the active copy had before a hardware read.
TEST_P(RangeRefresh, ByLineRate)
{
    const RangeMode& p = GetParam();
    Open(p.model);
    // Calibration entries for modes 0 to 3 on every channel: coefficient 4 is 100 x mode + channel
    // and coefficient 5 is 900, so the minimum read back names the mode chosen, e.g. 302 for
    // channel 2 in mode 3.
    for (int ch = 0; ch < state.channels; ++ch) {
        for (int mode = 0; mode < 4; ++mode) {
            bertsim::CalibrationEntry e;
            e.coefficients = {0, 0, 1, 0, 100.0 * mode + ch, 900.0};
            e.settings = {-1, 500, -1, -1, -1, 80};
            state.calibration[{ch, mode}] = e;
        }
    }
    state.applyCalibration(*sim);
    state.common.lineRate = p.linerate;
    state.applyConfiguration(*sim);
    // Calibrations must load and be valid before the read can refresh the ranges.
    ASSERT_TRUE(Dev().InitializeCalibrations(true));
    ASSERT_TRUE(Dev().get_calIsValid());
    // Marks channel 1 of the active copy so the pending copy can be checked below for the ranges
    // it held before the read.
    device->Active().amplitudeRange[1] = AmplitudeRange{1, 2, 3};

    ConfigurationSettings out{};
    ASSERT_TRUE(Dev().GetActiveConfig(out, true));
    for (int ch = 0; ch < state.channels; ++ch) {
        EXPECT_EQ(out.amplitudeRange[ch].minAmplitude, 100 * p.mode + ch);
        EXPECT_EQ(out.amplitudeRange[ch].maxAmplitude, 900);
        EXPECT_EQ(out.amplitudeRange[ch].calibrationMode, -1);
    }
    // The pending copy holds the marked range, so it was copied from the active copy before the
    // read refreshed the ranges.
    EXPECT_EQ(device->Pending().amplitudeRange[1].minAmplitude, 1);

    // Without the flag: no traffic, the same record, ranges from the tables as they are now.
    sim->clearRequests();
    ConfigurationSettings again{};
    ASSERT_TRUE(Dev().GetActiveConfig(again, false));
    EXPECT_TRUE(sim->requests().empty());
    // Fields unrelated to ranges match the earlier hardware read.
    EXPECT_EQ(again.divider, out.divider);
    EXPECT_EQ(again.advancedAmplitude[0].mainTap, out.advancedAmplitude[0].mainTap);
    EXPECT_EQ(again.amplitudeRange[1].minAmplitude, out.amplitudeRange[1].minAmplitude);
}

INSTANTIATE_TEST_SUITE_P(Rates, RangeRefresh,
                         ::testing::Values(RangeMode{Model::QX7120B, 25.78, 3}, RangeMode{Model::QX7120B, 10.3125, 1},
                                           RangeMode{Model::QX7120B, 23.0, 3}, RangeMode{Model::QX7160D, 25.78, 2},
                                           RangeMode{Model::QX7120D, 10.3125, 0}, RangeMode{Model::QX7160E, 29.9, 1},
                                           RangeMode{Model::QX7160EN, 53.125, 3},
                                           RangeMode{Model::QX7120EN, std::numeric_limits<double>::quiet_NaN(), 3}),
                         [](const auto& info) {
                             // Test names join the model name and a name-safe form of the line
                             // rate.
                             return std::string(Name(info.param.model)) + "_" +
                                    testsupport::NamePart(info.param.linerate);
                         });

}  // namespace
}  // namespace modeltest
