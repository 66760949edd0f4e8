// The module functions: each calls one operation of the instance's module object under the
// instance lock and maps its answer to 0 or 1. An instance without a module object fails
// them all without sending anything.
#include <cstddef>

#include "api/SignalTestKitLib.h"
#include "api/InstanceLock.h"
#include "transceiver/ITransceiver.h"

using namespace QX::SignalTestKit;
using namespace QX::SignalTestKit::api;

// The host's record of the lane controls, laid out as hosts expect it.
#define FIELD_AT(field, offset) \
    static_assert(offsetof(TransceiverConfigurationSettings, field) == (offset), #field)
// qxtxvr_getActiveConfig copies this record into host memory byte for byte, so its size and field
// offsets are fixed at compile time. Any change that moves a field fails the build here instead of
// shifting what the host reads.
static_assert(sizeof(TransceiverConfigurationSettings) == 120);
// The first nine fields start 8 bytes apart, at 0, 8 and so on up to 64.
FIELD_AT(dataPathDeInit, 0);
FIELD_AT(txOutputDisable, 8);
FIELD_AT(txPolarityFlip, 16);
FIELD_AT(txSquelchDisable, 24);
FIELD_AT(txForceSquelch, 32);
FIELD_AT(txInputEqualization, 40);
FIELD_AT(rxOutputDisable, 48);
FIELD_AT(rxPolarityFlip, 56);
FIELD_AT(rxSquelchDisable, 64);
// rxAmplitude spans bytes 72 to 103, four 8-byte slots. rxPreCursor follows at 104 and
// rxPostCursor at 112, which ends the record at 120.
FIELD_AT(rxAmplitude, 72);
FIELD_AT(rxPreCursor, 104);
FIELD_AT(rxPostCursor, 112);
#undef FIELD_AT
// The enums the host passes by value or through a pointer must each stay 4 bytes wide: ADAPTERTYPE
// for detectAdapter, HWSIGNALCNTRL for setControlPin and TRANSCEIVERPAGE for getMSAValues.
static_assert(sizeof(ADAPTERTYPE) == 4 && sizeof(HWSIGNALCNTRL) == 4 && sizeof(TRANSCEIVERPAGE) == 4);

namespace {

// This follows the device wrappers' pattern but needs the instance's module object instead of its
// device, and it has no read-back gate.
template <class Op>
int ForwardModule(qxbertmgr_instance* instance, Op&& op)
{
    // A null instance, or one without a module object, returns 0 before the lock is taken, so
    // nothing reaches the link.
    if (instance == nullptr || instance->transceiver == nullptr) {
        return STATUS_FAILED;
    }
    try {
        InstanceLock lock(*instance);
        // The pointer is read and tested again under the lock, because ReleaseLink deletes the
        // module object and nulls this field.
        ITransceiver* module = instance->transceiver;
        return module != nullptr && op(*module) ? STATUS_OK : STATUS_FAILED;
    } catch (...) {
        return STATUS_FAILED;
    }
}

}  // namespace

extern "C" {

// The host passes bank last, but the module call takes it first, ahead of page and address. values
// and count are passed through unchanged.
BERTDRIVE_API int qxtxvr_sequentialRead(qxbertmgr_instance* instance, uint16_t page, uint16_t address,
                                        uint16_t count, uint16_t* values, uint16_t bank)
{
    return ForwardModule(instance, [&](ITransceiver& m) {
        return m.TransceiverSequentialRead(bank, page, address, count, values);
    });
}

BERTDRIVE_API int qxtxvr_sequentialWrite(qxbertmgr_instance* instance, uint16_t page, uint16_t address,
                                         uint16_t count, uint16_t* values, uint16_t bank)
{
    return ForwardModule(instance, [&](ITransceiver& m) {
        return m.TransceiverSequentialWrite(bank, page, address, count, values);
    });
}

// lane goes to the module unchecked, so which lanes exist is decided by the module's own answer.
BERTDRIVE_API int qxtxvr_setTxOutputDisable(qxbertmgr_instance* instance, int lane, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetTXOutputDisable(lane, on); });
}

BERTDRIVE_API int qxtxvr_setTxDataPathDeInit(qxbertmgr_instance* instance, int lane, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetTXDataPathDeInit(lane, on); });
}

BERTDRIVE_API int qxtxvr_setTxForceSquelch(qxbertmgr_instance* instance, int lane, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetTXForceSquelch(lane, on); });
}

BERTDRIVE_API int qxtxvr_setTxSquelchDisable(qxbertmgr_instance* instance, int lane, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetTXSquelchDisable(lane, on); });
}

BERTDRIVE_API int qxtxvr_setTxPolarityFlip(qxbertmgr_instance* instance, int lane, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetTXPolarityFlip(lane, on); });
}

BERTDRIVE_API int qxtxvr_setTxInputEqualization(qxbertmgr_instance* instance, int lane, int value)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetTXInputEqualization(lane, value); });
}

BERTDRIVE_API int qxtxvr_getActiveConfig(qxbertmgr_instance* instance, TransceiverConfigurationSettings* record)
{
    if (record == nullptr) {
        return STATUS_FAILED;
    }
    // The module fills a zero-initialised local, and the host's record is written only when the
    // status is 1. A failed call leaves the host's bytes as they were.
    TransceiverConfigurationSettings settings{};
    const int status = ForwardModule(instance, [&](ITransceiver& m) { return m.GetActiveConfiguration(settings); });
    if (status == STATUS_OK) {
        *record = settings;
    }
    return status;
}

BERTDRIVE_API int qxtxvr_setRxPolarityFlip(qxbertmgr_instance* instance, int lane, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetRXPolarityFlip(lane, on); });
}

BERTDRIVE_API int qxtxvr_setRxSquelchDisable(qxbertmgr_instance* instance, int lane, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetRXSquelchDisable(lane, on); });
}

BERTDRIVE_API int qxtxvr_setRxOutputDisable(qxbertmgr_instance* instance, int lane, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetRXOutputDisable(lane, on); });
}

BERTDRIVE_API int qxtxvr_setRxPreCursor(qxbertmgr_instance* instance, int lane, int value)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetRXPreCursor(lane, value); });
}

BERTDRIVE_API int qxtxvr_setRxPostCursor(qxbertmgr_instance* instance, int lane, int value)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetRXPostCursor(lane, value); });
}

BERTDRIVE_API int qxtxvr_setRxAmplitude(qxbertmgr_instance* instance, int lane, RXAMPLITUDE value)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetRXAmplitude(lane, value); });
}

BERTDRIVE_API int qxtxvr_getMSAValues(qxbertmgr_instance* instance, TRANSCEIVERPAGE* pages, uint16_t* values,
                                      uint8_t pageCount)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.GetMSAValues(pages, values, pageCount); });
}

BERTDRIVE_API int qxbertmgr_setControlPin(qxbertmgr_instance* instance, HWSIGNALCNTRL pin, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetControlPin(pin, on); });
}

BERTDRIVE_API int qxbertmgr_setExternalAdapterMode(qxbertmgr_instance* instance, bool on)
{
    return ForwardModule(instance, [&](ITransceiver& m) { return m.SetExternalAdapterMode(on); });
}

// Unlike the calls above, this one needs only a device, not a module object. It asks the
// connection which adapter is fitted, using the same static DetectAdapterType that OpenLink uses
// to choose the module object.
BERTDRIVE_API int qxbertmgr_detectAdapter(qxbertmgr_instance* instance, ADAPTERTYPE* type)
{
    if (instance == nullptr || instance->device == nullptr || type == nullptr) {
        return STATUS_FAILED;
    }
    try {
        InstanceLock lock(*instance);
        return ITransceiver::DetectAdapterType(instance->connection, type) ? STATUS_OK : STATUS_FAILED;
    } catch (...) {
        return STATUS_FAILED;
    }
}

}  // extern "C"
