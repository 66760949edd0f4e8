// Running bit-error totals per channel.
#pragma once

#include "measurement/IMeasurementAccumulator.h"

namespace QX::SignalTestKit {

class BERAccumulator : public IMeasurementAccumulator {
public:
    // `eyeMode` as in the configuration (1 is NRZ). `isTarsaBoard`: this instance drives the
    // board-6311 instrument, whose NRZ error counts need no halving.
    BERAccumulator(double linerate, int eyeMode, bool isTarsaBoard);

    MeasurementsData update(MeasurementsData record) override;

private:
    static constexpr int EYEMODE_NRZ = 1;

    BERTotals totals{};
    const bool halveBitErrors;
    const bool isTarsaBoard;
};

}  // namespace QX::SignalTestKit
