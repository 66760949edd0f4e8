// Running FEC decoder totals per lane for the per-lane FEC records.
#pragma once

#include "measurement/IMeasurementAccumulator.h"

namespace QX::SignalTestKit {

class Kalo_FECAccumulator : public IMeasurementAccumulator {
public:
    explicit Kalo_FECAccumulator(ConfigurationSettings settings);

    void accumulate(MeasurementsData& record) override;

private:
    // Each array starts at zero and keeps growing for this accumulator's life, indexed by lane.
    double elapsedTime[MEASUREMENT_ENTRIES]{};
    uint64_t totalCountX[MEASUREMENT_ENTRIES]{};
    // A double copy of countX's running sum, the numerator of totalRatioX.
    double sumCountX[MEASUREMENT_ENTRIES]{};
    uint64_t totalCountY[MEASUREMENT_ENTRIES]{};
    uint64_t totalCodewordCount[MEASUREMENT_ENTRIES]{};
    double sumCodewordCount[MEASUREMENT_ENTRIES]{};
    double totalRatioX[MEASUREMENT_ENTRIES]{};
    // The running sum of each histogram bin, per lane.
    uint64_t binTotals[MEASUREMENT_ENTRIES][HISTOGRAM_MAX_BINS]{};
};

}  // namespace QX::SignalTestKit
