// The checker's FEC mode, and error insertion on a channel's generator: by type and step, or
// at the nearest rate the generator offers to a requested one.
#pragma once

#include <optional>

#include "models/ModelTraits.h"

namespace QX::SignalTestKit {

bool ApplyFECMode(const ModelTraits& traits, const DeviceView& device, IBERT_FECMODE mode, IBERT_FECPATTERN pattern,
                bool commit);
bool ApplyErrorInsertion(const ModelTraits& traits, const DeviceView& device, int channel, ErrorStruct error);
bool StopChannelErrors(const DeviceView& device, int channel);
// `rate` and `achieved` in millions of errors per second; `achieved` changes only on success.
bool ApplyErrorRate(const ModelTraits& traits, const DeviceView& device, int channel, double rate, double& achieved,
                  bool commit);

// The insertion a requested rate comes to: the error type, step and the rate it gives.
struct ErrorStep {
    int32_t errorType;
    int step;
    double rate;
};
std::optional<ErrorStep> NearestErrorStep(const ModelTraits& traits, int maxStep, double lineRate,
                                          IBERT_EYEMODE_QX7100 eyeMode, double rate);

}  // namespace QX::SignalTestKit
