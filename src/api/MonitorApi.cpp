// The monitor, histogram and FEC-link functions: monitor reads and enables through the
// instance's monitor object, histogram snapshots and reads through its device, and the FEC
// link configuration with its wait for the links. Each exchange takes the instance lock on
// its own, so the pauses between them leave the instance to other calls.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "api/SignalTestKitLib.h"
#include "core/FirmwareOptions.h"
#include "api/InstanceLock.h"

using namespace QX::SignalTestKit;
using namespace QX::SignalTestKit::api;

namespace {

// Bit 0 of option word 1 allows monitor flag 64.
constexpr int FLAG_64_CAPABILITY_BIT = 0;

constexpr int HISTOGRAM_SLOTS = 16;
constexpr std::size_t HISTOGRAM_SLOT_BYTES = 1024;
constexpr std::size_t HISTOGRAM_SLOT_BINS = HISTOGRAM_SLOT_BYTES / sizeof(uint32_t);
constexpr useconds_t SNAPSHOT_SETTLE_US = 300'000;
constexpr useconds_t REGION_PAUSE_US = 10'000;

// The links are polled from 1 s after the reset, every 500 ms, up to 3 s.
constexpr int LINK_SETTLE_MS = 1000;
constexpr int LINK_POLL_PAUSE_MS = 500;
constexpr int LINK_WAIT_LIMIT_MS = 3000;
constexpr int FEC_LINK_LANES = 8;

bool Connected(const qxbertmgr_instance* instance)
{
    return instance != nullptr && instance->device != nullptr && instance->monitor != nullptr;
}

// One exchange under the instance lock.
template <class Op>
int Locked(qxbertmgr_instance* instance, Op&& op)
{
    if (!Connected(instance)) {
        return STATUS_FAILED;
    }
    try {
        InstanceLock lock(*instance);
        return op(*instance->device, *instance->monitor) ? STATUS_OK : STATUS_FAILED;
    } catch (...) {
        return STATUS_FAILED;
    }
}

// Whether the firmware allows the capability-gated monitors among `mask`.
bool MonitorsAllowed(IBert& device, int mask)
{
    FirmwareOptions::Words options{};
    if (!device.ReadFWOptions(options.data(), false)) {
        return false;
    }
    if ((mask & MONITORFLAGS_64) != 0) {
        // The flag is tied to the configuration, so it needs one the device can report.
        ConfigurationSettings config{};
        if (!device.GetActiveConfig(config, false) ||
            !FirmwareOptions::HasBit(options[FirmwareOptions::monitorCaps], FLAG_64_CAPABILITY_BIT)) {
            return false;
        }
    }
    if ((mask & MONITORFLAGS_512) != 0 && options[FirmwareOptions::monitorExtCaps] == 0) {
        return false;
    }
    return true;
}

// What one poll of the FEC links found: the lanes of `laneMask` among 0-7 all up, one of
// them down (a lane the board does not have counts as down), or no answer to the read.
enum class LinkPoll { Up, Down, Failed };

LinkPoll PollLinks(IMonitor& monitor, uint16_t laneMask)
{
    const int count = IMonitor::ValueCount(MONITORFLAGS_FEC_LINK, monitor.channelCount);
    std::vector<uint16_t> values(static_cast<std::size_t>(std::max(count, FEC_LINK_LANES)), 0);
    if (!monitor.SingleRead_Monitor(MONITORFLAGS_FEC_LINK, values.data())) {
        return LinkPoll::Failed;
    }
    for (int lane = 0; lane < FEC_LINK_LANES; ++lane) {
        if (((laneMask >> lane) & 1u) != 0 && values[static_cast<std::size_t>(lane)] == 0) {
            return LinkPoll::Down;
        }
    }
    return LinkPoll::Up;
}

}  // namespace

extern "C" {

BERTDRIVE_API int qxbertmgr_singleReadMonitor(qxbertmgr_instance* instance, int32_t flag, uint16_t* values)
{
    if (values == nullptr) {
        return STATUS_FAILED;
    }
    return Locked(instance, [&](IBert&, IMonitor& m) {
        return m.SingleRead_Monitor(static_cast<MonitorFlags>(flag), values);
    });
}

BERTDRIVE_API int qxbertmgr_multiReadMonitor(qxbertmgr_instance* instance, int mask, uint16_t* values)
{
    if (values == nullptr) {
        return STATUS_FAILED;
    }
    return Locked(instance, [&](IBert&, IMonitor& m) { return m.MultiRead_Monitor(mask, values); });
}

BERTDRIVE_API int qxbertmgr_readLOS(qxbertmgr_instance* instance, uint16_t* los)
{
    if (los == nullptr) {
        return STATUS_FAILED;
    }
    uint16_t value = 0;
    const int status = Locked(instance, [&](IBert&, IMonitor& m) { return m.ReadLOS(value); });
    if (status == STATUS_OK) {
        *los = value;
    }
    return status;
}

// The capability tests look at the flag's bits, so a flag combined with others cannot
// pass a gated monitor through.
BERTDRIVE_API int qxbertmgr_enableMonitorFlag(qxbertmgr_instance* instance, int flag, bool on)
{
    return Locked(instance, [&](IBert& d, IMonitor& m) {
        return MonitorsAllowed(d, flag) && m.EnableFlag(static_cast<MonitorFlags>(flag), on);
    });
}

BERTDRIVE_API int qxbertmgr_enableMonitor(qxbertmgr_instance* instance, int mask)
{
    return Locked(instance, [&](IBert& d, IMonitor& m) { return MonitorsAllowed(d, mask) && m.EnableMonitor(mask); });
}

BERTDRIVE_API int qxbertmgr_captureHistogramData(qxbertmgr_instance* instance, uint16_t selection, uint16_t* mask)
{
    if (mask == nullptr) {
        return STATUS_FAILED;
    }
    uint16_t used = 0;
    const int status =
        Locked(instance, [&](IBert& d, IMonitor&) { return d.CaptureHistogramSnapshot(selection, used); });
    if (status == STATUS_OK) {
        *mask = used;
    }
    return status;
}

BERTDRIVE_API int qxbertmgr_readHistogramData(qxbertmgr_instance* instance, int channel, uint32_t* bins)
{
    if (bins == nullptr) {
        return STATUS_FAILED;
    }
    // The regions are the board's channels: one beyond them belongs to no channel.
    return Locked(instance,
                  [&](IBert& d, IMonitor&) { return d.HasChannel(channel) && d.ReadHistogramData(channel, bins); });
}

BERTDRIVE_API int qxbertmgr_getHistogramData(qxbertmgr_instance* instance, uint16_t selection, uint8_t* buffer)
{
    if (buffer == nullptr) {
        return STATUS_FAILED;
    }
    uint16_t mask = 0;
    if (Locked(instance, [&](IBert& d, IMonitor&) { return d.CaptureHistogramSnapshot(selection, mask); }) !=
        STATUS_OK) {
        return STATUS_FAILED;
    }
    // The instrument needs a moment to freeze the regions. A sleep that resumes after the
    // host's signals: one cut short would read regions not frozen yet.
    std::this_thread::sleep_for(std::chrono::microseconds(SNAPSHOT_SETTLE_US));
    for (int channel = 0; channel < HISTOGRAM_SLOTS; ++channel) {
        if (((mask >> channel) & 1u) == 0) {
            continue;
        }
        uint8_t* slot = buffer + HISTOGRAM_SLOT_BYTES * static_cast<std::size_t>(channel);
        // The slot's bytes past the board's bins stay as the host left them, and a failed
        // read leaves the whole slot alone.
        std::array<uint32_t, HISTOGRAM_SLOT_BINS> bins{};
        std::memcpy(bins.data(), slot, HISTOGRAM_SLOT_BYTES);
        const int status =
            Locked(instance, [&](IBert& d, IMonitor&) { return d.ReadHistogramData(channel, bins.data()); });
        if (status == STATUS_OK) {
            std::memcpy(slot, bins.data(), HISTOGRAM_SLOT_BYTES);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(REGION_PAUSE_US));
        if (status != STATUS_OK) {
            return STATUS_FAILED;
        }
    }
    return STATUS_OK;
}

BERTDRIVE_API int qxbertmgr_configureFECLinks(qxbertmgr_instance* instance, uint16_t laneMask, bool noReset,
                                              bool commit)
{
    // A setting of the configuration, whose reset re-applies the rest of it: refused until a
    // read-back has filled the configuration.
    const int status = Locked(instance, [&](IBert& d, IMonitor&) {
        return d.GetReadBackStatus() && d.ConfigureFECLinks(laneMask, noReset, commit);
    });
    // Only a reset that happened brings links down and up again.
    if (noReset || status != STATUS_OK) {
        return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(LINK_SETTLE_MS));
    for (int elapsed = LINK_SETTLE_MS; elapsed <= LINK_WAIT_LIMIT_MS; elapsed += LINK_POLL_PAUSE_MS) {
        LinkPoll poll = LinkPoll::Failed;
        Locked(instance, [&](IBert&, IMonitor& m) {
            poll = PollLinks(m, laneMask);
            return true;
        });
        // A poll the instrument did not answer (it went silent, the connection was lost, or a
        // call ending a capture or the link cancelled it) ends the wait: the next would meet
        // the same link, each after its own time-out.
        if (poll == LinkPoll::Failed) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(LINK_POLL_PAUSE_MS));
        if (poll == LinkPoll::Up) {
            break;
        }
    }
    // Whether the links came up is the host's to read from the monitor.
    return status;
}

}  // extern "C"
