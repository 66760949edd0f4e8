/*
 * Decodes each listed lane's 76-byte record into the per-lane FEC block: the lock bit, three
 * big-endian 32-bit counts and the 15-bin histogram. Entries outside 0 to 7, or with too few
 * bytes, are skipped; linkMap, bitCount and the totals are not set here.
 */
#include "measurement/Kalo_FEC_SER_MeasurementParser.h"

namespace QX::SignalTestKit {

namespace {

// 16 bytes of lock bit and counts, followed by the 60-byte histogram.
constexpr std::size_t RECORD_BYTES = 16 + RECORD_HISTOGRAM_BYTES;
constexpr uint8_t LOCK_BIT = 0x20;

}  // namespace

bool Kalo_FEC_SER_MeasurementParser::parseInto(const std::vector<unsigned char>& frame,
                                               const std::vector<int>& channels, MeasurementsData& out)
{
    KaloFECMeasurements& kalo = out.kaloFecData;
    kalo.valid = true;

    // Lanes have no presence flag here; the capture path marks them through linkMap.
    forEachEntry(frame, channels, [&](const Entry& entry) {
        const std::span<const uint8_t> record = entry.record;
        if (!isStored(entry.index) || record.size() < RECORD_BYTES) {
            return;
        }
        const int i = entry.index;
        kalo.locked[i] = (record[0] & LOCK_BIT) != 0;
        kalo.countX[i] = static_cast<uint32_t>(field(record, 4, 4));
        kalo.countY[i] = static_cast<uint32_t>(field(record, 8, 4));
        kalo.codewordCount[i] = static_cast<uint32_t>(field(record, 12, 4));
        readHistogram(record, 16, kalo.histogram[i]);
    });
    return true;
}

}  // namespace QX::SignalTestKit
