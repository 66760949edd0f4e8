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

// Cancels the holder's call when its exchange has waited `bound`; true when it did.
bool CancelStuckHolder(qxbertmgr_instance& instance, std::chrono::milliseconds bound)
{
    // Under the holder guard: the holder cannot hand the lock on between the look and the
    // raise, so the raise reaches the call that was looked at, and no other.
    std::lock_guard<std::mutex> guard(instance.holderMutex);
    const qxconnection* link = instance.connection;
    if (!instance.held || link == nullptr || link->connection == nullptr ||
        !link->connection->exchangeWaiting(bound)) {
        return false;
    }
    instance.holderCancel.raise();
    return true;
}

}  // namespace

InstanceLock::InstanceLock(qxbertmgr_instance& owner) : instance(owner)
{
    pthread_mutex_lock(&instance.mutex);
    enter();
}

InstanceLock::InstanceLock(qxbertmgr_instance& owner, std::chrono::milliseconds bound) : instance(owner)
{
    const auto start = Clock::now();
    bool held = LockWithin(instance.mutex, bound);
    while (!held) {
        if (Clock::now() - start >= bound) {
            cancelled = CancelStuckHolder(instance, bound) || cancelled;
        }
        held = LockWithin(instance.mutex, LOOK_INTERVAL);
    }
    enter();
}

void InstanceLock::enter()
{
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
    watch.reset();
    if (--instance.holdDepth == 0) {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        instance.held = false;
    }
    pthread_mutex_unlock(&instance.mutex);
}

}  // namespace QX::SignalTestKit::api
