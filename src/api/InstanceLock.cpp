#include "api/InstanceLock.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "api/SignalTestKitLib.h"
#include "connection/Connection.h"

namespace QX::SignalTestKit::api {

namespace {

using Clock = std::chrono::steady_clock;

// How often a bounded wait looks at the holder's exchange once its bound has passed.
constexpr std::chrono::milliseconds LOOK_INTERVAL{20};

// No exchange is cancelled before it has waited the shortest bound of any ending call: until
// then the holder's receives need not watch the cancel, and block as the bare link's do.
constexpr std::chrono::milliseconds CANCEL_GRACE = STOP_REPLY_LIMIT;

#if defined(__SANITIZE_THREAD__)
// The thread checker intercepts the other ways of taking a mutex, not this one: told of it,
// it still sees every hold of the instance lock.
int ClockLock(pthread_mutex_t& mutex, const timespec& until)
{
    __tsan_mutex_pre_lock(&mutex, __tsan_mutex_try_lock);
    const int r = pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &until);
    __tsan_mutex_post_lock(&mutex, r == 0 ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
                           0);
    return r;
}
#else
int ClockLock(pthread_mutex_t& mutex, const timespec& until)
{
    return pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &until);
}
#endif

// Tries the lock for up to `wait`; true once held.
bool LockWithin(pthread_mutex_t& mutex, std::chrono::milliseconds wait)
{
    // Timed on the monotonic clock: a step of the wall clock neither lengthens nor cuts the wait.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const auto ns = until.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    const int r = ClockLock(mutex, until);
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

using Waiting = qxbertmgr_instance::BoundedWaiting;

// The call this thread is making, for its bounded acquisitions.
thread_local CallTurn* currentTurn = nullptr;

// Under the holder guard: whether the bounded acquisition `ticket` gives way to the first
// unbounded one now, or will once it looks.
bool GivesWayToFirst(const qxbertmgr_instance& instance, uint64_t ticket, const Waiting& waiting)
{
    const uint64_t first = instance.firstPlain;
    return first != 0 && first < ticket && (waiting.yieldedTo == 0 || waiting.yieldedTo == first);
}

// A bounded acquisition while it waits: the unbounded ones that came after it wait behind it,
// and once it has cancelled a silent holder, so do the others but the first unbounded one (see
// firstPlain), which it waits behind if that came before it.
class EndingWaiter {
public:
    explicit EndingWaiter(qxbertmgr_instance& owner) : instance(owner)
    {
        if (currentTurn != nullptr && &currentTurn->instance == &instance) {
            turn = currentTurn;
        }
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        ticket = turn != nullptr ? turn->ticket : ++instance.arrivals;
        state = &instance.endingWaiting[ticket];
        state->yieldedTo = turn != nullptr ? turn->yieldedTo : 0;
    }
    ~EndingWaiter()
    {
        {
            std::lock_guard<std::mutex> guard(instance.holderMutex);
            if (state->cancelled) {
                --instance.cancellersWaiting;
            }
            if (turn != nullptr) {
                turn->yieldedTo = state->yieldedTo;
            }
            instance.endingWaiting.erase(ticket);
        }
        instance.turnChanged.notify_all();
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
        if (!instance.held || link == nullptr || link->connection == nullptr) {
            return false;
        }
        // Weighed as part of the raise: an exchange that begins meanwhile watches the cancel.
        const bool raised = instance.holderCancel.raiseIf(
            [&] { return link->connection->exchangeWaiting(std::max(bound, CANCEL_GRACE)); });
        if (!raised) {
            return false;
        }
        if (!state->cancelled) {
            state->cancelled = true;
            ++instance.cancellersWaiting;
        }
        return true;
    }

    bool mustYield()
    {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        return mustYieldGuarded();
    }

    // Waits up to `wait` while the first unbounded acquisition goes first.
    void awaitTurn(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> guard(instance.holderMutex);
        instance.turnChanged.wait_for(guard, wait, [this] { return !mustYieldGuarded(); });
    }

    // With the instance lock held: whether this acquisition may keep it. Keeping it before an
    // unbounded one that came earlier, it makes the earliest of those the first, unless there
    // is one already, or it has waited for one itself: the one it waited for had its turn.
    bool takeTurn()
    {
        {
            std::lock_guard<std::mutex> guard(instance.holderMutex);
            if (mustYieldGuarded()) {
                return false;
            }
            if (state->yieldedTo != 0 || instance.firstPlain != 0 || instance.plainWaiting.empty() ||
                *instance.plainWaiting.begin() > ticket) {
                return true;
            }
            instance.firstPlain = *instance.plainWaiting.begin();
        }
        instance.turnChanged.notify_all();
        return true;
    }

private:
    // It gives way to one first unbounded acquisition at most, so that on a silent instrument
    // it waits for one cancelled exchange more, however many bounded ones go before it. Then
    // it waits for the bounded ones before it: those that cancelled a holder, then the others,
    // each by arrival; one that gives way to the first unbounded call meanwhile holds none
    // back, so that no two wait for each other.
    bool mustYieldGuarded()
    {
        if (GivesWayToFirst(instance, ticket, *state)) {
            if (state->yieldedTo == 0) {
                state->yieldedTo = instance.firstPlain;
            }
            return true;
        }
        for (const auto& [arrival, other] : instance.endingWaiting) {
            const bool before = other.cancelled == state->cancelled ? arrival < ticket : other.cancelled;
            if (before && !GivesWayToFirst(instance, arrival, other)) {
                return true;
            }
        }
        return false;
    }

    qxbertmgr_instance& instance;
    CallTurn* turn = nullptr;
    uint64_t ticket = 0;
    Waiting* state = nullptr;
};

// Under the holder guard: whether the unbounded acquisition `ticket` must let a bounded one go
// first: one that came before it, or one that has cancelled a silent holder. Being the first,
// it lets only a canceller go first that has given way to another first one already.
bool MustYield(const qxbertmgr_instance& instance, uint64_t ticket)
{
    if (instance.endingWaiting.empty()) {
        return false;
    }
    if (instance.endingWaiting.begin()->first < ticket) {
        return true;
    }
    if (instance.cancellersWaiting == 0) {
        return false;
    }
    if (instance.firstPlain != ticket) {
        return true;
    }
    for (const auto& [arrival, waiting] : instance.endingWaiting) {
        if (waiting.cancelled && waiting.yieldedTo != 0 && waiting.yieldedTo != ticket) {
            return true;
        }
    }
    return false;
}

}  // namespace

CallTurn::CallTurn(qxbertmgr_instance& owner) : instance(owner), outer(currentTurn)
{
    if (outer != nullptr && &outer->instance == &instance) {
        return;
    }
    own = true;
    {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        ticket = ++instance.arrivals;
    }
    currentTurn = this;
}

CallTurn::~CallTurn()
{
    if (own) {
        currentTurn = outer;
    }
}

InstanceLock::InstanceLock(qxbertmgr_instance& owner) : instance(owner)
{
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        ticket = ++instance.arrivals;
        instance.plainWaiting.insert(ticket);
    }
    for (;;) {
        pthread_mutex_lock(&instance.mutex);
        // A thread that holds the lock already goes on: the waiting call waits for it anyway.
        if (instance.holdDepth > 0) {
            break;
        }
        {
            std::lock_guard<std::mutex> guard(instance.holderMutex);
            if (!MustYield(instance, ticket)) {
                break;
            }
        }
        // A call that ends a capture or the link came first, or has cancelled a silent holder:
        // it goes first, so that a silent instrument holds it for one cancelled exchange, not
        // one per other thread. Once one that came later has gone first, the earliest call
        // waiting goes before all that came after it: a stream of them holds it back once.
        pthread_mutex_unlock(&instance.mutex);
        std::unique_lock<std::mutex> guard(instance.holderMutex);
        instance.turnChanged.wait(guard, [this, ticket] { return !MustYield(instance, ticket); });
    }
    bool boundedWaiting = false;
    {
        std::lock_guard<std::mutex> guard(instance.holderMutex);
        instance.plainWaiting.erase(ticket);
        if (instance.firstPlain == ticket) {
            instance.firstPlain = 0;
        }
        boundedWaiting = !instance.endingWaiting.empty();
    }
    // The bounded ones that gave way to this call go on once it holds the lock.
    if (boundedWaiting) {
        instance.turnChanged.notify_all();
    }
    enter();
}

InstanceLock::InstanceLock(qxbertmgr_instance& owner, std::chrono::milliseconds bound, std::function<bool()> giveUp)
    : instance(owner)
{
    EndingWaiter waiting(instance);
    const auto start = Clock::now();
    // A thread that holds the lock already goes on, as an unbounded one does: an unbounded
    // call it would give way to waits for it anyway.
    if (pthread_mutex_trylock(&instance.mutex) == 0) {
        if (instance.holdDepth > 0 || waiting.takeTurn()) {
            enter();
            return;
        }
        pthread_mutex_unlock(&instance.mutex);
    }
    // A wait that may be given up looks at its reason often; the others only once the bound
    // has passed.
    auto wait = giveUp ? LOOK_INTERVAL : bound;
    for (;;) {
        if (waiting.mustYield()) {
            waiting.awaitTurn(wait);
        } else if (LockWithin(instance.mutex, wait)) {
            if (waiting.takeTurn()) {
                break;
            }
            pthread_mutex_unlock(&instance.mutex);
        }
        if (giveUp && giveUp()) {
            return;
        }
        if (Clock::now() - start >= bound) {
            cancelled = waiting.cancelStuckHolder(bound, giveUp) || cancelled;
        }
        wait = LOOK_INTERVAL;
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
    watch.emplace(instance.holderCancel, CANCEL_GRACE);
}

void InstanceLock::clearCancel()
{
    std::lock_guard<std::mutex> guard(instance.holderMutex);
    instance.holderCancel.clear();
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
