// Decoding one frame of a measurement packet (one record per listed channel, lane or FEC
// link) into a MeasurementsData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "measurement/MeasurementsData.h"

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
    // run past the frame is skipped whole.
    virtual MeasurementParseResult parse(std::vector<unsigned char> frame, std::vector<int> channels);

protected:
    struct Entry {
        int index;                        // channel, lane or link number, 0 to 15
        std::span<const uint8_t> record;  // from the record's start to the end of the frame
    };

    // The record of every entry in list order, as the frame lays them out.
    static std::vector<Entry> entries(const std::vector<unsigned char>& frame, const std::vector<int>& channels);

    static bool isStored(int index) { return index >= 0 && index < MEASUREMENT_ENTRIES; }

    // A big-endian field of a record whose length was checked; 0 if it were not there.
    static uint64_t field(std::span<const uint8_t> record, std::size_t offset, std::size_t width);

    // binCount 15 and bins 0 to 14 from 15 big-endian 32-bit words at `offset`.
    static void readHistogram(std::span<const uint8_t> record, std::size_t offset, SymbolErrorHistogram& histogram);
};

}  // namespace QX::SignalTestKit
