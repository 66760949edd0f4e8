// Transmit-emulation taps and transmitter optimisation. The tap functions hold the instance
// lock only to read the taps mode, eye mode and line rate: the fit sends nothing and takes a
// while, and the instance stays free for other calls meanwhile.
#include <algorithm>
#include <array>

#include "api/SignalTestKitLib.h"
#include "api/InstanceLock.h"
#include "core/TxEmulationTaps.h"

using namespace QX::SignalTestKit;
using namespace QX::SignalTestKit::api;

namespace {

constexpr int TAP_COUNT = 7;

bool HasDevice(const qxbertmgr_instance* instance)
{
    return instance != nullptr && instance->device != nullptr;
}

// Computes into a local array, so the host's taps change only on success.
template <class Compute>
int EmulationTaps(qxbertmgr_instance* instance, int* taps, Compute&& compute)
{
    if (!HasDevice(instance) || taps == nullptr) {
        return STATUS_FAILED;
    }
    try {
        TxEmulationSettings settings;
        {
            InstanceLock lock(*instance);
            // The settings come from the library's copy of the configuration, which holds the
            // instrument's only once read back.
            if (!instance->device->GetReadBackStatus()) {
                return STATUS_FAILED;
            }
            settings = instance->device->GetTxEmulationSettings();
        }
        std::array<int, TAP_COUNT> computed{};
        if (!compute(computed.data(), settings)) {
            return STATUS_FAILED;
        }
        std::copy(computed.begin(), computed.end(), taps);
        return STATUS_OK;
    } catch (...) {
        return STATUS_FAILED;
    }
}

}  // namespace

extern "C" {

BERTDRIVE_API int qxbertmgr_getTxEmulationTapsFromLossAtNyquist(qxbertmgr_instance* instance, int* taps,
                                                                double lossDb)
{
    return EmulationTaps(instance, taps, [lossDb](int* out, const TxEmulationSettings& settings) {
        return TxEmulationTaps::FromLossAtNyquist(out, lossDb, settings);
    });
}

BERTDRIVE_API int qxbertmgr_getTxEmulationTapsFromSParams(qxbertmgr_instance* instance, int* taps,
                                                         const char* path)
{
    if (path == nullptr) {
        return STATUS_FAILED;
    }
    return EmulationTaps(instance, taps, [path](int* out, const TxEmulationSettings& settings) {
        return TxEmulationTaps::FromSParams(out, path, settings);
    });
}

BERTDRIVE_API int qxbertmgr_SetTXOptimization(qxbertmgr_instance* instance, int16_t* taps)
{
    if (!HasDevice(instance) || taps == nullptr) {
        return STATUS_FAILED;
    }
    try {
        InstanceLock lock(*instance);
        return instance->device->SetTXOptimization(taps) != nullptr ? STATUS_OK : STATUS_FAILED;
    } catch (...) {
        return STATUS_FAILED;
    }
}

}  // extern "C"
