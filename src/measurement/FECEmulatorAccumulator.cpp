/*
 * Adds up the counters and histogram bins of locked FEC links per link slot, writes the totals
 * back into each record, and runs the record's bit-error data through berStep with halving off.
 */
#include "measurement/FECEmulatorAccumulator.h"

namespace QX::SignalTestKit {

FECEmulatorAccumulator::FECEmulatorAccumulator(ConfigurationSettings settings) : IMeasurementAccumulator(settings) {}

void FECEmulatorAccumulator::accumulate(MeasurementsData& record)
{
    ExtendedFECMeasurements& links = record.extendedFecData;
    // When the link data is invalid, the whole record is skipped, including the bit-error step.
    if (!links.valid) {
        return;
    }
    for (int s = 0; s < MEASUREMENT_ENTRIES; ++s) {
        // Totals follow the slot, not the channel: a slot keeps adding whichever link fills it in
        // the order links appear in the frame.
        if (links.linkChannel[s] < 0) {
            continue;
        }
        SymbolErrorHistogram& histogram = links.histogram[s];
        const int bins = usedBins(histogram);
        if (links.linkLocked[s]) {
            totalLinkCounter1[s] += links.linkCounter1[s];
            totalLinkCounter2[s] += links.linkCounter2[s];
            totalLinkCounter3[s] += links.linkCounter3[s];
            for (int j = 0; j < bins; ++j) {
                binTotals[s][j] += histogram.bins[j];
            }
        }
        links.totalLinkCounter1[s] = totalLinkCounter1[s];
        links.totalLinkCounter2[s] = totalLinkCounter2[s];
        links.totalLinkCounter3[s] = totalLinkCounter3[s];
        for (int j = 0; j < bins; ++j) {
            histogram.binTotals[j] = binTotals[s][j];
        }
    }
    berStep(record.berData, berTotals, false);
}

}  // namespace QX::SignalTestKit
