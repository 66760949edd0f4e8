// Running bit-error totals per channel.
#pragma once

#include "measurement/IMeasurementAccumulator.h"

namespace QX::SignalTestKit {

class BERAccumulator : public IMeasurementAccumulator {
public:
    // `isTarsaBoard`: this instance drives the board-6311 instrument, whose NRZ error counts
    // are not halved.
    BERAccumulator(ConfigurationSettings settings, bool isTarsaBoard);

    void accumulate(MeasurementsData& record) override;

private:
    BERTotals totals{};
    const bool halveBitErrors;
    const bool isTarsaBoard;
};

}  // namespace QX::SignalTestKit
