// The device operations every model driver performs alike, once for all eight: each model
// derives from ModelDriver with its own constants and traits, and keeps in its own class only
// what it answers differently.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/FirmwareOptions.h"
#include "core/IBert.h"
#include "models/AmplitudeMath.h"
#include "models/AmplitudeSetters.h"
#include "models/CalibrationTables.h"
#include "models/ConfigApply.h"
#include "models/ConfigReadBack.h"
#include "models/ModelFrame.h"
#include "models/ModelTraits.h"
#include "models/Patterns.h"
#include "models/ReApply.h"
#include "models/TapSetters.h"

namespace QX::SignalTestKit {

template <const ModelConstants& Constants, const ModelTraits& Traits>
class ModelDriver : public IBert {
public:
    explicit ModelDriver(qxconnection* c) : IBert(c)
    {
        numberOfChannels = Constants.numberOfChannels;
        fecLinkCount = Constants.fecLinkCount;
        rateThreshold = Constants.rateThreshold;
        errorInsertionLimit = Constants.errorInsertionLimit;
    }

    bool WriteAddress(int address, uint16_t* words, int count) override
    {
        return WriteCommonWords(connection, address, words, count);
    }

    using IBert::CalculateFFETaps;

    bool GetActiveConfig(ConfigurationSettings& out, bool readHardware) override
    {
        return ReadActiveConfig(Traits, View(), out, readHardware);
    }

    bool InitializeCalibrations(bool force) override { return InitializeCalibrationTables(Traits, View(), force); }

    bool LoadCalibrationValues(int channel, int mode, std::vector<double>& values, bool force) override
    {
        return LoadCalibrationBlock(View(), channel, mode, values, force);
    }

    bool LoadOptimalSettings(int channel, int mode, std::vector<int>& values, bool force) override
    {
        return LoadOptimalSettingsBlock(View(), channel, mode, values, force);
    }

    bool SaveCalibrationValues(int channel, int mode, std::vector<double> values, bool) override
    {
        return SaveCalibrationBlock(View(), channel, mode, values);
    }

    bool SaveOptimalSettings(int channel, int mode, std::vector<int> values, bool) override
    {
        return SaveOptimalSettingsBlock(View(), channel, mode, values);
    }

    int CalculateAmplitude(AdvancedAmplitude taps, int channel, IBERT_CALIBRATION_MODES mode) override
    {
        return AmplitudeOf(Traits, View().calibration, taps, channel, mode);
    }

    AmplitudeRange GetAmplitudeRange(IBERT_CALIBRATION_MODES mode, int channel) override
    {
        return AmplitudeRangeOf(View(), mode, channel);
    }

    // The tap set that gives `amplitude` by the channel's calibration; FFE taps not filled.
    AdvancedAmplitude CalculateFFETaps(int amplitude, int channel, IBERT_CALIBRATION_MODES mode)
    {
        return TapsForAmplitude(View().calibration, amplitude, channel, mode);
    }

    // The x in [0, xmax] at which the cubic reaches y, by `iterations` halvings.
    int ReturnXFromY(double c0, double c1, double c2, double c3, double xmax, int y, int iterations,
                     double tolerance)
    {
        return SolveCubic(c0, c1, c2, c3, xmax, y, iterations, tolerance);
    }

    bool ReApplyConfiguration(uint16_t mask) override { return ReApplyActiveConfig(Traits, View(), mask); }
    bool SetTxPattern(int channel, PatternConfig pattern, bool) override
    {
        return SetGeneratorPattern(View(), channel, pattern);
    }

    bool SetRxPattern(int channel, PatternConfig pattern, bool) override
    {
        return SetCheckerPattern(View(), channel, pattern);
    }

    bool SetUserDefinedPattern(int channel, UserDefinedPatternDefinition pattern, bool) override
    {
        return SetUserPattern(Traits, View(), channel, pattern);
    }

    bool TxEnable(int channel, bool on) override { return EnableTransmitter(View(), channel, on); }
    bool RxEnable(int channel, bool on) override { return EnableReceiver(View(), channel, on); }
    bool GetTxStatus(int channel, bool* on) override { return ReadTransmitterEnable(View(), channel, on); }
    bool GetRxStatus(int channel, bool* on) override { return ReadReceiverEnable(View(), channel, on); }

    bool SetMainTap(int channel, int value, bool) override { return SetTapValue(View(), kMainTapItem, channel, value); }
    bool SetPostEmphasis(int channel, int value, bool) override
    {
        return SetTapValue(View(), kPostEmphasisItem, channel, value);
    }
    bool SetPreEmphasis(int channel, int value, bool) override
    {
        return SetTapValue(View(), kPreEmphasisItem, channel, value);
    }
    bool SetInnerEyeLevel(int channel, int value, bool) override
    {
        return SetTapValue(View(), kInnerEyeLevelItem, channel, value);
    }
    bool SetOutterEyeLevel(int channel, int value, bool) override
    {
        return SetTapValue(View(), kOuterEyeLevelItem, channel, value);
    }
    bool SetScalingLevel(int channel, int value, bool) override
    {
        return SetTapValue(View(), kScalingLevelItem, channel, value);
    }

    bool SetAmplitude(int channel, int amplitude, bool) override
    {
        return WriteAmplitude(Traits, View(), channel, amplitude);
    }

    bool SetAdvancedAmplitude(int channel, AdvancedAmplitude taps, int& amplitude, bool) override
    {
        return WriteTapSetWithAmplitude(Traits, View(), channel, taps, amplitude);
    }

    // The tap set alone, without predicting the amplitude it gives.
    bool SetAdvancedAmplitude(int channel, AdvancedAmplitude taps, bool) { return WriteTapSet(View(), channel, taps); }

    // Both copies take the amplitude; the result says whether the instrument did.
    bool SaveApproximateAmplitude(int channel, int amplitude)
    {
        return RecordApproximateAmplitude(View(), channel, amplitude);
    }

    bool SetActiveConfig(ConfigurationSettings config, bool) override
    {
        return ApplyWholeConfiguration(Traits, View(), config, PlannerVariant());
    }

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out) { return ReadBoardInfo(connection, out); }

private:
    // Option word 26 tells the clock planner one board variant from another, once known.
    std::optional<uint64_t> PlannerVariant() const
    {
        if (!fwOptionsValid) {
            return std::nullopt;
        }
        return fwOptions[FirmwareOptions::variantFlag];
    }

    DeviceView View()
    {
        return {*this, connection, numberOfChannels, rateThreshold, isInitialized, pendingConfig, activeConfig,
                {calIsLoaded, calIsValid, calCoefficients, calSettings}, fwOptions, fwOptionsValid, fecLinkCount,
                errorInsertionLimit};
    }
};

}  // namespace QX::SignalTestKit
