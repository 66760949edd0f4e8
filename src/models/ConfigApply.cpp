/*
 * Pushes a whole requested configuration to the instrument as a fixed sequence of packets and
 * keeps two copies in step. The pending copy takes each requested field when its step is reached;
 * the active copy takes it only once the packet carrying it has been sent. Pattern codes for every
 * channel are looked up first, so a missing code stops the apply before any write. The clock
 * synthesizer and rate band go first, then FEC, the line-rate register, DSP modes, and one packet
 * of clock registers with the mode word and a chip reset. The per-channel items follow in one or
 * two batches, after which each channel is recorded and tagged.
 */
#include "models/ConfigApply.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "core/ConfigCommonBlock.h"
#include "core/FirmwareOptions.h"
#include "core/IBert.h"
#include "models/AmplitudeMath.h"
#include "models/ChannelItems.h"
#include "models/Clocking.h"
#include "models/Noise.h"

namespace QX::SignalTestKit {

namespace {

// Written to REG_CHIP_RESET as the last word of the clock packet, after the mode word.
constexpr uint16_t CHIP_RESET = 1;
// Eight channels of items overflow one packet: the batch goes out after the fifth.
constexpr int FIRST_BATCH_CHANNELS = 5;
// Pre-emphasis, post-emphasis and main tap, which some boards take as one three-word item.
constexpr int EMPHASIS_TAPS = 3;

// The calibration-mode tag marks a channel whose approximate amplitude the calibration confirms.
constexpr int32_t NO_CALIBRATION_MODE = -1;
// A lower bound only on computed/approx: computed 480 against approx 500 gives 0.96 and passes,
// and 520 against 500 gives 1.04 and passes too.
constexpr double TAG_RATIO = 0.95;
constexpr int TAG_SCALING_LEVEL = 80;

// Queues one 16-bit word at a common register, on channel 0.
bool AddCommonWord(BlockBuilder& block, int address, uint16_t word)
{
    return block.AddWriteBlock(address, &word, 1, 0);
}

// Built from the request alone: AFE trim, bit 2 and shallow loopback go out clear.
uint16_t ModeWord(const ConfigurationSettings& c, double rateThreshold)
{
    // The caller passes the pending copy after it has taken the request's modes, so the word
    // matches what the active copy records once the clock packet is sent.
    uint16_t word = MODE_ALWAYS_SET;
    if (c.eyeMode == IBERT_EYEMODE_NRZ) {
        word |= MODE_EYE_MODE_BIT;
    }
    // Strictly above: a rate equal to the threshold leaves the high-rate bit clear.
    if (c.linerate > rateThreshold) {
        word |= MODE_HIGH_RATE_BIT;
    }
    if (c.grayCoding) {
        word |= MODE_GRAY_CODING_BIT;
    }
    if (c.fecMode != IBERT_FECMODE_NONE) {
        word |= MODE_FEC_BIT;
    }
    // Every taps mode except emphasis sets this bit, not only FFE.
    if (c.tapsMode != IBERT_TAPSMODE_EMPHASIS) {
        word |= MODE_FFE_TAPS_BIT;
    }
    return word;
}

// The instrument's codes of a channel's generator, checker and noise patterns.
struct PatternCodes {
    uint16_t generator;
    uint16_t checker;
    uint16_t noise;  // the boards with noise items only
};

// The codes of every channel the apply writes; nothing when one of its types has no code on
// its side of this board, which the pattern setters refuse as well.
std::optional<std::array<PatternCodes, MAX_CHANNELS>> ChannelPatternCodes(const ModelTraits& traits, IBert& model,
                                                                          const ConfigurationSettings& in,
                                                                          int channelCount)
{
    std::array<PatternCodes, MAX_CHANNELS> codes{};
    for (int c = 0; c < channelCount; ++c) {
        PatternCodes& code = codes[c];
        code.generator = model.GetPatternData(in.txPattern[c], true);
        code.checker = model.GetPatternData(in.rxPattern[c], false);
        // Every channel is checked before anything is written, so one unknown code refuses the
        // whole configuration.
        if (code.generator == NO_PATTERN_CODE || code.checker == NO_PATTERN_CODE) {
            return std::nullopt;
        }
        if (traits.noiseItems) {
            const auto noise = NoisePatternCode(in.noiseTxPattern[c]);
            if (!noise) {
                return std::nullopt;
            }
            code.noise = *noise;
        }
    }
    return codes;
}

// Queues channel c's items. The request takes each field as its item is reached, also
// after an item could not be queued; false then.
bool QueueChannel(const ModelTraits& traits, const DeviceView& device, const ConfigurationSettings& in, int c,
                  const PatternCodes& codes, ConfigBlock& block)
{
    ConfigurationSettings& p = device.pendingConfig;
    // After one item fails to queue, the && skips every later item of this channel, but the
    // pending fields below are still assigned.
    bool queued = true;
    auto word = [&](CONFIG_ADDR item, uint16_t value) {
        queued = queued && AddItemWord(block, item, c, value);
    };
    auto words = [&](CONFIG_ADDR item, const uint16_t* values, int count) {
        queued = queued && block.AddWriteBlock(item, values, count, c);
    };

    p.txPattern[c] = in.txPattern[c];
    word(CONFIG_ADDR_TX_PATTERN, codes.generator);
    p.rxPattern[c] = in.rxPattern[c];
    word(CONFIG_ADDR_RX_PATTERN, codes.checker);
    p.rxPatternInvert[c] = in.rxPatternInvert[c];
    word(CONFIG_ADDR_RX_INVERT, p.rxPatternInvert[c] ? 1 : 0);
    p.txEnabled[c] = in.txEnabled[c];
    word(CONFIG_ADDR_TX_ENABLE, p.txEnabled[c] ? 1 : 0);

    AdvancedAmplitude& taps = p.advancedAmplitude[c];
    const AdvancedAmplitude& wanted = in.advancedAmplitude[c];
    // The caller sets the pending taps and eye modes from the request before queuing channels. A
    // taps mode that is neither emphasis nor FFE queues no tap items at all.
    if (p.tapsMode == IBERT_TAPSMODE_EMPHASIS) {
        taps.preEmphasis = wanted.preEmphasis;
        taps.postEmphasis = wanted.postEmphasis;
        taps.mainTap = wanted.mainTap;
        if (traits.emphasisAsOneItem) {
            const std::array<uint16_t, EMPHASIS_TAPS> three = {Low16(taps.preEmphasis), Low16(taps.postEmphasis),
                                                               Low16(taps.mainTap)};
            // Three consecutive words starting at the pre-emphasis item, in pre, post, main order.
            words(CONFIG_ADDR_PRE_EMPHASIS, three.data(), EMPHASIS_TAPS);
        } else {
            word(CONFIG_ADDR_PRE_EMPHASIS, Low16(taps.preEmphasis));
            word(CONFIG_ADDR_POST_EMPHASIS, Low16(taps.postEmphasis));
            word(CONFIG_ADDR_MAIN_TAP, Low16(taps.mainTap));
        }
    } else if (p.tapsMode == IBERT_TAPSMODE_FFE) {
        std::array<uint16_t, FFE_TAP_COUNT> ffe{};
        for (int k = 0; k < FFE_TAP_COUNT; ++k) {
            taps.ffeTaps[k] = wanted.ffeTaps[k];
            ffe[k] = Low16(taps.ffeTaps[k]);
        }
        words(CONFIG_ADDR_FFE_TAPS, ffe.data(), FFE_TAP_COUNT);
    }
    // Eye levels are only queued in PAM4; in NRZ the pending levels keep their earlier values.
    if (p.eyeMode == IBERT_EYEMODE_PAM4) {
        taps.innerEyeLevel = wanted.innerEyeLevel;
        taps.outerEyeLevel = wanted.outerEyeLevel;
        word(CONFIG_ADDR_INNER_EYE_LEVEL, Low16(taps.innerEyeLevel));
        word(CONFIG_ADDR_OUTER_EYE_LEVEL, Low16(taps.outerEyeLevel));
    }
    taps.scalingLevel = wanted.scalingLevel;
    word(CONFIG_ADDR_SCALING_LEVEL, Low16(taps.scalingLevel));
    p.amplitude[c] = in.amplitude[c];
    word(CONFIG_ADDR_APPROX_AMPLITUDE, Low16(p.amplitude[c]));

    p.errorType[c] = in.errorType[c];
    p.errorRate[c] = in.errorRate[c];
    // The rate goes in the high byte and the type in the low three bits. Rate 3 with type 5 gives
    // 0x0305, and a type of 9 is masked to 1.
    word(CONFIG_ADDR_ERROR_INSERTION, static_cast<uint16_t>((p.errorRate[c] << 8) | (p.errorType[c] & 0x7)));
    // The count goes out without the start bit: insertion stops.
    p.errorCount[c] = in.errorCount[c];
    p.errorInsertionOn[c] = false;
    word(CONFIG_ADDR_ERROR_CONTROL, p.errorCount[c]);

    if (traits.noiseItems) {
        p.noiseLevel[c] = in.noiseLevel[c];
        word(CONFIG_ADDR_NOISE_LEVEL, Low16(p.noiseLevel[c]));
        p.noiseEnabled[c] = in.noiseEnabled[c];
        word(CONFIG_ADDR_NOISE_ENABLE, p.noiseEnabled[c] ? 1 : 0);
        p.noiseTxPattern[c] = in.noiseTxPattern[c];
        word(CONFIG_ADDR_NOISE_PATTERN, codes.noise);
    }
    return queued;
}

// The applied copy takes what the channel batch carried.
void RecordChannel(const ModelTraits& traits, const DeviceView& device, int c)
{
    // Follows the same taps-mode and eye-mode tests as the queuing, so fields that were not sent
    // keep their earlier applied values. DSP mode is recorded by the caller when its own batch
    // goes out.
    const ConfigurationSettings& p = device.pendingConfig;
    ConfigurationSettings& a = device.activeConfig;
    a.txPattern[c] = p.txPattern[c];
    a.rxPattern[c] = p.rxPattern[c];
    a.txEnabled[c] = p.txEnabled[c];
    a.rxPatternInvert[c] = p.rxPatternInvert[c];
    const AdvancedAmplitude& requested = p.advancedAmplitude[c];
    AdvancedAmplitude& applied = a.advancedAmplitude[c];
    if (p.tapsMode == IBERT_TAPSMODE_EMPHASIS) {
        applied.preEmphasis = requested.preEmphasis;
        applied.postEmphasis = requested.postEmphasis;
        applied.mainTap = requested.mainTap;
    } else if (p.tapsMode == IBERT_TAPSMODE_FFE) {
        std::copy(std::begin(requested.ffeTaps), std::end(requested.ffeTaps), std::begin(applied.ffeTaps));
    }
    if (p.eyeMode == IBERT_EYEMODE_PAM4) {
        applied.innerEyeLevel = requested.innerEyeLevel;
        applied.outerEyeLevel = requested.outerEyeLevel;
    }
    applied.scalingLevel = requested.scalingLevel;
    a.amplitude[c] = p.amplitude[c];
    a.errorRate[c] = p.errorRate[c];
    a.errorType[c] = p.errorType[c];
    a.errorCount[c] = p.errorCount[c];
    a.errorInsertionOn[c] = p.errorInsertionOn[c];
    if (traits.noiseItems) {
        a.noiseLevel[c] = p.noiseLevel[c];
        a.noiseEnabled[c] = p.noiseEnabled[c];
        a.noiseTxPattern[c] = p.noiseTxPattern[c];
    }
}

// Which calibration the channel's approximate amplitude agrees with, -1 none. The bounds
// are those the last read-back left.
void TagCalibrationMode(const ModelTraits& traits, const DeviceView& device, int c)
{
    ConfigurationSettings& a = device.activeConfig;
    AmplitudeRange& range = a.amplitudeRange[c];
    // Cleared first, so a channel fails to get a tag whenever any test below fails, or whenever
    // calibration is not both loaded and valid.
    range.calibrationMode = NO_CALIBRATION_MODE;
    if (!device.calibration.loaded || !device.calibration.valid) {
        return;
    }
    const IBERT_CALIBRATION_MODES mode = CalibrationModeFor(traits, a.linerate, device.rateThreshold);
    const int computed = device.device.CalculateAmplitude(a.advancedAmplitude[c], c, mode);
    const int approx = a.amplitude[c];
    // Tags only when all of these hold: the two amplitudes differ, the taps are not FFE, approx
    // lies within the range, the ratio reaches TAG_RATIO, and the scaling level is exactly
    // TAG_SCALING_LEVEL. For example, approx 500 within 100..800 and computed 480 store the mode.
    if (computed != approx && a.tapsMode != IBERT_TAPSMODE_FFE && range.minAmplitude <= approx &&
        approx <= range.maxAmplitude && static_cast<double>(computed) / approx >= TAG_RATIO &&
        a.advancedAmplitude[c].scalingLevel == TAG_SCALING_LEVEL) {
        range.calibrationMode = mode;
    }
}

}  // namespace

bool ApplyWholeConfiguration(const ModelTraits& traits, const DeviceView& device, const ConfigurationSettings& in)
{
    ConfigCommonBlock clock(device.connection);
    CommonBlock common(device.connection);
    ConfigBlock channels(device.connection);
    ConfigurationSettings& p = device.pendingConfig;
    ConfigurationSettings& a = device.activeConfig;
    // Keeps channel indices within the MAX_CHANNELS-sized arrays; a negative count gives no
    // channels.
    const int channelCount = std::clamp(device.numberOfChannels, 0, MAX_CHANNELS);
    const auto patternCodes = ChannelPatternCodes(traits, device.device, in, channelCount);
    if (!patternCodes) {
        return false;
    }

    // Only the line rate enters the pending copy before the clock frequency is derived from it. If
    // no frequency can be derived, the apply stops with nothing sent.
    p.linerate = in.linerate;
    double megahertz = 0.0;
    if (!PendingClockOut(traits, device, megahertz)) {
        return false;
    }
    // The board variant word tells the clock planner one board from another, once it is known.
    const std::optional<uint64_t> variant =
        device.fwOptionsValid ? std::optional(device.fwOptions[FirmwareOptions::variantFlag]) : std::nullopt;
    // A failure here still lets the pending FEC and clock fields below take the request, but every
    // later write is skipped.
    bool ok = common.SetSilab(megahertz, variant);
    // The band goes where the line-rate setter tells it: here, or after the mode word.
    const auto rateBand = RequestRateBand(traits, device);
    ok = ok && WriteRateBand(traits, device, RateBandWrite::BeforeModeWord, rateBand);
    // Empties the builder so the FEC packet starts without the synthesizer writes.
    common.ClearBlocks();
    p.fecMode = in.fecMode;
    p.fecLaneMask = in.fecLaneMask;
    if (traits.fecPattern) {
        p.fecPattern = in.fecPattern;
    }

    if (ok) {
        // FEC off is the byte 0xFF.
        ok = common.AddWriteByte(REG_FEC_MODE, static_cast<uint8_t>(p.fecMode)) &&
             (!traits.fecPattern || common.AddWriteByte(REG_FEC_PATTERN, static_cast<uint8_t>(p.fecPattern))) &&
             AddCommonWord(common, REG_FEC_LANE_MASK, p.fecLaneMask) && common.Send();
        if (ok) {
            // The rate counts as applied from here, before its register is written.
            a.fecMode = p.fecMode;
            a.fecLaneMask = p.fecLaneMask;
            a.linerate = p.linerate;
            if (traits.fecPattern) {
                a.fecPattern = p.fecPattern;
            }
        }
    }
    if (ok) {
        // Drops the FEC writes so this packet carries only the line-rate block.
        common.ClearBlocks();
        // The rate goes out as the words of its double value, in one block at REG_LINE_RATE.
        const auto rate = DoubleToWords(p.linerate);
        ok = common.AddWriteBlock(REG_LINE_RATE, rate.data(), static_cast<int>(rate.size()), 0) && common.Send();
    }
    if (ok) {
        for (int c = 0; c < channelCount; ++c) {
            p.dspMode[c] = in.dspMode[c];
            // DSP modes go in their own batch before the clock packet. The active copy takes only
            // the first channelCount entries, and only if that batch was sent.
            ok = ok && AddItemWord(channels, CONFIG_ADDR_DSP_MODE, c, Low16(p.dspMode[c]));
        }
        ok = ok && channels.Send();
        if (ok) {
            std::copy(std::begin(p.dspMode), std::begin(p.dspMode) + channelCount, std::begin(a.dspMode));
        }
    }

    // Pending takes these even after an earlier failure. They are only queued here and travel in
    // the same packet as the mode word.
    p.clockSource = in.clockSource;
    p.clockMode = in.clockMode;
    p.divider = in.divider;
    if (ok) {
        // The register holds the complement of the source.
        ok = AddCommonWord(clock, REG_CLOCK_SOURCE, ClockSourceWord(p.clockSource)) &&
             AddCommonWord(clock, REG_CLOCK_MODE, Low16(p.clockMode)) &&
             AddCommonWord(clock, REG_CLOCK_DIVIDER, Low16(p.divider));
    }

    p.eyeMode = in.eyeMode;
    p.fecMode = in.fecMode;
    p.grayCoding = in.grayCoding;
    p.tapsMode = in.tapsMode;
    // Both copies follow what the instrument is told: FEC is on with a mode, the rebuilt word
    // clears AFE trim and shallow loopback, and rateBand holds the last band code recorded as written.
    p.fecEnabled = p.fecMode != IBERT_FECMODE_NONE;
    p.afeTrim = IBERT_AFETRIM_OPT_0;
    p.shallowLoopback = false;
    p.rateBand = a.rateBand;
    if (ok) {
        // Source, mode, divider, mode word and chip reset go out as one packet, with the reset
        // last. The active copy takes the clock and mode fields only if that send succeeds.
        ok = AddCommonWord(clock, REG_MODE, ModeWord(p, device.rateThreshold)) &&
             AddCommonWord(clock, REG_CHIP_RESET, CHIP_RESET) && clock.Send();
        if (ok) {
            a.clockSource = p.clockSource;
            a.clockMode = p.clockMode;
            a.divider = p.divider;
            a.eyeMode = p.eyeMode;
            a.grayCoding = p.grayCoding;
            a.tapsMode = p.tapsMode;
            a.fecEnabled = p.fecEnabled;
            a.afeTrim = p.afeTrim;
            a.shallowLoopback = p.shallowLoopback;
        }
        // Skipped when the clock packet failed. On boards that tell their band before the mode
        // word, this sends nothing and returns true.
        ok = ok && WriteRateBand(traits, device, RateBandWrite::AfterModeWord, rateBand);
    }
    // Drops the DSP-mode items still held by the channel builder, so the first channel batch
    // starts empty.
    channels.ClearBlocks();
    if (!ok) {
        return false;
    }

    // With eight channels, channels 0 to 4 are sent after channel 4, and 5 to 7 go in the final
    // send; five or fewer go in the final send alone. A failure after the first batch leaves that
    // batch on the instrument while the active copy records none of it.
    for (int c = 0; c < channelCount; ++c) {
        if (!QueueChannel(traits, device, in, c, (*patternCodes)[c], channels)) {
            return false;
        }
        if (c + 1 == FIRST_BATCH_CHANNELS && channelCount > FIRST_BATCH_CHANNELS) {
            if (!channels.Send()) {
                return false;
            }
            channels.ClearBlocks();
        }
    }
    if (!channels.Send()) {
        return false;
    }
    // Recording waits until every batch is sent. Tagging comes after recording because it reads
    // the applied amplitude and taps.
    for (int c = 0; c < channelCount; ++c) {
        RecordChannel(traits, device, c);
        TagCalibrationMode(traits, device, c);
    }
    return true;
}

}  // namespace QX::SignalTestKit
