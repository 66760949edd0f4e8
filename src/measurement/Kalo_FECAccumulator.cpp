/*
 * Adds each active lane's FEC counts and histogram bins into the accumulator's running totals. It
 * then copies those totals, the run's elapsed time and the running ratio into the record. Lanes
 * whose linkMap is negative are skipped and left untouched.
 */
#include "measurement/Kalo_FECAccumulator.h"

namespace QX::SignalTestKit {

Kalo_FECAccumulator::Kalo_FECAccumulator(ConfigurationSettings settings) : IMeasurementAccumulator(settings) {}

void Kalo_FECAccumulator::accumulate(MeasurementsData& record)
{
    KaloFECMeasurements& kalo = record.kaloFecData;
    for (int i = 0; i < MEASUREMENT_ENTRIES; ++i) {
        if (kalo.linkMap[i] < 0) {
            continue;
        }
        SymbolErrorHistogram& histogram = kalo.histogram[i];
        const int bins = usedBins(histogram);
        if (kalo.locked[i]) {
            totalCountX[i] += kalo.countX[i];
            totalCountY[i] += kalo.countY[i];
            totalCodewordCount[i] += kalo.codewordCount[i];
            sumCountX[i] += kalo.countX[i];
            sumCodewordCount[i] += kalo.codewordCount[i];
            // This is the ratio of the run's summed countX to its summed codewords; an unlocked
            // frame leaves the last ratio in place.
            totalRatioX[i] = sumCountX[i] / sumCodewordCount[i];
            for (int j = 0; j < bins; ++j) {
                binTotals[i][j] += histogram.bins[j];
            }
        }
        elapsedTime[i] += timeStep(kalo.locked[i], kalo.bitCount[i]);
        kalo.elapsedTime[i] = elapsedTime[i];
        kalo.totalCountX[i] = totalCountX[i];
        kalo.totalCountY[i] = totalCountY[i];
        kalo.totalCodewordCount[i] = totalCodewordCount[i];
        kalo.totalRatioX[i] = totalRatioX[i];
        // Only the first binCount totals, clamped to 0 to 31, are copied.
        for (int j = 0; j < bins; ++j) {
            histogram.binTotals[j] = binTotals[i][j];
        }
    }
}

}  // namespace QX::SignalTestKit
