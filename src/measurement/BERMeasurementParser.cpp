/*
 * Decodes each usable channel record of a frame into the plain bit-error fields of the record's
 * BER data, and marks that data valid even when no entry was usable.
 */
#include "measurement/BERMeasurementParser.h"

namespace QX::SignalTestKit {

namespace {

constexpr std::size_t RECORD_BYTES = 25;

}  // namespace

bool BERMeasurementParser::parseInto(const std::vector<unsigned char>& frame,
                                     const std::vector<int>& channels, MeasurementsData& out)
{
    BERMeasurements& ber = out.berData;
    ber.valid = true;

    forEachEntry(frame, channels, [&](const Entry& entry) {
        // Short records and channel indices that are not stored are skipped without failing the
        // frame.
        if (!isStored(entry.index) || entry.record.size() < RECORD_BYTES) {
            return;
        }
        const int c = entry.index;
        // Only a lock byte of exactly 1 counts as locked.
        ber.locked[c] = entry.record[0] == 1;
        // The fields follow the lock byte back to back: counters B and A take four bytes each, and
        // bits and bit errors take eight each, ending at byte 24.
        ber.counterB[c] = static_cast<uint32_t>(field(entry.record, 1, 4));
        ber.counterA[c] = static_cast<uint32_t>(field(entry.record, 5, 4));
        ber.bitCount[c] = field(entry.record, 9, 8);
        ber.bitErrors[c] = field(entry.record, 17, 8);
        ber.channelPresent[c] = true;
    });
    return true;
}

}  // namespace QX::SignalTestKit
