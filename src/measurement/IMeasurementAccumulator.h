// Running totals of a capture run: each record of the run passes through `accumulate`,
// which completes it in place with this frame's ratios and the run's totals so far.
#pragma once

#include <cstdint>

#include "measurement/MeasurementsData.h"
#include "vocabulary/ConfigurationSettings.h"

namespace QX::SignalTestKit {

class IMeasurementAccumulator {
public:
    // The active configuration when the run starts; its line rate times every frame.
    explicit IMeasurementAccumulator(ConfigurationSettings settings) : settings(settings) {}
    virtual ~IMeasurementAccumulator() = default;

    // Adds the record to the run and completes it where it lies: a record is 12 KB, and
    // the capture cycle keeps it in one place from parse to queue.
    virtual void accumulate(MeasurementsData& record) = 0;

    // The same on a copy, which is returned completed.
    MeasurementsData update(MeasurementsData record)
    {
        accumulate(record);
        return record;
    }

protected:
    // Running time added by one entry's frame, ms: the frame's bits at the line rate when
    // locked; an unlocked frame counts as the instrument's 100 ms readout period.
    double timeStep(bool locked, uint64_t bits) const;
    // The same for a bit-error frame, whose checker counts symbols: in PAM4 a symbol carries
    // two bits and the symbols come at half the line rate.
    double symbolTimeStep(bool locked, uint64_t symbols) const;

    struct BERTotals {
        uint64_t totalCounterA[MEASUREMENT_ENTRIES];
        uint64_t totalCounterB[MEASUREMENT_ENTRIES];
        uint64_t totalBitErrors[MEASUREMENT_ENTRIES];
        uint64_t totalBits[MEASUREMENT_ENTRIES];
        double elapsedTime[MEASUREMENT_ENTRIES];
    };

    // Adds the present channels of the BER block to `totals` and writes ratios and totals
    // back. With `halveBitErrors` a locked channel's bit errors are halved first.
    void berStep(BERMeasurements& ber, BERTotals& totals, bool halveBitErrors) const;

    const ConfigurationSettings settings;
};

}  // namespace QX::SignalTestKit
