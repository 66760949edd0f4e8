#include "measurement/BERMeasurementParser.h"

namespace QX::SignalTestKit {

namespace {

constexpr std::size_t RECORD_BYTES = 25;

}  // namespace

MeasurementParseResult BERMeasurementParser::parse(std::vector<unsigned char> frame, std::vector<int> channels)
{
    MeasurementParseResult result{};
    result.ok = true;
    BERMeasurements& ber = result.data.berData;
    ber.valid = true;

    for (const Entry& entry : entries(frame, channels)) {
        if (!isStored(entry.index) || entry.record.size() < RECORD_BYTES) {
            continue;
        }
        const int c = entry.index;
        ber.locked[c] = entry.record[0] == 1;
        ber.counterB[c] = static_cast<uint32_t>(field(entry.record, 1, 4));
        ber.counterA[c] = static_cast<uint32_t>(field(entry.record, 5, 4));
        ber.bitCount[c] = field(entry.record, 9, 8);
        ber.bitErrors[c] = field(entry.record, 17, 8);
        ber.channelPresent[c] = true;
    }
    return result;
}

}  // namespace QX::SignalTestKit
