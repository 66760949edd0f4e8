// The qxbertmgr_ lifecycle and configuration functions: each finds the instance's device,
// calls one device operation under the instance lock and maps its answer to 0 or 1.
#include "api/SignalTestKitLib.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "api/HostRecords.h"
#include "connection/Connection.h"
#include "core/FirmwareOptions.h"
#include "api/InstanceLock.h"
#include "models/HostValues.h"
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
using namespace QX::SignalTestKit::api;

extern "C" {
BERTDRIVE_API bool isTARSA = false;
}

namespace {

const APIVersionRecord kApiVersion = {1, 4, 0};

constexpr int CALIBRATION_MODES = 4;
// Device addresses travel in 24 bits: a larger one would land on another register.
constexpr int MAX_DEVICE_ADDRESS = 0xFFFFFF;
// Values in one calibration or optimal-settings block of a channel and mode.
constexpr int CALIBRATION_BLOCK_VALUES = 6;

bool HasDevice(const qxbertmgr_instance* instance)
{
    return instance != nullptr && instance->device != nullptr;
}

bool ValidCalibrationBlock(int channel, int mode)
{
    return ValidChannel(channel) && mode >= 0 && mode < CALIBRATION_MODES;
}

// A C host may leave any byte in a bool field of its records: each must hold 0 or 1 before
// the field is read as a bool.
template <class... Fields>
bool Flags(const Fields&... fields)
{
    const auto bytesAreFlags = [](const auto& field) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&field);
        return std::all_of(bytes, bytes + sizeof field, [](unsigned char b) { return b <= 1; });
    };
    return (bytesAreFlags(fields) && ...);
}

bool ValidPattern(const PatternConfigRecord& pattern)
{
    return ValidPatternType(pattern.patternType) && Flags(pattern.invert);
}

bool ValidRecordFlags(const ActiveConfigRecord& r)
{
    return Flags(r.grayCoding, r.spareFlag1, r.spareFlag2, r.fecEnabled, r.spareFlag3, r.txPatternInvert,
                 r.rxPatternInvert, r.txEnabled, r.rxEnabled, r.errorInsertionOn, r.calibrationValid, r.noiseStatus,
                 r.noiseEnabled, r.shallowLoopback, r.readBackFlag, r.pmEnabled, r.pmRJEnabled, r.fmEnabled,
                 r.fmRJEnabled);
}

// The calibration arithmetic takes the stored coefficients as numbers.
bool FiniteValues(const double* values, int count)
{
    return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

// One device operation under the instance lock.
template <class Op>
int Forward(qxbertmgr_instance* instance, Op&& op)
{
    if (!HasDevice(instance)) {
        return STATUS_FAILED;
    }
    try {
        InstanceLock lock(*instance);
        return op(*instance->device) ? STATUS_OK : STATUS_FAILED;
    } catch (...) {
        return STATUS_FAILED;
    }
}

// A setting that changes the data path: refused while a capture runs.
template <class Op>
int ForwardWhenIdle(qxbertmgr_instance* instance, Op&& op)
{
    return Forward(instance, [&op](IBert& device) { return !device.getDataAcquireStatus() && op(device); });
}

// A setter of one setting: refused, with nothing sent, until a read-back has filled the
// configuration, which it would otherwise store into and a commit re-apply.
template <class Op>
int ForwardSetting(qxbertmgr_instance* instance, Op&& op)
{
    return Forward(instance, [&op](IBert& device) { return device.GetReadBackStatus() && op(device); });
}

// A setter of one setting that changes the data path.
template <class Op>
int ForwardSettingWhenIdle(qxbertmgr_instance* instance, Op&& op)
{
    return ForwardWhenIdle(instance, [&op](IBert& device) { return device.GetReadBackStatus() && op(device); });
}

// A per-channel operation: a channel the board does not have would reach the registers of
// none.
template <class Op>
int ForwardChannel(qxbertmgr_instance* instance, int channel, Op&& op)
{
    return Forward(instance, [&](IBert& device) { return device.HasChannel(channel) && op(device); });
}

// A setter of one setting of one channel.
template <class Op>
int ForwardChannelSetting(qxbertmgr_instance* instance, int channel, Op&& op)
{
    return ForwardSetting(instance, [&](IBert& device) { return device.HasChannel(channel) && op(device); });
}

IBert* ModelForBoard(uint16_t boardId, const FirmwareOptions::Words& options, qxconnection* connection)
{
    switch (boardId) {
    case 6301: return new QX7140B(connection);
    case 6303:
    case 6309:
        if (options[FirmwareOptions::variantFlag] == 1) {
            return new QX7120EN(connection);
        }
        return new QX7120E(connection);
    case 6305: return new QX7120D(connection);
    case 6307: return new QX7160E(connection);
    case 6311: return new QX7160EN(connection);
    case 6313: return new QX7120B(connection);
    case 7160: return new QX7160D(connection);
    default: return nullptr;
    }
}

// Releases what a connection brought, so that nothing keeps driving an instrument the
// instance no longer talks to.
void ReleaseLink(qxbertmgr_instance& instance)
{
    delete instance.transceiver;
    instance.transceiver = nullptr;
    delete instance.device;
    instance.device = nullptr;
    delete instance.monitor;
    instance.monitor = nullptr;
    instance.tarsaBoard = false;
    if (instance.connection != nullptr) {
        qxconnection_closeConnection(instance.connection);
        qxconnection_destroyInstance(instance.connection);
        instance.connection = nullptr;
    }
}

// Connects and chooses the device; the status follows the step that decides it.
bool OpenLink(qxbertmgr_instance& instance, const char* address)
{
    instance.connection = qxconnection_createInstance(address);
    if (qxconnection_openConnection(instance.connection) != 1) {
        return false;
    }
    instance.device = new IBert(instance.connection);
    instance.monitor = new IMonitor(instance.connection);

    // A failed read leaves 0, which names no model.
    uint16_t boardId = 0;
    // Counted from the request on: a byte the host sent as it took the connection is no answer.
    instance.connection->connection->countFromNextRequest();
    const bool boardIdRead = qxconnection_readBoardID(instance.connection, &boardId) == 1;
    // Not one byte in the identifier read's whole time-out: nothing answers at the address,
    // and the option read would only wait out its own, longer one.
    if (!boardIdRead && instance.connection->connection->silentSinceCountedRequest()) {
        instance.monitor->channelCount = instance.device->GetNumberOfChannels();
        return false;
    }
    FirmwareOptions::Words options{};
    const bool optionsRead = instance.device->ReadFWOptions(options.data(), true);

    if (IBert* model = ModelForBoard(boardId, options, instance.connection)) {
        delete instance.device;
        instance.device = model;
    }
    // The board's own steps add their outcome to the option read's; neither hides the other.
    bool boardReady = true;
    if (boardId == BOARD_ID_ADAPTER) {
        ADAPTERTYPE adapterType = ADAPTERTYPE_NONE;
        boardReady = ITransceiver::DetectAdapterType(instance.connection, &adapterType);
        if (boardReady) {
            instance.transceiver = ITransceiverFactory::getTransceiver(instance.connection, adapterType);
        }
    } else if (boardId == 6311) {
        isTARSA = true;
        instance.tarsaBoard = true;
        // Only a board that answers "not ready" is asked again: an ask that failed on the
        // link would fail the same way every time, each after its own time-out.
        auto* board = dynamic_cast<QX7160EN*>(instance.device);
        boardReady = false;
        for (int poll = 0; board != nullptr && poll < TARSA_POLLS; ++poll) {
            const std::optional<bool> ready = board->ReadTarsaState();
            boardReady = ready.value_or(false);
            if (!ready || boardReady) {
                break;
            }
            // Resumed after the host's signals: the board is asked again only 5 s later.
            std::this_thread::sleep_for(std::chrono::microseconds(TARSA_POLL_PAUSE_US));
        }
    }
    instance.monitor->channelCount = instance.device->GetNumberOfChannels();
    return optionsRead && boardReady;
}

// Runs `op` with a local output and copies it to the host's only on success.
template <class T, class Op>
int ForwardOutput(qxbertmgr_instance* instance, T* out, T initial, Op&& op)
{
    if (out == nullptr) {
        return STATUS_FAILED;
    }
    T value = initial;
    const int status = Forward(instance, [&](IBert& device) { return op(device, value); });
    if (status == STATUS_OK) {
        *out = value;
    }
    return status;
}

// A getter that answers from the library's copy of the configuration: refused until a
// read-back has filled the copy, whose zeros a host would otherwise take for the instrument's
// state. The device's own callers read the copy without this gate.
template <class T, class Op>
int ForwardFromCopy(qxbertmgr_instance* instance, T* out, T initial, Op&& op)
{
    return ForwardOutput(instance, out, initial,
                         [&op](IBert& device, T& value) { return device.GetReadBackStatus() && op(device, value); });
}

}  // namespace

namespace QX::SignalTestKit::api {

std::atomic<void (*)()> closeEndedHook{nullptr};
std::atomic<void (*)()> closeLockedHook{nullptr};

}  // namespace QX::SignalTestKit::api

extern "C" {

BERTDRIVE_API const APIVersionRecord* qxbertmgr_APIVersion(void)
{
    return &kApiVersion;
}

BERTDRIVE_API qxbertmgr_instance* qxbertmgr_createInstance(void)
{
    auto* instance = new (std::nothrow) qxbertmgr_instance;
    if (instance == nullptr) {
        return nullptr;
    }
    const bool attributes = pthread_mutexattr_init(&instance->mutexAttr) == 0;
    if (!attributes || pthread_mutexattr_settype(&instance->mutexAttr, PTHREAD_MUTEX_RECURSIVE) != 0 ||
        pthread_mutex_init(&instance->mutex, &instance->mutexAttr) != 0) {
        std::fputs("qxbertmgr_createInstance -- Mutex attribute not initialized\n", stderr);
        if (attributes) {
            pthread_mutexattr_destroy(&instance->mutexAttr);
        }
        delete instance;
        return nullptr;
    }
    return instance;
}

BERTDRIVE_API int qxbertmgr_openConnection(qxbertmgr_instance* instance, const char* address)
{
    // What the connection refuses without the network is refused before a running capture is
    // stopped or the link released.
    if (instance == nullptr || address == nullptr ||
        strnlen(address, tessarin::kAddressCapacity) >= tessarin::kAddressCapacity ||
        !tessarin::Connection::namesAddress(address)) {
        return STATUS_FAILED;
    }
    try {
        CallTurn turn(*instance);
        // Waits for a call in progress, while the instrument answers it; the rest runs
        // without the lock.
        { InstanceLock wait(*instance, STOP_REPLY_LIMIT); }
        EndCapture(*instance);
        ReleaseLink(*instance);
        return OpenLink(*instance, address) ? STATUS_OK : STATUS_FAILED;
    } catch (...) {
        return STATUS_FAILED;
    }
}

BERTDRIVE_API int qxbertmgr_initializeInstance(qxbertmgr_instance* instance, ::InstanceParams params)
{
    if (!HasDevice(instance)) {
        return STATUS_FAILED;
    }
    try {
        IBert& device = *instance->device;
        if (!device.InitializeInstance(FromHostRecord(params))) {
            return STATUS_FAILED;
        }
        InstanceLock lock(*instance);
        ConfigurationSettings config{};
        bool readBack = false;
        if (device.InitializeCalibrations(true)) {
            readBack = device.GetActiveConfig(config, true);
        }
        FirmwareOptions::Words options{};
        const bool ok = device.ReadFWOptions(options.data(), false);
        // Without a read-back there is no noise eye mode to judge, and re-applying the
        // configuration would send one nothing filled.
        if (readBack && options[FirmwareOptions::variantFlag] == 1 && config.noiseEyeMode != IBERT_EYEMODE_NRZ) {
            device.SetNoiseEyeMode(IBERT_EYEMODE_NRZ, true);
        }
        // Without the configuration read back the setters stay refused: an initialisation
        // that leaves the instance unable to set anything has failed.
        return ok && readBack ? STATUS_OK : STATUS_FAILED;
    } catch (...) {
        return STATUS_FAILED;
    }
}

BERTDRIVE_API int qxbertmgr_closeConnection(qxbertmgr_instance* instance)
{
    if (instance == nullptr) {
        return STATUS_FAILED;
    }
    try {
        // Its second wait for the lock comes where the call came, not behind what came meanwhile.
        CallTurn turn(*instance);
        // A capture cannot go on without the link: it is stopped and its thread joined first,
        // so that the instance is idle once the link is closed.
        EndCapture(*instance);
        if (auto hook = closeEndedHook.load()) {
            hook();
        }
        // Never under an exchange of another thread: one the instrument leaves unanswered is
        // cancelled, since the link it waits on is going.
        InstanceLock lock(*instance, STOP_REPLY_LIMIT);
        if (auto hook = closeLockedHook.load()) {
            hook();
        }
        // A restart from another thread may have started the instrument since the capture was
        // ended: it is stopped here, where no other start can follow before the link closes.
        EndCaptureHeld(*instance);
        return qxconnection_closeConnection(instance->connection) == 1 ? STATUS_OK : STATUS_FAILED;
    } catch (...) {
        return STATUS_FAILED;
    }
}

BERTDRIVE_API void qxbertmgr_destroyInstance(qxbertmgr_instance* instance)
{
    if (instance == nullptr) {
        return;
    }
    try {
        CallTurn turn(*instance);
        EndCapture(*instance);
        ReleaseLink(*instance);
    } catch (...) {
        // The record goes all the same.
    }
    pthread_mutex_destroy(&instance->mutex);
    pthread_mutexattr_destroy(&instance->mutexAttr);
    delete instance;
}

// ---- Configuration and control ------------------------------------------------------

BERTDRIVE_API int qxbertmgr_setLinerate(qxbertmgr_instance* instance, double* linerate, bool commit)
{
    if (linerate == nullptr || !ValidRate(*linerate)) {
        return STATUS_FAILED;
    }
    double rate = *linerate;
    return ForwardSettingWhenIdle(instance, [&](IBert& d) { return d.SetLinerate(&rate, commit); });
}

BERTDRIVE_API int qxbertmgr_setTxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                         bool commit)
{
    if (!ValidPattern(pattern)) {
        return STATUS_FAILED;
    }
    return ForwardChannelSetting(instance, channel,
                                 [&](IBert& d) { return d.SetTxPattern(channel, FromHostRecord(pattern), commit); });
}

BERTDRIVE_API int qxbertmgr_setRxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                         bool commit)
{
    if (!ValidPattern(pattern)) {
        return STATUS_FAILED;
    }
    return ForwardChannelSetting(instance, channel,
                                 [&](IBert& d) { return d.SetRxPattern(channel, FromHostRecord(pattern), commit); });
}

BERTDRIVE_API int qxbertmgr_setEyeMode(qxbertmgr_instance* instance, int32_t mode, bool commit)
{
    if (!ValidEyeMode(mode)) {
        return STATUS_FAILED;
    }
    return ForwardSettingWhenIdle(instance, [&](IBert& d) {
        return d.SetEyeMode(static_cast<IBERT_EYEMODE_QX7100>(mode), commit);
    });
}

BERTDRIVE_API int qxbertmgr_setClockSource(qxbertmgr_instance* instance, int32_t source, bool commit)
{
    if (!ValidClockSource(source)) {
        return STATUS_FAILED;
    }
    return ForwardSettingWhenIdle(instance, [&](IBert& d) {
        return d.SetClockSource(static_cast<IBERT_CLOCKSOURCE>(source), commit);
    });
}

BERTDRIVE_API int qxbertmgr_setClockMode(qxbertmgr_instance* instance, int32_t mode, bool commit)
{
    if (!ValidClockMode(mode)) {
        return STATUS_FAILED;
    }
    return ForwardSetting(instance,
                          [&](IBert& d) { return d.SetClockMode(static_cast<IBERT_CLOCKMODE>(mode), commit); });
}

BERTDRIVE_API int qxbertmgr_setMonitorDivider(qxbertmgr_instance* instance, int divider, bool commit)
{
    if (!ValidMonitorDivider(divider)) {
        return STATUS_FAILED;
    }
    return ForwardSetting(instance, [&](IBert& d) { return d.SetDivider(divider, commit); });
}

BERTDRIVE_API int qxbertmgr_getClockOut(qxbertmgr_instance* instance, double* megahertz)
{
    return ForwardFromCopy(instance, megahertz, 0.0, [](IBert& d, double& value) { return d.GetClockOut(value); });
}

BERTDRIVE_API int qxbertmgr_setAmplitude(qxbertmgr_instance* instance, int channel, int amplitude, bool commit)
{
    return ForwardChannelSetting(instance, channel,
                                 [&](IBert& d) { return d.SetAmplitude(channel, amplitude, commit); });
}

BERTDRIVE_API int qxbertmgr_setMainTap(qxbertmgr_instance* instance, int channel, int value, bool commit)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) { return d.SetMainTap(channel, value, commit); });
}

BERTDRIVE_API int qxbertmgr_setPostEmphasis(qxbertmgr_instance* instance, int channel, int value, bool commit)
{
    return ForwardChannelSetting(instance, channel,
                                 [&](IBert& d) { return d.SetPostEmphasis(channel, value, commit); });
}

BERTDRIVE_API int qxbertmgr_setPreEmphasis(qxbertmgr_instance* instance, int channel, int value, bool commit)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) { return d.SetPreEmphasis(channel, value, commit); });
}

BERTDRIVE_API int qxbertmgr_setInnerEyeLevel(qxbertmgr_instance* instance, int channel, int value, bool commit)
{
    return ForwardChannelSetting(instance, channel,
                                 [&](IBert& d) { return d.SetInnerEyeLevel(channel, value, commit); });
}

BERTDRIVE_API int qxbertmgr_setOuterEyeLevel(qxbertmgr_instance* instance, int channel, int value, bool commit)
{
    return ForwardChannelSetting(instance, channel,
                                 [&](IBert& d) { return d.SetOutterEyeLevel(channel, value, commit); });
}

BERTDRIVE_API int qxbertmgr_setScalingLevel(qxbertmgr_instance* instance, int channel, int value, bool commit)
{
    return ForwardChannelSetting(instance, channel,
                                 [&](IBert& d) { return d.SetScalingLevel(channel, value, commit); });
}

BERTDRIVE_API int qxbertmgr_setAdvancedAmplitude(qxbertmgr_instance* instance, int channel,
                                                 AdvancedAmplitudeRecord value, int* amplitude, bool commit)
{
    return ForwardOutput(instance, amplitude, 0, [&](IBert& d, int& result) {
        return d.GetReadBackStatus() && d.HasChannel(channel) &&
               d.SetAdvancedAmplitude(channel, FromHostRecord(value), result, commit);
    });
}

BERTDRIVE_API int qxbertmgr_setFECMode(qxbertmgr_instance* instance, int32_t mode, int32_t pattern, bool commit)
{
    if (!ValidFecMode(mode) || !ValidFecPattern(pattern)) {
        return STATUS_FAILED;
    }
    return ForwardSettingWhenIdle(instance, [&](IBert& d) {
        return d.SetFECMode(static_cast<IBERT_FECMODE>(mode), static_cast<IBERT_FECPATTERN>(pattern), commit);
    });
}

BERTDRIVE_API int qxbertmgr_setGrayCoding(qxbertmgr_instance* instance, bool on, bool commit)
{
    return ForwardSettingWhenIdle(instance, [&](IBert& d) { return d.SetGrayCoding(on, commit); });
}

BERTDRIVE_API int qxbertmgr_getGrayCoding(qxbertmgr_instance* instance, bool* on)
{
    // The copy's eye mode decides whether the mode word is asked.
    return ForwardFromCopy(instance, on, false, [](IBert& d, bool& value) { return d.GetGrayCoding(&value); });
}

BERTDRIVE_API int qxbertmgr_RxEnable(qxbertmgr_instance* instance, int channel, bool enable)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) { return d.RxEnable(channel, enable); });
}

BERTDRIVE_API int qxbertmgr_TxEnable(qxbertmgr_instance* instance, int channel, bool enable)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) { return d.TxEnable(channel, enable); });
}

BERTDRIVE_API int qxbertmgr_getRxStatus(qxbertmgr_instance* instance, int channel, bool* enabled)
{
    return ForwardOutput(instance, enabled, false, [&](IBert& d, bool& value) {
        return d.HasChannel(channel) && d.GetRxStatus(channel, &value);
    });
}

BERTDRIVE_API int qxbertmgr_getTxStatus(qxbertmgr_instance* instance, int channel, bool* enabled)
{
    return ForwardOutput(instance, enabled, false, [&](IBert& d, bool& value) {
        return d.HasChannel(channel) && d.GetTxStatus(channel, &value);
    });
}

BERTDRIVE_API int qxbertmgr_setErrorRate(qxbertmgr_instance* instance, int channel, double rate, double* achieved,
                                         bool commit)
{
    if (!ValidRate(rate)) {
        return STATUS_FAILED;
    }
    return ForwardOutput(instance, achieved, 0.0, [&](IBert& d, double& value) {
        return d.GetReadBackStatus() && d.HasChannel(channel) && d.SetErrorRate(channel, rate, value, commit);
    });
}

BERTDRIVE_API int qxbertmgr_setErrorPattern(qxbertmgr_instance* instance, int channel, ErrorStructRecord error,
                                            bool commit)
{
    if (!ValidErrorType(error.errorType)) {
        return STATUS_FAILED;
    }
    return ForwardChannelSetting(instance, channel,
                                 [&](IBert& d) { return d.SetErrorInsertion(channel, FromHostRecord(error), commit); });
}

BERTDRIVE_API int qxbertmgr_stopErrorInsertion(qxbertmgr_instance* instance, int channel, bool commit)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) { return d.StopErrorInsertion(channel, commit); });
}

BERTDRIVE_API int qxbertmgr_setTapsMode(qxbertmgr_instance* instance, int32_t mode, bool commit)
{
    if (!ValidTapsMode(mode)) {
        return STATUS_FAILED;
    }
    return ForwardSettingWhenIdle(instance,
                                  [&](IBert& d) { return d.SetTapsMode(static_cast<IBERT_TAPSMODE>(mode), commit); });
}

BERTDRIVE_API int qxbertmgr_setDSPMode(qxbertmgr_instance* instance, int channel, int32_t mode, bool commit)
{
    if (!ValidDspMode(mode)) {
        return STATUS_FAILED;
    }
    return ForwardSettingWhenIdle(instance, [&](IBert& d) {
        return d.HasChannel(channel) && d.SetDSPmode(channel, static_cast<IBERT_DSPMODE>(mode), commit);
    });
}

BERTDRIVE_API int qxbertmgr_writeAddress(qxbertmgr_instance* instance, int address, uint16_t* words, int count)
{
    // A write of no words would be a block of length 0, which the link refuses.
    if (address < 0 || address > MAX_DEVICE_ADDRESS || count < 1 || count > MAX_WRITE_WORDS || words == nullptr) {
        return STATUS_FAILED;
    }
    return Forward(instance, [&](IBert& d) { return d.WriteAddress(address, words, count); });
}

BERTDRIVE_API int qxbertmgr_readFWOptions(qxbertmgr_instance* instance, uint64_t* options, bool force)
{
    if (options == nullptr) {
        return STATUS_FAILED;
    }
    FirmwareOptions::Words words{};
    const int status = Forward(instance, [&](IBert& d) { return d.ReadFWOptions(words.data(), force); });
    if (status == STATUS_OK) {
        std::copy(words.begin(), words.end(), options);
    }
    return status;
}

BERTDRIVE_API int qxbertmgr_setAFETrim(qxbertmgr_instance* instance, int32_t option, bool commit)
{
    if (!ValidAfeTrim(option)) {
        return STATUS_FAILED;
    }
    return ForwardSetting(instance,
                          [&](IBert& d) { return d.SetAFETrim(static_cast<IBERT_AFETRIM_OPT>(option), commit); });
}

BERTDRIVE_API int qxbertmgr_setCDRChannelSource(qxbertmgr_instance* instance, int source)
{
    return ForwardSetting(instance, [&](IBert& d) { return d.SetCDRChannelSource(source); });
}

BERTDRIVE_API int qxbertmgr_setCDRDivider(qxbertmgr_instance* instance, int divider)
{
    return ForwardSetting(instance, [&](IBert& d) { return d.SetCDRdivider(divider); });
}

BERTDRIVE_API int qxbertmgr_setCTLE(qxbertmgr_instance* instance, int channel, int value, bool commit)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) { return d.SetCTLE(channel, value, commit); });
}

BERTDRIVE_API int qxbertmgr_setUserDefinedPattern(qxbertmgr_instance* instance, int channel,
                                                  UserDefinedPatternRecord pattern, bool commit)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) {
        return d.SetUserDefinedPattern(channel, FromHostRecord(pattern), commit);
    });
}

BERTDRIVE_API int qxbertmgr_setNoiseLinerate(qxbertmgr_instance* instance, double* linerate, bool commit)
{
    if (linerate == nullptr) {
        return STATUS_FAILED;
    }
    double rate = *linerate;
    if (!ValidRate(rate)) {
        return STATUS_FAILED;
    }
    return ForwardSettingWhenIdle(instance, [&](IBert& d) { return d.SetNoiseLinerate(&rate, commit); });
}

BERTDRIVE_API int qxbertmgr_setNoiseEyeMode(qxbertmgr_instance* instance, int32_t mode, bool commit)
{
    if (!ValidEyeMode(mode)) {
        return STATUS_FAILED;
    }
    return ForwardSettingWhenIdle(instance, [&](IBert& d) {
        return d.SetNoiseEyeMode(static_cast<IBERT_EYEMODE_QX7100>(mode), commit);
    });
}

BERTDRIVE_API int qxbertmgr_setShallowLoopback(qxbertmgr_instance* instance, bool on, bool commit)
{
    return ForwardSettingWhenIdle(instance, [&](IBert& d) { return d.SetShallowLoopback(on, commit); });
}

BERTDRIVE_API int qxbertmgr_setNoiseStatus(qxbertmgr_instance* instance, bool on, bool commit)
{
    return ForwardSetting(instance, [&](IBert& d) { return d.SetNoiseStatus(on, commit); });
}

BERTDRIVE_API int qxbertmgr_enableNoise(qxbertmgr_instance* instance, int channel, bool enable, bool commit)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) { return d.EnableNoise(channel, enable, commit); });
}

BERTDRIVE_API int qxbertmgr_setNoiseLevel(qxbertmgr_instance* instance, int channel, int level, bool commit)
{
    return ForwardChannelSetting(instance, channel, [&](IBert& d) { return d.SetNoiseLevel(channel, level, commit); });
}

BERTDRIVE_API int qxbertmgr_setNoiseTxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                              bool commit)
{
    if (!ValidPattern(pattern)) {
        return STATUS_FAILED;
    }
    return ForwardChannelSetting(instance, channel, [&](IBert& d) {
        return d.SetNoiseTxPattern(channel, FromHostRecord(pattern), commit);
    });
}

BERTDRIVE_API int qxbertmgr_setNoiseBurstRate(qxbertmgr_instance* instance, int channel, double rate,
                                              double* achieved, bool commit)
{
    if (!ValidRate(rate)) {
        return STATUS_FAILED;
    }
    return ForwardOutput(instance, achieved, 0.0, [&](IBert& d, double& value) {
        return d.GetReadBackStatus() && d.HasChannel(channel) && d.SetNoiseBurstRate(channel, rate, value, commit);
    });
}

BERTDRIVE_API int qxbertmgr_applyConfiguration(qxbertmgr_instance* instance)
{
    return Forward(instance, [](IBert& d) { return d.ApplyConfiguration(); });
}

BERTDRIVE_API int qxbertmgr_commitConfig(qxbertmgr_instance* instance)
{
    if (!HasDevice(instance)) {
        return STATUS_FAILED;
    }
    try {
        { InstanceLock wait(*instance); }
    } catch (...) {
        return STATUS_FAILED;
    }
    return Forward(instance, [](IBert& d) { return d.ApplyConfiguration(); });
}

BERTDRIVE_API int qxbertmgr_setActiveConfig(qxbertmgr_instance* instance, ActiveConfigRecord record)
{
    if (!HasDevice(instance)) {
        return STATUS_FAILED;
    }
    try {
        if (!ValidRecordFlags(record)) {
            return STATUS_FAILED;
        }
        const ConfigurationSettings config = FromHostRecord(record);
        if (!ValidConfiguration(config)) {
            return STATUS_FAILED;
        }
        // Whether a capture runs is asked under the lock the capture thread starts the
        // instrument under: an apply either goes whole before the start, or not at all.
        return ForwardWhenIdle(instance, [&](IBert& d) { return d.SetActiveConfig(config, false); });
    } catch (...) {
        return STATUS_FAILED;
    }
}

BERTDRIVE_API int qxbertmgr_getActiveConfig(qxbertmgr_instance* instance, ActiveConfigRecord* record)
{
    if (record == nullptr) {
        return STATUS_FAILED;
    }
    ConfigurationSettings config{};
    if (ForwardFromCopy(instance, &config, ConfigurationSettings{}, [](IBert& d, ConfigurationSettings& value) {
            return d.GetActiveConfig(value, false);
        }) != STATUS_OK) {
        return STATUS_FAILED;
    }
    try {
        ToHostRecord(config, instance->device->get_calIsValid(), *record);
        return STATUS_OK;
    } catch (...) {
        return STATUS_FAILED;
    }
}

BERTDRIVE_API int qxbertmgr_getInfo(qxbertmgr_instance* instance, BoardInfoRecord* record)
{
    if (record == nullptr) {
        return STATUS_FAILED;
    }
    BoardInfo info{};
    const int status = Forward(instance, [&](IBert& d) {
        info = d.GetBoardInformation();
        return d.GetInitializationStatus();
    });
    if (status == STATUS_OK) {
        ToHostRecord(info, *record);
    }
    return status;
}

BERTDRIVE_API int qxbertmgr_loadOptimalSettings(qxbertmgr_instance* instance, int channel, int mode, int* values,
                                                int* count, bool force)
{
    if (!ValidCalibrationBlock(channel, mode) || values == nullptr || count == nullptr) {
        return STATUS_FAILED;
    }
    std::vector<int> list;
    const int status = Forward(instance, [&](IBert& d) {
        return d.HasChannel(channel) && d.LoadOptimalSettings(channel, mode, list, force) &&
               list.size() <= CALIBRATION_BLOCK_VALUES;
    });
    if (status == STATUS_OK) {
        std::copy(list.begin(), list.end(), values);
        *count = static_cast<int>(list.size());
    }
    return status;
}

BERTDRIVE_API int qxbertmgr_saveOptimalSettings(qxbertmgr_instance* instance, int channel, int mode,
                                                const int* values, int count, bool commit)
{
    if (!ValidCalibrationBlock(channel, mode) || count < 0 || count > CALIBRATION_BLOCK_VALUES ||
        (count > 0 && values == nullptr)) {
        return STATUS_FAILED;
    }
    return Forward(instance, [&](IBert& d) {
        return d.HasChannel(channel) &&
               d.SaveOptimalSettings(channel, mode, std::vector<int>(values, values + count), commit);
    });
}

BERTDRIVE_API int qxbertmgr_loadCalibrationValues(qxbertmgr_instance* instance, int channel, int mode,
                                                  double* values, int* count, bool force)
{
    if (!ValidCalibrationBlock(channel, mode) || values == nullptr || count == nullptr) {
        return STATUS_FAILED;
    }
    std::vector<double> list;
    const int status = Forward(instance, [&](IBert& d) {
        return d.HasChannel(channel) && d.LoadCalibrationValues(channel, mode, list, force) &&
               list.size() <= CALIBRATION_BLOCK_VALUES;
    });
    if (status == STATUS_OK) {
        std::copy(list.begin(), list.end(), values);
        *count = static_cast<int>(list.size());
    }
    return status;
}

BERTDRIVE_API int qxbertmgr_saveCalibrationValues(qxbertmgr_instance* instance, int channel, int mode,
                                                  const double* values, int count, bool commit)
{
    if (!ValidCalibrationBlock(channel, mode) || count < 0 || count > CALIBRATION_BLOCK_VALUES ||
        (count > 0 && (values == nullptr || !FiniteValues(values, count)))) {
        return STATUS_FAILED;
    }
    return Forward(instance, [&](IBert& d) {
        return d.HasChannel(channel) &&
               d.SaveCalibrationValues(channel, mode, std::vector<double>(values, values + count), commit);
    });
}

}  // extern "C"
