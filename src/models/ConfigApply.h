// Applying a whole configuration in one pass: clock programming and the rate band, FEC,
// line rate, DSP modes, the clock registers with a rebuilt mode word and a chip reset, then
// every channel's items.
#pragma once

#include "models/ModelTraits.h"
#include "vocabulary/ConfigurationSettings.h"

namespace QX::SignalTestKit {

// Writes every value of `config` without testing it against an option word, and resets the
// chip itself instead of re-applying. A pattern type without a code on its side of the board,
// on one of the board's channels, refuses the whole configuration before anything is sent.
bool ApplyWholeConfiguration(const ModelTraits& traits, const DeviceView& device,
                             const ConfigurationSettings& config);

}  // namespace QX::SignalTestKit
