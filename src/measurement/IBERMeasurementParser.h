// Decoding one frame of a measurement packet (one record per listed channel, lane or FEC
// link) into a MeasurementsData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "measurement/MeasurementsData.h"
#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

// Bytes of a symbol-error histogram inside a record: 15 big-endian 32-bit bins.
constexpr std::size_t RECORD_HISTOGRAM_BYTES = HISTOGRAM_PARSED_BINS * 4;

struct MeasurementParseResult {
    bool ok;
    MeasurementsData data;
};

class IBERMeasurementParser {
public:
    virtual ~IBERMeasurementParser() = default;

    // `channels` is the packet's channel list; entry k owns the record at k x (frame size /
    // entries). Entries outside 0 to 7 fill no per-channel field; a record whose bytes would
    // run past the frame is skipped whole. Decodes into `record`, which the caller hands
    // over all zero (the capture cycle parses straight into the record it keeps); false when
    // this parser decodes nothing.
    virtual bool parseInto(const std::vector<unsigned char>& frame, const std::vector<int>& channels,
                           MeasurementsData& record);

    // The same into a fresh record.
    MeasurementParseResult parse(const std::vector<unsigned char>& frame, const std::vector<int>& channels);

protected:
    struct Entry {
        int index;                        // channel, lane or link number, 0 to 15
        std::span<const uint8_t> record;  // from the record's start to the end of the frame
    };

    // Calls `visit(Entry)` with the record of every entry in list order, as the frame lays
    // them out.
    template <typename Visit>
    static void forEachEntry(const std::vector<unsigned char>& frame, const std::vector<int>& channels, Visit visit)
    {
        if (channels.empty()) {
            return;
        }
        const std::span<const uint8_t> bytes(frame.data(), frame.size());
        const std::size_t stride = frame.size() / channels.size();
        for (std::size_t k = 0; k < channels.size(); ++k) {
            // A record may read into its neighbour when the stride is short, but never past the frame.
            visit(Entry{channels[k], bytes.subspan(k * stride)});
        }
    }

    static bool isStored(int index) { return index >= 0 && index < MEASUREMENT_ENTRIES; }

    // A big-endian field of a record whose length was checked; 0 if it were not there.
    static uint64_t field(std::span<const uint8_t> record, std::size_t offset, std::size_t width)
    {
        return wire::getBE(record, offset, width).value_or(0);
    }

    // binCount 15 and bins 0 to 14 from 15 big-endian 32-bit words at `offset`.
    static void readHistogram(std::span<const uint8_t> record, std::size_t offset, SymbolErrorHistogram& histogram);
};

}  // namespace QX::SignalTestKit
