#include "models/QX7120EN.h"

#include "models/AmplitudeMath.h"
#include "models/CalibrationTables.h"
#include "models/ConfigReadBack.h"
#include "models/ModelFrame.h"
#include "models/ModelTraits.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{4, 1, 30.0, 255};

// What this board reads back and how it computes amplitudes.
constexpr ModelTraits kTraits{
    .lowRateMode = IBERT_CALIBRATION_LOWRATE,
    .highRateMode = IBERT_CALIBRATION_HIGHRATE,
    .referenceScaling = 80,
    .noiseGenerator = true,
    .noiseEyeModeWord = false,
    .cdr = false,
    .fecPattern = false,
    .flag138A = true,
    .jitter = false,
    .afeTrim = false,
    .userPattern = true,
    .ctle = false,
    .noiseItems = true,
    .noiseUserPattern = true,
    .ratioLow = 170,
    .ratioHigh = 340,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::One,
};

}  // namespace

QX7120EN::QX7120EN() : QX7120EN(nullptr) {}

QX7120EN::QX7120EN(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7120EN::~QX7120EN() = default;

bool QX7120EN::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x101;
}

bool QX7120EN::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7120EN::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

DeviceView QX7120EN::View()
{
    return {*this, connection, numberOfChannels, rateThreshold, isInitialized, pendingConfig, activeConfig,
            {calIsLoaded, calIsValid, calCoefficients, calSettings}};
}

bool QX7120EN::GetActiveConfig(ConfigurationSettings& out, bool readHardware)
{
    return ReadActiveConfig(kTraits, View(), out, readHardware);
}

bool QX7120EN::InitializeCalibrations(bool force)
{
    return InitializeCalibrationTables(kTraits, View(), force);
}

bool QX7120EN::LoadCalibrationValues(int channel, int mode, std::vector<double>& values, bool force)
{
    return LoadCalibrationBlock(View(), channel, mode, values, force);
}

bool QX7120EN::LoadOptimalSettings(int channel, int mode, std::vector<int>& values, bool force)
{
    return LoadOptimalSettingsBlock(View(), channel, mode, values, force);
}

bool QX7120EN::SaveCalibrationValues(int channel, int mode, std::vector<double> values, bool)
{
    return SaveCalibrationBlock(View(), channel, mode, values);
}

bool QX7120EN::SaveOptimalSettings(int channel, int mode, std::vector<int> values, bool)
{
    return SaveOptimalSettingsBlock(View(), channel, mode, values);
}

int QX7120EN::CalculateAmplitude(AdvancedAmplitude taps, int channel, IBERT_CALIBRATION_MODES mode)
{
    return AmplitudeOf(kTraits, View().calibration, taps, channel, mode);
}

AdvancedAmplitude QX7120EN::CalculateFFETaps(int amplitude, int channel, IBERT_CALIBRATION_MODES mode)
{
    return TapsForAmplitude(View().calibration, amplitude, channel, mode);
}

int QX7120EN::ReturnXFromY(double c0, double c1, double c2, double c3, double xmax, int y, int iterations,
                           double tolerance)
{
    return SolveCubic(c0, c1, c2, c3, xmax, y, iterations, tolerance);
}

AmplitudeRange QX7120EN::GetAmplitudeRange(IBERT_CALIBRATION_MODES mode, int channel)
{
    return AmplitudeRangeOf(View(), mode, channel);
}

}  // namespace QX::SignalTestKit
