#include "models/Jitter.h"

#include <algorithm>
#include <array>

#include "core/CommonBlock.h"
#include "models/Clocking.h"
#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

constexpr int BIN_BYTES = 4;
constexpr int WIDE_CHANNELS = 8;  // regions 0-7, each with its partner region 8-15
// The bins of the partner region that the wide histogram takes: what fills one reply.
constexpr int PARTNER_BYTES = (WIDE_HISTOGRAM_BINS - HISTOGRAM_BINS) * BIN_BYTES;

static_assert(HISTOGRAM_REGION_BYTES + PARTNER_BYTES <= REPLY_BYTES);

// Clock-source register value that holds the reference at source 0.
constexpr uint16_t CLOCK_SOURCE_0_VALUE = 1;

}  // namespace

bool WriteJitterSwitch(const DeviceView& device, const JitterSwitch& jitter, int enable)
{
    const bool on = enable != 0;
    device.pendingConfig.*jitter.field = on;
    // Off writes back the source the copy holds: a source whose setter failed stays out.
    const uint16_t clockSource = on ? CLOCK_SOURCE_0_VALUE : ClockSourceWord(device.activeConfig.clockSource);
    CommonBlock block(device.connection);
    block.AddWriteBlock(REG_CLOCK_SOURCE, &clockSource, 1, 0);
    // The instrument takes the clock source first on its own; whether it did decides nothing.
    block.Send();
    // The builder keeps its blocks: the second request repeats the clock source before the switch.
    const uint16_t value = on ? 1 : 0;
    const bool added = jitter.byteWide ? block.AddWriteByte(jitter.address, static_cast<uint8_t>(value))
                                       : block.AddWriteBlock(jitter.address, &value, 1, 0);
    if (!added || !block.Send()) {
        return false;
    }
    device.activeConfig.*jitter.field = on;
    return true;
}

bool WriteJitterValue(const DeviceView& device, const JitterValue& jitter, uint16_t value)
{
    device.pendingConfig.*jitter.field = value;
    CommonBlock block(device.connection);
    if (!block.AddWriteBlock(jitter.address, &value, 1, 0) || !block.Send()) {
        return false;
    }
    device.activeConfig.*jitter.field = value;
    return true;
}

bool WritePMFrequency(const DeviceView& device, uint64_t value)
{
    device.pendingConfig.pmFrequency = value;
    const std::array<uint16_t, 2> words = {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value)};
    CommonBlock block(device.connection);
    if (!block.AddWriteBlock(REG_PM_FREQUENCY, words.data(), static_cast<int>(words.size()), 0) ||
        !block.Send()) {
        return false;
    }
    device.activeConfig.pmFrequency = value;
    return true;
}

bool WriteFMFrequency(const DeviceView& device, uint64_t value)
{
    const auto frequency = static_cast<uint16_t>(value);
    device.pendingConfig.fmFrequency = frequency;
    const std::array<uint16_t, 2> words = {0, frequency};
    CommonBlock block(device.connection);
    if (!block.AddWriteBlock(REG_FM_FREQUENCY, words.data(), static_cast<int>(words.size()), 0) ||
        !block.Send()) {
        return false;
    }
    device.activeConfig.fmFrequency = frequency;
    return true;
}

bool DecodeHistogramBins(std::span<const uint8_t> reply, std::span<uint32_t> bins)
{
    if (reply.size() / BIN_BYTES < bins.size()) {
        return false;
    }
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const auto bin = wire::getU32BE(reply, BIN_BYTES * i);
        if (!bin) {
            return false;
        }
        bins[i] = *bin;
    }
    return true;
}

bool ReadWideHistogram(qxconnection* connection, int channel, uint32_t* bins)
{
    if (bins == nullptr || channel < 0 || channel >= WIDE_CHANNELS) {
        return false;
    }
    // Both whole regions would not fit one reply; only the partner's first bins are wanted,
    // so one request for exactly those keeps every exchange a single reply.
    CommonBlock block(connection);
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    if (!block.AddReadBlock(HistogramRegionAddress(channel), HISTOGRAM_REGION_BYTES, channel) ||
        !block.AddReadBlock(HistogramRegionAddress(channel + WIDE_CHANNELS), PARTNER_BYTES, channel) ||
        !block.GetResponse(reply.data(), length)) {
        return false;
    }
    std::array<uint32_t, WIDE_HISTOGRAM_BINS> decoded{};
    if (!DecodeHistogramBins(reply, decoded)) {
        return false;
    }
    std::copy(decoded.begin(), decoded.end(), bins);
    return true;
}

}  // namespace QX::SignalTestKit
