// Bit-error records that may also carry the counters and symbol-error histogram of a FEC
// link; links fill the link slots in the order they appear.
#pragma once

#include "measurement/IBERMeasurementParser.h"

namespace QX::SignalTestKit {

class ExtendedFEC_MeasurementParser : public IBERMeasurementParser {
public:
    MeasurementParseResult parse(std::vector<unsigned char> frame, std::vector<int> channels) override;
};

}  // namespace QX::SignalTestKit
