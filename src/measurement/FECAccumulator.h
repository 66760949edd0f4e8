// Running FEC decoder totals and means per channel or FEC link.
#pragma once

#include "measurement/IMeasurementAccumulator.h"

namespace QX::SignalTestKit {

// One running state per entry index, kept for the life of the instance; every array starts at zero
// and grows only through accumulate.
class FECAccumulator : public IMeasurementAccumulator {
public:
    explicit FECAccumulator(ConfigurationSettings settings);

    void accumulate(MeasurementsData& record) override;

private:
    double elapsedTime[MEASUREMENT_ENTRIES]{};
    uint64_t totalFecCounter1[MEASUREMENT_ENTRIES]{};
    uint64_t totalFecCounter2[MEASUREMENT_ENTRIES]{};
    uint64_t totalFecCounter3[MEASUREMENT_ENTRIES]{};
    uint64_t totalFecCounter4[MEASUREMENT_ENTRIES]{};
    uint64_t totalCountYBits[MEASUREMENT_ENTRIES]{};
    uint64_t totalCountX[MEASUREMENT_ENTRIES]{};
    // This is kept in double beside the integer total so that the ratio divides in floating point.
    double sumCountX[MEASUREMENT_ENTRIES]{};
    uint64_t totalCountY[MEASUREMENT_ENTRIES]{};
    uint64_t totalCodewordCount[MEASUREMENT_ENTRIES]{};
    double sumCodewordCount[MEASUREMENT_ENTRIES]{};
    // The last quotient of the two double sums, copied unchanged into records that are not locked.
    double totalRatioX[MEASUREMENT_ENTRIES]{};
    double sumFecValue1[MEASUREMENT_ENTRIES]{};
    double sumFecValue2[MEASUREMENT_ENTRIES]{};
    double sumFecValue3[MEASUREMENT_ENTRIES]{};
    // Per-entry totals of each histogram bin, added only for the bins a locked record uses.
    uint64_t binTotals[MEASUREMENT_ENTRIES][HISTOGRAM_MAX_BINS]{};
    // The count of locked frames, which is the divisor of the three means.
    uint64_t lockedFrames[MEASUREMENT_ENTRIES]{};
};

}  // namespace QX::SignalTestKit
