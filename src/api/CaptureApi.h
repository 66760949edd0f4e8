// The host record of one measurement frame, made from a device record.
#pragma once

#include <atomic>

#include "bertdrive.h"
#include "measurement/MeasurementsData.h"
#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit::api {

// The links hold the device's GetFECModeLink of each link identifier; identifiers outside 0
// to 7 name no position.
using QX::SignalTestKit::LinkPositions;

// Writes the four valid flags and the fields of each valid block, all eight link-presence
// flags of a valid link block included; every other byte of `out` keeps what it held. In
// PAM4 the bit-error ratios are halved and the reported bits doubled.
void ToHostRecord(const MeasurementsData& record, IBERT_EYEMODE_QX7100 eyeMode, const LinkPositions& links,
                  BERDataRecord& out);
// The same with the eye mode and links of the record's own view.
void ToHostRecord(const MeasurementsData& record, BERDataRecord& out);

// For tests: when set, a capture thread calls it once its run has ended, before the run's
// last bookkeeping, so that a test can hold an ended run there.
extern std::atomic<void (*)()> runEndingHook;

// For tests: when set, a collection that found a capture running calls it before it takes the
// queued records, so that a test can hold a collection between the two.
extern std::atomic<void (*)()> collectionTakingHook;

}  // namespace QX::SignalTestKit::api
