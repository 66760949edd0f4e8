/*
 * Accumulates per-channel FEC counters, sums and symbol-error histogram bins across records, and
 * writes the running totals and means back into each record. Only channels marked present are
 * touched. Counts are added only on locked frames, while elapsed time advances on every present
 * frame.
 */
#include "measurement/FECAccumulator.h"

namespace QX::SignalTestKit {

FECAccumulator::FECAccumulator(ConfigurationSettings settings) : IMeasurementAccumulator(settings) {}

void FECAccumulator::accumulate(MeasurementsData& record)
{
    FECMeasurements& fec = record.fecData;
    for (int c = 0; c < MEASUREMENT_ENTRIES; ++c) {
        if (!fec.channelPresent[c]) {
            continue;
        }
        SymbolErrorHistogram& histogram = fec.histogram[c];
        // The same bin count limits both the adding and the write-back, so only the bins this
        // record uses are updated.
        const int bins = usedBins(histogram);
        if (fec.locked[c]) {
            ++lockedFrames[c];
            totalFecCounter1[c] += fec.fecCounter1[c];
            totalFecCounter2[c] += fec.fecCounter2[c];
            totalFecCounter3[c] += fec.fecCounter3[c];
            totalFecCounter4[c] += fec.fecCounter4[c];
            totalCountYBits[c] += fec.exactCountYBits[c];
            totalCountX[c] += fec.countX[c];
            totalCountY[c] += fec.countY[c];
            totalCodewordCount[c] += fec.codewordCount[c];
            sumCountX[c] += fec.countX[c];
            sumCodewordCount[c] += fec.codewordCount[c];
            // This is the ratio of the running sums, not a mean of per-frame ratios: frames of 2
            // in 10 and 0 in 90 give 2 / 100 = 0.02, not 0.1.
            totalRatioX[c] = sumCountX[c] / sumCodewordCount[c];
            sumFecValue1[c] += fec.fecValue1[c];
            sumFecValue2[c] += fec.fecValue2[c];
            sumFecValue3[c] += fec.fecValue3[c];
            for (int j = 0; j < bins; ++j) {
                binTotals[c][j] += histogram.bins[j];
            }
        }
        // Time advances on unlocked frames too, by whatever timeStep gives for the lock state and
        // bit count.
        elapsedTime[c] += timeStep(fec.locked[c], fec.bitCount[c]);
        // The totals are written back whether or not this frame was locked, so every present
        // channel carries the current totals.
        fec.elapsedTime[c] = elapsedTime[c];
        fec.totalFecCounter1[c] = totalFecCounter1[c];
        fec.totalFecCounter2[c] = totalFecCounter2[c];
        fec.totalFecCounter3[c] = totalFecCounter3[c];
        fec.totalFecCounter4[c] = totalFecCounter4[c];
        fec.totalCountYBits[c] = totalCountYBits[c];
        fec.totalCountX[c] = totalCountX[c];
        fec.totalCountY[c] = totalCountY[c];
        fec.totalCodewordCount[c] = totalCodewordCount[c];
        fec.totalRatioX[c] = totalRatioX[c];
        // NaN until the first locked frame.
        const double frames = static_cast<double>(lockedFrames[c]);
        fec.meanFecValue1[c] = sumFecValue1[c] / frames;
        fec.meanFecValue2[c] = sumFecValue2[c] / frames;
        fec.meanFecValue3[c] = sumFecValue3[c] / frames;
        // Histogram bins beyond this record's used count are left as the record holds them.
        for (int j = 0; j < bins; ++j) {
            histogram.binTotals[j] = binTotals[c][j];
        }
    }
}

}  // namespace QX::SignalTestKit
