/*
 * Reads the instrument's whole configuration back into the device's active copy, then makes the
 * pending copy equal to it. The common registers come in one request and every channel's items in
 * a second. ReadPlan queues each read on its builder and returns the byte offset where its data
 * will land, and the layout structs keep those offsets for the decoders. Fields reads big-endian
 * values at those offsets and substitutes a sentinel when a read yields nothing; the decoders turn
 * sentinels into defaults. ReadActiveConfig optionally runs the read, then refreshes each
 * channel's amplitude range for the applied rate and copies the active settings out.
 */
#include "models/ConfigReadBack.h"

#include <array>
#include <cmath>

#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "core/IBert.h"
#include "models/AmplitudeMath.h"
#include "vocabulary/RegisterMap.h"
#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

using Reply = std::array<uint8_t, REPLY_BYTES>;

// The offset of a read this board does not queue. Converted to an index, it becomes the largest
// size_t.
constexpr int NOT_READ = -1;
// The divider reported when the divider word reads as unset.
constexpr int UNSET_DIVIDER = 128;
// Used when the read noise rate is not a number, and on boards without a noise generator.
constexpr double DEFAULT_NOISE_LINE_RATE = 29.0;  // Gb/s
// The fallback of a 64-bit read; the pattern decoder turns it into 0.
constexpr uint64_t UNSET_PATTERN = ~0ull;

// Lengths of the multi-word reads.
constexpr int DOUBLE_BYTES = 8;
constexpr int CLOCK_BLOCK_BYTES = 16;   // REG_CLOCK_SOURCE through REG_CLOCK_DIVIDER
constexpr int CDR_BLOCK_BYTES = 4;      // channel source and divider
constexpr int PM_BLOCK_BYTES = 14;      // REG_PM_ENABLE through REG_PM_RJ_AMPLITUDE
constexpr int PM_PATTERN_BLOCK_BYTES = 6;
constexpr int FM_BLOCK_BYTES = 8;       // REG_FM_ENABLE through REG_FM_AMPLITUDE
constexpr int FM_RJ_BLOCK_BYTES = 4;
constexpr int FFE_BYTES = 2 * FFE_TAP_COUNT;
constexpr int PATTERN_BYTES = 8;

// Offsets within the clock block.
constexpr int CLOCK_SOURCE_AT = 0;
constexpr int MODE_AT = 2;
constexpr int CLOCK_MODE_AT = 4;
// The last word of the 16-byte clock block.
constexpr int CLOCK_DIVIDER_AT = 14;

// Offsets within the jitter blocks.
constexpr int PM_FREQUENCY_AT = 2;
constexpr int PM_AMPLITUDE_AT = 6;
constexpr int PM_PHASE_SHIFT_AT = 8;
constexpr int PM_RJ_ENABLE_AT = 10;
constexpr int PM_RJ_AMPLITUDE_AT = 12;
constexpr int FM_FREQUENCY_LOW_AT = 4;  // low word of the 32-bit frequency
constexpr int FM_AMPLITUDE_AT = 6;

// Queues reads on one builder and remembers where each one's bytes land in the reply.
class ReadPlan {
public:
    explicit ReadPlan(BlockBuilder& builder) : builder(builder) {}

    // Returns the running byte count before this read. With the 8-byte line rate queued first, the
    // 16-byte clock block starts at 8 and the next read at 24.
    int Add(int address, int length, int channel = 0)
    {
        const int at = bytes;
        // The builder is called before ok is tested, so later reads are still queued and counted
        // after a failure; ok only records that one failed.
        ok = builder.AddReadBlock(address, length, channel) && ok;
        bytes += length;
        return at;
    }

    BlockBuilder& builder;
    int bytes = 0;
    bool ok = true;
};

// Reply offsets of the common reads; a field stays NOT_READ when this board does not queue that
// read.
struct CommonLayout {
    int lineRate = NOT_READ;
    int clock = NOT_READ;
    int fecMode = NOT_READ;
    int noiseRate = NOT_READ;
    int noiseStatus = NOT_READ;
    int laneMask = NOT_READ;
    int cdr = NOT_READ;
    int fecPattern = NOT_READ;
    int flag = NOT_READ;
    int noiseMode = NOT_READ;
    int pm = NOT_READ;
    int pmPattern = NOT_READ;
    int fm = NOT_READ;
    int fmShift = NOT_READ;
    int fmRj = NOT_READ;
};

// Offsets relative to the start of a channel's bytes.
struct ChannelLayout {
    // These items are queued on every board, so they always hold a real offset. The optional items
    // below keep NOT_READ unless their board trait is set.
    int preEmphasis, postEmphasis, mainTap, innerEyeLevel, outerEyeLevel;
    int txEnable, txPattern, scalingLevel, rxEnable, rxPattern, txInvert, rxInvert;
    int ffeTaps, errorInsertion, errorControl, approxAmplitude, dspMode;
    int noiseLevel = NOT_READ, noiseEnable = NOT_READ, noisePattern = NOT_READ;
    int userA = NOT_READ, userB = NOT_READ, userCountA = NOT_READ, userCountB = NOT_READ;
    int ctle = NOT_READ;
    int noiseA = NOT_READ, noiseB = NOT_READ, noiseCountA = NOT_READ, noiseCountB = NOT_READ;
    // Bytes that one channel occupies in the reply.
    int size = 0;
};

// The order of these calls fixes the reply positions. Without a noise generator, for example, the
// lane mask follows the 1-byte FEC mode at offset 25.
CommonLayout QueueCommon(const ModelTraits& traits, ReadPlan& plan)
{
    CommonLayout at;
    at.lineRate = plan.Add(REG_LINE_RATE, DOUBLE_BYTES);
    at.clock = plan.Add(REG_CLOCK_SOURCE, CLOCK_BLOCK_BYTES);
    at.fecMode = plan.Add(REG_FEC_MODE, 1);
    if (traits.noiseGenerator) {
        at.noiseRate = plan.Add(REG_NOISE_LINE_RATE, DOUBLE_BYTES);
        at.noiseStatus = plan.Add(REG_NOISE_STATUS, 1);
    }
    at.laneMask = plan.Add(REG_FEC_LANE_MASK, 2);
    if (traits.cdr) {
        at.cdr = plan.Add(REG_CDR_CHANNEL_SOURCE, CDR_BLOCK_BYTES);
    }
    if (traits.fecPattern) {
        at.fecPattern = plan.Add(REG_FEC_PATTERN, 1);
    }
    if (traits.flag138A) {
        at.flag = plan.Add(REG_FLAG_138A, 2);
    }
    if (traits.noiseGenerator) {
        at.noiseMode = plan.Add(REG_NOISE_MODE, 2);
    }
    if (traits.jitter) {
        at.pm = plan.Add(REG_PM_ENABLE, PM_BLOCK_BYTES);
        at.pmPattern = plan.Add(REG_PM_PRBS_AMPLITUDE, PM_PATTERN_BLOCK_BYTES);
        at.fm = plan.Add(REG_FM_ENABLE, FM_BLOCK_BYTES);
        at.fmShift = plan.Add(REG_FM_SHIFT, 2);
        at.fmRj = plan.Add(REG_FM_RJ_ENABLE, FM_RJ_BLOCK_BYTES);
    }
    return at;
}

ChannelLayout QueueChannel(const ModelTraits& traits, ReadPlan& plan, int channel)
{
    const int start = plan.bytes;
    // Subtracting the channel's start makes the offsets relative, so one layout fits every
    // channel.
    auto add = [&](CONFIG_ADDR item, int length = 2) { return plan.Add(item, length, channel) - start; };
    ChannelLayout at{};
    at.preEmphasis = add(CONFIG_ADDR_PRE_EMPHASIS);
    at.postEmphasis = add(CONFIG_ADDR_POST_EMPHASIS);
    at.mainTap = add(CONFIG_ADDR_MAIN_TAP);
    at.innerEyeLevel = add(CONFIG_ADDR_INNER_EYE_LEVEL);
    at.outerEyeLevel = add(CONFIG_ADDR_OUTER_EYE_LEVEL);
    at.txEnable = add(CONFIG_ADDR_TX_ENABLE);
    at.txPattern = add(CONFIG_ADDR_TX_PATTERN);
    at.scalingLevel = add(CONFIG_ADDR_SCALING_LEVEL);
    at.rxEnable = add(CONFIG_ADDR_RX_ENABLE);
    at.rxPattern = add(CONFIG_ADDR_RX_PATTERN);
    at.txInvert = add(CONFIG_ADDR_TX_INVERT);
    at.rxInvert = add(CONFIG_ADDR_RX_INVERT);
    at.ffeTaps = add(CONFIG_ADDR_FFE_TAPS, FFE_BYTES);
    at.errorInsertion = add(CONFIG_ADDR_ERROR_INSERTION);
    at.errorControl = add(CONFIG_ADDR_ERROR_CONTROL);
    at.approxAmplitude = add(CONFIG_ADDR_APPROX_AMPLITUDE);
    at.dspMode = add(CONFIG_ADDR_DSP_MODE);
    if (traits.noiseItems) {
        at.noiseLevel = add(CONFIG_ADDR_NOISE_LEVEL);
        at.noiseEnable = add(CONFIG_ADDR_NOISE_ENABLE);
        at.noisePattern = add(CONFIG_ADDR_NOISE_PATTERN);
    }
    if (traits.userPattern) {
        at.userA = add(CONFIG_ADDR_USER_PATTERN_A, PATTERN_BYTES);
        at.userB = add(CONFIG_ADDR_USER_PATTERN_B, PATTERN_BYTES);
        at.userCountA = add(CONFIG_ADDR_USER_PATTERN_A_COUNT);
        at.userCountB = add(CONFIG_ADDR_USER_PATTERN_B_COUNT);
    }
    if (traits.ctle) {
        at.ctle = add(CONFIG_ADDR_CTLE);
    }
    if (traits.noiseUserPattern) {
        at.noiseA = add(CONFIG_ADDR_NOISE_PATTERN_A, PATTERN_BYTES);
        at.noiseB = add(CONFIG_ADDR_NOISE_PATTERN_B, PATTERN_BYTES);
        at.noiseCountA = add(CONFIG_ADDR_NOISE_PATTERN_A_COUNT);
        at.noiseCountB = add(CONFIG_ADDR_NOISE_PATTERN_B_COUNT);
    }
    at.size = plan.bytes - start;
    return at;
}

// Values at fixed reply positions. Every position lies inside the reply, which the link
// only hands over once all requested bytes have arrived.
class Fields {
public:
    explicit Fields(std::span<const uint8_t> bytes) : bytes(bytes) {}

    // When the wire read yields nothing, each accessor returns its own sentinel: UNSET_WORD,
    // UNSET_BYTE, 0, UNSET_PATTERN or NaN.
    uint16_t Word(int at) const { return wire::getU16BE(bytes, Index(at)).value_or(UNSET_WORD); }
    // Reads the word as two's complement, so 0xFFFE gives -2.
    int32_t Signed(int at) const { return static_cast<int16_t>(Word(at)); }
    uint8_t Byte(int at) const { return static_cast<uint8_t>(wire::getBE(bytes, Index(at), 1).value_or(UNSET_BYTE)); }
    uint32_t U32(int at) const { return wire::getU32BE(bytes, Index(at)).value_or(0); }
    uint64_t U64(int at) const { return wire::getU64BE(bytes, Index(at)).value_or(UNSET_PATTERN); }
    double Double(int at) const { return ReadDouble(bytes, Index(at)).value_or(std::nan("")); }

private:
    static std::size_t Index(int at) { return static_cast<std::size_t>(at); }
    std::span<const uint8_t> bytes;
};

void DecodeCommon(const ModelTraits& traits, double rateThreshold, const Fields& r, const CommonLayout& at,
                  ConfigurationSettings& c)
{
    c.linerate = r.Double(at.lineRate);

    const uint16_t source = r.Word(at.clock + CLOCK_SOURCE_AT);
    // The inverse of ClockSourceWord: a register value of 0 gives source 1, and 1 gives source 0.
    c.clockSource = source == UNSET_WORD ? IBERT_CLOCKSOURCE_1 : static_cast<IBERT_CLOCKSOURCE>(1 - source);

    const uint16_t mode = r.Word(at.clock + MODE_AT);
    // An unset mode word falls back to NRZ and emphasis taps, with every flag clear.
    if (mode == UNSET_WORD) {
        c.eyeMode = IBERT_EYEMODE_NRZ;
        c.grayCoding = false;
        c.fecEnabled = false;
        c.tapsMode = IBERT_TAPSMODE_EMPHASIS;
        c.afeTrim = IBERT_AFETRIM_OPT_0;
        c.shallowLoopback = false;
    } else {
        // The masked bit itself becomes the eye-mode value.
        c.eyeMode = static_cast<IBERT_EYEMODE_QX7100>(mode & MODE_EYE_MODE_BIT);
        c.grayCoding = (mode & MODE_GRAY_CODING_BIT) != 0;
        c.fecEnabled = (mode & MODE_FEC_BIT) != 0;
        c.tapsMode = (mode & MODE_FFE_TAPS_BIT) != 0 ? IBERT_TAPSMODE_FFE : IBERT_TAPSMODE_EMPHASIS;
        c.afeTrim = static_cast<IBERT_AFETRIM_OPT>((mode & MODE_AFE_TRIM_MASK) >> MODE_AFE_TRIM_SHIFT);
        c.shallowLoopback = (mode & MODE_SHALLOW_LOOPBACK_BIT) != 0;
    }
    // Boards without the feature report AFE trim option 0 and no shallow loopback, whatever the
    // mode bits say.
    if (!traits.afeTrim) {
        c.afeTrim = IBERT_AFETRIM_OPT_0;
    }
    if (!traits.noiseGenerator) {
        c.shallowLoopback = false;
    }

    const uint16_t clockMode = r.Word(at.clock + CLOCK_MODE_AT);
    c.clockMode = clockMode == UNSET_WORD ? IBERT_CLOCKMODE_FIXED_RATIO : static_cast<IBERT_CLOCKMODE>(clockMode);

    // A FEC mode the system does not define is kept as the instrument reports it.
    c.fecMode = IBERT_FECMODE_NONE;
    c.fecPattern = IBERT_FECPATTERN_NONE;
    const uint8_t fec = r.Byte(at.fecMode);
    // An unset FEC byte turns FEC off even if the mode word had it on. With FEC off, the lane mask
    // is not read and keeps its earlier value.
    if (fec == UNSET_BYTE) {
        c.fecEnabled = false;
    } else if (c.fecEnabled) {
        c.fecMode = static_cast<IBERT_FECMODE>(fec);
        c.fecLaneMask = r.Word(at.laneMask);
        if (traits.fecPattern) {
            c.fecPattern = static_cast<IBERT_FECPATTERN>(r.Byte(at.fecPattern));
        }
    }

    const uint16_t dividerWord = r.Word(at.clock + CLOCK_DIVIDER_AT);
    const int registerDivider = dividerWord == UNSET_WORD ? UNSET_DIVIDER : dividerWord;
    // Divided reads the register, fixed ratio derives the divider from the rate, modes 3 and CDR
    // follow the board traits, and any other mode gives 1.
    DividerRule rule = DividerRule::One;
    switch (c.clockMode) {
    case IBERT_CLOCKMODE_DIVIDED: rule = DividerRule::Register; break;
    case IBERT_CLOCKMODE_FIXED_RATIO: rule = DividerRule::Ratio; break;
    case IBERT_CLOCKMODE_3: rule = traits.clockMode3; break;
    case IBERT_CLOCKMODE_CDR: rule = traits.clockMode4; break;
    default: break;
    }
    switch (rule) {
    // An unset divider word gives UNSET_DIVIDER.
    case DividerRule::Register: c.divider = registerDivider; break;
    // A rate that is not a number takes the low side here.
    case DividerRule::Ratio: c.divider = c.linerate >= rateThreshold ? traits.ratioHigh : traits.ratioLow; break;
    case DividerRule::One: c.divider = 1; break;
    // The divider keeps whatever value the copy already held.
    case DividerRule::Keep: break;
    }

    if (traits.cdr) {
        c.cdrChannelSource = r.Word(at.cdr);
        if (c.clockMode == IBERT_CLOCKMODE_CDR) {
            // Taken only in CDR clock mode; otherwise the CDR divider keeps its earlier value.
            c.cdrDivider = r.Word(at.cdr + 2);
        }
    }
    if (traits.flag138A) {
        c.readBackFlag = r.Word(at.flag) != 0;
    }
    if (traits.noiseGenerator) {
        const double noiseRate = r.Double(at.noiseRate);
        c.noiseLinerate = std::isnan(noiseRate) ? DEFAULT_NOISE_LINE_RATE : noiseRate;
        // Only a status byte of exactly 1 counts as on.
        c.noiseStatus = r.Byte(at.noiseStatus) == 1;
        // Only bit 0 of the noise mode word is used.
        c.noiseEyeMode = traits.noiseEyeModeWord ? static_cast<IBERT_EYEMODE_QX7100>(r.Word(at.noiseMode) & 1)
                                                 : IBERT_EYEMODE_NRZ;
    }
    if (traits.jitter) {
        c.pmEnabled = r.Word(at.pm) != 0;
        // A 32-bit frequency at offsets 2 to 5 of the PM block, ahead of the amplitude at 6.
        c.pmFrequency = r.U32(at.pm + PM_FREQUENCY_AT);
        c.pmAmplitude = r.Word(at.pm + PM_AMPLITUDE_AT);
        c.pmPhaseShift = r.Word(at.pm + PM_PHASE_SHIFT_AT);
        c.pmRJEnabled = r.Word(at.pm + PM_RJ_ENABLE_AT) != 0;
        c.pmRJAmplitude = r.Word(at.pm + PM_RJ_AMPLITUDE_AT);
        c.pmPRBSAmplitude = r.Word(at.pmPattern);
        c.pmDataPattern = r.Word(at.pmPattern + 2);
        c.pmDataSwing = r.Word(at.pmPattern + 4);
        c.fmEnabled = r.Word(at.fm) != 0;
        c.fmFrequency = r.Word(at.fm + FM_FREQUENCY_LOW_AT);
        c.fmAmplitude = r.Word(at.fm + FM_AMPLITUDE_AT);
        c.fmShift = r.Word(at.fmShift);
        c.fmRJEnabled = r.Word(at.fmRj) != 0;
        c.fmRJAmplitude = r.Word(at.fmRj + 2);
    }
}

UserDefinedPatternDefinition DecodePattern(const Fields& r, int a, int b, int countA, int countB)
{
    auto pattern = [&](int at) {
        const uint64_t value = r.U64(at);
        // An unset pattern or count reads as 0; otherwise only the low byte of a count is kept.
        return value == UNSET_PATTERN ? 0 : value;
    };
    auto count = [&](int at) {
        const uint16_t word = r.Word(at);
        return static_cast<uint8_t>(word == UNSET_WORD ? 0 : word & 0xFF);
    };
    UserDefinedPatternDefinition p{};
    p.patternA = pattern(a);
    p.countA = count(countA);
    p.patternB = pattern(b);
    p.countB = count(countB);
    return p;
}

bool Inverted(uint16_t word)
{
    // An unset word counts as not inverted.
    return word != 0 && word != UNSET_WORD;
}

void DecodeChannel(const ModelTraits& traits, IBert& device, const Fields& r, const ChannelLayout& at, int ch,
                   ConfigurationSettings& c)
{
    AdvancedAmplitude& taps = c.advancedAmplitude[ch];
    taps.preEmphasis = r.Signed(at.preEmphasis);
    taps.postEmphasis = r.Signed(at.postEmphasis);
    taps.mainTap = r.Signed(at.mainTap);
    taps.innerEyeLevel = r.Signed(at.innerEyeLevel);
    taps.outerEyeLevel = r.Signed(at.outerEyeLevel);
    taps.scalingLevel = r.Word(at.scalingLevel);
    for (int k = 0; k < FFE_TAP_COUNT; ++k) {
        taps.ffeTaps[k] = r.Signed(at.ffeTaps + 2 * k);
    }
    c.amplitude[ch] = r.Word(at.approxAmplitude);
    c.txEnabled[ch] = r.Word(at.txEnable) != 0;
    c.rxEnabled[ch] = r.Word(at.rxEnable) != 0;
    c.txPattern[ch] = device.GetPatternType(r.Word(at.txPattern), true);
    c.rxPattern[ch] = device.GetPatternType(r.Word(at.rxPattern), false);
    c.txPatternInvert[ch] = Inverted(r.Word(at.txInvert));
    c.rxPatternInvert[ch] = Inverted(r.Word(at.rxInvert));

    const uint16_t insertion = r.Word(at.errorInsertion);
    const uint16_t control = r.Word(at.errorControl);
    // Undoes the apply's packing: 0x0305 gives type 5 and rate 3. A control word of 0x8010 gives
    // count 16, with insertion on through bit 15.
    c.errorType[ch] = insertion & 0x7;
    c.errorRate[ch] = static_cast<uint8_t>(insertion >> 8);
    c.errorCount[ch] = static_cast<uint8_t>(control & 0xFF);
    c.errorInsertionOn[ch] = (control & 0x8000) != 0;

    const uint16_t dsp = r.Word(at.dspMode);
    c.dspMode[ch] = static_cast<IBERT_DSPMODE>(dsp == UNSET_WORD ? 0 : dsp);

    if (traits.userPattern) {
        c.userPattern[ch] = DecodePattern(r, at.userA, at.userB, at.userCountA, at.userCountB);
    }
    if (traits.ctle) {
        const uint16_t ctle = r.Word(at.ctle);
        c.ctle[ch] = ctle == UNSET_WORD ? 0 : ctle & 0xFF;
    }
    if (traits.noiseItems) {
        c.noiseLevel[ch] = r.Signed(at.noiseLevel);
        c.noiseEnabled[ch] = r.Word(at.noiseEnable) != 0;
        c.noiseTxPattern[ch] = NoisePatternType(r.Word(at.noisePattern));
    } else {
        c.noiseLevel[ch] = 0;
        c.noiseEnabled[ch] = false;
        c.noiseTxPattern[ch] = IBERT_PATTERNTYPE_0;
    }
    if (traits.noiseUserPattern) {
        c.noiseUserPattern[ch] = DecodePattern(r, at.noiseA, at.noiseB, at.noiseCountA, at.noiseCountB);
    }
}

bool ReadFromInstrument(const ModelTraits& traits, const DeviceView& device)
{
    ConfigurationSettings& active = device.activeConfig;

    CommonBlock common(device.connection);
    ReadPlan commonPlan(common);
    const CommonLayout commonAt = QueueCommon(traits, commonPlan);
    Reply reply{};
    int length = 0;
    // A failed queue or reply returns before the active copy is touched.
    if (!commonPlan.ok || !common.GetResponse(reply.data(), length)) {
        return false;
    }
    // The span is cut to the bytes actually requested, so Fields sees nothing beyond them.
    DecodeCommon(traits, device.rateThreshold, Fields(std::span<const uint8_t>(reply).first(commonPlan.bytes)),
                 commonAt, active);

    ConfigBlock channels(device.connection);
    ReadPlan channelPlan(channels);
    ChannelLayout channelAt{};
    // Only the last layout is kept. Every channel queues the same items, so the offsets of all
    // channels match.
    for (int ch = 0; ch < device.numberOfChannels; ++ch) {
        channelAt = QueueChannel(traits, channelPlan, ch);
    }
    // Cleared so no byte of the common reply remains in the channel reply.
    reply.fill(0);
    // A plan larger than the reply buffer is refused before the channel read is requested.
    if (!channelPlan.ok || channelPlan.bytes > REPLY_BYTES || !channels.GetResponse(reply.data(), length)) {
        return false;
    }
    const std::span<const uint8_t> all(reply);
    for (int ch = 0; ch < device.numberOfChannels; ++ch) {
        // Channel ch's bytes start at ch * size, in queuing order.
        const auto bytes = all.subspan(static_cast<std::size_t>(channelAt.size * ch),
                                       static_cast<std::size_t>(channelAt.size));
        DecodeChannel(traits, device.device, Fields(bytes), channelAt, ch, active);
    }
    // Boards without a noise generator get fixed noise and loopback values after decoding.
    if (!traits.noiseGenerator) {
        active.noiseLinerate = DEFAULT_NOISE_LINE_RATE;
        active.noiseStatus = false;
        active.shallowLoopback = false;
        active.noiseEyeMode = IBERT_EYEMODE_NRZ;
    }
    // After a successful read, both copies hold the same read-back.
    device.pendingConfig = active;
    return true;
}

}  // namespace

IBERT_PATTERNTYPE NoisePatternType(uint16_t code)
{
    static constexpr std::array<IBERT_PATTERNTYPE, 17> kTypes = {
        IBERT_PATTERNTYPE_0,  IBERT_PATTERNTYPE_2,  IBERT_PATTERNTYPE_3, IBERT_PATTERNTYPE_5,
        IBERT_PATTERNTYPE_7,  IBERT_PATTERNTYPE_8,  IBERT_PATTERNTYPE_8, IBERT_PATTERNTYPE_8,
        IBERT_PATTERNTYPE_USER_DEFINED, IBERT_PATTERNTYPE_4, IBERT_PATTERNTYPE_1, IBERT_PATTERNTYPE_9,
        IBERT_PATTERNTYPE_11, IBERT_PATTERNTYPE_12, IBERT_PATTERNTYPE_13, IBERT_PATTERNTYPE_14,
        IBERT_PATTERNTYPE_6};
    // Codes 0 to 16 index the table, and codes 5, 6 and 7 all give type 8. Any code of 17 or more
    // also gives type 8.
    return code < kTypes.size() ? kTypes[code] : IBERT_PATTERNTYPE_8;
}

bool ReadActiveConfig(const ModelTraits& traits, const DeviceView& device, ConfigurationSettings& out,
                      bool readHardware)
{
    // Returns false on an uninitialised device without reading or copying anything.
    if (!device.isInitialized) {
        return false;
    }
    // Without readHardware, the active copy is used as it stands.
    if (readHardware && !ReadFromInstrument(traits, device)) {
        return false;
    }
    ConfigurationSettings& active = device.activeConfig;
    // The ranges are refreshed on every call, for the calibration mode of the applied line rate;
    // the apply's calibration tagging reads them.
    const IBERT_CALIBRATION_MODES mode = CalibrationModeFor(traits, active.linerate, device.rateThreshold);
    for (int ch = 0; ch < device.numberOfChannels; ++ch) {
        active.amplitudeRange[ch] = device.device.GetAmplitudeRange(mode, ch);
    }
    out = active;
    return true;
}

}  // namespace QX::SignalTestKit
