// The values a host may hand the drivers: each enumeration's members, the rates, the
// clock-out dividers and the whole configuration record. The exported functions test their
// arguments with these before anything reaches a driver, so that a value the instrument has
// no meaning for is neither stored nor sent.
#pragma once

#include <cstdint>

#include "vocabulary/ConfigurationSettings.h"

namespace QX::SignalTestKit {

bool ValidEyeMode(int32_t mode);
bool ValidClockSource(int32_t source);
bool ValidClockMode(int32_t mode);
bool ValidTapsMode(int32_t mode);
bool ValidAfeTrim(int32_t option);
bool ValidDspMode(int32_t mode);
bool ValidFecMode(int32_t mode);
bool ValidFecPattern(int32_t pattern);
bool ValidPatternType(int32_t type);
// An error type: the bit of the 64-bit option word that allows it.
bool ValidErrorType(int32_t type);

// A clock-out divider the option-bit rule can judge: the listed dividers 1, 4, 8, ... 128,
// and every other value from 1 to 63, whose own bit the rule takes.
bool ValidMonitorDivider(int divider);
// The divider of a whole configuration also carries the fixed ratio a read-back reports;
// the register keeps 16 bits.
bool ValidConfigurationDivider(int32_t divider);

// A line rate or other rate: a finite number above zero.
bool ValidRate(double rate);

// Every field of a configuration the host hands over as a whole.
bool ValidConfiguration(const ConfigurationSettings& config);

}  // namespace QX::SignalTestKit
