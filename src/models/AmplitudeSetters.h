// Setting a channel's transmitter by output amplitude or by whole tap set, through the
// calibration, and recording the approximate amplitude on the instrument.
#pragma once

#include "models/ModelTraits.h"
#include "vocabulary/ConfigurationSettings.h"

namespace QX::SignalTestKit {

// The tap set's items of the active taps and eye modes, and the scaling level, in one write.
bool WriteTapSet(const DeviceView& device, int channel, const AdvancedAmplitude& taps);
// WriteTapSet, then in emphasis taps mode the amplitude the calibration predicts for the
// taps, reported in `amplitude` and recorded. False when any exchange failed, the taps kept
// when they went in.
bool WriteTapSetWithAmplitude(const ModelTraits& traits, const DeviceView& device, int channel,
                              const AdvancedAmplitude& taps, int& amplitude);
// The tap set the calibration gives for an amplitude within its calibrated bounds.
bool WriteAmplitude(const ModelTraits& traits, const DeviceView& device, int channel, int amplitude);
// The request copy takes the amplitude; the active copy only once the instrument took it.
bool RecordApproximateAmplitude(const DeviceView& device, int channel, int amplitude);

}  // namespace QX::SignalTestKit
