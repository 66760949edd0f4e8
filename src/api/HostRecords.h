// Conversions between the host's records and the device's own, field by field.
#pragma once

#include "bertdrive.h"
#include "core/BoardInfo.h"
#include "vocabulary/ConfigurationSettings.h"

namespace QX::SignalTestKit {

ConfigurationSettings FromHostRecord(const ActiveConfigRecord& record);
// Writes every field but spareWord and rateBand, which the host record keeps.
void ToHostRecord(const ConfigurationSettings& config, bool calibrationValid, ActiveConfigRecord& record);
// Writes every field of the board information; the reserved bytes stay as they were.
void ToHostRecord(const BoardInfo& info, BoardInfoRecord& record);

PatternConfig FromHostRecord(const PatternConfigRecord& record);
ErrorStruct FromHostRecord(const ErrorStructRecord& record);
AdvancedAmplitude FromHostRecord(const AdvancedAmplitudeRecord& record);
UserDefinedPatternDefinition FromHostRecord(const UserDefinedPatternRecord& record);
// Copies each string up to 255 characters and always terminates it.
InstanceParams FromHostRecord(const ::InstanceParams& params);

}  // namespace QX::SignalTestKit
