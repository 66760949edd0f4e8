// Line rate and board clocking: the clock-synthesizer frequency of a rate, the line-rate
// change with its clock programming, the clock source, mode and divider, and the CDR and
// receiver-equaliser settings of the boards that have them.
#pragma once

#include <cstdint>
#include <optional>

#include "models/ModelTraits.h"

namespace QX::SignalTestKit {

// The clock-source register holds 1 - source; worked out wide, so that no source overflows.
constexpr uint16_t ClockSourceWord(int32_t source)
{
    return static_cast<uint16_t>(1 - static_cast<int64_t>(source));
}

// The synthesizer frequency (MHz) for `rate` (Gb/s); nothing for a rate in no clock band.
std::optional<double> ClockOutFor(const ModelTraits& traits, double rate);

// From the requested line rate; `megahertz` changes only on success.
bool PendingClockOut(const ModelTraits& traits, const DeviceView& device, double& megahertz);
// From the line rate of the copy, so never from a rate whose setter failed before the
// instrument took it; `megahertz` changes only on success.
bool ActiveClockOut(const ModelTraits& traits, const DeviceView& device, double& megahertz);

// The band code of the requested line rate, on the boards that tell the instrument one; the
// boards that tell it before the mode word also take it into the request's rateBand.
std::optional<int> RequestRateBand(const ModelTraits& traits, const DeviceView& device);
// Writes `code` to REG_RATE_BAND when the board tells its band at `stage`, and only then;
// true with nothing sent on the others. A code told before the mode word becomes the
// applied rateBand.
bool WriteRateBand(const ModelTraits& traits, const DeviceView& device, RateBandWrite stage, std::optional<int> code);

bool ApplyLinerate(const ModelTraits& traits, const DeviceView& device, const double* rate, bool commit);
bool ApplyClockSource(const ModelTraits& traits, const DeviceView& device, IBERT_CLOCKSOURCE source, bool commit);
bool ApplyClockMode(const ModelTraits& traits, const DeviceView& device, IBERT_CLOCKMODE mode);
bool ApplyDivider(const ModelTraits& traits, const DeviceView& device, int divider);
bool ApplyCDRDivider(const ModelTraits& traits, const DeviceView& device, int divider);
bool ApplyCDRChannelSource(const ModelTraits& traits, const DeviceView& device, int source);
bool ApplyCTLE(const ModelTraits& traits, const DeviceView& device, int channel, int value);

}  // namespace QX::SignalTestKit
