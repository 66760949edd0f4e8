// Plain bit-error records: lock byte, counters B and A, bits and bit errors.
#pragma once

#include "measurement/IBERMeasurementParser.h"

namespace QX::SignalTestKit {

class BERMeasurementParser : public IBERMeasurementParser {
public:
    bool parseInto(const std::vector<unsigned char>& frame, const std::vector<int>& channels,
                   MeasurementsData& record) override;
};

}  // namespace QX::SignalTestKit
