/*
 * Sets the instrument's clocking: line rate, clock source, clock mode, dividers, CDR settings and
 * CTLE. Most setters check the model traits and firmware option bits, store the request in the
 * pending configuration and send one word. They copy it into the active configuration only after
 * the send succeeded. ApplyLinerate derives the clock output from the rate's band and programs the
 * synthesizer. It writes the rate band before or after the mode word, as the traits choose, and
 * read-modify-writes the mode word. It then sends and commits, with a callback that marks the rate
 * active and writes the line-rate register.
 */
#include "models/Clocking.h"

#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "core/ConfigCommonBlock.h"
#include "core/IBert.h"
#include "models/ModeWord.h"
#include "models/ReApply.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

// Bit of the clock-source capability word that allows source 0; ApplyClockSource checks no bit for
// any other source.
constexpr uint64_t CLOCK_SOURCE_0_CAPABILITY = 0x01;

// Option word 6 bit of each clock mode; mode 4 only where the board has it.
std::optional<uint64_t> ClockModeCapability(const ModelTraits& traits, IBERT_CLOCKMODE mode)
{
    switch (mode) {
    case IBERT_CLOCKMODE_DIVIDED: return 0x02;
    case IBERT_CLOCKMODE_FIXED_RATIO: return 0x01;
    case IBERT_CLOCKMODE_3: return 0x04;
    // The CDR mode has a bit only on boards whose traits allow it; without one, ApplyClockMode
    // refuses the mode.
    case IBERT_CLOCKMODE_CDR:
        if (traits.clocking.cdrClockMode) {
            return 0x40;
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

// The option bit a divider is tested by: the listed dividers have their own, any other the
// bit of its low six bits.
int DividerBit(int divider)
{
    switch (divider) {
    case 1: return 0;
    case 4: return 1;
    case 8: return 2;
    case 16: return 3;
    case 32: return 4;
    case 64: return 5;
    case 128: return 6;
    // A divider outside the list, such as 10, is tested by bit 10.
    default: return divider & 63;
    }
}

bool WriteCommonWord(qxconnection* connection, int address, uint16_t value)
{
    CommonBlock block(connection);
    return block.AddWriteBlock(address, &value, 1, 0) && block.Send();
}

bool WriteConfigWord(qxconnection* connection, int address, uint16_t value)
{
    ConfigCommonBlock block(connection);
    return block.AddWriteBlock(address, &value, 1, 0) && block.Send();
}

// The line-rate bits of the mode word; the boards that force NRZ below the threshold also
// decide the pending eye mode here.
uint16_t LineRateModeWord(const ModelTraits& traits, const DeviceView& device, uint16_t word)
{
    const double rate = device.pendingConfig.linerate;
    // Only a rate strictly above the threshold is high-rate; a rate equal to it counts as low.
    const bool high = rate > device.rateThreshold;
    if (!traits.clocking.forcesNrzBelowThreshold) {
        return WithBits(word, MODE_HIGH_RATE_BIT, high);
    }
    // Both bits are cleared first, so bit 2 always ends up clear on these boards.
    word = WithBits(word, MODE_HIGH_RATE_BIT | MODE_BIT_2, false);
    word = WithBits(word, MODE_HIGH_RATE_BIT, high);
    // With a threshold of 28, a rate of 25 while active is PAM4 sets the eye-mode bit and makes
    // pending NRZ. A rate of exactly 28 sets neither this bit nor the high-rate bit, and the eye
    // mode is kept.
    if (rate < device.rateThreshold && device.activeConfig.eyeMode == IBERT_EYEMODE_PAM4) {
        word = WithBits(word, MODE_EYE_MODE_BIT, true);
        device.pendingConfig.eyeMode = IBERT_EYEMODE_NRZ;
    } else {
        device.pendingConfig.eyeMode = device.activeConfig.eyeMode;
    }
    return word;
}

}  // namespace

std::optional<double> ClockOutFor(const ModelTraits& traits, double rate)
{
    const auto divisor = BandValue(traits.clocking.clockBands, rate);
    if (!divisor) {
        return std::nullopt;
    }
    // If the band's value is 64, a rate of 10.3125 gives 10312.5 / 64 = 161.1328125 MHz; a rate
    // with no band value gives nullopt.
    return rate * 1000.0 / *divisor;
}

namespace {

bool ClockOutOf(const ModelTraits& traits, double rate, double& megahertz)
{
    const auto clock = ClockOutFor(traits, rate);
    if (!clock) {
        return false;
    }
    megahertz = *clock;
    return true;
}

}  // namespace

bool PendingClockOut(const ModelTraits& traits, const DeviceView& device, double& megahertz)
{
    return ClockOutOf(traits, device.pendingConfig.linerate, megahertz);
}

bool ActiveClockOut(const ModelTraits& traits, const DeviceView& device, double& megahertz)
{
    return ClockOutOf(traits, device.activeConfig.linerate, megahertz);
}

std::optional<int> RequestRateBand(const ModelTraits& traits, const DeviceView& device)
{
    ConfigurationSettings& pending = device.pendingConfig;
    const auto code = BandValue(traits.clocking.rateBandCodes, pending.linerate);
    // Only boards writing the band before the mode word put it in pending; the others leave
    // pending.rateBand as it was.
    if (traits.clocking.rateBandWrite == RateBandWrite::BeforeModeWord && code) {
        pending.rateBand = *code;
    }
    return code;
}

bool WriteRateBand(const ModelTraits& traits, const DeviceView& device, RateBandWrite stage, std::optional<int> code)
{
    // A stage the traits do not use counts as success, so ApplyLinerate calls both stages and only
    // the matching one writes.
    if (traits.clocking.rateBandWrite != stage) {
        return true;
    }
    if (!code || !WriteCommonWord(device.connection, REG_RATE_BAND, static_cast<uint16_t>(*code))) {
        return false;
    }
    // Only the before stage copies the band into active; the after stage leaves active.rateBand
    // unchanged.
    if (stage == RateBandWrite::BeforeModeWord) {
        device.activeConfig.rateBand = device.pendingConfig.rateBand;
    }
    return true;
}

bool ApplyLinerate(const ModelTraits& traits, const DeviceView& device, const double* rate, bool commit)
{
    if (rate == nullptr) {
        return false;
    }
    ConfigurationSettings& pending = device.pendingConfig;
    ConfigurationSettings& active = device.activeConfig;
    // Pending takes the rate before any check, so a rate with no clock band fails here with
    // pending changed and active not.
    pending.linerate = *rate;
    double clock = 0.0;
    if (!PendingClockOut(traits, device, clock)) {
        return false;
    }
    CommonBlock synthesizer(device.connection);
    const std::optional<uint64_t> variant =
        device.fwOptionsValid ? std::optional(device.fwOptions[FirmwareOptions::variantFlag]) : std::nullopt;
    const bool programmed = synthesizer.SetSilab(clock, variant);

    const auto code = RequestRateBand(traits, device);
    // The synthesizer's result is checked only after RequestRateBand, so pending.rateBand is
    // updated even when programming failed.
    if (!programmed || !WriteRateBand(traits, device, RateBandWrite::BeforeModeWord, code)) {
        return false;
    }

    // Read first, so that only the line-rate and eye-mode bits of the current word change.
    const auto word = ReadModeWord(device.connection);
    if (!word) {
        return false;
    }
    ConfigCommonBlock modeWord(device.connection);
    const uint16_t one = 1;
    // On boards that need it, the noise reset rides in the same block as the mode word.
    if (!QueueModeWord(modeWord, LineRateModeWord(traits, device, *word), commit) ||
        (traits.clocking.noiseResetWithLineRate && !modeWord.AddWriteBlock(REG_NOISE_RESET, &one, 1, 0))) {
        return false;
    }
    // Once the mode word was taken the instrument runs at the new rate: it is active before
    // the line-rate register is written.
    auto afterModeWord = [&] {
        if (!WriteRateBand(traits, device, RateBandWrite::AfterModeWord, code)) {
            return false;
        }
        // Reached only when the after-stage band write succeeded or was not needed; otherwise
        // active keeps the old rate.
        active.linerate = pending.linerate;
        if (traits.clocking.forcesNrzBelowThreshold) {
            active.eyeMode = pending.eyeMode;
        }
        CommonBlock lineRate(device.connection);
        const auto words = DoubleToWords(pending.linerate);
        return lineRate.AddWriteBlock(REG_LINE_RATE, words.data(), static_cast<int>(words.size()), 0) &&
               lineRate.Send();
    };
    return SendAndCommit(device.device, modeWord, commit, ReApplyMask(traits, active.shallowLoopback), afterModeWord);
}

bool ApplyClockSource(const ModelTraits& traits, const DeviceView& device, IBERT_CLOCKSOURCE source, bool commit)
{
    const auto options = SetterOptions(traits, device);
    if (!options || (source == IBERT_CLOCKSOURCE_0 &&
                     ((*options)[FirmwareOptions::clockSourceCaps] & CLOCK_SOURCE_0_CAPABILITY) == 0)) {
        return false;
    }
    device.pendingConfig.clockSource = source;
    ConfigCommonBlock block(device.connection);
    const uint16_t value = ClockSourceWord(source);
    // The source word and the chip reset go in one block and one send.
    if (!block.AddWriteBlock(REG_CLOCK_SOURCE, &value, 1, 0) || !QueueChipReset(block, commit) ||
        !SendAndCommit(device.device, block, commit, ReApplyMask(traits, device.activeConfig.shallowLoopback))) {
        return false;
    }
    device.activeConfig.clockSource = device.pendingConfig.clockSource;
    return true;
}

bool ApplyClockMode(const ModelTraits& traits, const DeviceView& device, IBERT_CLOCKMODE mode)
{
    const auto options = SetterOptions(traits, device);
    const auto capability = ClockModeCapability(traits, mode);
    // Fixed-ratio mode, for instance, needs bit 0x01 of the clock-mode capability word.
    if (!options || !capability || ((*options)[FirmwareOptions::clockModeCaps] & *capability) == 0) {
        return false;
    }
    device.pendingConfig.clockMode = mode;
    if (!WriteConfigWord(device.connection, REG_CLOCK_MODE, static_cast<uint16_t>(mode))) {
        return false;
    }
    device.activeConfig.clockMode = mode;
    return true;
}

bool ApplyDivider(const ModelTraits& traits, const DeviceView& device, int divider)
{
    const auto options = SetterOptions(traits, device);
    if (!options) {
        return false;
    }
    // The copy's rate: a rate whose setter failed before the instrument took it does not count.
    const bool low = device.activeConfig.linerate <= device.rateThreshold;
    // A rate at the threshold uses the low-rate divider capabilities, matching the mode word's
    // low-rate side.
    const uint64_t word = (*options)[low ? FirmwareOptions::dividerCapsLow : FirmwareOptions::dividerCapsHigh];
    if (!FirmwareOptions::HasBit(word, DividerBit(divider))) {
        return false;
    }
    device.pendingConfig.divider = divider;
    if (!WriteConfigWord(device.connection, REG_CLOCK_DIVIDER, static_cast<uint16_t>(divider))) {
        return false;
    }
    device.activeConfig.divider = divider;
    return true;
}

bool ApplyCDRDivider(const ModelTraits& traits, const DeviceView& device, int divider)
{
    if (!traits.cdr) {
        return false;
    }
    // No firmware option is checked for the CDR divider; the traits' CDR flag alone gates it.
    device.pendingConfig.cdrDivider = divider;
    if (!WriteConfigWord(device.connection, REG_CDR_DIVIDER, static_cast<uint16_t>(divider))) {
        return false;
    }
    device.activeConfig.cdrDivider = divider;
    return true;
}

bool ApplyCDRChannelSource(const ModelTraits& traits, const DeviceView& device, int source)
{
    // The source is not kept: only a read-back reports it.
    return traits.cdr && WriteConfigWord(device.connection, REG_CDR_CHANNEL_SOURCE, static_cast<uint16_t>(source));
}

bool ApplyCTLE(const ModelTraits& traits, const DeviceView& device, int channel, int value)
{
    if (!traits.ctle || !ValidChannel(channel)) {
        return false;
    }
    device.pendingConfig.ctle[channel] = value;
    ConfigBlock block(device.connection);
    // A negative value goes out as its two's complement, so -1 goes out as 0xFFFF.
    const auto word = static_cast<uint16_t>(value);
    if (!block.AddWriteBlock(CONFIG_ADDR_CTLE, &word, 1, channel) || !block.Send()) {
        return false;
    }
    device.activeConfig.ctle[channel] = value;
    return true;
}

}  // namespace QX::SignalTestKit
