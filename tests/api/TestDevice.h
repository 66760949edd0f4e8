// A device that answers as the test says, writes its outputs whatever it answers (so a
// leak of an output on failure shows), and counts the calls that reach it.
#pragma once

#include <string>
#include <vector>

#include "api/SignalTestKitLib.h"
#include "core/IBert.h"

namespace apitest {

using namespace QX::SignalTestKit;

// Most overrides follow one shape: copy the inputs into the public fields below, write the output
// fields into any out-parameter, then return through Note. A test therefore sets the fields
// beforehand and reads calls, last and the recorded inputs afterwards.
class TestDevice : public IBert {
public:
    // An eight-channel board whose configuration was read back, unless a test says otherwise.
    TestDevice() : IBert(nullptr)
    {
        // The constructor sets this and configurationReadBack directly on the base; SetChannels
        // and SetReadBack change them later.
        numberOfChannels = 8;
        configurationReadBack = true;
    }

    // Note returns this value, so most counted overrides answer with it. Setting it false makes
    // those calls fail while their outputs are still written.
    bool answer = true;
    // Note raises this once per call. GetInitializationStatus and get_calIsValid skip Note, so
    // they never count.
    int calls = 0;
    std::string last;  // name of the last operation reached

    // What the outputs receive.
    double clockOut = 156.25;
    int resultAmplitude = 321;
    double achievedRate = 3.5;
    // GetActiveConfig copies this into its output whether or not the read succeeds.
    ConfigurationSettings reported{};
    // GetBoardInformation returns this whatever it answers.
    BoardInfo board{};
    // GetBoardInformation sets isInitialized to this ANDed with answer, so either one being false
    // leaves the device uninitialised.
    bool initialized = true;
    std::vector<int> settings{1, -2, 3, -4, 5, -6};
    std::vector<double> coefficients{0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
    // ReadFWOptions writes optionBase + i into word i, so with 100 the first three words are 100,
    // 101 and 102.
    uint64_t optionBase = 100;
    // get_calIsValid returns this directly, and the call is not counted.
    bool calibrationValid = true;

    // What the inputs were.
    double rateIn = 0.0;
    // SetActiveConfig stores its whole argument here.
    ConfigurationSettings applied{};
    // SetTxPattern, SetRxPattern and SetNoiseTxPattern all write here, so only the latest of them
    // shows.
    PatternConfig pattern{};
    ErrorStruct error{};
    AdvancedAmplitude taps{};
    UserDefinedPatternDefinition userPattern{};
    std::vector<int> savedSettings;
    std::vector<double> savedCoefficients;
    // Several setters overwrite this. It stays -1 only while none of them has been reached.
    int channel = -1;
    int mode = -1;
    // SetLinerate, SetActiveConfig and SetNoiseEyeMode write their flag here, so the value belongs
    // to whichever ran last.
    bool commit = false;
    // GetActiveConfig's readHardware and the flags of the two Load functions and ReadFWOptions all
    // land here.
    bool force = false;
    IBERT_EYEMODE_QX7100 noiseEyeMode = IBERT_EYEMODE_PAM4;
    // This counts apart from calls, so a test can see how often SetNoiseEyeMode ran among all the
    // other counted calls.
    int noiseEyeModeCalls = 0;

    // Initialisation
    bool calibrationLoads = true;
    // GetActiveConfig ANDs this with answer, so a read can fail while every other call succeeds.
    bool readBackAnswer = true;
    // ReadFWOptions ANDs this with answer, after it has already filled the output words.
    bool optionsRead = true;

    // These helpers write base-class state directly and are not counted.
    void SetBusy(bool busy) { dataAcquireStatus = busy; }
    void SetReadBack(bool read) { configurationReadBack = read; }
    void SetChannels(int channels) { numberOfChannels = channels; }
    const char* Name() const { return instanceName; }

    // Each counted override passes its own name. last therefore names the operation and calls
    // counts it, and the result is whatever answer holds at that moment.
    bool Note(const char* op)
    {
        ++calls;
        last = op;
        return answer;
    }

    BoardInfo GetBoardInformation() override
    {
        // Note runs first, so a false answer leaves isInitialized false as well.
        const bool answered = Note("GetBoardInformation");
        isInitialized = initialized && answered;
        return board;
    }
    bool GetInitializationStatus() override { return isInitialized; }
    bool get_calIsValid() override { return calibrationValid; }
    bool GetActiveConfig(ConfigurationSettings& out, bool readHardware) override
    {
        // The output is written before the answer is known. A caller that ignores the return still
        // receives reported.
        out = reported;
        force = readHardware;
        const bool read = Note("GetActiveConfig") && readBackAnswer;
        // Only a successful read with readHardware true marks the configuration read back. A
        // cached or failed read leaves configurationReadBack as it was.
        if (read && readHardware) {
            configurationReadBack = true;
        }
        return read;
    }
    bool ApplyConfiguration() override { return Note("ApplyConfiguration"); }
    bool SetLinerate(double* rate, bool c) override
    {
        // The rate pointer is dereferenced without a check, so it must not be null.
        rateIn = *rate;
        commit = c;
        return Note("SetLinerate");
    }
    bool SetTxPattern(int ch, PatternConfig p, bool) override
    {
        channel = ch;
        pattern = p;
        return Note("SetTxPattern");
    }
    bool SetRxPattern(int ch, PatternConfig p, bool) override
    {
        channel = ch;
        pattern = p;
        return Note("SetRxPattern");
    }
    // These setters ignore their arguments; only the count and the name are kept.
    bool SetEyeMode(IBERT_EYEMODE_QX7100, bool) override { return Note("SetEyeMode"); }
    bool SetClockSource(IBERT_CLOCKSOURCE, bool) override { return Note("SetClockSource"); }
    bool SetClockMode(IBERT_CLOCKMODE, bool) override { return Note("SetClockMode"); }
    bool SetDivider(int, bool) override { return Note("SetDivider"); }
    bool GetClockOut(double& mhz) override
    {
        mhz = clockOut;
        return Note("GetClockOut");
    }
    bool SetAmplitude(int ch, int, bool) override
    {
        channel = ch;
        return Note("SetAmplitude");
    }
    bool SetMainTap(int ch, int, bool) override
    {
        channel = ch;
        return Note("SetMainTap");
    }
    bool SetPostEmphasis(int, int, bool) override { return Note("SetPostEmphasis"); }
    bool SetPreEmphasis(int, int, bool) override { return Note("SetPreEmphasis"); }
    bool SetInnerEyeLevel(int, int, bool) override { return Note("SetInnerEyeLevel"); }
    bool SetOutterEyeLevel(int, int, bool) override { return Note("SetOutterEyeLevel"); }
    bool SetScalingLevel(int, int, bool) override { return Note("SetScalingLevel"); }
    bool SetAdvancedAmplitude(int, AdvancedAmplitude t, int& amplitude, bool) override
    {
        taps = t;
        // amplitude gets resultAmplitude even when answer is false. This shows whether a caller
        // passes an output on after a failure.
        amplitude = resultAmplitude;
        return Note("SetAdvancedAmplitude");
    }
    bool SetFECMode(IBERT_FECMODE, IBERT_FECPATTERN, bool) override { return Note("SetFECMode"); }
    bool SetGrayCoding(bool, bool) override { return Note("SetGrayCoding"); }
    bool GetGrayCoding(bool* on) override
    {
        *on = true;
        return Note("GetGrayCoding");
    }
    bool RxEnable(int, bool) override { return Note("RxEnable"); }
    bool TxEnable(int, bool) override { return Note("TxEnable"); }
    bool GetTxStatus(int, bool* on) override
    {
        *on = true;
        return Note("GetTxStatus");
    }
    bool GetRxStatus(int, bool* on) override
    {
        *on = true;
        return Note("GetRxStatus");
    }
    bool SetErrorRate(int, double, double& actual, bool) override
    {
        // actual receives achievedRate before the answer, as in SetNoiseBurstRate.
        actual = achievedRate;
        return Note("SetErrorRate");
    }
    bool SetErrorInsertion(int, ErrorStruct e, bool) override
    {
        error = e;
        return Note("SetErrorInsertion");
    }
    bool StopErrorInsertion(int, bool) override { return Note("StopErrorInsertion"); }
    bool SaveOptimalSettings(int ch, int m, std::vector<int> values, bool) override
    {
        channel = ch;
        mode = m;
        // The vector arrives by value and is stored whole, so a test compares exactly the list the
        // caller passed.
        savedSettings = values;
        return Note("SaveOptimalSettings");
    }
    bool SaveCalibrationValues(int ch, int m, std::vector<double> values, bool) override
    {
        channel = ch;
        mode = m;
        savedCoefficients = values;
        return Note("SaveCalibrationValues");
    }
    bool LoadOptimalSettings(int, int, std::vector<int>& values, bool f) override
    {
        // The list is handed out before the answer is known, and the force flag is recorded.
        values = settings;
        force = f;
        return Note("LoadOptimalSettings");
    }
    bool LoadCalibrationValues(int, int, std::vector<double>& values, bool f) override
    {
        values = coefficients;
        force = f;
        return Note("LoadCalibrationValues");
    }
    bool SetTapsMode(IBERT_TAPSMODE, bool) override { return Note("SetTapsMode"); }
    bool InitializeCalibrations(bool) override
    {
        // The call is counted, but the result is calibrationLoads alone, whatever answer holds.
        Note("InitializeCalibrations");
        return calibrationLoads;
    }
    bool WriteAddress(int, uint16_t*, int) override { return Note("WriteAddress"); }
    bool SetDSPmode(int, IBERT_DSPMODE, bool) override { return Note("SetDSPmode"); }
    bool SetActiveConfig(ConfigurationSettings config, bool c) override
    {
        applied = config;
        commit = c;
        return Note("SetActiveConfig");
    }
    bool ReadFWOptions(uint64_t* out, bool f) override
    {
        // FirmwareOptions::WORD_COUNT words are written before anything is checked, so out must
        // hold at least that many.
        for (int i = 0; i < FirmwareOptions::WORD_COUNT; ++i) {
            out[i] = optionBase + static_cast<uint64_t>(i);
        }
        force = f;
        Note("ReadFWOptions");
        return optionsRead && answer;
    }
    bool SetNoiseLinerate(double* rate, bool) override
    {
        rateIn = *rate;
        return Note("SetNoiseLinerate");
    }
    bool EnableNoise(int, bool, bool) override { return Note("EnableNoise"); }
    bool SetNoiseLevel(int, int, bool) override { return Note("SetNoiseLevel"); }
    bool SetNoiseTxPattern(int, PatternConfig p, bool) override
    {
        pattern = p;
        return Note("SetNoiseTxPattern");
    }
    bool SetNoiseEyeMode(IBERT_EYEMODE_QX7100 m, bool c) override
    {
        noiseEyeMode = m;
        commit = c;
        ++noiseEyeModeCalls;
        return Note("SetNoiseEyeMode");
    }
    bool SetShallowLoopback(bool, bool) override { return Note("SetShallowLoopback"); }
    bool SetNoiseStatus(bool, bool) override { return Note("SetNoiseStatus"); }
    bool SetNoiseBurstRate(int, double, double& actual, bool) override
    {
        actual = achievedRate;
        return Note("SetNoiseBurstRate");
    }
    bool SetUserDefinedPattern(int, UserDefinedPatternDefinition p, bool) override
    {
        userPattern = p;
        return Note("SetUserDefinedPattern");
    }
    bool SetAFETrim(IBERT_AFETRIM_OPT, bool) override { return Note("SetAFETrim"); }
    bool SetCDRChannelSource(int) override { return Note("SetCDRChannelSource"); }
    bool SetCDRdivider(int) override { return Note("SetCDRdivider"); }
    bool SetCTLE(int, int, bool) override { return Note("SetCTLE"); }
};

// An instance whose device is a TestDevice, without any connection.
struct TestInstance {
    // The instance is created first; its device is then replaced by a fresh TestDevice.
    TestInstance() : instance(qxbertmgr_createInstance()), device(new TestDevice)
    {
        // This replaces whatever device the instance was created with.
        instance->device = device;
    }
    // Destroying the instance is the only cleanup here. The device is not deleted separately.
    ~TestInstance() { qxbertmgr_destroyInstance(instance); }
    // Copying is deleted so that two objects never destroy the same instance.
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;

    qxbertmgr_instance* instance;
    TestDevice* device;  // owned by the instance
};

}  // namespace apitest
