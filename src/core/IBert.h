// The device object of one instrument: its connection, board information, configurations,
// firmware options and calibration tables, and the whole device interface as virtual
// operations. The base answers false for every operation a model must supply.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "bertdrive.h"
#include "core/BoardInfo.h"
#include "core/FirmwareOptions.h"
#include "core/QueuedData.h"
#include "core/TxEmulationTaps.h"
#include "measurement/IPacketFramesParsing.h"
#include "measurement/MeasurementsData.h"
#include "vocabulary/ConfigurationSettings.h"
#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit {

// Instrument code of a pattern type that has none in that direction.
constexpr uint16_t NO_PATTERN_CODE = 0xFFFF;

// Which lanes form the FEC links of a FEC mode on a board.
struct FECLinkSettings {
    int32_t linkCount;
    int32_t lanesPerLink;
    uint16_t laneMask;
    // Lanes from the first lane of one link to the next one's; 0 without links. Wider than
    // the lanes per link where the link count caps the links.
    int32_t stride;
};

class IBert {
public:
    explicit IBert(qxconnection* connection);
    IBert(const IBert&) = delete;
    IBert& operator=(const IBert&) = delete;

    virtual ~IBert();
    virtual bool Connect(char type);
    virtual bool Disconnect();
    virtual bool GetInitializationStatus();
    virtual BoardInfo GetBoardInformation();
    virtual bool GetActiveConfig(ConfigurationSettings& out, bool readHardware);
    virtual bool ApplyConfiguration();
    virtual bool SetLinerate(double* rate, bool commit);
    virtual bool SetTxPattern(int channel, PatternConfig pattern, bool commit);
    virtual bool SetRxPattern(int channel, PatternConfig pattern, bool commit);
    virtual bool SetEyeMode(IBERT_EYEMODE_QX7100 mode, bool commit);
    virtual bool SetClockSource(IBERT_CLOCKSOURCE source, bool commit);
    virtual bool CommitConfig();
    virtual bool SetClockMode(IBERT_CLOCKMODE mode, bool commit);
    virtual bool SetDivider(int divider, bool commit);
    virtual bool GetClockOut(double& megahertz);
    virtual int CalculateAmplitude(AdvancedAmplitude taps, int channel, IBERT_CALIBRATION_MODES mode);
    virtual AdvancedAmplitude CalculateFFETaps(int amplitude);
    virtual bool SetAmplitude(int channel, int value, bool commit);
    virtual bool SetMainTap(int channel, int value, bool commit);
    virtual bool SetPostEmphasis(int channel, int value, bool commit);
    virtual bool SetPreEmphasis(int channel, int value, bool commit);
    virtual bool SetInnerEyeLevel(int channel, int value, bool commit);
    virtual bool SetOutterEyeLevel(int channel, int value, bool commit);
    virtual bool SetScalingLevel(int channel, int value, bool commit);
    virtual bool SetAdvancedAmplitude(int channel, AdvancedAmplitude taps, int& amplitude, bool commit);
    virtual bool SetFECMode(IBERT_FECMODE mode, IBERT_FECPATTERN pattern, bool commit);
    virtual IPacketFramesParsing::PacketContent GetBERPacket();
    virtual bool ConfigureBERChannels(uint16_t mask);
    virtual bool StartBERCapture();
    virtual bool CaptureBERData(std::vector<MeasurementsData>& out);
    virtual bool StopBER();
    // Whether a start may have reached the instrument with no stop sent whole after it: the
    // one question every path that ends a capture asks before it counts the capture as over.
    bool StartUnstopped() const { return startOnWire.load(); }
    // Ends the acquisition on the library's side only, for a capture that is over whether or
    // not the instrument took its stop: nothing is acquiring, and no record is left queued.
    void EndAcquisition();
    virtual bool getDataAcquireStatus();
    // Appends the records to the measurement queue; returns the queue length afterwards.
    virtual int QueueAcquisitionData(std::vector<MeasurementsData> records);
    // Takes the n oldest records, all of them when n < 1.
    virtual std::vector<MeasurementsData> PopAcquisitionData(int n);
    virtual bool SetGrayCoding(bool on, bool commit);
    virtual bool GetGrayCoding(bool* on);
    virtual bool RxEnable(int channel, bool on);
    virtual bool TxEnable(int channel, bool on);
    virtual bool GetTxStatus(int channel, bool* on);
    virtual bool GetRxStatus(int channel, bool* on);
    virtual bool SetErrorRate(int channel, double rate, double& actual, bool commit);
    virtual bool SetErrorInsertion(int channel, ErrorStruct error, bool commit);
    virtual bool StopErrorInsertion(int channel, bool commit);
    // Both compute without the instrument; taps[0..6] change only on success.
    virtual bool GetTapsFromLossAtNyquist(int* taps, double lossDb);
    virtual bool GetTapsFromSParams(int* taps, const char* path);
    virtual bool SaveOptimalSettings(int channel, int mode, std::vector<int> settings, bool commit);
    virtual bool SaveCalibrationValues(int channel, int mode, std::vector<double> values, bool commit);
    virtual bool LoadOptimalSettings(int channel, int mode, std::vector<int>& settings, bool commit);
    virtual bool LoadCalibrationValues(int channel, int mode, std::vector<double>& values, bool commit);
    virtual bool SetTapsMode(IBERT_TAPSMODE mode, bool commit);
    virtual bool InitializeCalibrations(bool force);
    virtual bool WriteAddress(int address, uint16_t* words, int count);
    virtual bool SetDSPmode(int channel, IBERT_DSPMODE mode, bool commit);
    // Reads the bins of histogram region `channel` (0-15); `bins` is untouched on failure.
    virtual bool ReadHistogramData(int channel, uint32_t* bins);
    // Freezes the histograms of the selected channels (every channel for 0); `mask`
    // receives the channel mask used, also when the firmware refuses it.
    virtual bool CaptureHistogramSnapshot(uint16_t select, uint16_t& mask);
    virtual bool get_calIsValid();
    virtual bool SetActiveConfig(ConfigurationSettings config, bool commit);
    // `out` receives 58 words. Without `force` a decoded block is answered from the cache.
    virtual bool ReadFWOptions(uint64_t* out, bool force);
    virtual bool SetNoiseLinerate(double* rate, bool commit);
    virtual bool EnableNoise(int channel, bool on, bool commit);
    virtual bool SetNoiseLevel(int channel, int level, bool commit);
    virtual bool SetNoiseTxPattern(int channel, PatternConfig pattern, bool commit);
    virtual bool SetNoiseEyeMode(IBERT_EYEMODE_QX7100 mode, bool commit);
    virtual bool SetShallowLoopback(bool on, bool commit);
    virtual bool SetNoiseStatus(bool on, bool commit);
    virtual bool SetNoiseBurstRate(int channel, double rate, double& actual, bool commit);
    virtual bool ConfigureFECLinks(uint16_t mask, bool noReset, bool commit);
    virtual bool SetUserDefinedPattern(int channel, UserDefinedPatternDefinition pattern, bool commit);
    virtual bool ReApplyConfiguration(uint16_t mask);
    virtual AmplitudeRange GetAmplitudeRange(IBERT_CALIBRATION_MODES mode, int channel);
    virtual bool SetAFETrim(IBERT_AFETRIM_OPT option, bool commit);
    // Rewrites taps[0..6] of the sixteen with the strongest seven-tap window, scaled to
    // 1000; returns `taps`.
    virtual int16_t* SetTXOptimization(int16_t* taps);
    virtual int GetFECModeLink(int lane);
    virtual int GetNumberOfChannels();
    // Whether the board has `channel`: the per-channel tables hold eight, a board fewer.
    bool HasChannel(int channel);
    virtual bool SetCDRChannelSource(int source);
    virtual bool SetCDRdivider(int divider);
    virtual bool SetCTLE(int channel, int value, bool commit);
    virtual bool EnablePM(int on, bool commit);
    virtual bool SetPMamplitude(uint16_t value, bool commit);
    virtual bool SetPMfrequency(uint64_t value, bool commit);
    virtual bool EnablePMRJ(int on, bool commit);
    virtual bool SetPMRJamplitude(uint16_t value, bool commit);
    virtual bool SetPMPhaseShift(uint16_t value, bool commit);
    virtual bool SetPMPRBBSamplitude(uint16_t value, bool commit);
    virtual bool SetPMdataSwing(uint16_t value, bool commit);
    virtual bool SetPMdataPattern(uint16_t value, bool commit);
    virtual bool EnableFM(int on, bool commit);
    virtual bool SetFMamplitude(uint16_t value, bool commit);
    virtual bool SetFMfrequency(uint64_t value, bool commit);
    virtual bool EnableFMRJ(int on, bool commit);
    virtual bool SetFMRJamplitude(uint16_t value, bool commit);
    virtual bool SetFMShift(uint16_t value, bool commit);
    virtual bool GetTarsaState();
    // Instrument code of a pattern type, NO_PATTERN_CODE when it has none that way.
    virtual uint16_t GetPatternData(IBERT_PATTERNTYPE type, bool transmit);
    virtual IBERT_PATTERNTYPE GetPatternType(uint16_t code, bool transmit);
    virtual bool UseCheckSum();
    virtual int GetFECTypeBytes();
    virtual int GetDefaultPAM4Availability();
    virtual bool UseRequestAck();

    // Keeps the host's name (at most 255 characters) and reads the board information.
    bool InitializeInstance(InstanceParams params);
    // Whether a read-back from the instrument has filled the configuration. Until then a
    // setter would store into an empty configuration, and a commit would re-apply it.
    bool GetReadBackStatus();
    // The active taps mode and line rate, for a tap computation made without the lock.
    TxEmulationSettings GetTxEmulationSettings();
    // {0, 0, 0} for a mode without FEC links.
    FECLinkSettings GetFECModeLinksSettings(IBERT_FECMODE mode, IBERT_EYEMODE_QX7100 eyeMode);

protected:
    char instanceName[256]{};
    double rateThreshold = 30.0;  // Gb/s
    bool isInitialized = false;
    bool configurationReadBack = false;
    qxconnection* connection;  // not owned
    BoardInfo boardInfo{};
    ConfigurationSettings pendingConfig{};
    ConfigurationSettings activeConfig{};
    int32_t numberOfChannels = 4;
    int32_t fecLinkCount = 4;
    int32_t errorInsertionLimit = 255;
    FirmwareOptions::Words fwOptions{};
    bool fwOptionsValid = false;
    QueuedData<MeasurementsData> acquisitionQueue;
    // Read by the capture thread without the instance lock.
    std::atomic<bool> dataAcquireStatus{false};
    // Written under the instance lock as the start and stop writes go out; read without it.
    std::atomic<bool> startOnWire{false};
    bool calIsLoaded = false;
    bool calIsValid = false;
    double calCoefficients[MAX_CHANNELS][4][6]{};
    int32_t calSettings[MAX_CHANNELS][4][12]{};

private:
    // The link's counts of requests begun and sent whole (see Connection).
    uint64_t RequestsBegun() const;
    uint64_t RequestsSentWhole() const;
    // Completes the FEC figures of a parsed record from the active FEC mode.
    void CompleteFECFigures(MeasurementsData& record, const std::vector<int32_t>& channels);
};

}  // namespace QX::SignalTestKit
