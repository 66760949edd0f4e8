// The PM and FM jitter functions. They keep the status convention of their first users:
// 1 for success, 0 for failure.
#include "api/SignalTestKitLib.h"
#include "api/InstanceLock.h"

using namespace QX::SignalTestKit;

namespace {

// Every function below returns one of these: 1 when the read-back gate passed and the device call
// returned true, 0 otherwise.
constexpr int JITTER_OK = 1;
constexpr int JITTER_FAILED = 0;

// One device operation under the instance lock. Refused until a read-back has filled the
// configuration: a jitter switch also writes the clock source the configuration holds.
template <class Op>
int ForwardJitter(qxbertmgr_instance* instance, Op&& op)
{
    // These are checked before the lock is built, because InstanceLock binds to *instance and a
    // null instance must not reach it. An instance with no device has nothing to forward to.
    if (instance == nullptr || instance->device == nullptr) {
        return JITTER_FAILED;
    }
    // Any exception from taking the lock or from the device call becomes 0, so none crosses the
    // extern "C" boundary into the host.
    try {
        api::InstanceLock lock(*instance);
        IBert& device = *instance->device;
        // The && short-circuits: while GetReadBackStatus() is false, op never runs and nothing is
        // written, so every function here returns 0 until a read-back has happened. Both checks
        // run under the same lock, so no other call on the instance can come between them.
        return device.GetReadBackStatus() && op(device) ? JITTER_OK : JITTER_FAILED;
    } catch (...) {
        return JITTER_FAILED;
    }
}

// The device's Enable methods take an int switch, so true becomes 1 and false becomes 0. Each
// commit flag is passed through as a bool, unchanged.
int Switch(bool on)
{
    return on ? 1 : 0;
}

}  // namespace

extern "C" {

BERTDRIVE_API int qxbertmgr_EnablePM(qxbertmgr_instance* instance, bool on, bool commit)
{
    // The lambda captures on and commit by reference. ForwardJitter calls it before returning, so
    // the captures never outlive this call.
    return ForwardJitter(instance, [&](IBert& d) { return d.EnablePM(Switch(on), commit); });
}

BERTDRIVE_API int qxbertmgr_SetPMamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetPMamplitude(value, commit); });
}

// The PM and FM frequencies are the only 64-bit values in this group. Every amplitude, shift,
// swing and pattern value is 16 bits.
BERTDRIVE_API int qxbertmgr_SetPMfrequency(qxbertmgr_instance* instance, uint64_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetPMfrequency(value, commit); });
}

BERTDRIVE_API int qxbertmgr_EnablePMRJ(qxbertmgr_instance* instance, bool on, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.EnablePMRJ(Switch(on), commit); });
}

BERTDRIVE_API int qxbertmgr_SetPMRJamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetPMRJamplitude(value, commit); });
}

BERTDRIVE_API int qxbertmgr_SetPMPhaseShift(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetPMPhaseShift(value, commit); });
}

BERTDRIVE_API int qxbertmgr_SetPMPRBBSamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetPMPRBBSamplitude(value, commit); });
}

BERTDRIVE_API int qxbertmgr_SetPMdataSwing(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetPMdataSwing(value, commit); });
}

BERTDRIVE_API int qxbertmgr_SetPMdataPattern(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetPMdataPattern(value, commit); });
}

BERTDRIVE_API int qxbertmgr_EnableFM(qxbertmgr_instance* instance, bool on, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.EnableFM(Switch(on), commit); });
}

BERTDRIVE_API int qxbertmgr_SetFMamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetFMamplitude(value, commit); });
}

BERTDRIVE_API int qxbertmgr_SetFMfrequency(qxbertmgr_instance* instance, uint64_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetFMfrequency(value, commit); });
}

BERTDRIVE_API int qxbertmgr_EnableFMRJ(qxbertmgr_instance* instance, bool on, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.EnableFMRJ(Switch(on), commit); });
}

BERTDRIVE_API int qxbertmgr_SetFMRJamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    return ForwardJitter(instance, [&](IBert& d) { return d.SetFMRJamplitude(value, commit); });
}

BERTDRIVE_API int qxbertmgr_SetFMPhaseShift(qxbertmgr_instance* instance, uint16_t value, bool commit)
{
    // The host's FM phase-shift entry forwards to the device's SetFMShift.
    return ForwardJitter(instance, [&](IBert& d) { return d.SetFMShift(value, commit); });
}

}  // extern "C"
