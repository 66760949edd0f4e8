// What sets the eight model drivers apart in calibration, amplitude arithmetic, patterns and
// configuration read-back and apply, as data: each model's header holds one ModelTraits
// value, and the shared code in CalibrationTables, AmplitudeMath, Patterns, ConfigReadBack
// and ConfigApply follows it.
#pragma once

#include <cstdint>
#include <span>

#include "bertdrive.h"
#include "core/FirmwareOptions.h"
#include "models/RateBands.h"
#include "vocabulary/ConfigurationSettings.h"
#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit {

class IBert;

// How a read-back derives the clock divider in one clock mode.
enum class DividerRule {
    Register,  // REG_CLOCK_DIVIDER, 128 when unset
    Ratio,     // the fixed ratio of the line rate's side of the threshold
    One,
    Keep,      // the divider keeps its value (the CDR mode of the B boards)
};

// Where a board tells the instrument the band code of a new line rate.
enum class RateBandWrite {
    None,
    BeforeModeWord,  // the B boards' code, written before the mode word
    AfterModeWord,   // the QX7160EN's own code, written after it
};

// How a board sets its line rate and clocking.
struct ClockingTraits {
    std::span<const RateBand> clockBands{};  // value: the clock divisor
    RateBandWrite rateBandWrite = RateBandWrite::None;
    std::span<const RateBand> rateBandCodes{};
    bool forcesNrzBelowThreshold = false;  // the rate also clears mode-word bit 2 and forces NRZ below the threshold
    bool noiseResetWithLineRate = false;   // REG_NOISE_RESET rides last in the line-rate mode-word request
    bool cdrClockMode = false;             // clock mode 4 exists
};

// Which FEC modes a board accepts.
struct FecModeTraits {
    bool setter = true;
    int lowestMode = 0;  // accepted modes besides "none"
    int highestMode = 63;
    bool aggregateOverAllChannels = false;  // aggregate rate of every channel, else of one link's lanes
    double band = 50.0;                     // Gb/s between the two capability words of a mode
    bool pam4Only = false;                  // outside PAM4 an accepted mode changes nothing
};

// The error steps a board's generator offers.
struct ErrorRateTraits {
    int maxSpacingPam4 = 32768;  // bits between errors
    int maxSpacingNrz = 16384;
    int doubleStepLimit = 16384;  // largest spacing multiplier 2 is tried at in PAM4
    int limit64 = 512;            // ... multiplier 64
    int limit128 = 256;           // ... multiplier 128
    int unit = 128;               // bits per step
    uint8_t count = 255;          // error count written with a found step
    bool byteLimits = false;      // steps above the board's limit and counts above 127 are refused
};

struct ModelTraits {
    // Calibration: the family's two table modes, and the scaling level an amplitude is
    // referred to when the stored settings name none.
    IBERT_CALIBRATION_MODES lowRateMode;
    IBERT_CALIBRATION_MODES highRateMode;
    int referenceScaling;

    // Common registers of the read-back beyond those every model reads.
    bool noiseGenerator;     // noise rate and status, noise mode word, shallow-loopback bit
    bool noiseEyeModeWord;   // noise eye mode taken from the noise mode word (else NRZ)
    bool cdr;                // CDR channel source and divider
    bool fecPattern;
    bool flag138A;
    bool jitter;             // PM and FM jitter registers
    bool afeTrim;            // mode-word bits 6-7

    // Per-channel items of the read-back beyond those every model reads.
    bool userPattern;
    bool ctle;
    bool noiseItems;         // noise level, enable and pattern
    bool noiseUserPattern;

    // Patterns and the whole-configuration apply.
    bool secondUserWord;     // the generator takes a second user-pattern word (else written as zeros)
    bool emphasisAsOneItem;  // the apply sends the three emphasis taps as one three-word item

    // Divider by clock mode 2: below / at or above the rate threshold.
    int ratioLow;
    int ratioHigh;
    DividerRule clockMode3;
    DividerRule clockMode4;

    // The re-apply after a chip reset leaves the generator patterns alone while shallow
    // loopback is on.
    bool loopbackKeepsPatterns = false;
    // Shallow loopback: the chip is reset and the configuration re-applied on every change,
    // not only on a committed one.
    bool loopbackAlwaysResets = false;

    // Setters.
    bool optionsReadFirst = false;       // the setters read the option block (cached once read) before a gate
    bool grayCodingOutsidePam4 = false;  // a gray-coding request outside PAM4 answers true, doing nothing
    ClockingTraits clocking{};
    FecModeTraits fec{};
    ErrorRateTraits errorRate{};
};

// The device fields the shared model code works on; each model hands out its own.
struct CalibrationView {
    bool& loaded;
    bool& valid;
    double (&coefficients)[MAX_CHANNELS][4][6];
    int32_t (&settings)[MAX_CHANNELS][4][12];
};

struct DeviceView {
    IBert& device;  // for the operations a model may answer in its own way
    qxconnection* connection;
    int numberOfChannels;
    double rateThreshold;
    bool isInitialized;
    ConfigurationSettings& pendingConfig;
    ConfigurationSettings& activeConfig;
    CalibrationView calibration;
    const FirmwareOptions::Words& fwOptions;  // as cached, valid or not
    bool fwOptionsValid;
    int fecLinkCount;
    int errorInsertionLimit;
};

// The four families. Each model's record starts from its family's and states only where the
// model differs.
inline constexpr ModelTraits kBFamilyTraits{
    .lowRateMode = IBERT_CALIBRATION_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_HIGHRATE,
    .referenceScaling = 80,
    .noiseGenerator = false,
    .noiseEyeModeWord = false,
    .cdr = true,
    .fecPattern = false,
    .flag138A = false,
    .jitter = false,
    .afeTrim = false,
    .userPattern = true,
    .ctle = true,
    .noiseItems = false,
    .noiseUserPattern = false,
    .secondUserWord = true,
    .emphasisAsOneItem = false,
    .ratioLow = 170,
    .ratioHigh = 340,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::Keep,
    .clocking = {.clockBands = kBClockBands,
                 .rateBandWrite = RateBandWrite::BeforeModeWord,
                 .rateBandCodes = kBRateBandCodes,
                 .cdrClockMode = true},
    .fec = {.lowestMode = 40, .band = 23.0},
    .errorRate = {.count = 127, .byteLimits = true},
};

inline constexpr ModelTraits kDFamilyTraits{
    .lowRateMode = IBERT_CALIBRATION_D_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_D_HIGHRATE,
    .referenceScaling = 70,
    .noiseGenerator = false,
    .noiseEyeModeWord = false,
    .cdr = false,
    .fecPattern = false,
    .flag138A = false,
    .jitter = false,
    .afeTrim = true,
    .userPattern = false,
    .ctle = false,
    .noiseItems = false,
    .noiseUserPattern = false,
    .secondUserWord = true,
    .emphasisAsOneItem = false,
    .ratioLow = 66,
    .ratioHigh = 165,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::One,
    .optionsReadFirst = true,
    .clocking = {.clockBands = kDClockBands, .forcesNrzBelowThreshold = true},
    .fec = {.lowestMode = 20, .aggregateOverAllChannels = true},
    .errorRate = {.maxSpacingPam4 = 8192,
                  .maxSpacingNrz = 4096,
                  .doubleStepLimit = 4096,
                  .limit64 = 128,
                  .limit128 = 64,
                  .unit = 64,
                  .count = 127,
                  .byteLimits = true},
};

inline constexpr ModelTraits kEFamilyTraits{
    .lowRateMode = IBERT_CALIBRATION_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_HIGHRATE,
    .referenceScaling = 80,
    .noiseGenerator = false,
    .noiseEyeModeWord = false,
    .cdr = false,
    .fecPattern = false,
    .flag138A = true,
    .jitter = false,
    .afeTrim = false,
    .userPattern = true,
    .ctle = false,
    .noiseItems = false,
    .noiseUserPattern = false,
    .secondUserWord = true,
    .emphasisAsOneItem = false,
    .ratioLow = 170,
    .ratioHigh = 340,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::One,
    .clocking = {.clockBands = kEClockBands},
    .fec = {.highestMode = 11, .pam4Only = true},
};

// The E family with the noise generator.
inline constexpr ModelTraits kENFamilyTraits = [] {
    ModelTraits t = kEFamilyTraits;
    t.noiseGenerator = true;
    t.noiseItems = true;
    t.noiseUserPattern = true;
    t.loopbackKeepsPatterns = true;
    t.clocking.noiseResetWithLineRate = true;
    return t;
}();

}  // namespace QX::SignalTestKit
