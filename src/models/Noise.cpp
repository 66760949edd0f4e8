/*
 * Drives the noise generator and the shallow-loopback bit on the boards that have them. Each
 * setter first records the request in pendingConfig, then sends it, and copies it into
 * activeConfig only when every step has succeeded, so after a failure the pending copy runs ahead
 * of the active one. The noise line rate and noise eye mode each change one bit of REG_NOISE_MODE
 * by read-modify-write. They send it together with the generator reset, then have the device
 * re-apply its configuration with the mask ReApplyMask gives. A burst rate becomes a burst period
 * and then a user pattern, reckoned from the active noise line rate.
 */
#include "models/Noise.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "core/ConfigCommonBlock.h"
#include "core/ConfigurationSetting.h"
#include "core/IBert.h"
#include "models/ModeWord.h"
#include "models/ReApply.h"
#include "vocabulary/RegisterMap.h"
#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

// Noise mode word (REG_NOISE_MODE).
constexpr uint16_t NOISE_MODE_EYE_BIT = 0x0001;
// The bit is set only when the requested rate is strictly above NOISE_HIGH_RATE; exactly 30 Gb/s
// clears it.
constexpr uint16_t NOISE_MODE_HIGH_RATE_BIT = 0x0002;
constexpr double NOISE_HIGH_RATE = 30.0;  // Gb/s; the rate bit is set above it

// Tested in the cached loopback option word; when it is clear, the shallow-loopback setter refuses
// before any request is sent.
constexpr uint64_t LOOPBACK_ALLOWED = 0x1;  // bit of the loopback option word

// Indexed by the pattern type's value, so only types 0 through 14 have a noise code.
constexpr std::array<uint16_t, 15> kNoiseCodes = {0, 10, 1, 2, 9, 3, 16, 4, 5, 11, 8, 12, 13, 14, 15};

// The burst search: 8 to 64 by doubling, then steps of 64 up to 16384.
constexpr int FIRST_PERIOD = 8;
// The candidates run 8, 16, 32, 64, then 128, 192 and on in steps of 64 to 16384, so every
// candidate above 64 is a whole number of 64-bit words.
constexpr int LAST_DOUBLED_PERIOD = 64;
constexpr int PERIOD_STEP = 64;
constexpr int LAST_PERIOD = 16384;
// A target 16384 or more bits from every candidate finds no period: a target of 40000 bits is
// 23616 from 16384 and gets none.
constexpr double SEARCH_REACH = 16384.0;  // bits; a candidate must lie strictly closer
constexpr int PATTERN_BITS = 64;
// A shift of 60 puts the four burst bits at the top of the word, bits 63 to 60.
constexpr int BURST_SHIFT = PATTERN_BITS - 4;
constexpr uint64_t BURST = 0xF;  // four 1-bits

// Bits per burst = 1000 × line rate in Gb/s ÷ burst rate in millions per second; for example, 25
// Gb/s at a rate of 100 gives 250 bits.
constexpr double BITS_PER_GBIT_PER_MEGA = 1000.0;  // Gb/s over millions per second

int Channels(const DeviceView& device)
{
    // Keeps the channel loops inside the configuration arrays even when the device holds a
    // negative or too large channel count.
    return std::clamp(device.numberOfChannels, 0, MAX_CHANNELS);
}

// One 16-bit common register, read as the instrument sends it (high byte first).
std::optional<uint16_t> ReadCommonWord(qxconnection* connection, int address)
{
    CommonBlock block(connection);
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    // A failed add or a failed response gives no word; the reply buffer is zeroed beforehand.
    if (!block.AddReadBlock(address, 2, 0) || !block.GetResponse(reply.data(), length)) {
        return std::nullopt;
    }
    return wire::getU16BE(reply, 0);
}

// The noise mode word, and the generator reset every such write needs, in one request.
bool WriteNoiseModeWord(qxconnection* connection, uint16_t word)
{
    ConfigCommonBlock block(connection);
    const uint16_t one = 1;
    // The mode word is queued first and the reset after it, both in one request; if either add
    // fails, nothing is sent.
    return block.AddWriteBlock(REG_NOISE_MODE, &word, 1, 0) && block.AddWriteBlock(REG_NOISE_RESET, &one, 1, 0) &&
           block.Send();
}

bool AddPattern(ConfigBlock& block, CONFIG_ADDR item, uint64_t pattern, int channel)
{
    // PatternToWords splits the 64-bit pattern into words, and the write count is taken from the
    // array it returns.
    const auto words = PatternToWords(pattern);
    return block.AddWriteBlock(item, words.data(), static_cast<int>(words.size()), channel);
}

bool AddNoiseUserPattern(ConfigBlock& block, int channel, const UserDefinedPatternDefinition& pattern)
{
    // The counts are copied into 16-bit locals because each write takes a pointer to words.
    const uint16_t countA = pattern.countA;
    const uint16_t countB = pattern.countB;
    // Both patterns, then both counts, are queued in the caller's block, stopping at the first
    // failed add; the caller does the sending.
    return AddPattern(block, CONFIG_ADDR_NOISE_PATTERN_A, pattern.patternA, channel) &&
           AddPattern(block, CONFIG_ADDR_NOISE_PATTERN_B, pattern.patternB, channel) &&
           block.AddWriteBlock(CONFIG_ADDR_NOISE_PATTERN_A_COUNT, &countA, 1, channel) &&
           block.AddWriteBlock(CONFIG_ADDR_NOISE_PATTERN_B_COUNT, &countB, 1, channel);
}

bool WriteItem(qxconnection* connection, CONFIG_ADDR item, int channel, uint16_t value)
{
    // Each call is its own one-word request for one channel's item.
    ConfigurationSetting setting(connection);
    return setting.SetConfiguration(item, channel, &value, 1);
}

}  // namespace

std::optional<uint16_t> NoisePatternCode(IBERT_PATTERNTYPE type)
{
    // Negative types and types past the end of the table give no code.
    if (type < 0 || static_cast<std::size_t>(type) >= kNoiseCodes.size()) {
        return std::nullopt;
    }
    return kNoiseCodes[static_cast<std::size_t>(type)];
}

std::optional<int> NoiseBurstPeriod(double targetBits)
{
    // NaN, infinite, zero and negative targets give no period.
    if (!std::isfinite(targetBits) || targetBits <= 0.0) {
        return std::nullopt;
    }
    std::optional<int> best;
    double bestDifference = SEARCH_REACH;
    for (int period = FIRST_PERIOD; period <= LAST_PERIOD;
         period = period < LAST_DOUBLED_PERIOD ? 2 * period : period + PERIOD_STEP) {
        const double difference = std::fabs(targetBits - period);
        // The strict less-than keeps the smaller period on a tie: a target of 96 bits is 32 from
        // both 64 and 128 and gets 64. For 250 bits, 256 (6 away) beats 192 (58 away).
        if (difference < bestDifference) {
            bestDifference = difference;
            best = period;
        }
    }
    return best;
}

UserDefinedPatternDefinition NoiseBurstPattern(int period)
{
    UserDefinedPatternDefinition pattern{};
    // countA is 1 in every case, including the empty pattern returned for a period of zero or
    // less.
    pattern.countA = 1;
    if (period <= 0) {
        return pattern;
    }
    // A period of up to 64 fills one word with a burst every period bits; the search offers only
    // 8, 16, 32 and 64 here, and each divides 64.
    if (period <= PATTERN_BITS) {
        // Every period-long slice of the word, from its top, starts with the burst.
        for (int start = 0; start + 4 <= PATTERN_BITS; start += period) {
            // For period 16 the starts are 0, 16, 32 and 48, giving 0xF000F000F000F000; for period
            // 8 the word becomes 0xF0F0F0F0F0F0F0F0.
            pattern.patternA |= BURST << (BURST_SHIFT - start);
        }
    } else {
        // One burst in the first word, then whole words of silence.
        pattern.patternA = BURST << BURST_SHIFT;
        // Pattern B stays zero. Period 256 gives countB 3, so one burst word plus three silent
        // words make 256 bits; the largest period, 16384, gives 255, which fits the byte.
        pattern.countB = static_cast<uint8_t>(period / PATTERN_BITS - 1);
    }
    return pattern;
}

bool WriteNoiseLinerate(const ModelTraits& traits, const DeviceView& device, double rate)
{
    // The pending rate is recorded before any request and stays there when a later step fails.
    device.pendingConfig.noiseLinerate = rate;
    const auto mode = ReadCommonWord(device.connection, REG_NOISE_MODE);
    if (!mode) {
        return false;
    }
    // Only the high-rate bit changes; the other bits of the read word go back as they were.
    uint16_t word = *mode & static_cast<uint16_t>(~NOISE_MODE_HIGH_RATE_BIT);
    if (rate > NOISE_HIGH_RATE) {
        word |= NOISE_MODE_HIGH_RATE_BIT;
    }
    if (!WriteNoiseModeWord(device.connection, word)) {
        return false;
    }
    const auto words = DoubleToWords(rate);
    CommonBlock block(device.connection);
    if (!block.AddWriteBlock(REG_NOISE_LINE_RATE, words.data(), static_cast<int>(words.size()), 0) ||
        !block.Send()) {
        return false;
    }
    // The re-apply goes through the device's own ReApplyConfiguration, with a mask chosen by the
    // loopback state that is still active.
    if (!device.device.ReApplyConfiguration(ReApplyMask(traits, device.activeConfig.shallowLoopback))) {
        return false;
    }
    // WriteNoiseBurstRate reckons from this active rate, which changes only after the re-apply has
    // succeeded.
    device.activeConfig.noiseLinerate = rate;
    return true;
}

bool WriteNoiseEyeMode(const ModelTraits& traits, const DeviceView& device, IBERT_EYEMODE_QX7100 mode)
{
    device.pendingConfig.noiseEyeMode = mode;
    const auto read = ReadCommonWord(device.connection, REG_NOISE_MODE);
    if (!read) {
        return false;
    }
    uint16_t word = *read & static_cast<uint16_t>(~NOISE_MODE_EYE_BIT);
    // Only the lowest bit of the mode's value reaches the eye bit.
    if ((mode & 1) != 0) {
        word |= NOISE_MODE_EYE_BIT;
    }
    if (!WriteNoiseModeWord(device.connection, word) ||
        !device.device.ReApplyConfiguration(ReApplyMask(traits, device.activeConfig.shallowLoopback))) {
        return false;
    }
    device.activeConfig.noiseEyeMode = mode;
    return true;
}

bool WriteNoiseStatus(const DeviceView& device, bool on)
{
    device.pendingConfig.noiseStatus = on;
    CommonBlock status(device.connection);
    // The status byte goes out in its own request, before any channel enable is touched.
    if (!status.AddWriteByte(REG_NOISE_STATUS, on ? 1 : 0) || !status.Send()) {
        return false;
    }
    // Switching the generator off also switches every channel's noise off; switching it on
    // restores nothing.
    if (!on) {
        ConfigBlock enables(device.connection);
        const uint16_t off = 0;
        // The disables for all channels are queued in one block and sent once, and pendingConfig
        // is cleared as they are queued.
        for (int channel = 0; channel < Channels(device); ++channel) {
            device.pendingConfig.noiseEnabled[channel] = false;
            enables.AddWriteBlock(CONFIG_ADDR_NOISE_ENABLE, &off, 1, channel);
        }
        if (!enables.Send()) {
            return false;
        }
    }
    // activeConfig takes the new status, and the cleared enables, only after every request was
    // sent.
    device.activeConfig.noiseStatus = on;
    if (!on) {
        for (int channel = 0; channel < Channels(device); ++channel) {
            device.activeConfig.noiseEnabled[channel] = false;
        }
    }
    return true;
}

bool WriteNoiseEnable(const DeviceView& device, int channel, bool on)
{
    // An invalid channel is refused before any array is indexed or pendingConfig is changed.
    if (!ValidChannel(channel)) {
        return false;
    }
    device.pendingConfig.noiseEnabled[channel] = on;
    if (!WriteItem(device.connection, CONFIG_ADDR_NOISE_ENABLE, channel, on ? 1 : 0)) {
        return false;
    }
    device.activeConfig.noiseEnabled[channel] = on;
    return true;
}

bool WriteNoiseLevel(const DeviceView& device, int channel, int level)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    device.pendingConfig.noiseLevel[channel] = level;
    // The register holds the level's low 16 bits.
    if (!WriteItem(device.connection, CONFIG_ADDR_NOISE_LEVEL, channel, static_cast<uint16_t>(level))) {
        return false;
    }
    // The active copy keeps the full int level, not only the 16 bits that were sent.
    device.activeConfig.noiseLevel[channel] = level;
    return true;
}

bool WriteNoisePattern(const DeviceView& device, int channel, IBERT_PATTERNTYPE type)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    // The type is recorded before its code is looked up, so a type with no code stays pending
    // while the call fails without sending anything.
    device.pendingConfig.noiseTxPattern[channel] = type;
    const auto code = NoisePatternCode(type);
    if (!code) {
        return false;
    }
    ConfigBlock block(device.connection);
    // The optional holds the code for the whole function, so the pointer to its value stays valid
    // until Send.
    bool ok = block.AddWriteBlock(CONFIG_ADDR_NOISE_PATTERN, &*code, 1, channel);
    // The user type sends the pattern the instrument was last given for the channel.
    if (type == IBERT_PATTERNTYPE_USER_DEFINED) {
        ok = ok && AddNoiseUserPattern(block, channel, device.activeConfig.noiseUserPattern[channel]);
    }
    if (!ok || !block.Send()) {
        return false;
    }
    // The user pattern stays as it is: this request sent the active one, or none.
    device.activeConfig.noiseTxPattern[channel] = device.pendingConfig.noiseTxPattern[channel];
    return true;
}

bool WriteNoiseBurstRate(const DeviceView& device, int channel, double rate, double& achieved)
{
    // An invalid channel, or a non-finite, zero or negative rate, is refused before anything is
    // recorded.
    if (!ValidChannel(channel) || !std::isfinite(rate) || rate <= 0.0) {
        return false;
    }
    // The active noise line rate is used; if it is zero or negative, the target is not positive
    // and NoiseBurstPeriod refuses it.
    const double lineRate = device.activeConfig.noiseLinerate;
    const auto period = NoiseBurstPeriod(BITS_PER_GBIT_PER_MEGA * lineRate / rate);
    if (!period) {
        return false;
    }
    const UserDefinedPatternDefinition pattern = NoiseBurstPattern(*period);
    device.pendingConfig.noiseUserPattern[channel] = pattern;
    ConfigBlock block(device.connection);
    if (!AddNoiseUserPattern(block, channel, pattern) || !block.Send()) {
        return false;
    }
    // achieved comes from the chosen period, not from the request: 100 asked at 25 Gb/s gets
    // period 256 and achieved 1000 × 25 ÷ 256 = 97.65625.
    achieved = BITS_PER_GBIT_PER_MEGA * lineRate / *period;
    device.activeConfig.noiseUserPattern[channel] = pattern;
    return true;
}

bool WriteShallowLoopback(const ModelTraits& traits, const DeviceView& device, bool on, bool commit)
{
    // The gate reads the cached option words as handed out, without reading the option block, and
    // refuses before pendingConfig changes.
    if ((device.fwOptions[FirmwareOptions::loopbackCaps] & LOOPBACK_ALLOWED) == 0) {
        return false;
    }
    device.pendingConfig.shallowLoopback = on;
    const auto read = ReadModeWord(device.connection);
    if (!read) {
        return false;
    }
    // Without commit, the chip is reset only on boards whose traits ask for a reset on every
    // change.
    const bool reset = commit || traits.loopbackAlwaysResets;
    ConfigCommonBlock block(device.connection);
    // The state being set decides the mask, not the one still active.
    if (!QueueModeWord(block, WithBits(*read, MODE_SHALLOW_LOOPBACK_BIT, on), reset) ||
        !SendAndCommit(device.device, block, reset, ReApplyMask(traits, on))) {
        return false;
    }
    device.activeConfig.shallowLoopback = on;
    return true;
}

}  // namespace QX::SignalTestKit
