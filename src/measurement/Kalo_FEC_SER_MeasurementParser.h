// Per-lane FEC decoder records: codeword counters and a symbol-error histogram.
#pragma once

#include "measurement/IBERMeasurementParser.h"

namespace QX::SignalTestKit {

class Kalo_FEC_SER_MeasurementParser : public IBERMeasurementParser {
public:
    bool parseInto(const std::vector<unsigned char>& frame, const std::vector<int>& channels,
                   MeasurementsData& record) override;
};

}  // namespace QX::SignalTestKit
