// The arithmetic between a channel's tap set and its output amplitude through the
// calibration tables. It only computes; `AmplitudeRangeOf` alone changes the pending
// configuration (its range tag).
#pragma once

#include "models/ModelTraits.h"
#include "vocabulary/ConfigurationSettings.h"

namespace QX::SignalTestKit {

int AmplitudeOf(const ModelTraits& traits, const CalibrationView& tables, AdvancedAmplitude taps, int channel,
                IBERT_CALIBRATION_MODES mode);
AdvancedAmplitude TapsForAmplitude(const CalibrationView& tables, int amplitude, int channel,
                                   IBERT_CALIBRATION_MODES mode);
// Bisection for the x at which the cubic c0 x^3 + c1 x^2 + c2 x + c3 reaches y on [0, xmax].
int SolveCubic(double c0, double c1, double c2, double c3, double xmax, int y, int iterations, double tolerance);
// `device.device` answers the amplitude of the channel's active taps in its own way.
AmplitudeRange AmplitudeRangeOf(const DeviceView& device, IBERT_CALIBRATION_MODES mode, int channel);

// The calibration mode a line rate selects: the high-rate mode at or above the threshold,
// and also for a rate that is not a number.
IBERT_CALIBRATION_MODES CalibrationModeFor(const ModelTraits& traits, double linerate, double rateThreshold);

}  // namespace QX::SignalTestKit
