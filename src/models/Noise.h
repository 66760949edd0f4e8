// The EN boards' noise generator and shallow loopback. The noise rate and eye mode live in
// the noise mode word, whose every write resets the generator; the loopback lives in the
// mode word. Those three end in a re-apply of the channels' setup.
#pragma once

#include <cstdint>
#include <optional>

#include "models/ModelTraits.h"
#include "vocabulary/ConfigurationSettings.h"
#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit {

// Instrument code of a noise pattern type: the generator's codes, types 0-14 only.
std::optional<uint16_t> NoisePatternCode(IBERT_PATTERNTYPE type);

// The burst period, in bits, nearest to `targetBits` among 8, 16, 32, 64 and 128 to 16384 in
// steps of 64, the smaller one on a tie; none when the target is not a positive number or no
// candidate lies within 16384 bits of it.
std::optional<int> NoiseBurstPeriod(double targetBits);
// The noise user pattern that sends four 1-bits every `period` bits (a period of the search).
UserDefinedPatternDefinition NoiseBurstPattern(int period);

// Each stores the request in the pending copy, writes it, and on success makes it active.
// The channel ones refuse a channel outside 0-7 with nothing stored or sent.
bool WriteNoiseLinerate(const ModelTraits& traits, const DeviceView& device, double rate);
bool WriteNoiseEyeMode(const ModelTraits& traits, const DeviceView& device, IBERT_EYEMODE_QX7100 mode);
bool WriteNoiseStatus(const DeviceView& device, bool on);
bool WriteNoiseEnable(const DeviceView& device, int channel, bool on);
bool WriteNoiseLevel(const DeviceView& device, int channel, int level);
bool WriteNoisePattern(const DeviceView& device, int channel, IBERT_PATTERNTYPE type);
// `rate` in millions of bursts per second; `achieved` receives the rate of the period
// chosen, and only on success.
bool WriteNoiseBurstRate(const DeviceView& device, int channel, double rate, double& achieved);
bool WriteShallowLoopback(const ModelTraits& traits, const DeviceView& device, bool on, bool commit);

}  // namespace QX::SignalTestKit
