// The capture functions: the capture thread that drains the instrument every 200 ms,
// accumulates and queues the records, and the host's collection of them.
#include "api/CaptureApi.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "api/SignalTestKitLib.h"
#include "connection/WaitScope.h"
#include "core/FirmwareOptions.h"
#include "api/InstanceLock.h"
#include "measurement/BERAccumulator.h"
#include "measurement/FECAccumulator.h"
#include "measurement/FECEmulatorAccumulator.h"
#include "measurement/Kalo_FECAccumulator.h"

using namespace QX::SignalTestKit;
using namespace QX::SignalTestKit::api;

#define FIELD_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
static_assert(sizeof(SymbolErrorHistogramRecord) == sizeof(SymbolErrorHistogram));
static_assert(sizeof(BERDataRecord) == 12480);
FIELD_AT(BERDataRecord, ber.channelPresent, 0x001);
FIELD_AT(BERDataRecord, ber.locked, 0x009);
FIELD_AT(BERDataRecord, ber.elapsedTime, 0x018);
FIELD_AT(BERDataRecord, ber.bitCount, 0x058);
FIELD_AT(BERDataRecord, ber.counterA, 0x098);
FIELD_AT(BERDataRecord, ber.counterB, 0x0B8);
FIELD_AT(BERDataRecord, ber.bitErrors, 0x0D8);
FIELD_AT(BERDataRecord, ber.totalCounterA, 0x118);
FIELD_AT(BERDataRecord, ber.ratioA, 0x158);
FIELD_AT(BERDataRecord, ber.totalRatioA, 0x198);
FIELD_AT(BERDataRecord, ber.totalCounterB, 0x1D8);
FIELD_AT(BERDataRecord, ber.ratioB, 0x218);
FIELD_AT(BERDataRecord, ber.totalRatioB, 0x258);
FIELD_AT(BERDataRecord, ber.totalBitErrors, 0x298);
FIELD_AT(BERDataRecord, ber.ber, 0x2D8);
FIELD_AT(BERDataRecord, ber.totalBer, 0x318);
FIELD_AT(BERDataRecord, ber.reportedBits, 0x358);
FIELD_AT(BERDataRecord, fec.valid, 0x398);
FIELD_AT(BERDataRecord, fec.channelPresent, 0x399);
FIELD_AT(BERDataRecord, fec.locked, 0x3A1);
FIELD_AT(BERDataRecord, fec.elapsedTime, 0x3B0);
FIELD_AT(BERDataRecord, fec.bitCount, 0x3F0);
FIELD_AT(BERDataRecord, fec.reserved, 0x430);
FIELD_AT(BERDataRecord, fec.fecCounter1, 0x450);
FIELD_AT(BERDataRecord, fec.fecCounter2, 0x470);
FIELD_AT(BERDataRecord, fec.fecCounter3, 0x490);
FIELD_AT(BERDataRecord, fec.fecCounter4, 0x4D0);
FIELD_AT(BERDataRecord, fec.countYBits, 0x4F0);
FIELD_AT(BERDataRecord, fec.fecValue1, 0x510);
FIELD_AT(BERDataRecord, fec.fecValue2, 0x550);
FIELD_AT(BERDataRecord, fec.fecValue3, 0x590);
FIELD_AT(BERDataRecord, fec.countX, 0x5D0);
FIELD_AT(BERDataRecord, fec.countY, 0x5F0);
FIELD_AT(BERDataRecord, fec.codewordCount, 0x610);
FIELD_AT(BERDataRecord, fec.ratioX, 0x630);
FIELD_AT(BERDataRecord, fec.totalFecCounter1, 0x670);
FIELD_AT(BERDataRecord, fec.totalFecCounter2, 0x6B0);
FIELD_AT(BERDataRecord, fec.totalFecCounter3, 0x6F0);
FIELD_AT(BERDataRecord, fec.totalFecCounter4, 0x730);
FIELD_AT(BERDataRecord, fec.totalCountYBits, 0x770);
FIELD_AT(BERDataRecord, fec.meanFecValue1, 0x7B0);
FIELD_AT(BERDataRecord, fec.meanFecValue2, 0x7F0);
FIELD_AT(BERDataRecord, fec.meanFecValue3, 0x830);
FIELD_AT(BERDataRecord, fec.totalCountX, 0x870);
FIELD_AT(BERDataRecord, fec.totalCountY, 0x8B0);
FIELD_AT(BERDataRecord, fec.totalCodewordCount, 0x8F0);
FIELD_AT(BERDataRecord, fec.totalRatioX, 0x930);
FIELD_AT(BERDataRecord, fec.histogram, 0x970);
FIELD_AT(BERDataRecord, fec.reportedBits, 0x1530);
FIELD_AT(BERDataRecord, extended.valid, 0x1570);
FIELD_AT(BERDataRecord, extended.linkPresent, 0x1571);
FIELD_AT(BERDataRecord, extended.linkLocked, 0x1579);
FIELD_AT(BERDataRecord, extended.linkCounter1, 0x1584);
FIELD_AT(BERDataRecord, extended.linkCounter2, 0x15A4);
FIELD_AT(BERDataRecord, extended.linkCounter3, 0x15C4);
FIELD_AT(BERDataRecord, extended.totalLinkCounter1, 0x15E8);
FIELD_AT(BERDataRecord, extended.totalLinkCounter2, 0x1628);
FIELD_AT(BERDataRecord, extended.totalLinkCounter3, 0x1668);
FIELD_AT(BERDataRecord, extended.histogram, 0x16A8);
FIELD_AT(BERDataRecord, kalo.valid, 0x2268);
FIELD_AT(BERDataRecord, kalo.linkPresent, 0x2269);
FIELD_AT(BERDataRecord, kalo.locked, 0x2271);
FIELD_AT(BERDataRecord, kalo.elapsedTime, 0x2280);
FIELD_AT(BERDataRecord, kalo.bitCount, 0x22C0);
FIELD_AT(BERDataRecord, kalo.countYBits, 0x2300);
FIELD_AT(BERDataRecord, kalo.countX, 0x2320);
FIELD_AT(BERDataRecord, kalo.countY, 0x2340);
FIELD_AT(BERDataRecord, kalo.codewordCount, 0x2360);
FIELD_AT(BERDataRecord, kalo.ratioX, 0x2380);
FIELD_AT(BERDataRecord, kalo.totalCountX, 0x23C0);
FIELD_AT(BERDataRecord, kalo.totalCountY, 0x2400);
FIELD_AT(BERDataRecord, kalo.totalCodewordCount, 0x2440);
FIELD_AT(BERDataRecord, kalo.totalRatioX, 0x2480);
FIELD_AT(BERDataRecord, kalo.histogram, 0x24C0);
FIELD_AT(BERDataRecord, kalo.reportedBits, 0x3080);
#undef FIELD_AT

namespace {

constexpr int NO_CAPTURE = 5;
constexpr int MAX_DELIVERED = 1024;
constexpr std::chrono::milliseconds CYCLE_PAUSE{200};
// How long the capture thread may hold the instance lock at a time (the start of a run, or
// one cycle with all its packet reads, retries and late receives): a healthy instrument
// answers a measurement read at once, and the host's calls wait behind this.
constexpr std::chrono::milliseconds LOCKED_SECTION_LIMIT{1500};
constexpr useconds_t RESTART_PAUSE_US = 5'000;
// How long ending a capture waits for a capture loop to return once it is stopped: its last
// cycle is cancelled at once, and its own stop waits up to twice the stop's limit.
constexpr std::chrono::milliseconds LOOP_END_LIMIT{3000};
constexpr useconds_t LOOP_END_POLL_US = 2'000;
constexpr int LAST_FEC_ACCUMULATOR_MODE = 26;

struct CaptureArguments {
    qxbertmgr_instance* instance;
    uint16_t mask;
    bool keepAll;
    uint64_t run;
};

bool HasDevice(const qxbertmgr_instance* instance)
{
    return instance != nullptr && instance->device != nullptr;
}

std::unique_ptr<IMeasurementAccumulator> MakeAccumulator(const ConfigurationSettings& config,
                                                         const FirmwareOptions::Words& options, bool tarsaBoard)
{
    if (config.fecMode == IBERT_FECMODE_NONE) {
        return std::make_unique<BERAccumulator>(config, tarsaBoard);
    }
    if ((options[FirmwareOptions::fecEngineType] & 1u) == 0) {
        return std::make_unique<FECEmulatorAccumulator>(config);
    }
    if (config.fecMode <= LAST_FEC_ACCUMULATOR_MODE) {
        return std::make_unique<FECAccumulator>(config);
    }
    return std::make_unique<Kalo_FECAccumulator>(config);
}

void CopyHistogram(const SymbolErrorHistogram& from, SymbolErrorHistogramRecord& to)
{
    const int bins = usedBins(from);
    to.binCount = bins;
    for (int b = 0; b < bins; ++b) {
        to.bins[b] = from.bins[b];
        to.binTotals[b] = from.binTotals[b];
    }
}

int LinkPosition(const LinkPositions& links, int32_t id)
{
    if (id < 0 || id >= MEASUREMENT_ENTRIES) {
        return -1;
    }
    const int p = links[static_cast<std::size_t>(id)];
    return p >= 0 && p < MEASUREMENT_ENTRIES ? p : -1;
}

void CopyBER(const BERMeasurements& r, bool pam4, BERDataBERPart& o)
{
    for (int c = 0; c < MEASUREMENT_ENTRIES; ++c) {
        o.channelPresent[c] = r.channelPresent[c];
        if (!r.channelPresent[c]) {
            continue;
        }
        o.locked[c] = r.locked[c];
        o.elapsedTime[c] = r.elapsedTime[c];
        o.bitCount[c] = r.bitCount[c];
        o.counterA[c] = r.counterA[c];
        o.counterB[c] = r.counterB[c];
        o.bitErrors[c] = r.bitErrors[c];
        o.totalCounterA[c] = r.totalCounterA[c];
        o.ratioA[c] = r.ratioA[c];
        o.totalRatioA[c] = r.totalRatioA[c];
        o.totalCounterB[c] = r.totalCounterB[c];
        o.ratioB[c] = r.ratioB[c];
        o.totalRatioB[c] = r.totalRatioB[c];
        o.totalBitErrors[c] = r.totalBitErrors[c];
        // The checker counts PAM4 symbols, and a PAM4 symbol carries two bits.
        o.ber[c] = pam4 ? r.ber[c] / 2 : r.ber[c];
        o.totalBer[c] = pam4 ? r.totalBer[c] / 2 : r.totalBer[c];
        o.reportedBits[c] = pam4 ? 2 * r.bitCount[c] : r.bitCount[c];
    }
}

// The FEC bit counts are codewords times codeword bits: bits in either eye mode.
void CopyFEC(const FECMeasurements& r, BERDataFECPart& o)
{
    for (int c = 0; c < MEASUREMENT_ENTRIES; ++c) {
        o.channelPresent[c] = r.channelPresent[c];
        if (!r.channelPresent[c]) {
            continue;
        }
        o.locked[c] = r.locked[c];
        o.elapsedTime[c] = r.elapsedTime[c];
        o.bitCount[c] = r.bitCount[c];
        o.fecCounter1[c] = r.fecCounter1[c];
        o.fecCounter2[c] = r.fecCounter2[c];
        o.fecCounter3[c] = r.fecCounter3[c];
        o.fecCounter4[c] = r.fecCounter4[c];
        o.countYBits[c] = r.countYBits[c];
        o.fecValue1[c] = r.fecValue1[c];
        o.fecValue2[c] = r.fecValue2[c];
        o.fecValue3[c] = r.fecValue3[c];
        o.countX[c] = r.countX[c];
        o.countY[c] = r.countY[c];
        o.codewordCount[c] = r.codewordCount[c];
        o.ratioX[c] = r.ratioX[c];
        o.totalFecCounter1[c] = r.totalFecCounter1[c];
        o.totalFecCounter2[c] = r.totalFecCounter2[c];
        o.totalFecCounter3[c] = r.totalFecCounter3[c];
        o.totalFecCounter4[c] = r.totalFecCounter4[c];
        o.totalCountYBits[c] = r.totalCountYBits[c];
        o.meanFecValue1[c] = r.meanFecValue1[c];
        o.meanFecValue2[c] = r.meanFecValue2[c];
        o.meanFecValue3[c] = r.meanFecValue3[c];
        o.totalCountX[c] = r.totalCountX[c];
        o.totalCountY[c] = r.totalCountY[c];
        o.totalCodewordCount[c] = r.totalCodewordCount[c];
        o.totalRatioX[c] = r.totalRatioX[c];
        CopyHistogram(r.histogram[c], o.histogram[c]);
        o.reportedBits[c] = r.bitCount[c];
    }
}

void CopyExtended(const ExtendedFECMeasurements& r, const LinkPositions& links, BERDataExtendedPart& o)
{
    // A position no link reaches this time must not keep an earlier record's flag.
    std::fill(std::begin(o.linkPresent), std::end(o.linkPresent), false);
    for (int i = 0; i < MEASUREMENT_ENTRIES; ++i) {
        const int p = LinkPosition(links, r.linkChannel[i]);
        if (p < 0) {
            continue;
        }
        o.linkPresent[p] = true;
        o.linkLocked[p] = r.linkLocked[i];
        o.linkCounter1[p] = r.linkCounter1[i];
        o.linkCounter2[p] = r.linkCounter2[i];
        o.linkCounter3[p] = r.linkCounter3[i];
        o.totalLinkCounter1[p] = r.totalLinkCounter1[i];
        o.totalLinkCounter2[p] = r.totalLinkCounter2[i];
        o.totalLinkCounter3[p] = r.totalLinkCounter3[i];
        CopyHistogram(r.histogram[i], o.histogram[p]);
    }
}

void CopyKalo(const KaloFECMeasurements& r, const LinkPositions& links, BERDataKaloPart& o)
{
    std::fill(std::begin(o.linkPresent), std::end(o.linkPresent), false);
    for (int i = 0; i < MEASUREMENT_ENTRIES; ++i) {
        const int p = LinkPosition(links, r.linkMap[i]);
        if (p < 0) {
            continue;
        }
        o.linkPresent[p] = true;
        o.locked[p] = r.locked[i];
        o.elapsedTime[p] = r.elapsedTime[i];
        o.bitCount[p] = r.bitCount[i];
        o.countYBits[p] = r.countYBits[i];
        o.countX[p] = r.countX[i];
        o.countY[p] = r.countY[i];
        o.codewordCount[p] = r.codewordCount[i];
        o.ratioX[p] = r.ratioX[i];
        o.totalCountX[p] = r.totalCountX[i];
        o.totalCountY[p] = r.totalCountY[i];
        o.totalCodewordCount[p] = r.totalCodewordCount[i];
        o.totalRatioX[p] = r.totalRatioX[i];
        CopyHistogram(r.histogram[i], o.histogram[p]);
        o.reportedBits[p] = r.bitCount[i];
    }
}

bool RunStopped(const qxbertmgr_instance& instance, uint64_t run)
{
    return instance.runsStopped.load() >= run;
}

// A run whose body has not returned and that no stop has marked.
bool RunStarting(const qxbertmgr_instance& instance)
{
    return instance.runsActive.load() > 0 && instance.runsStopped.load() < instance.runsStarted.load();
}

// Raises `mark` to `run`: two threads at once must not leave it lower than either set it.
void RaiseMark(std::atomic<uint64_t>& mark, uint64_t run)
{
    uint64_t now = mark.load();
    while (now < run && !mark.compare_exchange_weak(now, run)) {
    }
}

void MarkRunsStopped(qxbertmgr_instance& instance, uint64_t upTo)
{
    RaiseMark(instance.runsStopped, upTo);
}

// Called by a run as it goes on to start the instrument, before it looks at its mark for the
// last time: a call that marks the run and then reads the note cannot miss the start.
bool NoteStart(qxbertmgr_instance& instance, uint64_t run)
{
    RaiseMark(instance.runsStarting, run);
    return true;
}

// Called under the instance lock, as the run starts: the configuration cannot change while
// the run captures.
CaptureView ViewOf(IBert& device, const ConfigurationSettings& config, uint64_t run)
{
    CaptureView view{};
    view.run = run;
    view.eyeMode = config.eyeMode;
    for (int id = 0; id < MEASUREMENT_ENTRIES; ++id) {
        view.links[static_cast<std::size_t>(id)] = device.GetFECModeLink(id);
    }
    return view;
}

void Publish(qxbertmgr_instance& instance, const CaptureView& view)
{
    std::lock_guard<std::mutex> guard(instance.viewMutex);
    instance.captureView = view;
}

// A later run's view stays.
void Withdraw(qxbertmgr_instance& instance, uint64_t run)
{
    std::lock_guard<std::mutex> guard(instance.viewMutex);
    if (instance.captureView.run == run) {
        instance.captureView = CaptureView{};
    }
}

CaptureView PublishedView(qxbertmgr_instance& instance)
{
    std::lock_guard<std::mutex> guard(instance.viewMutex);
    return instance.captureView;
}

// Ends a run that no stop from the host has ended, under the run's hold of the instance lock:
// the library captures no longer, whether or not the instrument takes the stop. False when a
// stop from the host ended it first: that stop tells the instrument, and the run does nothing.
bool EndRunByItself(qxbertmgr_instance& instance, InstanceLock& lock, IBert& device, uint64_t run)
{
    if (RunStopped(instance, run)) {
        return false;
    }
    // Only this run: a run started after it is not this one's to end.
    MarkRunsStopped(instance, run);
    // A call that cancelled the exchange that ended the run, to end the capture or the link
    // itself, must not keep the run's stop from going out: it may never send one of its own.
    lock.clearCancel();
    tessarin::WaitScope bound(-1, STOP_REPLY_LIMIT);
    device.StopBER();
    device.EndAcquisition();
    RaiseMark(instance.runsStopReturned, run);
    return true;
}

}  // namespace

namespace QX::SignalTestKit::api {

std::atomic<void (*)()> runEndingHook{nullptr};
std::atomic<void (*)()> collectionTakingHook{nullptr};

}  // namespace QX::SignalTestKit::api

namespace {

// The caller has counted the run as active; it is counted out when its body returns.
int RunCapture(qxbertmgr_instance* instance, uint16_t mask, bool keepAll, uint64_t run)
{
    if (!HasDevice(instance)) {
        --instance->runsActive;
        return STATUS_FAILED;
    }
    IBert& device = *instance->device;
    // The run's start and cycles are one call's acquisitions of the lock.
    CallTurn turn(*instance);
    // Every wait of this run on the instrument ends when a stop raises the signal, and so does
    // every wait for the lock: once stopped, the run takes no further step on the instance.
    tessarin::WaitScope watch(instance->captureCancel.descriptor());
    const auto stopped = [instance, run] { return RunStopped(*instance, run); };
    bool ok = false;
    bool started = false;
    bool endedByItself = false;
    CaptureView view{};
    try {
        std::unique_ptr<IMeasurementAccumulator> accumulator;
        {
            // Another call's exchange that the instrument leaves unanswered as long as the
            // run's own reads may wait is the instrument falling silent: the run ends.
            InstanceLock lock(*instance, LOCKED_SECTION_LIMIT, stopped);
            // A stop that came before this run reached the lock must not be undone by a start;
            // a copy never read back holds no FEC mode or line rate to read frames by. Either
            // way the run sends nothing, not even its stop.
            if (lock.held() && !stopped() && device.GetReadBackStatus()) {
                {
                    tessarin::WaitScope bound(-1, LOCKED_SECTION_LIMIT);
                    ConfigurationSettings config{};
                    // Without the configuration the accumulator would have no line rate to time by.
                    const bool configRead = device.GetActiveConfig(config, false);
                    FirmwareOptions::Words options{};
                    ok = device.ReadFWOptions(options.data(), false) && configRead;
                    accumulator = MakeAccumulator(config, options, instance->tarsaBoard);
                    if (ok) {
                        view = ViewOf(device, config, run);
                        Publish(*instance, view);
                    }
                    ok = ok && !lock.cancelledHolder() && !stopped() && device.ConfigureBERChannels(mask) &&
                         NoteStart(*instance, run) && !stopped() && device.StartBERCapture();
                    started = ok;
                }
                if (!ok) {
                    endedByItself = EndRunByItself(*instance, lock, device, run);
                }
            }
        }
        while (ok && device.getDataAcquireStatus() && !stopped()) {
            instance->captureCancel.waitFor(CYCLE_PAUSE);
            InstanceLock lock(*instance, LOCKED_SECTION_LIMIT, stopped);
            if (!lock.held() || stopped()) {
                break;
            }
            std::vector<MeasurementsData> records;
            {
                tessarin::WaitScope bound(-1, LOCKED_SECTION_LIMIT);
                ok = !lock.cancelledHolder() && device.CaptureBERData(records);
            }
            if (!ok) {
                endedByItself = EndRunByItself(*instance, lock, device, run);
                break;
            }
            // A collection may take the records after a later run has published its view.
            for (auto& record : records) {
                accumulator->accumulate(record);
                record.view = view;
            }
            // Queued under the lock the stop takes to drop the queue: the records of a cycle
            // that a stop overtook never reach the queue after it.
            if (keepAll) {
                device.QueueAcquisitionData(std::move(records));
            } else {
                device.PopAcquisitionData(0);
                if (records.size() > 1) {
                    records.erase(records.begin() + 1, records.end());
                }
                device.QueueAcquisitionData(std::move(records));
            }
        }
    } catch (...) {
        ok = false;
        try {
            InstanceLock lock(*instance, LOCKED_SECTION_LIMIT, stopped);
            if (lock.held()) {
                endedByItself = EndRunByItself(*instance, lock, device, run) || endedByItself;
            }
        } catch (...) {
            // Nothing more can be done for the instrument; the run ends all the same.
        }
    }
    if (auto hook = runEndingHook.load()) {
        hook();
    }
    Withdraw(*instance, run);
    --instance->runsActive;
    // A started run ended by a stop reports the stop, also when the stop cut a read short; a
    // run that ended by itself, or never started, has failed.
    return started && !endedByItself ? STATUS_OK : STATUS_FAILED;
}

// The stop under way once a capture was started: ended under the instance lock by the call
// that sends it, or, when that call fails before, as it gives up.
class StopUnderWay {
public:
    StopUnderWay(qxbertmgr_instance& owner, bool active) : instance(owner), open(active) {}
    ~StopUnderWay() { End(STATUS_FAILED); }
    StopUnderWay(const StopUnderWay&) = delete;
    StopUnderWay& operator=(const StopUnderWay&) = delete;

    // Hands `status` to the stops that waited for this one, once the records of every capture
    // they saw running are dropped.
    void End(int status) noexcept
    {
        if (!open) {
            return;
        }
        open = false;
        {
            std::lock_guard<std::mutex> guard(instance.stopMutex);
            if (instance.stopEndsAcquisition) {
                try {
                    instance.device->EndAcquisition();
                } catch (...) {
                    // The mark ends the run all the same.
                }
            }
            instance.stopUnderWay = false;
            instance.stopEndsAcquisition = false;
            instance.lastStopStatus = status;
            ++instance.stopsEnded;
        }
        instance.stopEnded.notify_all();
    }

private:
    qxbertmgr_instance& instance;
    bool open;
};

// True, with that stop's outcome, when another stop was under way: this one waited for it. A
// start that reached the instrument before that stop is stopped by it, and a run marked
// before it ended starts nothing after it, since it ends under the instance lock. Otherwise
// this stop is the one under way.
bool WaitForStopUnderWay(qxbertmgr_instance& instance, bool capturing, int& status)
{
    std::unique_lock<std::mutex> guard(instance.stopMutex);
    if (!instance.stopUnderWay) {
        instance.stopUnderWay = true;
        instance.stopEndsAcquisition = capturing;
        return false;
    }
    instance.stopEndsAcquisition = instance.stopEndsAcquisition || capturing;
    // That stop is bounded as this one would be, and began earlier.
    const uint64_t ended = instance.stopsEnded;
    instance.stopEnded.wait(guard, [&instance, ended] { return instance.stopsEnded != ended; });
    status = instance.lastStopStatus;
    return true;
}

// A stop from the host: it also cancels the capture thread's waits. `capturing`: a run was
// active when the caller began to end it, so the records it queued are dropped.
int StopCapture(qxbertmgr_instance* instance, bool capturing)
{
    if (!HasDevice(instance)) {
        return STATUS_FAILED;
    }
    // Once a capture was started, the host cannot know whether it still runs, ended by itself
    // on a silent instrument or was just ended by another thread: every stop is bounded alike.
    const uint64_t runs = instance->runsStarted.load();
    const bool bounded = runs > 0;
    // Before the lock: a run tests the mark at every step, also without the lock.
    MarkRunsStopped(*instance, runs);
    // A run counted after the caller looked may have sent its start before the mark: it is
    // still active now, and its records and acquisition end with this stop. One counted after
    // this look sees the mark before it starts anything.
    capturing = capturing || instance->runsActive.load() > 0;
    instance->captureCancel.raise();
    int status = STATUS_FAILED;
    // Stops at once send one stop, not one after another each with its own wait.
    if (bounded && WaitForStopUnderWay(*instance, capturing, status)) {
        RaiseMark(instance->runsStopReturned, runs);
        return status;
    }
    try {
        StopUnderWay underWay(*instance, bounded);
        // Ending a capture waits for another call only while the instrument answers it.
        std::optional<InstanceLock> lock;
        std::optional<tessarin::WaitScope> limit;
        if (bounded) {
            lock.emplace(*instance, STOP_REPLY_LIMIT);
            // The instrument's answer is bounded, not the stray bytes thrown away before the
            // request nor the quiet line after the answer: a stop answered in time succeeds.
            limit.emplace(tessarin::WaitScope::PerReply{STOP_REPLY_LIMIT});
        } else {
            lock.emplace(*instance);
        }
        status = instance->device->StopBER() ? STATUS_OK : STATUS_FAILED;
        if (bounded) {
            // Every run is marked stopped: the library captures no longer, whether or not
            // the instrument took the stop.
            underWay.End(status);
        } else if (capturing) {
            instance->device->EndAcquisition();
        }
    } catch (...) {
        status = STATUS_FAILED;
    }
    RaiseMark(instance->runsStopReturned, runs);
    return status;
}

// Ends every run started so far, as a stop from the host does; a stop goes out only when a
// run may have started the instrument since the last stop that returned, or the instrument
// still acquires. A run that ended by itself has told the instrument to stop, and so has a
// stop that returned: a second stop would only wait on an instrument that may have gone
// silent.
void EndRuns(qxbertmgr_instance& instance)
{
    // Taken first: the cancel below may end the run before the stop looks.
    const bool capturing = instance.runsActive.load() > 0;
    // Marked before the start is looked at: a run that had not noted its start by then sees
    // the mark before it starts anything.
    MarkRunsStopped(instance, instance.runsStarted.load());
    instance.captureCancel.raise();
    // A run that a stop of another thread ended before that stop reached the instrument still
    // acquires: the stop goes out here too, or waits for that stop when it is still under way.
    const bool acquiring = instance.device != nullptr && instance.device->getDataAcquireStatus();
    // A start on the wire that no stop followed: a run that ended by itself on a link that
    // failed meanwhile, or one whose stop never went out.
    const bool unstopped = instance.device != nullptr && instance.device->StartUnstopped();
    if (acquiring || unstopped || instance.runsStarting.load() > instance.runsStopReturned.load()) {
        StopCapture(&instance, capturing || acquiring);
    }
}

// Called under the instance's threadMutex, never under its lock: the thread's last steps
// take the lock.
void StopAndJoin(qxbertmgr_instance& instance)
{
    if (!instance.threadStarted) {
        return;
    }
    EndRuns(instance);
    pthread_join(instance.captureThread, nullptr);
    instance.threadStarted = false;
}

void* callStartBERCaptureLoop(void* arguments)
{
    std::unique_ptr<CaptureArguments> args(static_cast<CaptureArguments*>(arguments));
    RunCapture(args->instance, args->mask, args->keepAll, args->run);
    return nullptr;
}

}  // namespace

namespace QX::SignalTestKit::api {

void ToHostRecord(const MeasurementsData& record, BERDataRecord& out)
{
    ToHostRecord(record, record.view.eyeMode, record.view.links, out);
}

void ToHostRecord(const MeasurementsData& record, IBERT_EYEMODE_QX7100 eyeMode, const LinkPositions& links,
                  BERDataRecord& out)
{
    const bool pam4 = eyeMode == IBERT_EYEMODE_PAM4;
    out.ber.valid = record.berData.valid;
    out.fec.valid = record.fecData.valid;
    out.extended.valid = record.extendedFecData.valid;
    out.kalo.valid = record.kaloFecData.valid;
    if (record.berData.valid) {
        CopyBER(record.berData, pam4, out.ber);
    }
    if (record.fecData.valid) {
        CopyFEC(record.fecData, out.fec);
    }
    if (record.extendedFecData.valid) {
        CopyExtended(record.extendedFecData, links, out.extended);
    }
    if (record.kaloFecData.valid) {
        CopyKalo(record.kaloFecData, links, out.kalo);
    }
}

void EndCaptureHeld(qxbertmgr_instance& instance)
{
    // Marked first: a run waiting for the lock gives up its wait and starts nothing.
    MarkRunsStopped(instance, instance.runsStarted.load());
    instance.captureCancel.raise();
    IBert* device = instance.device;
    if (device == nullptr || !(device->StartUnstopped() || device->getDataAcquireStatus())) {
        return;
    }
    if (device->StartUnstopped()) {
        tessarin::WaitScope limit(tessarin::WaitScope::PerReply{STOP_REPLY_LIMIT});
        device->StopBER();
    }
    device->EndAcquisition();
}

void EndCapture(qxbertmgr_instance& instance)
{
    {
        std::lock_guard<std::mutex> guard(instance.threadMutex);
        StopAndJoin(instance);
    }
    // A capture that startBERCaptureLoop runs in a host's thread: stopped as a stop from the
    // host stops it, and its last steps waited for, so that they never meet a closed link.
    if (instance.loopsActive.load() > 0) {
        EndRuns(instance);
        const auto end = std::chrono::steady_clock::now() + LOOP_END_LIMIT;
        while (instance.loopsActive.load() > 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::microseconds(LOOP_END_POLL_US));
        }
    }
}

}  // namespace QX::SignalTestKit::api

extern "C" {

BERTDRIVE_API int qxbertmgr_startBER(qxbertmgr_instance* instance, uint16_t mask, bool keepAll)
{
    // No thread can be kept for a missing instance.
    if (instance == nullptr) {
        return STATUS_FAILED;
    }
    try {
        CallTurn turn(*instance);
        std::lock_guard<std::mutex> guard(instance->threadMutex);
        if (instance->threadStarted) {
            std::this_thread::sleep_for(std::chrono::microseconds(RESTART_PAUSE_US));
            StopAndJoin(*instance);
        }
        // The old thread is joined: stops from here on are meant for the new run.
        auto* args = new CaptureArguments{instance, mask, keepAll, ++instance->runsStarted};
        instance->captureCancel.clear();
        ++instance->runsActive;
        if (pthread_create(&instance->captureThread, nullptr, callStartBERCaptureLoop, args) != 0) {
            std::fputs("qxbertmgr_startBER -- Thread create failed\n", stderr);
            // The run that never began counts as stopped rather than uncounted: a stop from
            // another thread may already have marked it, and the next run must not pass for
            // stopped.
            MarkRunsStopped(*instance, instance->runsStarted.load());
            --instance->runsActive;
            delete args;
            return STATUS_FAILED;
        }
        instance->threadStarted = true;
        return STATUS_OK;
    } catch (...) {
        return STATUS_FAILED;
    }
}

BERTDRIVE_API int qxbertmgr_startBERCaptureLoop(qxbertmgr_instance* instance, uint16_t mask, bool keepAll)
{
    if (instance == nullptr) {
        return STATUS_FAILED;
    }
    // Called directly, the body is a run of its own: only stops from now on end it.
    const uint64_t run = ++instance->runsStarted;
    instance->captureCancel.clear();
    ++instance->loopsActive;
    ++instance->runsActive;
    const int status = RunCapture(instance, mask, keepAll, run);
    --instance->loopsActive;
    return status;
}

BERTDRIVE_API int qxbertmgr_stopBER(qxbertmgr_instance* instance)
{
    if (instance == nullptr) {
        return STATUS_FAILED;
    }
    CallTurn turn(*instance);
    // Taken first: the run this stop cancels may well have ended by the time it has the lock.
    return StopCapture(instance, instance->runsActive.load() > 0);
}

BERTDRIVE_API int qxbertmgr_getAvailableBERData(qxbertmgr_instance* instance, BERDataRecord* out, int* count)
{
    // Every answer tells the count, so that a host never reads one left from before.
    if (count != nullptr) {
        *count = 0;
    }
    // Without a device no capture can run.
    if (!HasDevice(instance)) {
        return NO_CAPTURE;
    }
    try {
        IBert& device = *instance->device;
        // The view is read after the flag: a run publishes it before it starts the instrument.
        // Without one the run that started the instrument has ended, and the stop that ended
        // it, still under way, drops its records: that capture no longer runs.
        const bool acquiring = device.getDataAcquireStatus();
        const bool running = acquiring && PublishedView(*instance).run != 0;
        // A run the host started that has not yet started the instrument is a capture all
        // the same: "no capture" now would end a host's collection before it began.
        if (!running && !RunStarting(*instance)) {
            return NO_CAPTURE;
        }
        // Popping into nowhere would lose the records.
        if (out == nullptr || count == nullptr) {
            return STATUS_FAILED;
        }
        if (!running) {
            return STATUS_OK;
        }
        if (auto hook = collectionTakingHook.load()) {
            hook();
        }
        const std::vector<MeasurementsData> records = device.PopAcquisitionData(MAX_DELIVERED);
        // Each with the view of the run that queued it, which need not be the view looked at:
        // another thread may have restarted the capture since.
        for (std::size_t k = 0; k < records.size(); ++k) {
            ToHostRecord(records[k], out[k]);
        }
        *count = static_cast<int>(records.size());
        return STATUS_OK;
    } catch (...) {
        return STATUS_FAILED;
    }
}

}  // extern "C"
