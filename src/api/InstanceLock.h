// The instance lock as a call holds it, and the way a call that ends a capture or the link
// gets it from a call whose exchange the instrument has stopped answering.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "connection/WaitScope.h"

struct qxbertmgr_instance;

namespace QX::SignalTestKit::api {

// One call's place among the bounded acquisitions of an instance's lock, kept across all of
// them: a call that ends a capture or the link, or a capture run. Each of its acquisitions
// comes where the call came, and the call lets a call that was waiting before it go first
// once at most, so that a close's second wait, or a run's next cycle, is no fresh arrival.
// Made on the call's thread for its length; a nested one on the same instance adds nothing.
class CallTurn {
public:
    explicit CallTurn(qxbertmgr_instance& instance);
    ~CallTurn();
    CallTurn(const CallTurn&) = delete;
    CallTurn& operator=(const CallTurn&) = delete;

    // The call's arrival, and the first unbounded call it let go first (0 when none yet).
    qxbertmgr_instance& instance;
    uint64_t ticket = 0;
    uint64_t yieldedTo = 0;

private:
    CallTurn* outer;
    bool own = false;
};

class InstanceLock {
public:
    // Waits as long as the holder takes, and behind the bounded acquisitions that came before
    // it; once a bounded one has cancelled a silent holder, behind that one too, so that no
    // other call starts an exchange before it. Once one bounded acquisition that came later
    // has gone first, the earliest such waiting call goes before the others that came after
    // it, but for those that have already waited for another one.
    explicit InstanceLock(qxbertmgr_instance& instance);
    // Waits while the holder gets its answers, behind the bounded acquisitions that cancelled
    // a holder and then the others, each in the order their calls came (but for those that
    // let an earlier call go first meanwhile). Once this call has waited `bound`, the
    // holder's exchange that has waited `bound` for the instrument is cancelled: that call
    // fails, and this one takes the lock next but for a canceller that came before it. A
    // healthy exchange is never cancelled, whatever a call of many exchanges takes in all.
    // When `giveUp` answers true the wait ends without the lock, and no holder is cancelled
    // from then on.
    InstanceLock(qxbertmgr_instance& instance, std::chrono::milliseconds bound, std::function<bool()> giveUp = {});
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False only when `giveUp` ended the wait.
    bool held() const { return holding; }
    // Whether the lock was had only by cancelling the holder's exchange: the instrument did
    // not answer it for the whole bound.
    bool cancelledHolder() const { return cancelled; }
    // Takes back a cancel raised against an exchange of this holder's that has ended, so that
    // the holder's next exchange (a capture's stop as it ends by itself) goes out: it can be
    // cancelled again once it too has waited the bound.
    void clearCancel();

private:
    void enter();

    qxbertmgr_instance& instance;
    bool holding = false;
    bool cancelled = false;
    // The holder's exchanges watch the instance's holder cancel while the lock is held.
    std::optional<tessarin::WaitScope> watch;
};

}  // namespace QX::SignalTestKit::api
