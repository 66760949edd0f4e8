// The device operations every model driver performs alike, once for all eight: each model
// derives from ModelDriver with its own constants and traits, and keeps in its own class only
// what it answers differently.
#pragma once

#include <cstdint>
#include <vector>

#include "core/IBert.h"
#include "models/AmplitudeMath.h"
#include "models/AmplitudeSetters.h"
#include "models/CalibrationTables.h"
#include "models/Clocking.h"
#include "models/ConfigApply.h"
#include "models/ConfigReadBack.h"
#include "models/FecAndErrors.h"
#include "models/ModeWord.h"
#include "models/ModelFrame.h"
#include "models/ModelTraits.h"
#include "models/Noise.h"
#include "models/Patterns.h"
#include "models/ReApply.h"
#include "models/TapSetters.h"

namespace QX::SignalTestKit {

// Implements the IBert interface for one model by forwarding each operation to a shared free
// function. Each call hands that function the model's compile-time traits and a DeviceView of this
// object's own fields. Because the view holds references to the pending and active configuration,
// calibration arrays and option cache, the shared code reads and updates the device's state in
// place. The constructor copies the model constants into the base fields before any operation
// runs. The noise and shallow-loopback overrides are chosen at compile time by
// Traits.noiseGenerator, and several setters take the commit flag unnamed and ignore it.
template <const ModelConstants& Constants, const ModelTraits& Traits>
class ModelDriver : public IBert {
public:
    // The four base fields set here are the ones View() later hands to the shared functions, so
    // from the first call on they see the model's constants.
    explicit ModelDriver(qxconnection* c) : IBert(c)
    {
        numberOfChannels = Constants.numberOfChannels;
        fecLinkCount = Constants.fecLinkCount;
        rateThreshold = Constants.rateThreshold;
        errorInsertionLimit = Constants.errorInsertionLimit;
    }

    // Each call builds and sends its own common block, so it is one separate request; if the add
    // fails, nothing is sent.
    bool WriteAddress(int address, uint16_t* words, int count) override
    {
        return WriteCommonWords(connection, address, words, count);
    }

    using IBert::CalculateFFETaps;

    bool GetActiveConfig(ConfigurationSettings& out, bool readHardware) override
    {
        const bool read = ReadActiveConfig(Traits, View(), out, readHardware);
        // Only a successful read that went to the hardware marks the configuration as read back; a
        // read answered from the cached configuration leaves configurationReadBack as it was.
        if (read && readHardware) {
            configurationReadBack = true;
        }
        return read;
    }

    bool InitializeCalibrations(bool force) override { return InitializeCalibrationTables(Traits, View(), force); }

    // The two loads fill the caller's vector in place, passing force through; the two saves take
    // their vector by value and ignore the trailing flag.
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

    // Only the calibration part of the view is used, so the result rests on the coefficients and
    // settings the device holds at the moment of the call.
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

    // The noise and loopback setters call this through the view's device reference, which View()
    // binds to this object, so a derived model's own override is the one they reach.
    bool ReApplyConfiguration(uint16_t mask) override { return ReApplyActiveConfig(Traits, View(), mask); }

    bool GetClockOut(double& megahertz) override { return ActiveClockOut(Traits, View(), megahertz); }
    bool SetLinerate(double* rate, bool commit) override { return ApplyLinerate(Traits, View(), rate, commit); }
    bool SetClockSource(IBERT_CLOCKSOURCE source, bool commit) override
    {
        return ApplyClockSource(Traits, View(), source, commit);
    }
    // The clock mode, divider, CDR and CTLE setters take effect without a commit step; where they
    // have a flag, it is dropped.
    bool SetClockMode(IBERT_CLOCKMODE mode, bool) override { return ApplyClockMode(Traits, View(), mode); }
    bool SetDivider(int divider, bool) override { return ApplyDivider(Traits, View(), divider); }
    bool SetCDRdivider(int divider) override { return ApplyCDRDivider(Traits, View(), divider); }
    bool SetCDRChannelSource(int source) override { return ApplyCDRChannelSource(Traits, View(), source); }
    bool SetCTLE(int channel, int value, bool) override { return ApplyCTLE(Traits, View(), channel, value); }

    // The mode-word setters pass commit on, so only a committed change gets the chip reset queued
    // behind its mode word.
    bool SetEyeMode(IBERT_EYEMODE_QX7100 mode, bool commit) override { return ApplyEyeMode(Traits, View(), mode, commit); }
    bool SetGrayCoding(bool on, bool commit) override { return ApplyGrayCoding(Traits, View(), on, commit); }
    bool GetGrayCoding(bool* on) override { return ReadGrayCoding(View(), on); }
    bool SetTapsMode(IBERT_TAPSMODE mode, bool commit) override { return ApplyTapsMode(Traits, View(), mode, commit); }
    bool SetAFETrim(IBERT_AFETRIM_OPT option, bool commit) override
    {
        return ApplyAFETrim(Traits, View(), option, commit);
    }
    bool SetDSPmode(int channel, IBERT_DSPMODE mode, bool commit) override
    {
        return ApplyDSPMode(Traits, View(), channel, mode, commit);
    }

    // The FEC setter honours commit; error insertion and its stop below drop it.
    bool SetFECMode(IBERT_FECMODE mode, IBERT_FECPATTERN pattern, bool commit) override
    {
        return ApplyFECMode(Traits, View(), mode, pattern, commit);
    }
    bool SetErrorInsertion(int channel, ErrorStruct error, bool) override
    {
        return ApplyErrorInsertion(Traits, View(), channel, error);
    }
    bool StopErrorInsertion(int channel, bool) override { return StopChannelErrors(View(), channel); }
    bool SetErrorRate(int channel, double rate, double& achieved, bool commit) override
    {
        return ApplyErrorRate(Traits, View(), channel, rate, achieved, commit);
    }

    // The generator and checker patterns go out without the traits and with their commit flag
    // ignored; of the three pattern setters, only the user-defined one is given the model's
    // traits.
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

    // All six tap setters share SetTapValue and differ only in the item constant they name; each
    // one ignores commit.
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

    // The amplitude parameter receives what WriteTapSetWithAmplitude gives back. The overload
    // below has no such output and is not an override, so it is reached only through the model
    // type, not through IBert.
    bool SetAdvancedAmplitude(int channel, AdvancedAmplitude taps, int& amplitude, bool) override
    {
        return WriteTapSetWithAmplitude(Traits, View(), channel, taps, amplitude);
    }

    // The tap set alone, without predicting the amplitude it gives.
    bool SetAdvancedAmplitude(int channel, AdvancedAmplitude taps, bool) { return WriteTapSet(View(), channel, taps); }

    // The active copy takes the amplitude only when the instrument did.
    bool SaveApproximateAmplitude(int channel, int amplitude)
    {
        return RecordApproximateAmplitude(View(), channel, amplitude);
    }

    // The whole configuration is taken by value and the flag is ignored.
    bool SetActiveConfig(ConfigurationSettings config, bool) override
    {
        return ApplyWholeConfiguration(Traits, View(), config);
    }

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out) { return ReadBoardInfo(connection, out); }

    // The noise generator and shallow loopback, on the boards that have them; the others keep
    // the base refusal. Only the loopback honours the commit flag.
    bool SetNoiseLinerate(double* rate, bool commit) override
    {
        // With if constexpr the branch is instantiated only for boards with the generator; those
        // boards return from it, so only the others reach the base refusal.
        if constexpr (Traits.noiseGenerator) {
            // A null rate is refused before it is dereferenced, with no request sent and the
            // pending configuration untouched; commit plays no part.
            return rate != nullptr && WriteNoiseLinerate(Traits, View(), *rate);
        }
        return IBert::SetNoiseLinerate(rate, commit);
    }

    bool SetNoiseEyeMode(IBERT_EYEMODE_QX7100 mode, bool commit) override
    {
        if constexpr (Traits.noiseGenerator) {
            return WriteNoiseEyeMode(Traits, View(), mode);
        }
        return IBert::SetNoiseEyeMode(mode, commit);
    }

    bool SetNoiseStatus(bool on, bool commit) override
    {
        if constexpr (Traits.noiseGenerator) {
            return WriteNoiseStatus(View(), on);
        }
        return IBert::SetNoiseStatus(on, commit);
    }

    bool EnableNoise(int channel, bool on, bool commit) override
    {
        if constexpr (Traits.noiseGenerator) {
            return WriteNoiseEnable(View(), channel, on);
        }
        return IBert::EnableNoise(channel, on, commit);
    }

    bool SetNoiseLevel(int channel, int level, bool commit) override
    {
        if constexpr (Traits.noiseGenerator) {
            return WriteNoiseLevel(View(), channel, level);
        }
        return IBert::SetNoiseLevel(channel, level, commit);
    }

    bool SetNoiseTxPattern(int channel, PatternConfig pattern, bool commit) override
    {
        if constexpr (Traits.noiseGenerator) {
            // Only the pattern type of the PatternConfig reaches the noise generator; its other
            // fields are not used.
            return WriteNoisePattern(View(), channel, pattern.patternType);
        }
        return IBert::SetNoiseTxPattern(channel, pattern, commit);
    }

    // WriteNoiseBurstRate writes achieved only when it succeeds, so on failure the caller's value
    // is left as it was.
    bool SetNoiseBurstRate(int channel, double rate, double& achieved, bool commit) override
    {
        if constexpr (Traits.noiseGenerator) {
            return WriteNoiseBurstRate(View(), channel, rate, achieved);
        }
        return IBert::SetNoiseBurstRate(channel, rate, achieved, commit);
    }

    bool SetShallowLoopback(bool on, bool commit) override
    {
        // The loopback write is the only noise-side setter given commit; with
        // Traits.loopbackAlwaysResets the chip is reset even without it.
        if constexpr (Traits.noiseGenerator) {
            return WriteShallowLoopback(Traits, View(), on, commit);
        }
        return IBert::SetShallowLoopback(on, commit);
    }

protected:
    // A fresh view is built on each call. Its reference members bind to this object's fields, so
    // writes through them land in the device. The channel count, rate threshold, isInitialized,
    // fwOptionsValid, FEC link count and error-insertion limit are copied, so they hold the values
    // from the moment of the call.
    DeviceView View()
    {
        // The braced list follows DeviceView's member order, as aggregate initialisation requires,
        // so a member added to DeviceView needs its value at the matching place here.
        return {*this, connection, numberOfChannels, rateThreshold, isInitialized, pendingConfig, activeConfig,
                {calIsLoaded, calIsValid, calCoefficients, calSettings}, fwOptions, fwOptionsValid, fecLinkCount,
                errorInsertionLimit};
    }
};

}  // namespace QX::SignalTestKit
