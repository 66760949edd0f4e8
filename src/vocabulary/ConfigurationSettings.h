// Plain-data records of a board's configuration and of the values the interface hands to
// the drivers. They have no constructors: `T value{}` gives an all-zero record, and whole
// records are copied by assignment.
#pragma once

#include <cstdint>

#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit {

constexpr int MAX_CHANNELS = 8;

// Whether a channel index from the host may index the per-channel arrays.
constexpr bool ValidChannel(int channel)
{
    return channel >= 0 && channel < MAX_CHANNELS;
}

// Output shape of one channel: taps and levels as the per-channel registers take them.
struct AdvancedAmplitude {
    int32_t mainTap;
    int32_t postEmphasis;
    int32_t preEmphasis;
    int32_t innerEyeLevel;
    int32_t outerEyeLevel;
    int32_t scalingLevel;  // percent
    int32_t ffeTaps[7];
};

struct AmplitudeRange {
    int32_t minAmplitude;
    int32_t maxAmplitude;
    int32_t calibrationMode;  // IBERT_CALIBRATION_MODES in effect, -1 none
};

struct PatternConfig {
    IBERT_PATTERNTYPE patternType;
    bool invert;
    uint8_t reserved[16];
    uint64_t patternValue;
};

struct ErrorStruct {
    int32_t errorType;
    uint8_t errorRate;   // insertion step
    uint8_t errorCount;
};

// patternA is sent countA times, then patternB countB times.
struct UserDefinedPatternDefinition {
    uint64_t patternA;
    uint8_t countA;
    uint64_t patternB;
    uint8_t countB;
};

struct InstanceParams {
    char instanceName[256];
    char auxText1[256];
    char auxText2[256];
    int32_t auxValue1;
    int32_t auxValue2;
};

struct ConfigurationSettings {
    double linerate;  // Gb/s
    IBERT_EYEMODE_QX7100 eyeMode;
    bool grayCoding;
    bool spareFlag1;
    bool spareFlag2;
    IBERT_CLOCKSOURCE clockSource;
    IBERT_CLOCKMODE clockMode;
    int32_t divider;
    bool fecEnabled;
    IBERT_FECMODE fecMode;
    IBERT_FECPATTERN fecPattern;
    IBERT_TAPSMODE tapsMode;
    bool spareFlag3;
    uint8_t reserved[4];
    IBERT_PATTERNTYPE rxPattern[MAX_CHANNELS];
    IBERT_PATTERNTYPE txPattern[MAX_CHANNELS];
    bool rxPatternInvert[MAX_CHANNELS];
    bool txPatternInvert[MAX_CHANNELS];
    bool txEnabled[MAX_CHANNELS];
    bool rxEnabled[MAX_CHANNELS];
    int32_t amplitude[MAX_CHANNELS];
    AdvancedAmplitude advancedAmplitude[MAX_CHANNELS];
    AmplitudeRange amplitudeRange[MAX_CHANNELS];
    int32_t errorType[MAX_CHANNELS];
    uint8_t errorCount[MAX_CHANNELS];
    uint8_t errorRate[MAX_CHANNELS];
    bool errorInsertionOn[MAX_CHANNELS];
    IBERT_DSPMODE dspMode[MAX_CHANNELS];
    double noiseLinerate;  // Gb/s
    bool noiseStatus;
    bool noiseEnabled[MAX_CHANNELS];
    int32_t noiseLevel[MAX_CHANNELS];
    IBERT_PATTERNTYPE noiseTxPattern[MAX_CHANNELS];
    IBERT_EYEMODE_QX7100 noiseEyeMode;
    UserDefinedPatternDefinition noiseUserPattern[MAX_CHANNELS];
    bool shallowLoopback;
    uint16_t fecLaneMask;
    UserDefinedPatternDefinition userPattern[MAX_CHANNELS];
    IBERT_AFETRIM_OPT afeTrim;
    bool readBackFlag;
    int32_t rateBand;
    int32_t cdrDivider;
    int32_t cdrChannelSource;
    int32_t ctle[MAX_CHANNELS];
    bool pmEnabled;
    bool pmRJEnabled;
    uint16_t pmAmplitude;
    uint64_t pmFrequency;
    uint16_t pmRJAmplitude;
    uint16_t pmPhaseShift;
    uint16_t pmPRBSAmplitude;
    uint16_t pmDataSwing;
    uint16_t pmDataPattern;
    bool fmEnabled;
    bool fmRJEnabled;
    uint16_t fmAmplitude;
    uint16_t fmFrequency;  // only 16 bits of the setting are kept
    uint16_t fmRJAmplitude;
    uint16_t fmShift;
};

}  // namespace QX::SignalTestKit
