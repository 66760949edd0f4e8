// Device enumerations and monitor flags: the public header defines them once; the library's
// code names them in its own namespace as well.
#pragma once

#include <cstdint>

#include "bertdrive.h"

namespace QX::SignalTestKit {

using ::IBERT_AFETRIM_OPT;
using ::IBERT_CALIBRATION_MODES;
using ::IBERT_CLOCKMODE;
using ::IBERT_CLOCKSOURCE;
using ::IBERT_DSPMODE;
using ::IBERT_EYEMODE_QX7100;
using ::IBERT_FECMODE;
using ::IBERT_FECPATTERN;
using ::IBERT_PATTERNTYPE;
using ::IBERT_TAPSMODE;
using ::MonitorFlags;
using enum ::IBERT_AFETRIM_OPT;
using enum ::IBERT_CALIBRATION_MODES;
using enum ::IBERT_CLOCKMODE;
using enum ::IBERT_CLOCKSOURCE;
using enum ::IBERT_DSPMODE;
using enum ::IBERT_EYEMODE_QX7100;
using enum ::IBERT_FECMODE;
using enum ::IBERT_FECPATTERN;
using enum ::IBERT_PATTERNTYPE;
using enum ::IBERT_TAPSMODE;
using enum ::MonitorFlags;

constexpr int PATTERN_TYPE_COUNT = 17;

}  // namespace QX::SignalTestKit
