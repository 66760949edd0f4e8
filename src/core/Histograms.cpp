// Symbol-error histograms of the device: the snapshot that freezes the selected channels'
// histograms on the instrument, and the read of one frozen region.
#include <array>
#include <span>

#include "core/CommonBlock.h"
#include "core/IBert.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

constexpr int HISTOGRAM_REGIONS = 16;
constexpr int MASK_BITS = 16;

uint16_t BoardChannels(int channels)
{
    if (channels <= 0) {
        return 0;
    }
    return channels >= MASK_BITS ? 0xFFFF : static_cast<uint16_t>(0xFFFFu >> (MASK_BITS - channels));
}

}  // namespace

bool IBert::CaptureHistogramSnapshot(uint16_t select, uint16_t& mask)
{
    const uint16_t all = BoardChannels(numberOfChannels);
    // The host learns the mask that would be used even when the snapshot is refused.
    mask = select != 0 ? static_cast<uint16_t>(all & select) : all;
    if (numberOfChannels <= 0) {
        return false;
    }
    if ((mask & ~fwOptions[FirmwareOptions::histogramChannels]) != 0) {
        return false;
    }
    CommonBlock block(connection);
    return block.AddWriteBlock(REG_HISTOGRAM_CAPTURE, &mask, 1, 0) && block.Send();
}

bool IBert::ReadHistogramData(int channel, uint32_t* bins)
{
    // Past region 15 lie the monitor blocks, which are no histogram.
    if (bins == nullptr || channel < 0 || channel >= HISTOGRAM_REGIONS) {
        return false;
    }
    CommonBlock block(connection);
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    if (!block.AddReadBlock(HistogramRegionAddress(channel), HISTOGRAM_REGION_BYTES, channel) ||
        !block.GetResponse(reply.data(), length)) {
        return false;
    }
    const std::span<const uint8_t> region = std::span<const uint8_t>(reply).first(HISTOGRAM_REGION_BYTES);
    for (int i = 0; i < HISTOGRAM_BINS; ++i) {
        bins[i] = *wire::getU32BE(region, 4 * static_cast<std::size_t>(i));
    }
    return true;
}

}  // namespace QX::SignalTestKit
