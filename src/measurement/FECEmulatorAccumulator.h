// Running totals of the FEC links carried in extended bit-error records, per link slot, and
// the bit-error totals of the same records.
#pragma once

#include "measurement/IMeasurementAccumulator.h"

namespace QX::SignalTestKit {

class FECEmulatorAccumulator : public IMeasurementAccumulator {
public:
    explicit FECEmulatorAccumulator(ConfigurationSettings settings);

    void accumulate(MeasurementsData& record) override;

private:
    uint64_t totalLinkCounter1[MEASUREMENT_ENTRIES]{};
    uint64_t totalLinkCounter2[MEASUREMENT_ENTRIES]{};
    uint64_t totalLinkCounter3[MEASUREMENT_ENTRIES]{};
    uint64_t binTotals[MEASUREMENT_ENTRIES][HISTOGRAM_MAX_BINS]{};
    BERTotals berTotals{};
};

}  // namespace QX::SignalTestKit
