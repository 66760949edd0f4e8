#include "models/QX7160D.h"

#include "models/AmplitudeMath.h"
#include "models/CalibrationTables.h"
#include "models/ConfigReadBack.h"
#include "models/ModelFrame.h"
#include "models/ModelTraits.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{8, 8, 23.0, 127};

// What this board reads back and how it computes amplitudes.
constexpr ModelTraits kTraits{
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
    .ratioLow = 66,
    .ratioHigh = 165,
    .clockMode3 = DividerRule::Register,
    .clockMode4 = DividerRule::One,
};

}  // namespace

QX7160D::QX7160D() : QX7160D(nullptr) {}

QX7160D::QX7160D(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7160D::~QX7160D() = default;

int QX7160D::GetDefaultPAM4Availability()
{
    return 2;
}

uint16_t QX7160D::GetPatternData(IBERT_PATTERNTYPE type, bool transmit)
{
    return DFamilyPatternData(type, transmit, IBert::GetPatternData(type, transmit));
}

IBERT_PATTERNTYPE QX7160D::GetPatternType(uint16_t code, bool transmit)
{
    return DFamilyPatternType(transmit, IBert::GetPatternType(code, transmit));
}

bool QX7160D::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7160D::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

DeviceView QX7160D::View()
{
    return {*this, connection, numberOfChannels, rateThreshold, isInitialized, pendingConfig, activeConfig,
            {calIsLoaded, calIsValid, calCoefficients, calSettings}};
}

bool QX7160D::GetActiveConfig(ConfigurationSettings& out, bool readHardware)
{
    return ReadActiveConfig(kTraits, View(), out, readHardware);
}

bool QX7160D::InitializeCalibrations(bool force)
{
    return InitializeCalibrationTables(kTraits, View(), force);
}

bool QX7160D::LoadCalibrationValues(int channel, int mode, std::vector<double>& values, bool force)
{
    return LoadCalibrationBlock(View(), channel, mode, values, force);
}

bool QX7160D::LoadOptimalSettings(int channel, int mode, std::vector<int>& values, bool force)
{
    return LoadOptimalSettingsBlock(View(), channel, mode, values, force);
}

bool QX7160D::SaveCalibrationValues(int channel, int mode, std::vector<double> values, bool)
{
    return SaveCalibrationBlock(View(), channel, mode, values);
}

bool QX7160D::SaveOptimalSettings(int channel, int mode, std::vector<int> values, bool)
{
    return SaveOptimalSettingsBlock(View(), channel, mode, values);
}

int QX7160D::CalculateAmplitude(AdvancedAmplitude taps, int channel, IBERT_CALIBRATION_MODES mode)
{
    return AmplitudeOf(kTraits, View().calibration, taps, channel, mode);
}

AdvancedAmplitude QX7160D::CalculateFFETaps(int amplitude, int channel, IBERT_CALIBRATION_MODES mode)
{
    return TapsForAmplitude(View().calibration, amplitude, channel, mode);
}

int QX7160D::ReturnXFromY(double c0, double c1, double c2, double c3, double xmax, int y, int iterations,
                          double tolerance)
{
    return SolveCubic(c0, c1, c2, c3, xmax, y, iterations, tolerance);
}

AmplitudeRange QX7160D::GetAmplitudeRange(IBERT_CALIBRATION_MODES mode, int channel)
{
    return AmplitudeRangeOf(View(), mode, channel);
}

}  // namespace QX::SignalTestKit
