// The instance record behind the qxbertmgr_ and qxtxvr_ functions, and what those
// functions share: status values and the busy guard.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "bertdrive.h"
#include "connection/CancelSignal.h"
#include "core/IBert.h"
#include "core/IMonitor.h"
#include "measurement/MeasurementsData.h"
#include "transceiver/ITransceiver.h"

struct qxbertmgr_instance {
    qxconnection* connection = nullptr;
    QX::SignalTestKit::IMonitor* monitor = nullptr;
    QX::SignalTestKit::IBert* device = nullptr;
    // Only for the board with the module adapter, when an adapter was detected.
    QX::SignalTestKit::ITransceiver* transceiver = nullptr;
    pthread_mutexattr_t mutexAttr{};
    pthread_mutex_t mutex{};  // recursive: the capture thread and the host share it
    // Taken through InstanceLock, which keeps what follows. The holder's nesting of the lock,
    // touched only by the holder.
    int holdDepth = 0;
    // Whether a call holds the lock, guarded by holderMutex: a call that ends a capture or the
    // link may cancel the holder's exchange by raising holderCancel, which the holder's
    // exchanges watch and the next holder clears.
    std::mutex holderMutex;
    bool held = false;
    tessarin::CancelSignal holderCancel;
    // Acquisitions waiting for the lock, by arrival, guarded by holderMutex: the bounded ones
    // (calls that end a capture or the link, the capture thread), how many of them have
    // cancelled a holder, and the unbounded ones. A bounded one arrives when its call or
    // capture run began (see CallTurn), and waits for the bounded ones that cancelled a holder
    // and then the others, each by arrival. An unbounded one waits while a bounded one that
    // came before it waits, or one that cancelled a holder. Once a bounded one has taken the
    // lock before unbounded ones that came earlier, the earliest of those is firstPlain (0
    // when none): the bounded ones that came after it wait for it, each call or run for one
    // such at most, and it waits only for the cancellers that have waited for another one
    // already. Both kinds wait on turnChanged.
    struct BoundedWaiting {
        bool cancelled = false;
        // The firstPlain it waited for.
        uint64_t yieldedTo = 0;
    };
    uint64_t arrivals = 0;
    std::map<uint64_t, BoundedWaiting> endingWaiting;
    std::set<uint64_t> plainWaiting;
    int cancellersWaiting = 0;
    uint64_t firstPlain = 0;
    std::condition_variable turnChanged;
    // Guards captureThread and threadStarted, so that however many threads end or restart a
    // capture at once, its thread is started and joined once. Never taken under the instance
    // lock, and the capture thread never takes it: a join under it cannot wait on either.
    std::mutex threadMutex;
    pthread_t captureThread{};
    bool threadStarted = false;
    // Capture runs by number: a stop from the host marks every run started so far as stopped,
    // a run that ends by itself marks itself, and a run starts nothing and runs no further
    // cycle once it is marked, whichever of the run and the stop reached the lock first.
    std::atomic<uint64_t> runsStarted{0};
    std::atomic<uint64_t> runsStopped{0};
    // Runs whose body has not returned yet, and those of them startBERCaptureLoop runs.
    std::atomic<int> runsActive{0};
    std::atomic<int> loopsActive{0};
    // The latest run that went on to start the instrument (noted before it looks at its mark,
    // so that a call that marks it and then reads this cannot miss a start), and the latest run
    // that a stop which has returned, or the run's own stop as it ended by itself, covers.
    // Closing, destroying and restarting send a stop only while a start is not so covered.
    std::atomic<uint64_t> runsStarting{0};
    std::atomic<uint64_t> runsStopReturned{0};
    // The stop from the host under way once a capture was started, guarded by stopMutex: a stop
    // that comes meanwhile waits for its outcome instead of sending one of its own. It is
    // cleared under the instance lock, so that no run can start the instrument between its
    // stop and the end of the waits on it. stopsEnded counts the stops that have ended, and
    // stopEndsAcquisition asks the one under way to drop the records of a capture that a
    // waiting stop saw running.
    std::mutex stopMutex;
    std::condition_variable stopEnded;
    bool stopUnderWay = false;
    bool stopEndsAcquisition = false;
    uint64_t stopsEnded = 0;
    int lastStopStatus = 1;
    // Raised by every stop from the host: the capture thread's waits on the instrument watch
    // it, so that a stop never waits out an instrument that went silent.
    tessarin::CancelSignal captureCancel;
    // The view of the run that started the instrument last, published by the capture thread as
    // its run starts and withdrawn by that run only as it ends (run 0 while none is
    // published): the host's collection counts a capture as running only with one, and never
    // waits for the capture thread's exchange with the instrument.
    std::mutex viewMutex;
    QX::SignalTestKit::CaptureView captureView{};
    // Whether this instance drives the board-6311 instrument; read by its capture thread.
    bool tarsaBoard = false;
};

namespace QX::SignalTestKit::api {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;

// Most words one stream packet carries in a single write block: 1024 bytes less the
// packet header (3), the block header (5) and the trailer (3).
constexpr int MAX_WRITE_WORDS = 506;

// Readiness polls of the Tarsa board after connecting, and the pause after each
// negative answer; a poll that gets no answer ends them.
constexpr int TARSA_POLLS = 25;
constexpr unsigned TARSA_POLL_PAUSE_US = 5'000'000;

// How long ending a capture or the link waits for the instance lock while another call's
// exchange gets no answer, and how long the stop then waits for the instrument: a healthy
// instrument answers in milliseconds, and a silent one must not hold the host.
constexpr std::chrono::milliseconds STOP_REPLY_LIMIT{500};

// Stops a capture thread that was started and waits for it to end, so that nothing it
// uses is released under it; stops a capture loop running in another thread and waits for it
// to return. Any number of threads may call it at once; the thread is joined once, and every
// call returns once it has ended. Not under the instance lock.
void EndCapture(qxbertmgr_instance& instance);
// Under the instance lock, after EndCapture: ends the runs started meanwhile, and stops a
// capture whose start went out with no stop after it (bounded as a stop from the host), so
// that nothing is left capturing behind a link about to close.
void EndCaptureHeld(qxbertmgr_instance& instance);

// For tests: when set, qxbertmgr_closeConnection calls the first once it has ended the capture
// and before it waits for the lock, and the second once it holds the lock, before it looks
// for a capture started meanwhile; so that a test can hold a close at each of its steps.
extern std::atomic<void (*)()> closeEndedHook;
extern std::atomic<void (*)()> closeLockedHook;

}  // namespace QX::SignalTestKit::api
