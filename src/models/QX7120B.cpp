#include "models/QX7120B.h"

#include "models/AmplitudeMath.h"
#include "models/CalibrationTables.h"
#include "models/ConfigReadBack.h"
#include "models/ModelFrame.h"
#include "models/ModelTraits.h"

namespace QX::SignalTestKit {

namespace {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
constexpr ModelConstants kConstants{4, 1, 23.0, 127};

// What this board reads back and how it computes amplitudes.
constexpr ModelTraits kTraits{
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
    .ratioLow = 170,
    .ratioHigh = 340,
    .clockMode3 = DividerRule::One,
    .clockMode4 = DividerRule::Keep,
};

}  // namespace

QX7120B::QX7120B() : QX7120B(nullptr) {}

QX7120B::QX7120B(qxconnection* c) : IBert(c)
{
    numberOfChannels = kConstants.numberOfChannels;
    fecLinkCount = kConstants.fecLinkCount;
    rateThreshold = kConstants.rateThreshold;
    errorInsertionLimit = kConstants.errorInsertionLimit;
}

QX7120B::~QX7120B() = default;

bool QX7120B::UseCheckSum()
{
    return boardInfo.firmwareVersion > 0x100;
}

int QX7120B::GetFECTypeBytes()
{
    return boardInfo.firmwareVersion < 0x101 ? 1 : 2;
}

bool QX7120B::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x103;
}

bool QX7120B::WriteAddress(int address, uint16_t* words, int count)
{
    return WriteCommonWords(connection, address, words, count);
}

bool QX7120B::GetInfo(BoardInfo& out)
{
    return ReadBoardInfo(connection, out);
}

DeviceView QX7120B::View()
{
    return {*this, connection, numberOfChannels, rateThreshold, isInitialized, pendingConfig, activeConfig,
            {calIsLoaded, calIsValid, calCoefficients, calSettings}};
}

bool QX7120B::GetActiveConfig(ConfigurationSettings& out, bool readHardware)
{
    return ReadActiveConfig(kTraits, View(), out, readHardware);
}

bool QX7120B::InitializeCalibrations(bool force)
{
    return InitializeCalibrationTables(kTraits, View(), force);
}

bool QX7120B::LoadCalibrationValues(int channel, int mode, std::vector<double>& values, bool force)
{
    return LoadCalibrationBlock(View(), channel, mode, values, force);
}

bool QX7120B::LoadOptimalSettings(int channel, int mode, std::vector<int>& values, bool force)
{
    return LoadOptimalSettingsBlock(View(), channel, mode, values, force);
}

bool QX7120B::SaveCalibrationValues(int channel, int mode, std::vector<double> values, bool)
{
    return SaveCalibrationBlock(View(), channel, mode, values);
}

bool QX7120B::SaveOptimalSettings(int channel, int mode, std::vector<int> values, bool)
{
    return SaveOptimalSettingsBlock(View(), channel, mode, values);
}

int QX7120B::CalculateAmplitude(AdvancedAmplitude taps, int channel, IBERT_CALIBRATION_MODES mode)
{
    return AmplitudeOf(kTraits, View().calibration, taps, channel, mode);
}

AdvancedAmplitude QX7120B::CalculateFFETaps(int amplitude, int channel, IBERT_CALIBRATION_MODES mode)
{
    return TapsForAmplitude(View().calibration, amplitude, channel, mode);
}

int QX7120B::ReturnXFromY(double c0, double c1, double c2, double c3, double xmax, int y, int iterations,
                          double tolerance)
{
    return SolveCubic(c0, c1, c2, c3, xmax, y, iterations, tolerance);
}

AmplitudeRange QX7120B::GetAmplitudeRange(IBERT_CALIBRATION_MODES mode, int channel)
{
    return AmplitudeRangeOf(View(), mode, channel);
}

}  // namespace QX::SignalTestKit
