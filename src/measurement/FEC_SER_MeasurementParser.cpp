/*
 * Decodes the FEC record of each listed entry in a frame into the FEC block, setting the entry's
 * lock flag from its first byte and marking it present. Only entries 0 to 7 whose span still holds
 * 140 bytes are decoded; any other entry leaves its slots as the caller passed them. Counters and
 * the histogram are read big-endian, and the three measured values as little-endian doubles.
 */
#include "measurement/FEC_SER_MeasurementParser.h"

#include <bit>

#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

// 80 bytes of fields before the histogram plus its 60 bytes (15 bins of 4), so 140 in all.
constexpr std::size_t RECORD_BYTES = 80 + RECORD_HISTOGRAM_BYTES;
constexpr uint8_t LOCK_BIT = 0x20;

// The instrument sends these doubles least significant byte first.
double doubleLE(std::span<const uint8_t> record, std::size_t offset)
{
    return std::bit_cast<double>(wire::getLE(record, offset, 8).value_or(0));
}

}  // namespace

bool FEC_SER_MeasurementParser::parseInto(const std::vector<unsigned char>& frame,
                                          const std::vector<int>& channels, MeasurementsData& out)
{
    FECMeasurements& fec = out.fecData;
    // Set even when no entry decodes, for example with an empty channel list.
    fec.valid = true;

    forEachEntry(frame, channels, [&](const Entry& entry) {
        const std::span<const uint8_t> record = entry.record;
        if (!isStored(entry.index) || record.size() < RECORD_BYTES) {
            return;
        }
        // A later entry with the same index overwrites an earlier one.
        const int c = entry.index;
        fec.locked[c] = (record[0] & LOCK_BIT) != 0;
        fec.fecCounter1[c] = static_cast<uint32_t>(field(record, 20, 4));
        fec.fecCounter2[c] = static_cast<uint32_t>(field(record, 24, 4));
        fec.fecCounter3[c] = field(record, 28, 8);
        fec.fecCounter4[c] = static_cast<uint32_t>(field(record, 40, 4));
        fec.fecValue1[c] = doubleLE(record, 44);
        fec.fecValue2[c] = doubleLE(record, 52);
        fec.fecValue3[c] = doubleLE(record, 60);
        fec.countX[c] = static_cast<uint32_t>(field(record, 68, 4));
        fec.countY[c] = static_cast<uint32_t>(field(record, 72, 4));
        fec.codewordCount[c] = static_cast<uint32_t>(field(record, 76, 4));
        readHistogram(record, 80, fec.histogram[c]);
        fec.channelPresent[c] = true;
    });
    return true;
}

}  // namespace QX::SignalTestKit
