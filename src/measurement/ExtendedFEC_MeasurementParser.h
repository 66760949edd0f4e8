// Bit-error records that may also carry the counters and symbol-error histogram of a FEC
// link; links fill the link slots in the order they appear.
#pragma once

#include "measurement/IBERMeasurementParser.h"

namespace QX::SignalTestKit {

class ExtendedFEC_MeasurementParser : public IBERMeasurementParser {
public:
    bool parseInto(const std::vector<unsigned char>& frame, const std::vector<int>& channels,
                   MeasurementsData& record) override;
};

}  // namespace QX::SignalTestKit
