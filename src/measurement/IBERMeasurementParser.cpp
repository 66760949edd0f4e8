#include "measurement/IBERMeasurementParser.h"

#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

MeasurementParseResult IBERMeasurementParser::parse(std::vector<unsigned char>, std::vector<int>)
{
    MeasurementParseResult result{};
    result.ok = false;
    return result;
}

std::vector<IBERMeasurementParser::Entry> IBERMeasurementParser::entries(const std::vector<unsigned char>& frame,
                                                                         const std::vector<int>& channels)
{
    std::vector<Entry> list;
    if (channels.empty()) {
        return list;
    }
    const std::span<const uint8_t> bytes(frame.data(), frame.size());
    const std::size_t stride = frame.size() / channels.size();
    list.reserve(channels.size());
    for (std::size_t k = 0; k < channels.size(); ++k) {
        // A record may read into its neighbour when the stride is short, but never past the frame.
        list.push_back(Entry{channels[k], bytes.subspan(k * stride)});
    }
    return list;
}

uint64_t IBERMeasurementParser::field(std::span<const uint8_t> record, std::size_t offset, std::size_t width)
{
    return wire::getBE(record, offset, width).value_or(0);
}

void IBERMeasurementParser::readHistogram(std::span<const uint8_t> record, std::size_t offset,
                                          SymbolErrorHistogram& histogram)
{
    histogram.binCount = HISTOGRAM_PARSED_BINS;
    for (int j = 0; j < HISTOGRAM_PARSED_BINS; ++j) {
        histogram.bins[j] = static_cast<uint32_t>(field(record, offset + 4 * static_cast<std::size_t>(j), 4));
    }
}

}  // namespace QX::SignalTestKit
