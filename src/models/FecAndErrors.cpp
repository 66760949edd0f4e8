/*
 * Sets the checker's FEC mode and drives error insertion on one channel's generator. Each setter
 * first records the request in pendingConfig, sends it, and copies it into activeConfig only after
 * every send has succeeded; a failure therefore leaves pending ahead of active. ApplyFECMode
 * checks the firmware option words for the mode at the active line rate and eye mode, writes the
 * FEC registers in one common block, then rewrites the mode word with the FEC bit and commits.
 * ApplyErrorRate turns a requested rate into a type and step through NearestErrorStep and hands
 * the result to the device's SetErrorInsertion.
 */
#include "models/FecAndErrors.h"

#include <cmath>
#include <vector>

#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "core/ConfigCommonBlock.h"
#include "core/IBert.h"
#include "models/ModeWord.h"
#include "models/ReApply.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

// Low byte of the FEC capability word; ApplyFECMode refuses any mode, NONE included, when it is
// zero.
constexpr uint64_t FEC_CAPS_MASK = 0xFF;
// Capability words of the FEC modes: below the band, then at or above it, each for PAM4 and NRZ.
constexpr int FEC_WORD_BASE = FirmwareOptions::fecModeCaps + 1;  // PAM4 below the band
// Upper bound on errorCount, applied only to models whose traits set byteLimits.
constexpr int BYTE_COUNT_LIMIT = 127;
// Top bit of the channel's error-control word; ApplyErrorInsertion ORs the error count into the
// bits below it.
constexpr uint16_t ERROR_INSERTION_START = 0x8000;
// NearestErrorStep rejects any requested rate above this.
constexpr double MAX_ERROR_RATE = 1000.0;  // millions of errors per second

// Whether the options allow `mode` at the active line rate and eye mode.
bool FecModeAllowed(const ModelTraits& traits, const DeviceView& device, const FirmwareOptions::Words& options,
                    int mode)
{
    // Looks up `mode` in up to two capability words, one for below the band and one for at or
    // above it, and accepts it if either word has its bit.
    const FecModeTraits& fec = traits.fec;
    // A mode outside the traits' range is rejected before any word is read.
    if (mode < fec.lowestMode || mode > fec.highestMode) {
        return false;
    }
    const double rate = device.activeConfig.linerate;
    // Lanes is every channel when the traits aggregate over all of them, or when fecLinkCount is
    // zero or negative, which also avoids dividing by zero. Otherwise it is the channels of one
    // link.
    const int lanes = fec.aggregateOverAllChannels || device.fecLinkCount <= 0
                          ? device.numberOfChannels
                          : device.numberOfChannels / device.fecLinkCount;
    const double aggregate = lanes * rate;
    // Below and at-or-above can both hold. Example: 8 channels, 2 links and rate 26.5625 give 4
    // lanes and an aggregate of 106.25. With a band of 100, the rate is below it and the aggregate
    // is above it, so both words are tried.
    const bool below = rate < fec.band || aggregate < fec.band;
    const bool atOrAbove = !(rate < fec.band) || !(aggregate < fec.band);
    const int eyeMode = device.activeConfig.eyeMode;
    for (int k = 0; k < 2; ++k) {
        if (!(k == 0 ? below : atOrAbove)) {
            continue;
        }
        // An eye mode outside the capability words' range names no word.
        const int64_t word = static_cast<int64_t>(FEC_WORD_BASE) - eyeMode + 2 * k;
        if (word >= 0 && word < FirmwareOptions::WORD_COUNT &&
            FirmwareOptions::HasBit(options[static_cast<std::size_t>(word)], mode)) {
            return true;
        }
    }
    return false;
}

// Re-apply mask for SendAndCommit, chosen by the traits and the active shallow-loopback setting.
uint16_t Mask(const ModelTraits& traits, const DeviceView& device)
{
    return ReApplyMask(traits, device.activeConfig.shallowLoopback);
}

}  // namespace

bool ApplyFECMode(const ModelTraits& traits, const DeviceView& device, IBERT_FECMODE mode, IBERT_FECPATTERN pattern,
                bool commit)
{
    // Models whose traits have no FEC setter never change the mode.
    if (!traits.fec.setter) {
        return false;
    }
    FirmwareOptions::Words options{};
    // Options are read fresh from the instrument here rather than taken from a cache.
    if (!device.device.ReadFWOptions(options.data(), false) || (options[FirmwareOptions::fecCaps] & FEC_CAPS_MASK) == 0) {
        return false;
    }
    if (mode != IBERT_FECMODE_NONE) {
        if (!FecModeAllowed(traits, device, options, mode)) {
            return false;
        }
        // On pam4Only models outside PAM4, an allowed mode reports success without writing
        // anything; pending and active stay as they were.
        if (traits.fec.pam4Only && device.activeConfig.eyeMode != IBERT_EYEMODE_PAM4) {
            return true;
        }
    }
    // Pending takes the request before any exchange and keeps it even if a later step fails.
    ConfigurationSettings& pending = device.pendingConfig;
    pending.fecEnabled = mode != IBERT_FECMODE_NONE;
    pending.fecMode = mode;
    if (traits.fecPattern) {
        pending.fecPattern = pattern;
    }
    // The mode word is read before the FEC registers are written, so a failed read leaves those
    // registers untouched.
    const auto word = ReadModeWord(device.connection);
    if (!word) {
        return false;
    }
    CommonBlock fec(device.connection);
    fec.AddWriteByte(REG_FEC_MODE, static_cast<uint8_t>(mode));
    if (traits.fecPattern) {
        fec.AddWriteByte(REG_FEC_PATTERN, static_cast<uint8_t>(pattern));
    }
    // The lane mask comes from the device for this mode and the active eye mode. It travels in the
    // same block as the mode and pattern bytes.
    pending.fecLaneMask = device.device.GetFECModeLinksSettings(mode, device.activeConfig.eyeMode).laneMask;
    // A mode the instrument did not take must not choose the parsers of the next capture.
    if (!fec.AddWriteBlock(REG_FEC_LANE_MASK, &pending.fecLaneMask, 1, 0) || !fec.Send()) {
        return false;
    }
    ConfigCommonBlock modeWord(device.connection);
    // The FEC bit is set exactly when the mode is not NONE. The commit flag decides whether the
    // queued chip reset is committed.
    if (!QueueModeWord(modeWord, WithBits(*word, MODE_FEC_BIT, pending.fecEnabled), commit) ||
        !SendAndCommit(device.device, modeWord, commit, Mask(traits, device))) {
        return false;
    }
    // Active changes only after both the register block and the mode word have been taken.
    ConfigurationSettings& active = device.activeConfig;
    active.fecEnabled = pending.fecEnabled;
    active.fecMode = pending.fecMode;
    active.fecLaneMask = pending.fecLaneMask;
    if (traits.fecPattern) {
        active.fecPattern = pending.fecPattern;
    }
    return true;
}

bool StopChannelErrors(const DeviceView& device, int channel)
{
    // An invalid channel changes no state.
    if (!ValidChannel(channel)) {
        return false;
    }
    device.pendingConfig.errorInsertionOn[channel] = false;
    ConfigBlock block(device.connection);
    // A control word of zero, without the start bit, ends insertion on the channel.
    const uint16_t stop = 0;
    if (!block.AddWriteBlock(CONFIG_ADDR_ERROR_CONTROL, &stop, 1, channel) || !block.Send()) {
        return false;
    }
    device.activeConfig.errorInsertionOn[channel] = false;
    return true;
}

bool ApplyErrorInsertion(const ModelTraits& traits, const DeviceView& device, int channel, ErrorStruct error)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    // Capabilities come from SetterOptions, which gives either the cached or a freshly read option
    // words depending on the traits.
    const auto options = SetterOptions(traits, device);
    if (!options) {
        return false;
    }
    // NRZ is judged by its own capability word; every other eye mode is judged by the general one.
    const uint64_t allowed = (*options)[device.activeConfig.eyeMode == IBERT_EYEMODE_NRZ
                                            ? FirmwareOptions::errorTypeCapsNRZ
                                            : FirmwareOptions::errorTypeCaps];
    if (!FirmwareOptions::HasBit(allowed, error.errorType)) {
        return false;
    }
    if (traits.errorRate.byteLimits &&
        (error.errorRate > device.errorInsertionLimit || error.errorCount > BYTE_COUNT_LIMIT)) {
        return false;
    }
    // Insertion is stopped before the new settings are written. If the stop fails, pending still
    // records the new type, rate and count, but nothing further is sent.
    const bool stopped = StopChannelErrors(device, channel);
    ConfigurationSettings& pending = device.pendingConfig;
    pending.errorType[channel] = error.errorType;
    pending.errorRate[channel] = error.errorRate;
    pending.errorCount[channel] = error.errorCount;
    if (!stopped) {
        return false;
    }
    ConfigBlock block(device.connection);
    // Rate in the high byte, type in the low 3 bits. Example: rate 5 and type 2 give 0x0502, and a
    // count of 10 gives the control word 0x800A. The insertion word is queued ahead of the control
    // word that starts it.
    const auto insertion = static_cast<uint16_t>(error.errorRate << 8 | (error.errorType & 7));
    const auto control = static_cast<uint16_t>(ERROR_INSERTION_START | error.errorCount);
    if (!block.AddWriteBlock(CONFIG_ADDR_ERROR_INSERTION, &insertion, 1, channel) ||
        !block.AddWriteBlock(CONFIG_ADDR_ERROR_CONTROL, &control, 1, channel) || !block.Send()) {
        return false;
    }
    ConfigurationSettings& active = device.activeConfig;
    active.errorType[channel] = error.errorType;
    active.errorRate[channel] = error.errorRate;
    active.errorCount[channel] = error.errorCount;
    active.errorInsertionOn[channel] = true;
    return true;
}

// Returns the rate the generator can reach that is closest to `rate`, in millions of errors per
// second, together with the step and error type that produce it.
std::optional<ErrorStep> NearestErrorStep(const ModelTraits& traits, int maxStep, double lineRate,
                                          IBERT_EYEMODE_QX7100 eyeMode, double rate)
{
    const ErrorRateTraits& t = traits.errorRate;
    // A rate of zero or below has no spacing; it would also make the step search meaningless.
    if (!(rate > 0.0 && rate <= MAX_ERROR_RATE)) {
        return std::nullopt;
    }
    // Spacing is the number of bits between errors. Example: lineRate 53.125 at rate 1.0 gives
    // 53125.
    const double spacing = 1000.0 * lineRate / rate;
    const int maxSpacing = eyeMode == IBERT_EYEMODE_PAM4 ? t.maxSpacingPam4 : t.maxSpacingNrz;
    // `!(spacing >= 0.0)` catches a NaN or negative line rate.
    if (!(spacing >= 0.0) || std::floor(spacing) > maxSpacing) {
        return std::nullopt;
    }
    // The candidate multipliers depend on the eye mode and on how small the spacing is. An eye
    // mode other than PAM4 or NRZ gets none, so it has no result.
    std::vector<int> multipliers;
    if (eyeMode == IBERT_EYEMODE_PAM4) {
        multipliers.push_back(1);
        if (spacing <= t.doubleStepLimit) multipliers.push_back(2);
        if (spacing <= t.limit64) multipliers.push_back(64);
        if (spacing <= t.limit128) multipliers.push_back(128);
    } else if (eyeMode == IBERT_EYEMODE_NRZ) {
        multipliers.push_back(2);
        if (spacing <= t.limit128) multipliers.push_back(128);
    }

    std::optional<ErrorStep> best;
    int bestMultiplier = 0;
    // Starting at `rate` means a candidate must come strictly closer than a rate of zero would.
    double bestDifference = rate;
    for (const int h : multipliers) {
        // For multiplier h, the candidates are steps n-1 and n around h*spacing/unit. Example,
        // with unit 8 and h 1: spacing 100 gives n 12, and steps 11 and 12 give 96 and 104 bits.
        // The first step outside 0..maxStep ends the tries for that multiplier.
        const auto n = static_cast<int64_t>(h * spacing / t.unit);
        for (int64_t i = n - 1; i <= n; ++i) {
            if (i < 0 || i > maxStep) {
                break;
            }
            const int64_t bits = (i + 1) * t.unit / h;
            const double achieved = 1000.0 * lineRate / static_cast<double>(bits);
            const double difference = std::fabs(rate - achieved);
            if (difference < bestDifference) {
                bestDifference = difference;
                bestMultiplier = h;
                best = ErrorStep{0, static_cast<int>(i), achieved};
            }
        }
    }
    // A result whose achieved rate is zero counts as no result.
    if (!best || best->rate == 0.0) {
        return std::nullopt;
    }
    const bool pam4 = eyeMode == IBERT_EYEMODE_PAM4;
    // The winning multiplier selects the type. PAM4 maps 1, 2, 64 and 128 to types 0, 2, 3 and 5;
    // NRZ maps 2 and 128 to types 0 and 3.
    switch (bestMultiplier) {
    case 2: best->errorType = pam4 ? 2 : 0; break;
    case 64: best->errorType = 3; break;
    case 128: best->errorType = pam4 ? 5 : 3; break;
    default: best->errorType = 0; break;
    }
    return best;
}

bool ApplyErrorRate(const ModelTraits& traits, const DeviceView& device, int channel, double rate, double& achieved,
                  bool commit)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    // The step is limited by the device's errorInsertionLimit and derived from the active line
    // rate and eye mode.
    const auto step = NearestErrorStep(traits, device.errorInsertionLimit, device.activeConfig.linerate,
                                       device.activeConfig.eyeMode, rate);
    if (!step) {
        return false;
    }
    // The step is narrowed to a byte; the error count comes from the traits, not from the caller.
    const ErrorStruct error{step->errorType, static_cast<uint8_t>(step->step), traits.errorRate.count};
    if (!device.device.SetErrorInsertion(channel, error, commit)) {
        return false;
    }
    // `achieved` is written only after the device has accepted the insertion.
    achieved = step->rate;
    return true;
}

}  // namespace QX::SignalTestKit
