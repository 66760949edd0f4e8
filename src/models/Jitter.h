// Phase- and frequency-modulation jitter with their random-jitter companions, and the wide
// symbol-error histogram: what the Tarsa board has beyond its family.
#pragma once

#include <cstdint>
#include <span>

#include "models/ModelTraits.h"
#include "vocabulary/ConfigurationSettings.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

// One jitter switch: its register (a word, or a single byte) and its field.
struct JitterSwitch {
    int address;
    bool byteWide;
    bool ConfigurationSettings::*field;
};

inline constexpr JitterSwitch PM_SWITCH{REG_PM_ENABLE, false, &ConfigurationSettings::pmEnabled};
inline constexpr JitterSwitch PM_RJ_SWITCH{REG_PM_RJ_ENABLE, true, &ConfigurationSettings::pmRJEnabled};
inline constexpr JitterSwitch FM_SWITCH{REG_FM_ENABLE, false, &ConfigurationSettings::fmEnabled};
inline constexpr JitterSwitch FM_RJ_SWITCH{REG_FM_RJ_ENABLE, true, &ConfigurationSettings::fmRJEnabled};

// One 16-bit jitter value: its register and its field.
struct JitterValue {
    int address;
    uint16_t ConfigurationSettings::*field;
};

inline constexpr JitterValue PM_AMPLITUDE{REG_PM_AMPLITUDE, &ConfigurationSettings::pmAmplitude};
inline constexpr JitterValue PM_RJ_AMPLITUDE{REG_PM_RJ_AMPLITUDE, &ConfigurationSettings::pmRJAmplitude};
inline constexpr JitterValue PM_PHASE_SHIFT{REG_PM_PHASE_SHIFT, &ConfigurationSettings::pmPhaseShift};
inline constexpr JitterValue PM_PRBS_AMPLITUDE{REG_PM_PRBS_AMPLITUDE, &ConfigurationSettings::pmPRBSAmplitude};
inline constexpr JitterValue PM_DATA_SWING{REG_PM_DATA_SWING, &ConfigurationSettings::pmDataSwing};
inline constexpr JitterValue PM_DATA_PATTERN{REG_PM_DATA_PATTERN, &ConfigurationSettings::pmDataPattern};
inline constexpr JitterValue FM_AMPLITUDE{REG_FM_AMPLITUDE, &ConfigurationSettings::fmAmplitude};
inline constexpr JitterValue FM_RJ_AMPLITUDE{REG_FM_RJ_AMPLITUDE, &ConfigurationSettings::fmRJAmplitude};
inline constexpr JitterValue FM_SHIFT{REG_FM_SHIFT, &ConfigurationSettings::fmShift};

// Switches jitter on (enable not 0) or off. On holds the clock source at source 0; off writes
// the requested clock source back, whatever the other switches are.
bool WriteJitterSwitch(const DeviceView& device, const JitterSwitch& jitter, int enable);
bool WriteJitterValue(const DeviceView& device, const JitterValue& jitter, uint16_t value);
// The PM frequency keeps all 64 bits; the instrument takes the low 32.
bool WritePMFrequency(const DeviceView& device, uint64_t value);
// The FM frequency keeps and sends 16 bits.
bool WriteFMFrequency(const DeviceView& device, uint64_t value);

// Bins of the wide histogram: a channel's whole region and the start of region channel + 8.
constexpr int WIDE_HISTOGRAM_BINS = 256;

// Fills `bins` (256) for channel 0-7; false, with `bins` untouched, on any other channel or
// a failed read.
bool ReadWideHistogram(qxconnection* connection, int channel, uint32_t* bins);
// Big-endian 32-bit bins from the front of a reply; false when the reply is too short.
bool DecodeHistogramBins(std::span<const uint8_t> reply, std::span<uint32_t> bins);

}  // namespace QX::SignalTestKit
