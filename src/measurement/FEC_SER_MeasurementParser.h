// FEC decoder records per channel or link, with measured values and a symbol-error histogram.
#pragma once

#include "measurement/IBERMeasurementParser.h"

namespace QX::SignalTestKit {

class FEC_SER_MeasurementParser : public IBERMeasurementParser {
public:
    MeasurementParseResult parse(std::vector<unsigned char> frame, std::vector<int> channels) override;
};

}  // namespace QX::SignalTestKit
