// The setters of one transmitter tap or eye level: one field of a channel's tap set, one
// per-channel item, one immediate write.
#pragma once

#include <cstdint>

#include "models/ModelTraits.h"
#include "vocabulary/ConfigurationSettings.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

// The field of a channel's tap set and the item that holds it on the instrument.
struct TapItem {
    int32_t AdvancedAmplitude::*field;
    CONFIG_ADDR item;
};

inline constexpr TapItem kMainTapItem{&AdvancedAmplitude::mainTap, CONFIG_ADDR_MAIN_TAP};
inline constexpr TapItem kPostEmphasisItem{&AdvancedAmplitude::postEmphasis, CONFIG_ADDR_POST_EMPHASIS};
inline constexpr TapItem kPreEmphasisItem{&AdvancedAmplitude::preEmphasis, CONFIG_ADDR_PRE_EMPHASIS};
inline constexpr TapItem kInnerEyeLevelItem{&AdvancedAmplitude::innerEyeLevel, CONFIG_ADDR_INNER_EYE_LEVEL};
inline constexpr TapItem kOuterEyeLevelItem{&AdvancedAmplitude::outerEyeLevel, CONFIG_ADDR_OUTER_EYE_LEVEL};
inline constexpr TapItem kScalingLevelItem{&AdvancedAmplitude::scalingLevel, CONFIG_ADDR_SCALING_LEVEL};

// Written whatever the taps and eye modes: whether the register matters is the instrument's affair.
bool SetTapValue(const DeviceView& device, const TapItem& tap, int channel, int32_t value);

}  // namespace QX::SignalTestKit
