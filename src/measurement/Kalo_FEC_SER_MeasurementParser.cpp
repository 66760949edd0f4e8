#include "measurement/Kalo_FEC_SER_MeasurementParser.h"

namespace QX::SignalTestKit {

namespace {

constexpr std::size_t RECORD_BYTES = 16 + RECORD_HISTOGRAM_BYTES;
constexpr uint8_t LOCK_BIT = 0x20;

}  // namespace

MeasurementParseResult Kalo_FEC_SER_MeasurementParser::parse(std::vector<unsigned char> frame,
                                                             std::vector<int> channels)
{
    MeasurementParseResult result{};
    result.ok = true;
    KaloFECMeasurements& kalo = result.data.kaloFecData;
    kalo.valid = true;

    // Lanes have no presence flag here; the capture path marks them through linkMap.
    for (const Entry& entry : entries(frame, channels)) {
        const std::span<const uint8_t> record = entry.record;
        if (!isStored(entry.index) || record.size() < RECORD_BYTES) {
            continue;
        }
        const int i = entry.index;
        kalo.locked[i] = (record[0] & LOCK_BIT) != 0;
        kalo.countX[i] = static_cast<uint32_t>(field(record, 4, 4));
        kalo.countY[i] = static_cast<uint32_t>(field(record, 8, 4));
        kalo.codewordCount[i] = static_cast<uint32_t>(field(record, 12, 4));
        readHistogram(record, 16, kalo.histogram[i]);
    }
    return result;
}

}  // namespace QX::SignalTestKit
