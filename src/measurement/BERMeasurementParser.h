// Plain bit-error records: lock byte, counters B and A, bits and bit errors.
#pragma once

#include "measurement/IBERMeasurementParser.h"

namespace QX::SignalTestKit {

class BERMeasurementParser : public IBERMeasurementParser {
public:
    MeasurementParseResult parse(std::vector<unsigned char> frame, std::vector<int> channels) override;
};

}  // namespace QX::SignalTestKit
