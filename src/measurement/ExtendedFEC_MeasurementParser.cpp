/*
 * Decodes extended bit-error records into the BER data and, for records that carry a FEC link,
 * into the next free link slot. Both parts are marked valid and the slots are cleared on every
 * call, so a frame with no links leaves every slot empty.
 */
#include "measurement/ExtendedFEC_MeasurementParser.h"

#include <algorithm>
#include <iterator>

namespace QX::SignalTestKit {

namespace {

constexpr std::size_t RECORD_BYTES = 29;
constexpr std::size_t LINK_RECORD_BYTES = 41 + RECORD_HISTOGRAM_BYTES;

}  // namespace

bool ExtendedFEC_MeasurementParser::parseInto(const std::vector<unsigned char>& frame,
                                              const std::vector<int>& channels, MeasurementsData& out)
{
    BERMeasurements& ber = out.berData;
    ExtendedFECMeasurements& links = out.extendedFecData;
    ber.valid = true;
    links.valid = true;
    // -1 marks an empty slot; the FEC emulator accumulator skips such slots.
    std::fill(std::begin(links.linkChannel), std::end(links.linkChannel), -1);
    int nextSlot = 0;

    forEachEntry(frame, channels, [&](const Entry& entry) {
        const std::span<const uint8_t> record = entry.record;
        if (record.size() < RECORD_BYTES) {
            return;
        }
        // A record carries a link only when the two-byte fields at offsets 1 and 3 are both
        // nonzero.
        const bool carriesLink = field(record, 1, 2) != 0 && field(record, 3, 2) != 0;
        // A link record too short for its link fields and histogram is dropped whole, including
        // its bit-error part.
        if (carriesLink && record.size() < LINK_RECORD_BYTES) {
            return;
        }
        // Lock is bit 0 of byte 0, not the whole byte.
        const bool locked = (record[0] & 0x01) != 0;
        const int c = entry.index;
        if (isStored(c)) {
            ber.locked[c] = locked;
            // The bit-error fields sit four bytes later than in the plain format, after the two
            // link-flag fields.
            ber.counterB[c] = static_cast<uint32_t>(field(record, 5, 4));
            ber.counterA[c] = static_cast<uint32_t>(field(record, 9, 4));
            ber.bitCount[c] = field(record, 13, 8);
            ber.bitErrors[c] = field(record, 21, 8);
            ber.channelPresent[c] = true;
        }
        // A link is kept whatever its carrying channel; links beyond the eighth are dropped.
        if (carriesLink && nextSlot < MEASUREMENT_ENTRIES) {
            const int slot = nextSlot++;
            links.linkChannel[slot] = c;
            links.linkLocked[slot] = locked;
            // The three link counters follow the bit-error fields at offsets 29, 33 and 37, and
            // the histogram starts at 41.
            links.linkCounter1[slot] = static_cast<uint32_t>(field(record, 29, 4));
            links.linkCounter2[slot] = static_cast<uint32_t>(field(record, 33, 4));
            links.linkCounter3[slot] = static_cast<uint32_t>(field(record, 37, 4));
            readHistogram(record, 41, links.histogram[slot]);
        }
    });
    return true;
}

}  // namespace QX::SignalTestKit
