/*
 * Feeds each record's bit-error data into running per-channel totals through berStep, with a
 * halving flag set only in NRZ eye mode on a board other than the board-6311 instrument.
 */
#include "measurement/BERAccumulator.h"

namespace QX::SignalTestKit {

BERAccumulator::BERAccumulator(ConfigurationSettings settings, bool isTarsaBoard)
    : IMeasurementAccumulator(settings), halveBitErrors(settings.eyeMode == IBERT_EYEMODE_NRZ),
      isTarsaBoard(isTarsaBoard)
{
}

void BERAccumulator::accumulate(MeasurementsData& record)
{
    berStep(record.berData, totals, halveBitErrors && !isTarsaBoard);
}

}  // namespace QX::SignalTestKit
