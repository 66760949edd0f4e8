// Sequences of host calls on one instance, against an instrument that answers from the
// input: the qxbertmgr_ and qxtxvr_ functions with arguments the input chooses, hostile ones
// included, on one of the eight model drivers (with a module object on the adapter board),
// the capture thread included. Besides the sanitizers' findings it checks that a call
// that fails leaves its outputs as the host filled them.
//
// Input: a setup byte (model in bits 0-2, module type in bits 3-5), the length of the call
// script in two bytes (little-endian), the script, then the reply bytes the link hands out.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "FuzzInput.h"
#include "InstantWaits.h"
#include "ReplyLink.h"
#include "api/SignalTestKitLib.h"
#include "models/QX7120B.h"
#include "models/QX7120D.h"
#include "models/QX7120E.h"
#include "models/QX7120EN.h"
#include "models/QX7140B.h"
#include "models/QX7160D.h"
#include "models/QX7160E.h"
#include "models/QX7160EN.h"
#include "transceiver/ITransceiverFactory.h"

using namespace QX::SignalTestKit;

namespace {

// Far more exchanges than any script needs; it only bounds a library loop that would
// otherwise go on as long as the link answers.
constexpr long kExchanges = 20'000;
// Caps the script loop at 256 calls whatever bytes remain, so a long script cannot keep one run
// going indefinitely.
constexpr size_t kMaxCalls = 256;

// The only board whose instance is given a transceiver from kAdapters, which the setup byte's bits
// 3-5 choose.
constexpr uint16_t kAdapterBoard = 6301;
// The only board for which the instance's tarsaBoard is set.
constexpr uint16_t kJitterBoard = 6311;

// One entry per driver: its board number and a factory taking the shared connection.
struct Model {
    uint16_t board;
    IBert* (*make)(qxconnection*);
};

// Gives every driver class a factory of one signature so that kModels can hold them side by side;
// the object it makes becomes instance->device and is released with the instance.
template <typename T>
IBert* make(qxconnection* connection)
{
    return new T(connection);
}

// Indexed by setup & 7. For example, setup 0x09 gives index 1, the QX7140B on kAdapterBoard, which
// is the one model that also reads kAdapters.
const Model kModels[8] = {
    {6313, make<QX7120B>},  {kAdapterBoard, make<QX7140B>}, {6305, make<QX7120D>}, {7160, make<QX7160D>},
    {6303, make<QX7120E>},  {6307, make<QX7160E>},          {6309, make<QX7120EN>}, {kJitterBoard, make<QX7160EN>},
};

// Indexed by (setup >> 3) & 7 and read only for the kAdapterBoard model. For example, setup 0x29
// gives model 1 and adapter index 5, QSFP; index 7 asks for no adapter.
const ADAPTERTYPE kAdapters[8] = {ADAPTERTYPE_QDD,  ADAPTERTYPE_QDD,    ADAPTERTYPE_QDD,  ADAPTERTYPE_QDD,
                                  ADAPTERTYPE_OSFP, ADAPTERTYPE_QSFP, ADAPTERTYPE_SFP_DD, ADAPTERTYPE_NONE};

// The call script: plain values, and values biased towards what breaks code.
class Script {
public:
    // Once the bytes run out, every read yields 0, so a call whose arguments are cut short still
    // runs, with zeros.
    Script(const uint8_t* data, size_t size) : input_(data, size) {}

    // Checked only between calls in the main loop, never inside a call.
    bool done() const { return input_.restSize() == 0; }
    uint8_t u8() { return input_.byte(); }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    // Wider values are built from two reads of half the width; an exhausted script makes them all
    // 0.
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    uint64_t u64() { return static_cast<uint64_t>(u32()) | static_cast<uint64_t>(u32()) << 32; }
    // Only the low bit counts: 0x02 gives false, 0x03 gives true, and an exhausted script gives
    // false.
    bool flag() { return (u8() & 1) != 0; }

    // Mostly valid channels, plus -1, 8, INT_MIN and INT_MAX to reach range checks. There are
    // twelve entries, so byte 20 gives 20 % 12 = 8, which is -1.
    int channel()
    {
        static const int kChannels[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, 8, INT_MIN, INT_MAX};
        return kChannels[u8() % std::size(kChannels)];
    }

    // Eight shapes with one selector byte first. Selector 0 with byte 0xFF sign-extends to -1,
    // selector 1 with the same byte gives 255, and selectors 4-6 read nothing more.
    int32_t integer()
    {
        switch (u8() % 8) {
        case 0: return static_cast<int8_t>(u8());
        case 1: return u8();
        case 2: return static_cast<int16_t>(u16());
        case 3: return u16();
        case 4: return INT_MIN;
        case 5: return INT_MAX;
        case 6: return -1;
        default: return static_cast<int32_t>(u32());
        }
    }

    // Selector bytes below 0xE0 pick from the 20 table entries; for example, 29 % 20 = 9 gives
    // NaN. The top 32 selector values take eight more bytes as a raw bit pattern, so any double
    // can appear.
    double real()
    {
        static const double kReals[] = {0.0,     1.0,     10.3125, 25.78125, 26.5625, 53.125,  106.25, 112.5, -1.0,
                                        std::numeric_limits<double>::quiet_NaN(),   HUGE_VAL, -HUGE_VAL, 1e300,
                                        -1e300,  1e-300, 0.5,     100.0,   2.0,      1e9,     -0.0};
        const uint8_t choice = u8();
        if (choice < 0xE0) {
            return kReals[choice % std::size(kReals)];
        }
        const uint64_t bits = u64();
        double value;
        // Copying the bits, rather than casting a pointer, is the defined way to turn the
        // integer's bytes into a double.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Each field is read in its own statement, so a given script always fills the fields in the
    // same order.
    PatternConfigRecord pattern()
    {
        PatternConfigRecord record{};
        record.patternType = integer();
        record.invert = flag();
        record.patternValue = u64();
        return record;
    }

    // Pattern words take eight bytes and repeat counts one byte each, so counts stay between 0 and
    // 255.
    UserDefinedPatternRecord userPattern()
    {
        UserDefinedPatternRecord record{};
        record.patternA = u64();
        record.countA = u8();
        record.patternB = u64();
        record.countB = u8();
        return record;
    }

    // The loop fills every FFE tap, however many the record declares, each with its own selector
    // byte.
    AdvancedAmplitudeRecord amplitude()
    {
        AdvancedAmplitudeRecord record{};
        record.mainTap = integer();
        record.postEmphasis = integer();
        record.preEmphasis = integer();
        record.innerEyeLevel = integer();
        record.outerEyeLevel = integer();
        record.scalingLevel = integer();
        for (int32_t& tap : record.ffeTaps) {
            tap = integer();
        }
        return record;
    }

private:
    fuzz::Input input_;
};

// Prints which call broke the rule and aborts, so the fuzzer keeps the input as a crash.
[[noreturn]] void fault(const char* call)
{
    std::fprintf(stderr, "%s failed and changed its output\n", call);
    std::abort();
}

// An output filled with a pattern no call writes by chance, to see whether a failed call
// touched it.
template <typename T>
class Output {
public:
    // Storage is count elements of T, but never fewer than one, so get() always has storage behind
    // it even when the call is asked for zero values.
    explicit Output(size_t count = 1) : bytes_(sizeof(T) * std::max<size_t>(count, 1), kFill)
    {
        // The check compares raw bytes, which only means something for types that can be copied
        // byte by byte.
        static_assert(std::is_trivially_copyable_v<T>);
    }
    T* get() { return reinterpret_cast<T*>(bytes_.data()); }
    // Aborts when the call failed and the output changed.
    void check(int status, const char* call, int failure = 1) const
    {
        // Compares only when the status equals the failure value, 1 unless a caller passes
        // another; a success or any other status leaves the output unchecked.
        if (status == failure &&
            std::any_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b != kFill; })) {
            fault(call);
        }
    }

private:
    // Every byte starts as 0xA5, and a single byte that differs after a failed call triggers the
    // abort.
    static constexpr uint8_t kFill = 0xA5;
    std::vector<uint8_t> bytes_;
};

// Changes a few fields of a configuration read back, as a host would before writing it.
void mutate(Script& s, ActiveConfigRecord& c)
{
    // Zero to seven changes; zero writes the record back exactly as it was read.
    const int changes = s.u8() % 8;
    for (int i = 0; i < changes; ++i) {
        // Masking keeps the index within 0-7 for the hostile channels as well: -1 and INT_MAX give
        // 7, while 8 and INT_MIN give 0.
        const int n = s.channel() & 7;
        // Selector values 0-38 each touch their own field or fields, and 39 takes the default.
        switch (s.u8() % 40) {
        case 0: c.linerate = s.real(); break;
        case 1: c.eyeMode = s.integer(); break;
        case 2: c.clockSource = s.integer(); break;
        case 3: c.clockMode = s.integer(); break;
        case 4: c.divider = s.integer(); break;
        case 5: c.fecMode = s.integer(); break;
        case 6: c.fecPattern = s.integer(); break;
        case 7: c.tapsMode = s.integer(); break;
        case 8: c.txPattern[n] = s.integer(); break;
        case 9: c.rxPattern[n] = s.integer(); break;
        case 10: c.amplitude[n] = s.integer(); break;
        case 11: c.advancedAmplitude[n] = s.amplitude(); break;
        case 12: c.amplitudeRange[n] = {s.integer(), s.integer(), s.integer()}; break;
        case 13: c.errorType[n] = s.integer(); break;
        case 14: c.errorCount[n] = s.u8(); break;
        case 15: c.errorRate[n] = s.u8(); break;
        case 16: c.dspMode[n] = s.integer(); break;
        case 17: c.noiseLinerate = s.real(); break;
        case 18: c.noiseLevel[n] = s.integer(); break;
        case 19: c.noiseTxPattern[n] = s.integer(); break;
        case 20: c.noiseEyeMode = s.integer(); break;
        case 21: c.noiseUserPattern[n] = s.userPattern(); break;
        case 22: c.userPattern[n] = s.userPattern(); break;
        case 23: c.fecLaneMask = s.u16(); break;
        case 24: c.afeTrim = s.integer(); break;
        case 25: c.cdrDivider = s.integer(); break;
        case 26: c.cdrChannelSource = s.integer(); break;
        case 27: c.ctle[n] = s.integer(); break;
        case 28: c.pmAmplitude = s.u16(); c.pmFrequency = s.u64(); c.pmPhaseShift = s.u16(); break;
        case 29: c.pmRJAmplitude = s.u16(); c.pmPRBSAmplitude = s.u16(); c.pmDataSwing = s.u16(); break;
        case 30: c.pmDataPattern = s.u16(); c.fmAmplitude = s.u16(); c.fmFrequency = s.u64(); break;
        case 31: c.fmRJAmplitude = s.u16(); c.fmShift = s.u16(); break;
        case 32: c.grayCoding = s.flag(); c.fecEnabled = s.flag(); c.shallowLoopback = s.flag(); break;
        case 33: c.txEnabled[n] = s.flag(); c.rxEnabled[n] = s.flag(); break;
        case 34: c.txPatternInvert[n] = s.flag(); c.rxPatternInvert[n] = s.flag(); break;
        case 35: c.errorInsertionOn[n] = s.flag(); c.noiseEnabled[n] = s.flag(); break;
        case 36: c.noiseStatus = s.flag(); c.calibrationValid = s.flag(); c.readBackFlag = s.flag(); break;
        case 37: c.pmEnabled = s.flag(); c.pmRJEnabled = s.flag(); c.fmEnabled = s.flag(); c.fmRJEnabled = s.flag(); break;
        case 38: c.spareWord = s.integer(); c.rateBand = s.integer(); break;
        default: c.spareFlag1 = s.flag(); c.spareFlag2 = s.flag(); c.spareFlag3 = s.flag(); break;
        }
    }
}

// The capture functions, with the thread held between cycles.
class Capture {
public:
    // The gate is keyed to this instance's cancel descriptor and run counter. Building it resets
    // the gate's shared state, so only one Capture at a time can be in use.
    explicit Capture(qxbertmgr_instance* instance)
        : instance_(instance), gate_(instance->captureCancel.descriptor(), instance->runsActive)
    {
    }

    // Returns once the new capture thread is held at its first pause on the cancel descriptor, or
    // once no run is active.
    void start(uint16_t mask, bool keepAll)
    {
        // Ended here first, so that the restart's own stop finds no cycle to race with.
        stop();
        // Any run left over was ended by the stop() above.
        qxbertmgr_startBER(instance_, mask, keepAll);
        gate_.settle();
    }

    // Lets the held thread run one pass; the gate waits until the thread pauses again or its run
    // ends.
    void cycle() { gate_.step(); }

    // Does nothing unless a run is active, so repeated stops, or a stop with no start, make no
    // library call.
    void stop()
    {
        if (instance_->runsActive.load() > 0) {
            qxbertmgr_stopBER(instance_);
            // The held thread only notices the stop once it leaves its pause, and step() waits for
            // that.
            gate_.step();
        }
    }

    // Stops a running capture and lets the instance's release join the thread.
    void finish()
    {
        stop();
        // Opening the gate makes later pauses return immediately, so the destroy that follows can
        // join the thread.
        gate_.open();
    }

private:
    qxbertmgr_instance* instance_;
    fuzz::CaptureGate gate_;
};

// One static 1024-record buffer is shared by every collect() call. collect() treats any count
// above its size as a broken rule.
std::vector<BERDataRecord>& records()
{
    static std::vector<BERDataRecord> buffer(1024);
    return buffer;
}

// Each family reads its call's choice and the common arguments first, in one order: the
// order in which a compiler evaluates a call's arguments is its own.
struct Arguments {
    // Members are initialised in declaration order, so the six reads always take the script's
    // bytes in the same sequence: selector, channel, two integers, then two flags.
    explicit Arguments(Script& s)
        : choice(s.u8()), channel(s.channel()), value(s.integer()), other(s.integer()), on(s.flag()),
          commit(s.flag())
    {
    }
    uint8_t choice;
    int channel;
    int32_t value;
    int32_t other;
    bool on;
    bool commit;
};

// Twenty choices. All six common arguments are read first, even by a choice that uses none of
// them, so the script's layout does not depend on the choice.
void configuration(Script& s, qxbertmgr_instance* in)
{
    const Arguments a(s);
    switch (a.choice % 20) {
    case 0: {
        // Passed by address, so the call gets a pointer to a live local.
        double rate = s.real();
        qxbertmgr_setLinerate(in, &rate, a.commit);
        break;
    }
    case 1: {
        const PatternConfigRecord pattern = s.pattern();
        if (a.on) {
            qxbertmgr_setTxPattern(in, a.channel, pattern, a.commit);
        } else {
            qxbertmgr_setRxPattern(in, a.channel, pattern, a.commit);
        }
        break;
    }
    case 2: qxbertmgr_setEyeMode(in, a.value, a.commit); break;
    case 3: qxbertmgr_setClockSource(in, a.value, a.commit); break;
    case 4: qxbertmgr_setClockMode(in, a.value, a.commit); break;
    case 5: qxbertmgr_setMonitorDivider(in, a.value, a.commit); break;
    case 6: {
        Output<double> out;
        out.check(qxbertmgr_getClockOut(in, out.get()), "qxbertmgr_getClockOut");
        break;
    }
    case 7:
        // Values 6 and 7 both go to the scaling level.
        switch (a.other & 7) {
        case 0: qxbertmgr_setAmplitude(in, a.channel, a.value, a.commit); break;
        case 1: qxbertmgr_setMainTap(in, a.channel, a.value, a.commit); break;
        case 2: qxbertmgr_setPostEmphasis(in, a.channel, a.value, a.commit); break;
        case 3: qxbertmgr_setPreEmphasis(in, a.channel, a.value, a.commit); break;
        case 4: qxbertmgr_setInnerEyeLevel(in, a.channel, a.value, a.commit); break;
        case 5: qxbertmgr_setOuterEyeLevel(in, a.channel, a.value, a.commit); break;
        default: qxbertmgr_setScalingLevel(in, a.channel, a.value, a.commit); break;
        }
        break;
    case 8: {
        Output<int> amplitude;
        const AdvancedAmplitudeRecord record = s.amplitude();
        amplitude.check(qxbertmgr_setAdvancedAmplitude(in, a.channel, record, amplitude.get(), a.commit),
                        "qxbertmgr_setAdvancedAmplitude");
        break;
    }
    case 9: qxbertmgr_setFECMode(in, a.value, a.other, a.commit); break;
    case 10: {
        qxbertmgr_setGrayCoding(in, a.on, a.commit);
        Output<bool> on;
        on.check(qxbertmgr_getGrayCoding(in, on.get()), "qxbertmgr_getGrayCoding");
        break;
    }
    case 11: {
        Output<bool> status;
        if ((a.other & 1) != 0) {
            qxbertmgr_TxEnable(in, a.channel, a.on);
            status.check(qxbertmgr_getTxStatus(in, a.channel, status.get()), "qxbertmgr_getTxStatus");
        } else {
            qxbertmgr_RxEnable(in, a.channel, a.on);
            status.check(qxbertmgr_getRxStatus(in, a.channel, status.get()), "qxbertmgr_getRxStatus");
        }
        break;
    }
    case 12:
        switch (a.other & 3) {
        case 0: {
            Output<double> achieved;
            const double rate = s.real();
            achieved.check(qxbertmgr_setErrorRate(in, a.channel, rate, achieved.get(), a.commit),
                           "qxbertmgr_setErrorRate");
            break;
        }
        case 1: {
            ErrorStructRecord error{};
            error.errorType = a.value;
            error.errorRate = s.u8();
            error.errorCount = s.u8();
            qxbertmgr_setErrorPattern(in, a.channel, error, a.commit);
            break;
        }
        default: qxbertmgr_stopErrorInsertion(in, a.channel, a.commit); break;
        }
        break;
    case 13: qxbertmgr_setTapsMode(in, a.value, a.commit); break;
    case 14: qxbertmgr_setDSPMode(in, a.channel, a.value, a.commit); break;
    case 15: {
        // Yields -50 to 549, passed on as it is. The buffer holds max(count, 1) words; for
        // example, u16 30 gives -20 and a one-word buffer.
        const int count = s.u16() % 600 - 50;
        std::vector<uint16_t> words(static_cast<size_t>(std::max(count, 1)));
        for (uint16_t& w : words) {
            w = s.u16();
        }
        qxbertmgr_writeAddress(in, a.value, words.data(), count);
        break;
    }
    case 16: {
        // Room for 58 option words, all filled with the pattern before the read.
        Output<uint64_t> options(58);
        options.check(qxbertmgr_readFWOptions(in, options.get(), a.on), "qxbertmgr_readFWOptions");
        break;
    }
    case 17:
        switch (a.other & 3) {
        case 0: qxbertmgr_setAFETrim(in, a.value, a.commit); break;
        case 1: qxbertmgr_setCDRChannelSource(in, a.value); break;
        case 2: qxbertmgr_setCDRDivider(in, a.value); break;
        default: qxbertmgr_setCTLE(in, a.channel, a.value, a.commit); break;
        }
        break;
    case 18: {
        const UserDefinedPatternRecord pattern = s.userPattern();
        qxbertmgr_setUserDefinedPattern(in, a.channel, pattern, a.commit);
        break;
    }
    // Only selector 19 reaches here; the flag picks between applying the configuration and
    // committing it.
    default:
        if (a.on) {
            qxbertmgr_applyConfiguration(in);
        } else {
            qxbertmgr_commitConfig(in);
        }
        break;
    }
}

void noise(Script& s, qxbertmgr_instance* in)
{
    const Arguments a(s);
    // Eight choices, with the same six common arguments read first.
    switch (a.choice % 8) {
    case 0: {
        double rate = s.real();
        qxbertmgr_setNoiseLinerate(in, &rate, a.commit);
        break;
    }
    case 1: qxbertmgr_setNoiseEyeMode(in, a.value, a.commit); break;
    case 2: qxbertmgr_setShallowLoopback(in, a.on, a.commit); break;
    case 3: qxbertmgr_setNoiseStatus(in, a.on, a.commit); break;
    case 4: qxbertmgr_enableNoise(in, a.channel, a.on, a.commit); break;
    case 5: qxbertmgr_setNoiseLevel(in, a.channel, a.value, a.commit); break;
    case 6: {
        const PatternConfigRecord pattern = s.pattern();
        qxbertmgr_setNoiseTxPattern(in, a.channel, pattern, a.commit);
        break;
    }
    default: {
        Output<double> achieved;
        const double rate = s.real();
        achieved.check(qxbertmgr_setNoiseBurstRate(in, a.channel, rate, achieved.get(), a.commit),
                       "qxbertmgr_setNoiseBurstRate");
        break;
    }
    }
}

// The jitter functions answer 1 for success.
void jitter(Script& s, qxbertmgr_instance* in)
{
    // The shared values come before the selector, so choices that need a frequency take eight more
    // bytes after it.
    const uint16_t value = s.u16();
    const bool on = s.flag();
    const bool commit = s.flag();
    // Fifteen choices; selector 14 takes the default.
    switch (s.u8() % 15) {
    case 0: qxbertmgr_EnablePM(in, on, commit); break;
    case 1: qxbertmgr_SetPMamplitude(in, value, commit); break;
    case 2: qxbertmgr_SetPMfrequency(in, s.u64(), commit); break;
    case 3: qxbertmgr_EnablePMRJ(in, on, commit); break;
    case 4: qxbertmgr_SetPMRJamplitude(in, value, commit); break;
    case 5: qxbertmgr_SetPMPhaseShift(in, value, commit); break;
    case 6: qxbertmgr_SetPMPRBBSamplitude(in, value, commit); break;
    case 7: qxbertmgr_SetPMdataSwing(in, value, commit); break;
    case 8: qxbertmgr_SetPMdataPattern(in, value, commit); break;
    case 9: qxbertmgr_EnableFM(in, on, commit); break;
    case 10: qxbertmgr_SetFMamplitude(in, value, commit); break;
    case 11: qxbertmgr_SetFMfrequency(in, s.u64(), commit); break;
    case 12: qxbertmgr_EnableFMRJ(in, on, commit); break;
    case 13: qxbertmgr_SetFMRJamplitude(in, value, commit); break;
    default: qxbertmgr_SetFMPhaseShift(in, value, commit); break;
    }
}

// Reads the configuration, changes it as a host would, writes it back and reads it again, checking
// that each failed read leaves its output untouched.
void roundTrip(Script& s, qxbertmgr_instance* in)
{
    Output<ActiveConfigRecord> before;
    const int read = qxbertmgr_getActiveConfig(in, before.get());
    before.check(read, "qxbertmgr_getActiveConfig");
    ActiveConfigRecord record{};
    // Only a read returning 0 supplies the starting record; any other status starts from a zeroed
    // one.
    if (read == 0) {
        std::memcpy(&record, before.get(), sizeof record);
    }
    mutate(s, record);
    qxbertmgr_setActiveConfig(in, record);
    Output<ActiveConfigRecord> after;
    after.check(qxbertmgr_getActiveConfig(in, after.get()), "qxbertmgr_getActiveConfig");
}

void calibration(Script& s, qxbertmgr_instance* in)
{
    const int channel = s.channel();
    // Gives -5 to 5, since the remainder keeps the sign of the dividend; for example, -7 % 6 is
    // -1.
    const int mode = s.integer() % 6;
    const bool flag = s.flag();
    switch (s.u8() % 4) {
    case 0: {
        // Six values and a count, both checked against the one status the call returns.
        Output<int> values(6);
        Output<int> count;
        const int status = qxbertmgr_loadOptimalSettings(in, channel, mode, values.get(), count.get(), flag);
        values.check(status, "qxbertmgr_loadOptimalSettings");
        count.check(status, "qxbertmgr_loadOptimalSettings");
        break;
    }
    case 1: {
        Output<double> values(6);
        Output<int> count;
        const int status = qxbertmgr_loadCalibrationValues(in, channel, mode, values.get(), count.get(), flag);
        values.check(status, "qxbertmgr_loadCalibrationValues");
        count.check(status, "qxbertmgr_loadCalibrationValues");
        break;
    }
    case 2: {
        // Gives -1 to 7 while six values are supplied; for example, byte 8 gives 7.
        const int count = s.u8() % 9 - 1;
        int values[6];
        for (int& v : values) {
            v = s.integer();
        }
        qxbertmgr_saveOptimalSettings(in, channel, mode, values, count, flag);
        break;
    }
    default: {
        const int count = s.u8() % 9 - 1;
        double values[6];
        for (double& v : values) {
            v = s.real();
        }
        qxbertmgr_saveCalibrationValues(in, channel, mode, values, count, flag);
        break;
    }
    }
}

void module(Script& s, qxbertmgr_instance* in)
{
    switch (s.u8() % 6) {
    case 0: {
        const uint16_t page = s.u16();
        const uint16_t address = s.u16();
        // Under 600 words, with an output of at least one word; the final u16 is the only script
        // read among the arguments, so its order is fixed.
        const uint16_t count = s.u16() % 600;
        Output<uint16_t> values(count);
        values.check(qxtxvr_sequentialRead(in, page, address, count, values.get(), s.u16()), "qxtxvr_sequentialRead");
        break;
    }
    case 1: {
        const uint16_t page = s.u16();
        const uint16_t address = s.u16();
        const uint16_t count = s.u16() % 600;
        // Sized max(count, 1), and every word is filled from the script before the write.
        std::vector<uint16_t> values(std::max<size_t>(count, 1));
        for (uint16_t& v : values) {
            v = s.u16();
        }
        qxtxvr_sequentialWrite(in, page, address, count, values.data(), s.u16());
        break;
    }
    case 2: {
        const int lane = s.channel();
        const bool on = s.flag();
        const int value = s.integer();
        switch (s.u8() % 11) {
        case 0: qxtxvr_setTxOutputDisable(in, lane, on); break;
        case 1: qxtxvr_setTxDataPathDeInit(in, lane, on); break;
        case 2: qxtxvr_setTxForceSquelch(in, lane, on); break;
        case 3: qxtxvr_setTxSquelchDisable(in, lane, on); break;
        case 4: qxtxvr_setTxPolarityFlip(in, lane, on); break;
        case 5: qxtxvr_setTxInputEqualization(in, lane, value); break;
        case 6: qxtxvr_setRxPolarityFlip(in, lane, on); break;
        case 7: qxtxvr_setRxSquelchDisable(in, lane, on); break;
        case 8: qxtxvr_setRxOutputDisable(in, lane, on); break;
        case 9: qxtxvr_setRxPreCursor(in, lane, value); break;
        default: qxtxvr_setRxPostCursor(in, lane, value); break;
        }
        // An optional second call that reuses the lane and value chosen above.
        if (s.flag()) {
            qxtxvr_setRxAmplitude(in, lane, value);
        }
        break;
    }
    case 3: {
        Output<TransceiverConfigurationSettings> record;
        record.check(qxtxvr_getActiveConfig(in, record.get()), "qxtxvr_getActiveConfig");
        break;
    }
    case 4: {
        // Zero to eleven pages. With zero, the page array and the output each still hold one
        // element.
        const uint8_t count = s.u8() % 12;
        std::vector<TRANSCEIVERPAGE> pages(std::max<size_t>(count, 1));
        for (TRANSCEIVERPAGE& page : pages) {
            // Any integer is cast, including values outside the enumeration's named ones.
            page = static_cast<TRANSCEIVERPAGE>(s.integer());
        }
        Output<uint16_t> values(128u * count);
        values.check(qxtxvr_getMSAValues(in, pages.data(), values.get(), count), "qxtxvr_getMSAValues");
        break;
    }
    default:
        switch (s.u8() % 3) {
        case 0: {
            // The pin is cast from any integer, just as the pages are.
            const auto pin = static_cast<HWSIGNALCNTRL>(s.integer());
            qxbertmgr_setControlPin(in, pin, s.flag());
            break;
        }
        case 1: qxbertmgr_setExternalAdapterMode(in, s.flag()); break;
        default: {
            Output<ADAPTERTYPE> type;
            type.check(qxbertmgr_detectAdapter(in, type.get()), "qxbertmgr_detectAdapter");
            break;
        }
        }
        break;
    }
}

void monitors(Script& s, qxbertmgr_instance* in)
{
    switch (s.u8() % 8) {
    case 0: {
        // 301 words, checked for the single and multi reads alike.
        Output<uint16_t> values(301);
        values.check(qxbertmgr_singleReadMonitor(in, s.integer(), values.get()), "qxbertmgr_singleReadMonitor");
        break;
    }
    case 1: {
        Output<uint16_t> values(301);
        values.check(qxbertmgr_multiReadMonitor(in, s.integer(), values.get()), "qxbertmgr_multiReadMonitor");
        break;
    }
    case 2: {
        Output<uint16_t> los;
        los.check(qxbertmgr_readLOS(in, los.get()), "qxbertmgr_readLOS");
        break;
    }
    case 3: {
        const int flag = s.integer();
        qxbertmgr_enableMonitorFlag(in, flag, s.flag());
        break;
    }
    case 4: qxbertmgr_enableMonitor(in, s.integer()); break;
    case 5: {
        Output<uint16_t> mask;
        mask.check(qxbertmgr_captureHistogramData(in, s.u16(), mask.get()), "qxbertmgr_captureHistogramData");
        break;
    }
    case 6: {
        // 256 bins of 32 bits.
        Output<uint32_t> bins(256);
        const int channel = s.channel();
        bins.check(qxbertmgr_readHistogramData(in, channel, bins.get()), "qxbertmgr_readHistogramData");
        break;
    }
    default: {
        // Slots read before a failure stay filled: nothing to check.
        std::vector<uint8_t> buffer(16 * 1024);
        // 16 KiB is handed over; the call is given no length.
        qxbertmgr_getHistogramData(in, s.u16(), buffer.data());
        break;
    }
    }
}

void emulation(Script& s, qxbertmgr_instance* in)
{
    switch (s.u8() % 4) {
    case 0: {
        Output<int> taps(7);
        taps.check(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(in, taps.get(), s.real()),
                   "qxbertmgr_getTxEmulationTapsFromLossAtNyquist");
        break;
    }
    case 1: {
        Output<int> taps(7);
        // Either an empty device file or a path expected not to exist, so no real S-parameter file
        // is parsed.
        const char* path = s.flag() ? "/dev/null" : "/nonexistent/channel.s2p";
        taps.check(qxbertmgr_getTxEmulationTapsFromSParams(in, taps.get(), path),
                   "qxbertmgr_getTxEmulationTapsFromSParams");
        break;
    }
    default: {
        // Sixteen taps, each a u16 cast to signed.
        int16_t taps[16];
        for (int16_t& t : taps) {
            t = static_cast<int16_t>(s.u16());
        }
        qxbertmgr_SetTXOptimization(in, taps);
        break;
    }
    }
}

void collect(Script& s, qxbertmgr_instance* in)
{
    // Starts at -1, so a call that never writes the count fails the check below.
    int count = -1;
    // The null buffer is chosen when the low three bits are zero, one selector value in eight.
    const bool nullOut = (s.u8() & 7) == 0;
    const int status = qxbertmgr_getAvailableBERData(in, nullOut ? nullptr : records().data(), &count);
    // Every answer tells the count: none delivered without a capture or a place to put them.
    if (count < 0 || count > 1024 || (status != 0 && count != 0) || (nullOut && status == 0)) {
        fault("qxbertmgr_getAvailableBERData");
    }
}

void call(Script& s, qxbertmgr_instance* in, Capture& capture)
{
    // Eighteen choices; configuration gets two of them, so it is drawn twice as often as any other
    // family.
    switch (s.u8() % 18) {
    case 0: {
        ::InstanceParams params{};
        qxbertmgr_initializeInstance(in, params);
        break;
    }
    case 1:
    case 2: configuration(s, in); break;
    case 3: noise(s, in); break;
    case 4: jitter(s, in); break;
    case 5: roundTrip(s, in); break;
    case 6: {
        Output<BoardInfoRecord> info;
        info.check(qxbertmgr_getInfo(in, info.get()), "qxbertmgr_getInfo");
        break;
    }
    case 7: calibration(s, in); break;
    case 8: module(s, in); break;
    case 9: monitors(s, in); break;
    case 10: {
        const uint16_t mask = s.u16();
        // Kept in a named constant so that the two flags are read in a fixed order; the second is
        // the only script read left among the call's arguments.
        const bool noReset = s.flag();
        qxbertmgr_configureFECLinks(in, mask, noReset, s.flag());
        break;
    }
    case 11: emulation(s, in); break;
    case 12: {
        const uint16_t mask = s.u16();
        capture.start(mask, s.flag());
        break;
    }
    case 13: capture.cycle(); break;
    case 14: capture.stop(); break;
    case 15: collect(s, in); break;
    case 16: {
        // The capture body in the host's thread: it runs until the link gives out.
        const uint16_t mask = s.u16();
        const bool keepAll = s.flag();
        capture.stop();
        qxbertmgr_startBERCaptureLoop(in, mask, keepAll);
        break;
    }
    // Later calls in the same script still go to this instance after the connection is closed.
    default: qxbertmgr_closeConnection(in); break;
    }
}

}  // namespace

// Splits the input, builds one instance for the chosen model, runs the script against it, then
// tears everything down.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t setup = input.byte();
    // The length's low byte comes first and its high byte next, in separate statements, so the
    // order is fixed.
    size_t scriptSize = input.byte();
    scriptSize |= static_cast<size_t>(input.byte()) << 8;
    // Clamped to what is left. For example, 0x05 0x01 asks for 261 bytes, but with only 100
    // remaining the script gets all 100 and the link gets no replies.
    scriptSize = std::min(scriptSize, input.restSize());
    const uint8_t* script = input.rest();
    const uint8_t* replies = script + scriptSize;
    // Never wraps, because scriptSize was clamped to restSize() above.
    const size_t replySize = input.restSize() - scriptSize;

    // For this scope the host thread's sleeps return at once, and its pauses on the cancel
    // descriptor are never held.
    const fuzz::InstantSleeps instant;
    const Model& model = kModels[setup & 7];
    // The instance owns what it is given, and releases it all when destroyed.
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    instance->connection = new qxconnection{new fuzz::ReplyLink(replies, replySize, kExchanges)};
    instance->device = model.make(instance->connection);
    instance->monitor = new IMonitor(instance->connection);
    // The monitor is told the channel count of the driver just made, before any call runs.
    instance->monitor->channelCount = instance->device->GetNumberOfChannels();
    // Only the kAdapterBoard model gets a module object; on every other model, transceiver is left
    // as createInstance set it.
    if (model.board == kAdapterBoard) {
        instance->transceiver = ITransceiverFactory::getTransceiver(instance->connection, kAdapters[(setup >> 3) & 7]);
    }
    // True only for the kJitterBoard model, index 7.
    instance->tarsaBoard = model.board == kJitterBoard;
    {
        // Scoped so that the gate's destructor, which clears the shared cancel descriptor, runs
        // after the instance is destroyed.
        Capture capture(instance);
        Script calls(script, scriptSize);
        for (size_t n = 0; n < kMaxCalls && !calls.done(); ++n) {
            call(calls, instance, capture);
        }
        // Called before destroy, so that no capture thread is still held when the instance's
        // release joins it.
        capture.finish();
        qxbertmgr_destroyInstance(instance);
    }
    return 0;
}
