// FEC decoder records per channel or link, with measured values and a symbol-error histogram.
#pragma once

#include "measurement/IBERMeasurementParser.h"

namespace QX::SignalTestKit {

class FEC_SER_MeasurementParser : public IBERMeasurementParser {
public:
    bool parseInto(const std::vector<unsigned char>& frame, const std::vector<int>& channels,
                   MeasurementsData& record) override;
};

}  // namespace QX::SignalTestKit
