/*
 * Holds the base parser's shared pieces: a default that decodes nothing, a wrapper that parses
 * into a fresh zeroed record, and the histogram reader the derived parsers share.
 */
#include "measurement/IBERMeasurementParser.h"

namespace QX::SignalTestKit {

bool IBERMeasurementParser::parseInto(const std::vector<unsigned char>&, const std::vector<int>&, MeasurementsData&)
{
    return false;
}

MeasurementParseResult IBERMeasurementParser::parse(const std::vector<unsigned char>& frame,
                                                    const std::vector<int>& channels)
{
    // Value-initialised, so data starts all zero, as parseInto expects.
    MeasurementParseResult result{};
    result.ok = parseInto(frame, channels, result.data);
    return result;
}

void IBERMeasurementParser::readHistogram(std::span<const uint8_t> record, std::size_t offset,
                                          SymbolErrorHistogram& histogram)
{
    histogram.binCount = HISTOGRAM_PARSED_BINS;
    // Bins 15 to 30 are not written, and a word past the record reads as 0.
    for (int j = 0; j < HISTOGRAM_PARSED_BINS; ++j) {
        histogram.bins[j] = static_cast<uint32_t>(field(record, offset + 4 * static_cast<std::size_t>(j), 4));
    }
}

}  // namespace QX::SignalTestKit
