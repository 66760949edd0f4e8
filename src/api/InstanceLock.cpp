#include "api/InstanceLock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "api/SignalTestKitLib.h"
#include "connection/Connection.h"

namespace QX::SignalTestKit::api {

namespace {

using Clock = std::chrono::steady_clock;

// How often a bounded wait looks at the holder's exchange once its bound has passed.
constexpr std::chrono::milliseconds LOOK_INTERVAL{20};

// Tries the lock for up to `wait`; true once held.
bool LockWithin(pthread_mutex_t& mutex, std::chrono::milliseconds wait)
{
    // The timed lock takes the wall clock; a short wait keeps a clock step from mattering.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    const auto ns = until.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    const int r = pthread_mutex_timedlock(&mutex, &until);
    if (r == 0) {
        return true;
    }
    if (r != ETIMEDOUT) {
        // No timed wait to be had: wait as an unbounded call does.
        pthread_mutex_lock(&mutex);
        return true;
    }
    return false;
}

// A bounded acquisition while it waits: the unbounded ones that came after it wait behind it,
// and once it has cancelled a silent holder, every unbounded one does, so that it takes the
// lock next.
class EndingWaiter {
public:
    explicit EndingWaiter(qxbertmgr_instance& owner) : instance(owner)
    {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        ticket = ++instance.endingArrivals;
        instance.endingWaiting.insert(ticket);
    }
    ~EndingWaiter()
    {
        {
            std::lock_guard<std::mutex> guard(instance.holderMutex);
            instance.endingWaiting.erase(ticket);
            if (cancelled) {
                --instance.cancellersWaiting;
            }
        }
        instance.endingDone.notify_all();
    }
    EndingWaiter(const EndingWaiter&) = delete;
    EndingWaiter& operator=(const EndingWaiter&) = delete;

    // Cancels the holder's call when its exchange has waited `bound`; true when it did.
    bool cancelStuckHolder(std::chrono::milliseconds bound, const std::function<bool()>& giveUp)
    {
        // Under the holder guard: the holder cannot hand the lock on between the look and the
        // raise, so the raise reaches the call that was looked at, and no other.
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        // Asked under the guard too: a wait given up cancels nobody, not even the call that
        // follows whatever made it give up.
        if (giveUp && giveUp()) {
            return false;
        }
        const qxconnection* link = instance.connection;
        if (!instance.held || link == nullptr || link->connection == nullptr ||
            !link->connection->exchangeWaiting(bound)) {
            return false;
        }
        instance.holderCancel.raise();
        if (!cancelled) {
            cancelled = true;
            ++instance.cancellersWaiting;
        }
        return true;
    }

private:
    qxbertmgr_instance& instance;
    uint64_t ticket = 0;
    bool cancelled = false;
};

// Under the holder guard: whether an unbounded acquisition that came when `arrivals` bounded
// ones had come must let a bounded one go first.
bool MustYield(const qxbertmgr_instance& instance, uint64_t arrivals)
{
    return instance.cancellersWaiting > 0 ||
           (!instance.endingWaiting.empty() && *instance.endingWaiting.begin() <= arrivals);
}

}  // namespace

InstanceLock::InstanceLock(qxbertmgr_instance& owner) : instance(owner)
{
    uint64_t arrivals = 0;
    {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        arrivals = instance.endingArrivals;
    }
    for (;;) {
        pthread_mutex_lock(&instance.mutex);
        // A thread that holds the lock already goes on: the waiting call waits for it anyway.
        if (instance.holdDepth > 0) {
            break;
        }
        {
            std::lock_guard<std::mutex> guard(instance.holderMutex);
            if (!MustYield(instance, arrivals)) {
                break;
            }
        }
        // A call that ends a capture or the link came first, or has cancelled a silent holder:
        // it goes first, so that a silent instrument holds it for one cancelled exchange, not
        // one per other thread. Those that come later do not hold this call back.
        pthread_mutex_unlock(&instance.mutex);
        std::unique_lock<std::mutex> guard(instance.holderMutex);
        instance.endingDone.wait(guard, [this, arrivals] { return !MustYield(instance, arrivals); });
    }
    enter();
}

InstanceLock::InstanceLock(qxbertmgr_instance& owner, std::chrono::milliseconds bound, std::function<bool()> giveUp)
    : instance(owner)
{
    EndingWaiter waiting(instance);
    const auto start = Clock::now();
    // A wait that may be given up looks at its reason often; the others only once the bound
    // has passed.
    bool held = LockWithin(instance.mutex, giveUp ? LOOK_INTERVAL : bound);
    while (!held) {
        if (giveUp && giveUp()) {
            return;
        }
        if (Clock::now() - start >= bound) {
            cancelled = waiting.cancelStuckHolder(bound, giveUp) || cancelled;
        }
        held = LockWithin(instance.mutex, LOOK_INTERVAL);
    }
    enter();
}

void InstanceLock::enter()
{
    holding = true;
    // The lock is recursive: only the outermost hold of a thread is the holder's.
    if (instance.holdDepth++ > 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        instance.held = true;
        // A cancel meant for the call before this one.
        instance.holderCancel.clear();
    }
    watch.emplace(instance.holderCancel.descriptor());
}

InstanceLock::~InstanceLock()
{
    if (!holding) {
        return;
    }
    watch.reset();
    if (--instance.holdDepth == 0) {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        instance.held = false;
    }
    pthread_mutex_unlock(&instance.mutex);
}

}  // namespace QX::SignalTestKit::api
