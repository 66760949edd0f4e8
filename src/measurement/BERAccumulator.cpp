#include "measurement/BERAccumulator.h"

namespace QX::SignalTestKit {

BERAccumulator::BERAccumulator(double linerate, int eyeMode, bool isTarsaBoard)
    : IMeasurementAccumulator(linerate), halveBitErrors(eyeMode == EYEMODE_NRZ), isTarsaBoard(isTarsaBoard)
{
}

MeasurementsData BERAccumulator::update(MeasurementsData record)
{
    berStep(record.berData, totals, halveBitErrors && !isTarsaBoard);
    return record;
}

}  // namespace QX::SignalTestKit
