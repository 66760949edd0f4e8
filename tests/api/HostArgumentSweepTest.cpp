// Every exported function with hostile arguments, on an instance of each board opened on
// the simulator: null pointers where the header lets a call refuse them, integers at and
// past their ranges, NaN and infinite doubles, enumeration values no enumeration names,
// channels and lanes outside 0-7, counts larger than the arrays behind them. What must
// hold: no call crashes (the sanitizer build finds undefined behaviour too), and a call
// that fails leaves its outputs as the host filled them.
//
// BERTDRIVE_SWEEP_LONG=1 in the environment adds the committing variants of the setters,
// the FEC link wait and a run of random arguments per board; the default run stays short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSource.h"
#include "TwoInstances.h"

namespace apitest {
namespace {


// Any value other than unset, empty or "0" turns the long run on; "1" and "yes" both enable it.
bool LongSweep()
{
    const char* value = std::getenv("BERTDRIVE_SWEEP_LONG");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Channel indices outside 0-7 on both sides, including the int limits.
const std::vector<int> kBadChannels = {-1, 8, 16, INT_MAX, INT_MIN};
// Values for a valid channel: 0, and 7, which a four-channel board does not have.
const std::vector<int> kSomeChannels = {0, 7};
// Values just past the 16-bit range on both sides (-65536, 0x10000) and the int limits.
const std::vector<int> kInts = {INT_MIN, -65536, -1, 0x10000, INT_MAX};
const std::vector<int32_t> kEnums = {INT_MIN, -2, 5, 64, 255, 0x10000, INT_MAX};
// NaN, both infinities, a negative, zero, a value near the double maximum and the smallest
// subnormal double.
const std::vector<double> kReals = {kNaN, kInf, -kInf, -1.0, 0.0, 1e308, 4.9e-324};

// Storage for a call's output, filled with a byte no call writes by chance. The vector has
// exactly the size the call may use, so that a write past it shows under the sanitizer.
class Out {
public:
    // At least one byte is allocated, so a zero count still yields a non-null pointer;
    // OutFor<uint16_t>(0), for example, gives one byte.
    explicit Out(size_t bytes) : bytes_(std::max<size_t>(bytes, 1), kFill) {}
    template <typename T>
    T* as()
    {
        return reinterpret_cast<T*>(bytes_.data());
    }
    bool untouched() const
    {
        // True only if every byte still holds 0xA5. A call that happened to write 0xA5 would go
        // unseen, which is why the fill is an unlikely value.
        return std::all_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b == kFill; });
    }

private:
    static constexpr uint8_t kFill = 0xA5;
    std::vector<uint8_t> bytes_;
};

// Sizes the storage for `count` values of T; OutFor<double>(6), for example, is 48 bytes.
template <typename T>
Out OutFor(size_t count = 1)
{
    return Out(sizeof(T) * count);
}

// Counts the calls, and reports a failed call whose outputs changed.
class Sweep {
public:
    // `failed` is whether the status the call returned means failure.
    void Check(const std::string& call, bool failed, std::initializer_list<const Out*> outputs)
    {
        // Every call is counted. Outputs are compared only on failure, because a successful call
        // may write them.
        ++calls_;
        if (!failed) {
            return;
        }
        for (const Out* out : outputs) {
            if (!out->untouched()) {
                ADD_FAILURE() << call << " failed and wrote into its output";
            }
        }
    }
    // A qxbertmgr_ or qxtxvr_ call: 0 is success.
    void Status(const std::string& call, int status, std::initializer_list<const Out*> outputs = {})
    {
        // Nonzero counts as failure, so a refused call must leave every listed output at the fill
        // byte.
        Check(call, status != 0, outputs);
    }
    int calls() const { return calls_; }

private:
    int calls_ = 0;
};

// Builds labels such as "qxbertmgr_setAmplitude(-1, 1)" for failure messages.
std::string Name(const char* function, std::initializer_list<long long> arguments)
{
    std::string text = std::string(function) + "(";
    bool first = true;
    for (long long a : arguments) {
        text += (first ? "" : ", ") + std::to_string(a);
        first = false;
    }
    return text + ")";
}

std::string Name(const char* function, double value)
{
    // std::to_string prints in fixed notation with six decimals, so the smallest subnormal appears
    // as 0.000000 in the label.
    return std::string(function) + "(" + std::to_string(value) + ")";
}

// One instance of each board, opened on its simulated instrument with a measurement source.
class HostArgumentSweep : public TwoInstances {
protected:
    void SetUp() override
    {
        TwoInstances::SetUp();
        // Stops before creating a source if the base setup already failed fatally.
        ASSERT_FALSE(HasFatalFailure());
        source = std::make_unique<bertsim::MeasurementSource>(*sim);
        bertsim::CaptureScenario scenario;
        // The scenario's fallback entry is 1,000,000,000 bits with 2 errors, giving capture calls
        // something to report.
        scenario.fallback = bertsim::EntryScenario{.bits = 1'000'000'000ull, .errors = 2};
        source->setScenario(scenario);
        channels = state.channels;
        // Everything the sweep calls goes through instance 0.
        instance = Connect(0);
        ASSERT_FALSE(HasFailure());
    }

    void TearDown() override
    {
        // Still connected and answering after all of it.
        if (instance != nullptr && !HasFatalFailure()) {
            // A final read of the active configuration shows whether the connection survived the
            // sweep.
            ActiveConfigRecord config{};
            EXPECT_EQ(qxbertmgr_getActiveConfig(instance, &config), 0);
        }
        TwoInstances::TearDown();
        // The instrument stops serving before its measurement source goes.
        sim->stop();
        // The source was built on *sim, so it is released only after the simulator has stopped.
        source.reset();
        std::printf("[ sweep    ] board %u, %s: %d calls\n", state.boardId,
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), sweep.calls());
    }

    void ChannelSetters(bool commit);
    void Patterns(bool commit);
    void Rates(bool commit);
    void Enumerations(bool commit);
    void Noise(bool commit);
    void ActiveConfig();
    void Calibration();
    void Module();
    void Monitors();
    void Histograms(bool wait);
    void FecLinks(bool reset);
    void Emulation();
    void Jitter();
    void Capture();
    void Random(int rounds);

    // Owned by the fixture; it is created in SetUp and released in TearDown after the simulator
    // stops.
    std::unique_ptr<bertsim::MeasurementSource> source;
    qxbertmgr_instance* instance = nullptr;
    int channels = 0;
    Sweep sweep;
};

void HostArgumentSweep::ChannelSetters(bool commit)
{
    using Setter = int (*)(qxbertmgr_instance*, int, int, bool);
    const std::pair<const char*, Setter> setters[] = {
        {"qxbertmgr_setAmplitude", qxbertmgr_setAmplitude},
        {"qxbertmgr_setMainTap", qxbertmgr_setMainTap},
        {"qxbertmgr_setPostEmphasis", qxbertmgr_setPostEmphasis},
        {"qxbertmgr_setPreEmphasis", qxbertmgr_setPreEmphasis},
        {"qxbertmgr_setInnerEyeLevel", qxbertmgr_setInnerEyeLevel},
        {"qxbertmgr_setOuterEyeLevel", qxbertmgr_setOuterEyeLevel},
        {"qxbertmgr_setScalingLevel", qxbertmgr_setScalingLevel},
        {"qxbertmgr_setCTLE", qxbertmgr_setCTLE},
        {"qxbertmgr_setNoiseLevel", qxbertmgr_setNoiseLevel},
        {"qxbertmgr_setDSPMode", qxbertmgr_setDSPMode},
    };
    for (const auto& [name, set] : setters) {
        // Bad channels are tried with the harmless value 1, so that only the channel is hostile.
        for (int channel : kBadChannels) {
            sweep.Status(Name(name, {channel, 1}), set(instance, channel, 1, commit));
        }
        for (int channel : kSomeChannels) {
            // Valid channels take each hostile value. Channel 7 is also out of range on
            // four-channel boards.
            for (int value : kInts) {
                sweep.Status(Name(name, {channel, value}), set(instance, channel, value, commit));
            }
        }
    }
    using Switch = int (*)(qxbertmgr_instance*, int, bool);
    const std::pair<const char*, Switch> switches[] = {
        {"qxbertmgr_RxEnable", qxbertmgr_RxEnable},
        {"qxbertmgr_TxEnable", qxbertmgr_TxEnable},
    };
    for (const auto& [name, set] : switches) {
        for (int channel : kBadChannels) {
            sweep.Status(Name(name, {channel}), set(instance, channel, true));
        }
    }
    for (int channel : kBadChannels) {
        sweep.Status(Name("qxbertmgr_stopErrorInsertion", {channel}),
                     qxbertmgr_stopErrorInsertion(instance, channel, commit));
        sweep.Status(Name("qxbertmgr_enableNoise", {channel}), qxbertmgr_enableNoise(instance, channel, true, commit));
    }
    using Status = int (*)(qxbertmgr_instance*, int, bool*);
    const std::pair<const char*, Status> getters[] = {
        {"qxbertmgr_getRxStatus", qxbertmgr_getRxStatus},
        {"qxbertmgr_getTxStatus", qxbertmgr_getTxStatus},
    };
    for (const auto& [name, get] : getters) {
        // Channel 7 is listed here because it is valid on some boards and not on others; the
        // output is compared only when the call fails.
        for (int channel : {-1, 7, 8, INT_MAX, INT_MIN}) {
            Out out = OutFor<bool>();
            sweep.Status(Name(name, {channel}), get(instance, channel, out.as<bool>()), {&out});
        }
        // A null output must be refused without a crash.
        sweep.Status(Name(name, {0, 0}), get(instance, 0, nullptr));
    }

    for (int channel : kBadChannels) {
        Out amplitude = OutFor<int>();
        sweep.Status(Name("qxbertmgr_setAdvancedAmplitude", {channel}),
                     qxbertmgr_setAdvancedAmplitude(instance, channel, AdvancedAmplitudeRecord{}, amplitude.as<int>(),
                                                    commit),
                     {&amplitude});
    }
    for (int channel : kSomeChannels) {
        for (int value : kInts) {
            // Every int of the record is set to the same hostile value, including its
            // seven-element array.
            AdvancedAmplitudeRecord record{value, value, value, value, value, value, {value, value, value, value,
                                                                                      value, value, value}};
            Out amplitude = OutFor<int>();
            sweep.Status(Name("qxbertmgr_setAdvancedAmplitude", {channel, value}),
                         qxbertmgr_setAdvancedAmplitude(instance, channel, record, amplitude.as<int>(), commit),
                         {&amplitude});
        }
        // Null amplitude output with a default record.
        sweep.Status(Name("qxbertmgr_setAdvancedAmplitude", {channel, 0}),
                     qxbertmgr_setAdvancedAmplitude(instance, channel, AdvancedAmplitudeRecord{}, nullptr, commit));
    }
}

void HostArgumentSweep::Patterns(bool commit)
{
    using Setter = int (*)(qxbertmgr_instance*, int, PatternConfigRecord, bool);
    const std::pair<const char*, Setter> setters[] = {
        {"qxbertmgr_setTxPattern", qxbertmgr_setTxPattern},
        {"qxbertmgr_setRxPattern", qxbertmgr_setRxPattern},
        {"qxbertmgr_setNoiseTxPattern", qxbertmgr_setNoiseTxPattern},
    };
    for (const auto& [name, set] : setters) {
        for (int channel : kBadChannels) {
            sweep.Status(Name(name, {channel}), set(instance, channel, PatternConfigRecord{}, commit));
        }
        for (int channel : kSomeChannels) {
            for (int32_t type : kEnums) {
                PatternConfigRecord pattern{};
                // Pattern type from the enumeration table, with inversion on and a pattern value
                // of all ones.
                pattern.patternType = type;
                pattern.invert = true;
                pattern.patternValue = UINT64_MAX;
                sweep.Status(Name(name, {channel, type}), set(instance, channel, pattern, commit));
            }
        }
    }
    for (int channel : kBadChannels) {
        sweep.Status(Name("qxbertmgr_setUserDefinedPattern", {channel}),
                     qxbertmgr_setUserDefinedPattern(instance, channel, UserDefinedPatternRecord{}, commit));
        sweep.Status(Name("qxbertmgr_setErrorPattern", {channel}),
                     qxbertmgr_setErrorPattern(instance, channel, ErrorStructRecord{}, commit));
    }
    for (int channel : kSomeChannels) {
        for (uint8_t count : {uint8_t{0}, uint8_t{255}}) {
            // Both 8-bit fields of the record take the count, 0 or 255, with the 64-bit field set
            // to all ones.
            const UserDefinedPatternRecord pattern{UINT64_MAX, count, 0, count};
            sweep.Status(Name("qxbertmgr_setUserDefinedPattern", {channel, count}),
                         qxbertmgr_setUserDefinedPattern(instance, channel, pattern, commit));
        }
        for (int32_t type : kEnums) {
            // Hostile error type, with the other two fields at 255.
            const ErrorStructRecord error{type, 255, 255};
            sweep.Status(Name("qxbertmgr_setErrorPattern", {channel, type}),
                         qxbertmgr_setErrorPattern(instance, channel, error, commit));
        }
    }
}

void HostArgumentSweep::Rates(bool commit)
{
    for (double rate : kReals) {
        // The rate goes in through a pointer, so it is reset before each call in case the previous
        // call wrote back into it.
        double value = rate;
        sweep.Status(Name("qxbertmgr_setLinerate", rate), qxbertmgr_setLinerate(instance, &value, commit));
        value = rate;
        sweep.Status(Name("qxbertmgr_setNoiseLinerate", rate), qxbertmgr_setNoiseLinerate(instance, &value, commit));
        // The error and burst setters are tried at each rate on valid and invalid channels, and
        // their achieved-value outputs are checked on failure.
        for (int channel : {0, 7, -1, 8, INT_MAX}) {
            Out achieved = OutFor<double>();
            sweep.Status(Name("qxbertmgr_setErrorRate", rate),
                         qxbertmgr_setErrorRate(instance, channel, rate, achieved.as<double>(), commit), {&achieved});
            Out burst = OutFor<double>();
            sweep.Status(Name("qxbertmgr_setNoiseBurstRate", rate),
                         qxbertmgr_setNoiseBurstRate(instance, channel, rate, burst.as<double>(), commit), {&burst});
        }
    }
    sweep.Status("qxbertmgr_setLinerate(null)", qxbertmgr_setLinerate(instance, nullptr, commit));
    sweep.Status("qxbertmgr_setNoiseLinerate(null)", qxbertmgr_setNoiseLinerate(instance, nullptr, commit));
    sweep.Status("qxbertmgr_setErrorRate(null)", qxbertmgr_setErrorRate(instance, 0, 1.0, nullptr, commit));
    sweep.Status("qxbertmgr_setNoiseBurstRate(null)", qxbertmgr_setNoiseBurstRate(instance, 0, 1.0, nullptr, commit));
    // Leave a rate the rest of the sweep can work at.
    double rate = 25.78125;
    // The status is not checked: this only puts the instrument back to a usable rate.
    qxbertmgr_setLinerate(instance, &rate, commit);
}

void HostArgumentSweep::Enumerations(bool commit)
{
    using Setter = int (*)(qxbertmgr_instance*, int32_t, bool);
    // The single-value enumeration setters, each taking every value of the enumeration table.
    const std::pair<const char*, Setter> setters[] = {
        {"qxbertmgr_setEyeMode", qxbertmgr_setEyeMode},         {"qxbertmgr_setClockSource", qxbertmgr_setClockSource},
        {"qxbertmgr_setClockMode", qxbertmgr_setClockMode},     {"qxbertmgr_setMonitorDivider", qxbertmgr_setMonitorDivider},
        {"qxbertmgr_setTapsMode", qxbertmgr_setTapsMode},       {"qxbertmgr_setAFETrim", qxbertmgr_setAFETrim},
        {"qxbertmgr_setNoiseEyeMode", qxbertmgr_setNoiseEyeMode},
    };
    for (const auto& [name, set] : setters) {
        for (int32_t value : kEnums) {
            sweep.Status(Name(name, {value}), set(instance, value, commit));
        }
    }
    for (int32_t mode : kEnums) {
        // Each mode is paired with patterns just below zero, just past 8 bits, and at INT_MAX.
        for (int32_t pattern : {-2, 256, INT_MAX}) {
            sweep.Status(Name("qxbertmgr_setFECMode", {mode, pattern}),
                         qxbertmgr_setFECMode(instance, mode, pattern, commit));
        }
    }
    for (int32_t pattern : {-2, 256, INT_MIN, INT_MAX}) {
        // Mode -1 is tried with each hostile pattern. The restore below also uses -1 for both
        // values.
        sweep.Status(Name("qxbertmgr_setFECMode", {-1, pattern}), qxbertmgr_setFECMode(instance, -1, pattern, commit));
    }
    for (int value : kInts) {
        // These two setters take no commit flag.
        sweep.Status(Name("qxbertmgr_setCDRChannelSource", {value}), qxbertmgr_setCDRChannelSource(instance, value));
        sweep.Status(Name("qxbertmgr_setCDRDivider", {value}), qxbertmgr_setCDRDivider(instance, value));
    }
    for (int channel : kSomeChannels) {
        for (int32_t mode : kEnums) {
            // DSP mode with enumeration values; ChannelSetters already gave it the plain integers.
            sweep.Status(Name("qxbertmgr_setDSPMode", {channel, mode}),
                         qxbertmgr_setDSPMode(instance, channel, mode, commit));
        }
    }
    // Back to what the instrument started with, so that later calls reach the device.
    qxbertmgr_setFECMode(instance, -1, -1, commit);
    qxbertmgr_setEyeMode(instance, 0, commit);
    qxbertmgr_setTapsMode(instance, 0, commit);
}

void HostArgumentSweep::Noise(bool commit)
{
    sweep.Status("qxbertmgr_setNoiseStatus", qxbertmgr_setNoiseStatus(instance, true, commit));
    sweep.Status("qxbertmgr_setShallowLoopback", qxbertmgr_setShallowLoopback(instance, true, commit));
    sweep.Status("qxbertmgr_setGrayCoding", qxbertmgr_setGrayCoding(instance, true, commit));
    Out gray = OutFor<bool>();
    sweep.Status("qxbertmgr_getGrayCoding", qxbertmgr_getGrayCoding(instance, gray.as<bool>()), {&gray});
    sweep.Status("qxbertmgr_getGrayCoding(null)", qxbertmgr_getGrayCoding(instance, nullptr));
    Out clock = OutFor<double>();
    sweep.Status("qxbertmgr_getClockOut", qxbertmgr_getClockOut(instance, clock.as<double>()), {&clock});
    sweep.Status("qxbertmgr_getClockOut(null)", qxbertmgr_getClockOut(instance, nullptr));
    sweep.Status("qxbertmgr_applyConfiguration", qxbertmgr_applyConfiguration(instance));
    sweep.Status("qxbertmgr_commitConfig", qxbertmgr_commitConfig(instance));

    uint16_t words[506] = {};
    // Addresses that are negative or at the int maximum, each with a count of 1.
    for (int address : {INT_MIN, -1, 0x7FFFFFFF}) {
        sweep.Status(Name("qxbertmgr_writeAddress", {address, 1}), qxbertmgr_writeAddress(instance, address, words, 1));
    }
    // The array holds 506 words, so 507 is one past it; a call that accepted that count would read
    // beyond the array under the sanitizer.
    for (int count : {-1, 507, INT_MAX, INT_MIN}) {
        sweep.Status(Name("qxbertmgr_writeAddress", {0x100, count}), qxbertmgr_writeAddress(instance, 0x100, words, count));
    }
    sweep.Status("qxbertmgr_writeAddress(null, 1)", qxbertmgr_writeAddress(instance, 0x100, nullptr, 1));
    for (bool force : {false, true}) {
        // Room for 58 option words, tried without and with the force flag.
        Out options = OutFor<uint64_t>(58);
        sweep.Status("qxbertmgr_readFWOptions", qxbertmgr_readFWOptions(instance, options.as<uint64_t>(), force),
                     {&options});
    }
    sweep.Status("qxbertmgr_readFWOptions(null)", qxbertmgr_readFWOptions(instance, nullptr, true));
}

void HostArgumentSweep::ActiveConfig()
{
    // A name without its terminating zero, and every other field filled.
    ::InstanceParams params;
    // Every byte is 'x', so the name field has no terminating zero within the struct.
    std::memset(&params, 'x', sizeof params);
    sweep.Status("qxbertmgr_initializeInstance(unterminated name)", qxbertmgr_initializeInstance(instance, params));
    Out info = OutFor<BoardInfoRecord>();
    sweep.Status("qxbertmgr_getInfo", qxbertmgr_getInfo(instance, info.as<BoardInfoRecord>()), {&info});
    sweep.Status("qxbertmgr_getInfo(null)", qxbertmgr_getInfo(instance, nullptr));
    sweep.Status("qxbertmgr_getActiveConfig(null)", qxbertmgr_getActiveConfig(instance, nullptr));

    ActiveConfigRecord original{};
    // A failed ASSERT returns from this helper only; TearDown still runs.
    ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &original), 0);
    // Every number of the record at one hostile value; the flags as read.
    for (int value : kInts) {
        // Each integer is paired with NaN and then with an infinity of its own sign; INT_MIN, for
        // example, gets NaN and then -inf.
        for (double real : {kNaN, value < 0 ? -kInf : kInf}) {
            ActiveConfigRecord c = original;
            c.linerate = c.noiseLinerate = real;
            c.eyeMode = c.clockSource = c.clockMode = c.divider = c.fecMode = c.fecPattern = c.tapsMode = value;
            c.noiseEyeMode = c.afeTrim = c.cdrDivider = c.cdrChannelSource = c.spareWord = c.rateBand = value;
            for (int n = 0; n < 8; ++n) {
                c.txPattern[n] = c.rxPattern[n] = c.amplitude[n] = c.errorType[n] = c.dspMode[n] = value;
                c.noiseLevel[n] = c.noiseTxPattern[n] = c.ctle[n] = value;
                c.advancedAmplitude[n] = {value, value, value, value, value, value,
                                          {value, value, value, value, value, value, value}};
                c.amplitudeRange[n] = {value, value, value};
                // Truncation to 8 bits: -1 and INT_MAX become 255, while INT_MIN, -65536 and
                // 0x10000 become 0.
                c.errorCount[n] = c.errorRate[n] = static_cast<uint8_t>(value);
                c.userPattern[n] = c.noiseUserPattern[n] = {UINT64_MAX, 255, UINT64_MAX, 255};
            }
            // Truncation to 16 bits: -1 and INT_MAX become 0xFFFF, and the other three values
            // become 0.
            c.fecLaneMask = c.pmAmplitude = c.pmRJAmplitude = c.pmPhaseShift = c.pmPRBSAmplitude =
                static_cast<uint16_t>(value);
            c.pmDataSwing = c.pmDataPattern = c.fmAmplitude = c.fmRJAmplitude = c.fmShift = static_cast<uint16_t>(value);
            // Going through int64 sign-extends first, so -1 becomes UINT64_MAX and INT_MIN becomes
            // 0xFFFFFFFF80000000.
            c.pmFrequency = c.fmFrequency = static_cast<uint64_t>(static_cast<int64_t>(value));
            sweep.Status(Name("qxbertmgr_setActiveConfig", {value}), qxbertmgr_setActiveConfig(instance, c));
            // The configuration is read back after each attempt; the read's output is compared
            // only if the read fails.
            Out after = OutFor<ActiveConfigRecord>();
            sweep.Status("qxbertmgr_getActiveConfig", qxbertmgr_getActiveConfig(instance, after.as<ActiveConfigRecord>()),
                         {&after});
        }
    }
    // Puts back the configuration read before the sweep.
    sweep.Status("qxbertmgr_setActiveConfig(original)", qxbertmgr_setActiveConfig(instance, original));
}

void HostArgumentSweep::Calibration()
{
    // Six channels, six modes and two force flags give 72 combinations, each calling both loaders
    // with six-element outputs.
    for (int channel : {-1, 0, 7, 8, INT_MAX, INT_MIN}) {
        for (int mode : {-1, 0, 3, 4, INT_MAX, INT_MIN}) {
            for (bool force : {false, true}) {
                Out settings = OutFor<int>(6);
                Out count = OutFor<int>();
                sweep.Status(Name("qxbertmgr_loadOptimalSettings", {channel, mode}),
                             qxbertmgr_loadOptimalSettings(instance, channel, mode, settings.as<int>(), count.as<int>(),
                                                           force),
                             {&settings, &count});
                Out values = OutFor<double>(6);
                Out valueCount = OutFor<int>();
                sweep.Status(Name("qxbertmgr_loadCalibrationValues", {channel, mode}),
                             qxbertmgr_loadCalibrationValues(instance, channel, mode, values.as<double>(),
                                                             valueCount.as<int>(), force),
                             {&values, &valueCount});
            }
        }
    }
    {
        // Each loader gets one null output at a time, and the non-null output is checked.
        Out count = OutFor<int>();
        sweep.Status("qxbertmgr_loadOptimalSettings(null values)",
                     qxbertmgr_loadOptimalSettings(instance, 0, 1, nullptr, count.as<int>(), true), {&count});
        Out settings = OutFor<int>(6);
        sweep.Status("qxbertmgr_loadOptimalSettings(null count)",
                     qxbertmgr_loadOptimalSettings(instance, 0, 1, settings.as<int>(), nullptr, true), {&settings});
        Out valueCount = OutFor<int>();
        sweep.Status("qxbertmgr_loadCalibrationValues(null values)",
                     qxbertmgr_loadCalibrationValues(instance, 0, 1, nullptr, valueCount.as<int>(), true), {&valueCount});
        Out values = OutFor<double>(6);
        sweep.Status("qxbertmgr_loadCalibrationValues(null count)",
                     qxbertmgr_loadCalibrationValues(instance, 0, 1, values.as<double>(), nullptr, true), {&values});
    }

    // Six values at most; the arrays hold six.
    const int hostile[6] = {INT_MIN, INT_MAX, -1, 0x10000, 0, 1};
    const double reals[6] = {kNaN, kInf, -kInf, 1e308, -1e308, 4.9e-324};
    // Out-of-range channels, with full six-element arrays.
    for (int channel : {-1, 8, INT_MAX}) {
        sweep.Status(Name("qxbertmgr_saveOptimalSettings", {channel}),
                     qxbertmgr_saveOptimalSettings(instance, channel, 1, hostile, 6, false));
        sweep.Status(Name("qxbertmgr_saveCalibrationValues", {channel}),
                     qxbertmgr_saveCalibrationValues(instance, channel, 1, reals, 6, false));
    }
    // Counts that are negative, one past the six elements (7), and at the int limits.
    for (int count : {-1, 7, INT_MAX, INT_MIN}) {
        sweep.Status(Name("qxbertmgr_saveOptimalSettings", {0, 1, count}),
                     qxbertmgr_saveOptimalSettings(instance, 0, 1, hostile, count, false));
        sweep.Status(Name("qxbertmgr_saveCalibrationValues", {0, 1, count}),
                     qxbertmgr_saveCalibrationValues(instance, 0, 1, reals, count, false));
    }
    sweep.Status("qxbertmgr_saveOptimalSettings(null, 6)", qxbertmgr_saveOptimalSettings(instance, 0, 1, nullptr, 6, false));
    sweep.Status("qxbertmgr_saveCalibrationValues(null, 6)",
                 qxbertmgr_saveCalibrationValues(instance, 0, 1, nullptr, 6, false));
    // Hostile values reach the instrument's calibration only without commit: the sweep must
    // not leave the simulator's checksum to later calls.
    sweep.Status("qxbertmgr_saveOptimalSettings(hostile values)",
                 qxbertmgr_saveOptimalSettings(instance, 0, 1, hostile, 6, false));
    sweep.Status("qxbertmgr_saveCalibrationValues(hostile values)",
                 qxbertmgr_saveCalibrationValues(instance, 0, 1, reals, 6, false));
}

void HostArgumentSweep::Module()
{
    // Counts of 0, 1, 512, 513 and 0xFFFF at the extreme pages and addresses. The output is sized
    // to the count, so a count of 0 gets a single byte.
    for (uint16_t count : {uint16_t{0}, uint16_t{1}, uint16_t{512}, uint16_t{513}, uint16_t{0xFFFF}}) {
        for (uint16_t page : {uint16_t{0}, uint16_t{0xFFFF}}) {
            for (uint16_t address : {uint16_t{0}, uint16_t{255}, uint16_t{0xFFFF}}) {
                Out values = OutFor<uint16_t>(count);
                sweep.Status(Name("qxtxvr_sequentialRead", {page, address, count}),
                             qxtxvr_sequentialRead(instance, page, address, count, values.as<uint16_t>(), 0xFFFF),
                             {&values});
            }
        }
        // Null values with each count.
        sweep.Status(Name("qxtxvr_sequentialRead(null)", {count}),
                     qxtxvr_sequentialRead(instance, 0, 0, count, nullptr, 0));
        sweep.Status(Name("qxtxvr_sequentialWrite(null)", {count}),
                     qxtxvr_sequentialWrite(instance, 0, 0, count, nullptr, 0));
    }
    // Writes only to the module's scratch page and to addresses it refuses.
    for (uint16_t count : {uint16_t{513}, uint16_t{0xFFFF}, uint16_t{2}}) {
        // The array is exactly as long as the count, so the call may read all of it without going
        // past the end.
        std::vector<uint16_t> values(count, 0xFFFF);
        sweep.Status(Name("qxtxvr_sequentialWrite", {0xFFFF, 0xFFFF, count}),
                     qxtxvr_sequentialWrite(instance, 0xFFFF, 0xFFFF, count, values.data(), 0xFFFF));
    }

    using LaneSwitch = int (*)(qxbertmgr_instance*, int, bool);
    const std::pair<const char*, LaneSwitch> switches[] = {
        {"qxtxvr_setTxOutputDisable", qxtxvr_setTxOutputDisable}, {"qxtxvr_setTxDataPathDeInit", qxtxvr_setTxDataPathDeInit},
        {"qxtxvr_setTxForceSquelch", qxtxvr_setTxForceSquelch},   {"qxtxvr_setTxSquelchDisable", qxtxvr_setTxSquelchDisable},
        {"qxtxvr_setTxPolarityFlip", qxtxvr_setTxPolarityFlip},   {"qxtxvr_setRxPolarityFlip", qxtxvr_setRxPolarityFlip},
        {"qxtxvr_setRxSquelchDisable", qxtxvr_setRxSquelchDisable}, {"qxtxvr_setRxOutputDisable", qxtxvr_setRxOutputDisable},
    };
    for (const auto& [name, set] : switches) {
        // The lane switches are tried only with bad lanes, always switching on.
        for (int lane : kBadChannels) {
            sweep.Status(Name(name, {lane}), set(instance, lane, true));
        }
    }
    using LaneValue = int (*)(qxbertmgr_instance*, int, int);
    const std::pair<const char*, LaneValue> values[] = {
        {"qxtxvr_setTxInputEqualization", qxtxvr_setTxInputEqualization},
        {"qxtxvr_setRxPreCursor", qxtxvr_setRxPreCursor},
        {"qxtxvr_setRxPostCursor", qxtxvr_setRxPostCursor},
        {"qxtxvr_setRxAmplitude", qxtxvr_setRxAmplitude},
    };
    for (const auto& [name, set] : values) {
        for (int lane : kBadChannels) {
            sweep.Status(Name(name, {lane, 1}), set(instance, lane, 1));
        }
        // Lane 7 takes each hostile value.
        for (int value : kInts) {
            sweep.Status(Name(name, {7, value}), set(instance, 7, value));
        }
    }
    Out record = OutFor<TransceiverConfigurationSettings>();
    sweep.Status("qxtxvr_getActiveConfig", qxtxvr_getActiveConfig(instance, record.as<TransceiverConfigurationSettings>()),
                 {&record});
    sweep.Status("qxtxvr_getActiveConfig(null)", qxtxvr_getActiveConfig(instance, nullptr));

    for (int32_t page : {-1, 7, 8, 255, INT_MAX, INT_MIN}) {
        // The lower page followed by a hostile page value cast into the enumeration. The output
        // holds 128 words for each of the two pages.
        TRANSCEIVERPAGE pages[2] = {TRANSCEIVERPAGE_LOWER, static_cast<TRANSCEIVERPAGE>(page)};
        Out msa = OutFor<uint16_t>(256);
        sweep.Status(Name("qxtxvr_getMSAValues", {page}), qxtxvr_getMSAValues(instance, pages, msa.as<uint16_t>(), 2),
                     {&msa});
    }
    for (uint8_t count : {uint8_t{0}, uint8_t{7}, uint8_t{255}}) {
        // The pages vector keeps at least one element so that data() is never null. The output is
        // 128 words per page; 255 pages, for example, need 32640 words.
        std::vector<TRANSCEIVERPAGE> pages(count == 0 ? 1 : count, TRANSCEIVERPAGE_00H);
        Out msa = OutFor<uint16_t>(128u * count);
        sweep.Status(Name("qxtxvr_getMSAValues", {count}),
                     qxtxvr_getMSAValues(instance, pages.data(), msa.as<uint16_t>(), count), {&msa});
        Out unread = OutFor<uint16_t>(128u * count);
        sweep.Status(Name("qxtxvr_getMSAValues(null pages)", {count}),
                     qxtxvr_getMSAValues(instance, nullptr, unread.as<uint16_t>(), count), {&unread});
        sweep.Status(Name("qxtxvr_getMSAValues(null values)", {count}),
                     qxtxvr_getMSAValues(instance, pages.data(), nullptr, count));
    }
    for (int32_t pin : {-1, 3, INT_MAX, INT_MIN}) {
        // Pin values cast into the signal enumeration.
        sweep.Status(Name("qxbertmgr_setControlPin", {pin}),
                     qxbertmgr_setControlPin(instance, static_cast<HWSIGNALCNTRL>(pin), true));
    }
    sweep.Status("qxbertmgr_setExternalAdapterMode", qxbertmgr_setExternalAdapterMode(instance, true));
    Out type = OutFor<ADAPTERTYPE>();
    sweep.Status("qxbertmgr_detectAdapter", qxbertmgr_detectAdapter(instance, type.as<ADAPTERTYPE>()), {&type});
    sweep.Status("qxbertmgr_detectAdapter(null)", qxbertmgr_detectAdapter(instance, nullptr));
}

void HostArgumentSweep::Monitors()
{
    constexpr size_t kAllValues = 301;
    // Single bits from 512 to 8192, small values, and the int limits. Each output holds 301 words.
    for (int32_t flag : {INT_MIN, -1, 0, 1, 3, 512, 1024, 2048, 4096, 8192, 0x10000, INT_MAX}) {
        Out values = OutFor<uint16_t>(kAllValues);
        sweep.Status(Name("qxbertmgr_singleReadMonitor", {flag}),
                     qxbertmgr_singleReadMonitor(instance, flag, values.as<uint16_t>()), {&values});
        Out multi = OutFor<uint16_t>(kAllValues);
        sweep.Status(Name("qxbertmgr_multiReadMonitor", {flag}),
                     qxbertmgr_multiReadMonitor(instance, flag, multi.as<uint16_t>()), {&multi});
        sweep.Status(Name("qxbertmgr_enableMonitorFlag", {flag}), qxbertmgr_enableMonitorFlag(instance, flag, true));
        sweep.Status(Name("qxbertmgr_enableMonitor", {flag}), qxbertmgr_enableMonitor(instance, flag));
    }
    sweep.Status("qxbertmgr_singleReadMonitor(null)", qxbertmgr_singleReadMonitor(instance, 1, nullptr));
    sweep.Status("qxbertmgr_multiReadMonitor(null)", qxbertmgr_multiReadMonitor(instance, 1, nullptr));
    Out los = OutFor<uint16_t>();
    sweep.Status("qxbertmgr_readLOS", qxbertmgr_readLOS(instance, los.as<uint16_t>()), {&los});
    sweep.Status("qxbertmgr_readLOS(null)", qxbertmgr_readLOS(instance, nullptr));
}

void HostArgumentSweep::Histograms(bool wait)
{
    // No selection, the low byte, the high byte, and every bit.
    for (uint16_t selection : {uint16_t{0}, uint16_t{0x00FF}, uint16_t{0xFF00}, uint16_t{0xFFFF}}) {
        Out mask = OutFor<uint16_t>();
        sweep.Status(Name("qxbertmgr_captureHistogramData", {selection}),
                     qxbertmgr_captureHistogramData(instance, selection, mask.as<uint16_t>()), {&mask});
    }
    sweep.Status("qxbertmgr_captureHistogramData(null)", qxbertmgr_captureHistogramData(instance, 0, nullptr));
    // Channels 0-15 index the 16 slots of the whole-histogram buffer. The 256-bin output is larger
    // than one region, so any write a failing call makes shows.
    for (int channel : {-1, 0, 7, 8, 15, 16, INT_MAX, INT_MIN}) {
        Out bins = OutFor<uint32_t>(256);
        sweep.Status(Name("qxbertmgr_readHistogramData", {channel}),
                     qxbertmgr_readHistogramData(instance, channel, bins.as<uint32_t>()), {&bins});
    }
    sweep.Status("qxbertmgr_readHistogramData(null)", qxbertmgr_readHistogramData(instance, 0, nullptr));
    sweep.Status("qxbertmgr_getHistogramData(null)", qxbertmgr_getHistogramData(instance, 0xFFFF, nullptr));
    if (wait) {
        // Slots read before a failure stay filled: only the status and the bounds matter.
        std::vector<uint8_t> buffer(16 * 1024);
        // No output list is given, because slots filled before a failure may legitimately change.
        sweep.Status("qxbertmgr_getHistogramData", qxbertmgr_getHistogramData(instance, 0xFFFF, buffer.data()));
    }
}

void HostArgumentSweep::FecLinks(bool reset)
{
    for (uint16_t mask : {uint16_t{0}, uint16_t{0xFFFF}}) {
        // The second argument is !reset, so FecLinks(false) passes true.
        sweep.Status(Name("qxbertmgr_configureFECLinks", {mask, !reset}),
                     qxbertmgr_configureFECLinks(instance, mask, !reset, true));
    }
}

void HostArgumentSweep::Emulation()
{
    // Taps mode 1 and then 0, which leaves mode 0 set for the rest of the sweep.
    for (int32_t mode : {1, 0}) {
        qxbertmgr_setTapsMode(instance, mode, false);
        for (double loss : kReals) {
            Out taps = OutFor<int>(7);
            sweep.Status(Name("qxbertmgr_getTxEmulationTapsFromLossAtNyquist", loss),
                         qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, taps.as<int>(), loss), {&taps});
        }
        sweep.Status("qxbertmgr_getTxEmulationTapsFromLossAtNyquist(null)",
                     qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, nullptr, 10.0));
        const std::string longPath(5000, 'x');
        // Paths that are empty, a directory, an endless device file, missing, and 5000 characters
        // long.
        for (const char* path : {"", "/", "/dev/zero", "/nonexistent/channel.s2p", longPath.c_str()}) {
            Out taps = OutFor<int>(7);
            sweep.Status(std::string("qxbertmgr_getTxEmulationTapsFromSParams(") + path + ")",
                         qxbertmgr_getTxEmulationTapsFromSParams(instance, taps.as<int>(), path), {&taps});
        }
        Out taps = OutFor<int>(7);
        sweep.Status("qxbertmgr_getTxEmulationTapsFromSParams(null path)",
                     qxbertmgr_getTxEmulationTapsFromSParams(instance, taps.as<int>(), nullptr), {&taps});
        sweep.Status("qxbertmgr_getTxEmulationTapsFromSParams(null taps)",
                     qxbertmgr_getTxEmulationTapsFromSParams(instance, nullptr, "/dev/null"));
    }
    for (int16_t value : {int16_t{INT16_MIN}, int16_t{INT16_MAX}, int16_t{0}, int16_t{-1}}) {
        // Sixteen taps that all hold one extreme value.
        int16_t taps[16];
        std::fill(std::begin(taps), std::end(taps), value);
        sweep.Status(Name("qxbertmgr_SetTXOptimization", {value}), qxbertmgr_SetTXOptimization(instance, taps));
    }
    sweep.Status("qxbertmgr_SetTXOptimization(null)", qxbertmgr_SetTXOptimization(instance, nullptr));
    for (double y : kReals) {
        double coefficients[4] = {y, y, y, y};
        // All four coefficients equal y, and the result must be -1 or fall within 0-1000.
        const int x = InversePolynomial(coefficients, y);
        EXPECT_TRUE(x == -1 || (x >= 0 && x <= 1000)) << "InversePolynomial(" << y << ") = " << x;
    }
    EXPECT_EQ(InversePolynomial(nullptr, 1.0), -1);
}

// The jitter functions answer 1 for success.
void HostArgumentSweep::Jitter()
{
    using Enable = int (*)(qxbertmgr_instance*, bool, bool);
    using Value = int (*)(qxbertmgr_instance*, uint16_t, bool);
    using Wide = int (*)(qxbertmgr_instance*, uint64_t, bool);
    // Each switch goes on and then off, leaving jitter disabled. Statuses are not compared, so
    // these calls are only counted.
    for (Enable f : {qxbertmgr_EnablePM, qxbertmgr_EnablePMRJ, qxbertmgr_EnableFM, qxbertmgr_EnableFMRJ}) {
        for (bool on : {true, false}) {
            f(instance, on, true);
            sweep.Check("jitter enable", false, {});
        }
    }
    for (Value f : {qxbertmgr_SetPMamplitude, qxbertmgr_SetPMRJamplitude, qxbertmgr_SetPMPhaseShift,
                    qxbertmgr_SetPMPRBBSamplitude, qxbertmgr_SetPMdataSwing, qxbertmgr_SetPMdataPattern,
                    qxbertmgr_SetFMamplitude, qxbertmgr_SetFMRJamplitude, qxbertmgr_SetFMPhaseShift}) {
        for (uint16_t value : {uint16_t{0}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
            f(instance, value, true);
            sweep.Check("jitter value", false, {});
        }
    }
    for (Wide f : {qxbertmgr_SetPMfrequency, qxbertmgr_SetFMfrequency}) {
        // Frequencies of 0, just past 16 bits, just past 32 bits, and the 64-bit maximum.
        for (uint64_t value : {uint64_t{0}, uint64_t{0x10000}, uint64_t{0x100000000}, UINT64_MAX}) {
            f(instance, value, true);
            sweep.Check("jitter frequency", false, {});
        }
    }
}

void HostArgumentSweep::Capture()
{
    // Without a capture nothing is taken, and the count says so.
    Out count = OutFor<int>();
    // With no capture running, the call must return 5 and set the count to 0.
    const int idle = qxbertmgr_getAvailableBERData(instance, nullptr, count.as<int>());
    sweep.Check("qxbertmgr_getAvailableBERData(idle)", false, {});
    EXPECT_EQ(idle, 5);
    EXPECT_EQ(*count.as<int>(), 0);

    std::vector<BERDataRecord> records(1024);
    for (uint16_t mask : {uint16_t{0}, uint16_t{0xFFFF}}) {
        sweep.Status(Name("qxbertmgr_startBER", {mask}), qxbertmgr_startBER(instance, mask, true));
        for (int round = 0; round < 3; ++round) {
            // Nowhere to put records: nothing delivered, and the count says so.
            int nullOutCount = -1;
            sweep.Check("qxbertmgr_getAvailableBERData(null out)",
                        qxbertmgr_getAvailableBERData(instance, nullptr, &nullOutCount) == 0, {});
            EXPECT_EQ(nullOutCount, 0);
            sweep.Check("qxbertmgr_getAvailableBERData(null count)",
                        qxbertmgr_getAvailableBERData(instance, records.data(), nullptr) != 0, {});
            // 100 ms between polls gives the capture time to produce records.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A stop's status says whether the instrument confirmed it: nothing to check.
        qxbertmgr_stopBER(instance);
        sweep.Check("qxbertmgr_stopBER", false, {});
    }
    // The capture body in a thread of the test's, ended by a stop.
    std::atomic<int> loop{-1};
    // The loop runs in its own thread because it returns only when a stop arrives; `loop` stays -1
    // until then.
    std::thread body([&] { loop = qxbertmgr_startBERCaptureLoop(instance, 0xFFFF, false); });
    // The wait gives the loop time to start before the stop is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    qxbertmgr_stopBER(instance);
    // Joining before `loop` is read ensures its final value is seen.
    body.join();
    sweep.Check("qxbertmgr_startBERCaptureLoop", false, {});
    EXPECT_TRUE(loop == 0 || loop == 1) << loop;
}

// Random arguments from the same hostile tables, for the long run.
void HostArgumentSweep::Random(int rounds)
{
    // Seeded with the board id, so each board repeats the same sequence on every run.
    std::mt19937 random(state.boardId);
    // Picks an entry by modulo of the 32-bit draw.
    auto pick = [&random](const auto& table) { return table[random() % table.size()]; };
    const std::vector<int> channels = {-1, 0, 1, 3, 4, 7, 8, INT_MAX, INT_MIN};
    for (int r = 0; r < rounds; ++r) {
        const int channel = pick(channels);
        const int value = pick(kInts);
        const int32_t mode = pick(kEnums);
        const bool commit = (random() & 1) != 0;
        // Not const, because setLinerate takes the rate through a pointer.
        double rate = pick(kReals);
        // Seven setters, with a configuration read in the default case.
        switch (random() % 8) {
        case 0: sweep.Status("random setAmplitude", qxbertmgr_setAmplitude(instance, channel, value, commit)); break;
        case 1: sweep.Status("random setEyeMode", qxbertmgr_setEyeMode(instance, mode, commit)); break;
        case 2: sweep.Status("random setFECMode", qxbertmgr_setFECMode(instance, mode, value, commit)); break;
        case 3: sweep.Status("random setLinerate", qxbertmgr_setLinerate(instance, &rate, commit)); break;
        case 4: sweep.Status("random setNoiseLevel", qxbertmgr_setNoiseLevel(instance, channel, value, commit)); break;
        case 5: sweep.Status("random setDSPMode", qxbertmgr_setDSPMode(instance, channel, mode, commit)); break;
        case 6: sweep.Status("random setCTLE", qxbertmgr_setCTLE(instance, channel, value, commit)); break;
        default: {
            Out out = OutFor<ActiveConfigRecord>();
            sweep.Status("random getActiveConfig", qxbertmgr_getActiveConfig(instance, out.as<ActiveConfigRecord>()),
                         {&out});
            break;
        }
        }
    }
}

// One test a family of functions, so that a fault in one family hides none in another.
std::vector<bool> CommitVariants()
{
    // The short run covers only the non-committing variants.
    return LongSweep() ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

TEST_P(HostArgumentSweep, ChannelSetters)
{
    for (bool commit : CommitVariants()) {
        ChannelSetters(commit);
    }
}

TEST_P(HostArgumentSweep, Patterns)
{
    for (bool commit : CommitVariants()) {
        Patterns(commit);
    }
}

TEST_P(HostArgumentSweep, RatesAndEnumerations)
{
    for (bool commit : CommitVariants()) {
        Rates(commit);
        Enumerations(commit);
    }
}

TEST_P(HostArgumentSweep, NoiseAndRawAccess)
{
    for (bool commit : CommitVariants()) {
        Noise(commit);
    }
}

TEST_P(HostArgumentSweep, ActiveConfiguration) { ActiveConfig(); }

TEST_P(HostArgumentSweep, Calibration) { Calibration(); }

TEST_P(HostArgumentSweep, Module) { Module(); }

TEST_P(HostArgumentSweep, MonitorsAndHistograms)
{
    Monitors();
    // The whole-histogram read pauses a while: once in the short run.
    Histograms(LongSweep() || state.boardId == 6311);
}

TEST_P(HostArgumentSweep, FecLinks)
{
    FecLinks(false);
    if (LongSweep()) {
        FecLinks(true);
    }
}

TEST_P(HostArgumentSweep, EmulationAndJitter)
{
    Emulation();
    Jitter();
}

TEST_P(HostArgumentSweep, Capture) { Capture(); }

TEST_P(HostArgumentSweep, RandomArguments)
{
    if (!LongSweep()) {
        GTEST_SKIP() << "BERTDRIVE_SWEEP_LONG=1 runs it";
    }
    // 5000 random calls per board.
    Random(5000);
}

// Each test runs once per board, named by the board.
INSTANTIATE_TEST_SUITE_P(Boards, HostArgumentSweep, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

// The instrument link and the clock planner, which no board changes.
class LinkArgumentSweep : public ::testing::TestWithParam<bool> {};

TEST_P(LinkArgumentSweep, HostileArgumentsNeitherCrashNorWriteWhenRefused)
{
    const bool bridge = GetParam();
    if (bridge && geteuid() != 0) {
        GTEST_SKIP() << "the register bridge's port 7 needs root";
    }
    // The simulator runs either as a packet link or as a register bridge, depending on the
    // parameter.
    auto sim = bertsim::Simulator::startOnFreeAddress(!bridge, bridge);
    ASSERT_NE(sim, nullptr);
    // The board id is set here so that the final readBoardID check has a known value, 6305.
    sim->setBoardId(6305);
    Sweep sweep;

    const std::string longAddress(300, '1');
    // Null, empty, non-numeric, an octet past 255, trailing text, and 300 characters. Every one
    // must give a null link, and destroying that null link must not crash.
    for (const char* address : {static_cast<const char*>(nullptr), "", "not an address", "256.1.1.1",
                                "127.0.0.1 trailing", longAddress.c_str()}) {
        qxconnection* link = qxconnection_createInstance(address);
        EXPECT_EQ(link, nullptr) << (address == nullptr ? "null" : address);
        qxconnection_destroyInstance(link);
    }
    qxconnection_destroyInstance(nullptr);
    // These link functions return 0 for failure and 1 for success, as the open below shows.
    EXPECT_EQ(qxconnection_openConnection(nullptr), 0);
    EXPECT_EQ(qxconnection_closeConnection(nullptr), 0);
    EXPECT_EQ(qxconnection_readBoardID(nullptr, nullptr), 0);
    EXPECT_EQ(qxconnection_streamReceive(nullptr, nullptr), 0);

    qxconnection* link = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(qxconnection_openConnection(link), 1);

    // A refused call sends nothing and writes nothing.
    auto refused = [&](const std::string& call, int status, std::initializer_list<const Out*> outputs, size_t before) {
        // The call is counted, and its outputs are compared only when it returned 0 and no new
        // request reached the simulator.
        sweep.Check(call, status == 0 && sim->requests().size() == before, outputs);
    };
    // Operation codes outside the access enumeration.
    for (int32_t op : {-1, 2, INT_MAX, INT_MIN}) {
        Out buffer(1024);
        const size_t before = sim->requests().size();
        refused(Name("qxconnection_accessRegister", {op}),
                qxconnection_accessRegister(link, op, RegisterInfo{0, 0x14}, buffer.as<uint16_t>()), {&buffer}, before);
    }
    EXPECT_EQ(qxconnection_accessRegister(link, REGACCESS_READ, RegisterInfo{0xFFFF, 0xFFFF}, nullptr), 0);
    EXPECT_EQ(qxconnection_readBoardID(link, nullptr), 0);
    EXPECT_EQ(qxconnection_streamReceive(link, nullptr), 0);

    // A count far past the array must be refused before the array is read; INT_MAX itself
    // would have a faulty library allocate gigabytes first, which this machine is not for.
    for (int count : {-1, 204, 4096, 1 << 20, INT_MIN}) {
        // The block array is clamped to 1-204 entries of {0x1200, 2}, so its size stays small
        // while the count runs hostile; 4096 gets 204 blocks, for example, and -1 gets 1.
        std::vector<Block_Info> blocks(static_cast<size_t>(std::clamp(count, 1, 204)), Block_Info{0x1200, 2});
        Out reply(1024);
        Out requestId = OutFor<int>();
        const size_t before = sim->requests().size();
        refused(Name("qxconnection_streamRead", {count}),
                qxconnection_streamRead(link, 0x52, count, blocks.data(), reply.as<uint8_t>(), requestId.as<int>()),
                {&reply, &requestId}, before);
        std::vector<uint8_t> data(1024, 0x5A);
        Out writeId = OutFor<int>();
        refused(Name("qxconnection_streamWrite", {count}),
                qxconnection_streamWrite(link, 0x57, count, blocks.data(), data.data(), writeId.as<int>()), {&writeId},
                before);
    }
    // Single blocks with a negative address or length, a length of INT_MAX, 1025 (one byte past
    // the 1024-byte reply), and INT_MIN for both.
    for (Block_Info block : {Block_Info{-1, 2}, Block_Info{0x1200, -1}, Block_Info{0x1200, INT_MAX},
                             Block_Info{INT_MAX, 1025}, Block_Info{INT_MIN, INT_MIN}}) {
        Out reply(1024);
        Out requestId = OutFor<int>();
        const size_t before = sim->requests().size();
        refused(Name("qxconnection_streamRead block", {block.address, block.length}),
                qxconnection_streamRead(link, 0x52, 1, &block, reply.as<uint8_t>(), requestId.as<int>()),
                {&reply, &requestId}, before);
        std::vector<uint8_t> data(1024, 0x5A);
        Out writeId = OutFor<int>();
        refused(Name("qxconnection_streamWrite block", {block.address, block.length}),
                qxconnection_streamWrite(link, 0x57, 1, &block, data.data(), writeId.as<int>()), {&writeId}, before);
    }
    Block_Info one{0x1200, 2};
    uint8_t reply[1024];
    int id = -1;
    // Each pointer is null in turn, and every such call must return 0.
    EXPECT_EQ(qxconnection_streamRead(link, 0x52, 1, nullptr, reply, &id), 0);
    EXPECT_EQ(qxconnection_streamRead(link, 0x52, 1, &one, nullptr, &id), 0);
    EXPECT_EQ(qxconnection_streamRead(link, 0x52, 1, &one, reply, nullptr), 0);
    EXPECT_EQ(qxconnection_streamWrite(link, 0x57, 1, nullptr, reply, &id), 0);
    EXPECT_EQ(qxconnection_streamWrite(link, 0x57, 1, &one, nullptr, &id), 0);
    EXPECT_EQ(qxconnection_streamWrite(link, 0x57, 1, &one, reply, nullptr), 0);
    // Still answering after all of it.
    uint16_t board = 0;
    // The link still answers, with the board id set above.
    EXPECT_EQ(qxconnection_readBoardID(link, &board), 1);
    EXPECT_EQ(board, 6305);
    EXPECT_EQ(qxconnection_closeConnection(link), 1);
    qxconnection_destroyInstance(link);

    // The clock planner: no status; the count says whether a list was planned.
    void* planner = qxpll_CreateInstance();
    ASSERT_NE(planner, nullptr);
    std::vector<uint16_t> addresses(504);
    std::vector<uint16_t> values(504);
    // Eight frequencies, six boards and three variants give 144 calls. The count starts at -7, so
    // a call that left it alone fails the range check against the 504-entry arrays.
    for (double frequency : {kNaN, kInf, -kInf, -1.0, 0.0, 1e308, 4.9e-324, 156.25}) {
        for (int board : {6305, 6311, -1, 0, INT_MAX, INT_MIN}) {
            for (int variant : {0, -1, INT_MAX}) {
                double finA = 0, foutA = frequency, finB = 0, foutB = 0;
                int count = -7;
                qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, addresses.data(), values.data(), &count, board,
                                variant);
                sweep.Check("qxpll_Calculate", false, {});
                EXPECT_TRUE(count >= 0 && count <= 504) << frequency << " " << board << " " << variant << ": " << count;
            }
        }
    }
    int count = -7;
    double f = 156.25;
    // A null planner must plan nothing and set the count to 0.
    qxpll_Calculate(nullptr, &f, &f, &f, &f, addresses.data(), values.data(), &count, 6305, 0);
    EXPECT_EQ(count, 0);
    qxpll_Calculate(planner, nullptr, &f, &f, &f, addresses.data(), values.data(), &count, 6305, 0);
    // Null address and value arrays must also give a count of 0.
    qxpll_Calculate(planner, &f, &f, &f, &f, nullptr, nullptr, &count, 6305, 0);
    EXPECT_EQ(count, 0);
    qxpll_Calculate(planner, &f, &f, &f, &f, addresses.data(), values.data(), nullptr, 6305, 0);
    qxpll_DestroyInstance(planner);
    qxpll_DestroyInstance(nullptr);

    // The lifecycle functions of an instance, against addresses that are no instrument.
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    ASSERT_NE(instance, nullptr);
    for (const char* address : {static_cast<const char*>(nullptr), "", "not an address", longAddress.c_str()}) {
        // Here 1 is failure: none of these addresses reaches an instrument.
        EXPECT_EQ(qxbertmgr_openConnection(instance, address), 1);
    }
    // Initialising and closing an instance that never connected must both fail with 1.
    EXPECT_EQ(qxbertmgr_initializeInstance(instance, ::InstanceParams{}), 1);
    EXPECT_EQ(qxbertmgr_closeConnection(instance), 1);
    EXPECT_NE(qxbertmgr_APIVersion(), nullptr);
    qxbertmgr_destroyInstance(instance);
    std::printf("[ sweep    ] link %s and planner: %d calls\n", bridge ? "register bridge" : "packet", sweep.calls());
}

INSTANTIATE_TEST_SUITE_P(Links, LinkArgumentSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the two instantiations after the link kind.
                             return std::string(info.param ? "RegisterBridge" : "Packet");
                         });

}  // namespace
}  // namespace apitest
