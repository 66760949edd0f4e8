/*
 * Keeps a per-thread chain of wait scopes. Each constructor links to the thread's innermost scope,
 * inherits its cancel descriptors, earlier deadline, per-reply bound and grace, adds its own
 * descriptor, and becomes innermost. The destructor makes the outer scope innermost again, so
 * scopes on a thread must end in reverse order of their creation.
 */
#include "connection/WaitScope.h"

#include <algorithm>

namespace tessarin {

namespace {

thread_local const WaitScope* innermost = nullptr;

}  // namespace

WaitScope::WaitScope(int cancelDescriptor, std::optional<std::chrono::milliseconds> limit)
    : WaitScope(cancelDescriptor, nullptr, limit, std::chrono::milliseconds::zero())
{
}

WaitScope::WaitScope(const CancelSignal& cancel, std::optional<std::chrono::milliseconds> limit)
    : WaitScope(cancel.descriptor(), &cancel, limit, std::chrono::milliseconds::zero())
{
}

WaitScope::WaitScope(PerReply bound) : WaitScope(-1, nullptr, std::nullopt, std::chrono::milliseconds::zero())
{
    // Set after the delegated constructor copied the outer bound, so this bound replaces it.
    perReply = bound.limit;
}

WaitScope::WaitScope(const CancelSignal& cancel, std::chrono::milliseconds grace)
    : WaitScope(cancel.descriptor(), &cancel, std::nullopt, grace)
{
}

WaitScope::WaitScope(int cancelDescriptor, const CancelSignal* signal, std::optional<std::chrono::milliseconds> limit,
                     std::chrono::milliseconds held)
    : outer(innermost), end()
{
    if (limit) end = Clock::now() + *limit;
    if (outer != nullptr) {
        count = outer->count;
        std::copy_n(outer->cancels.begin(), count, cancels.begin());
        std::copy_n(outer->signals.begin(), count, signals.begin());
        // Keeps the earlier deadline: an outer one 2 s away wins over an inner limit of 5 s.
        if (outer->end && (!end || *outer->end < *end)) end = outer->end;
        perReply = outer->perReply;
        grace = outer->grace;
    }
    // A bare descriptor may be signalled at any time.
    if (cancelDescriptor >= 0) {
        const auto own = signal != nullptr ? held : std::chrono::milliseconds::zero();
        // A bare descriptor, or a signal given no grace, can cancel at once and makes the grace
        // zero; otherwise the smaller grace wins.
        grace = grace ? std::min(*grace, own) : own;
    }
    const bool known = std::find(cancels.begin(), cancels.begin() + count, cancelDescriptor) != cancels.begin() + count;
    // Scopes nest no deeper than the capture's and the lock's: a further one keeps the outer
    // descriptors rather than drop one.
    if (cancelDescriptor >= 0 && !known && count < kMaxCancels) {
        cancels[count] = cancelDescriptor;
        signals[count++] = signal;
    }
    innermost = this;
}

WaitScope::~WaitScope()
{
    innermost = outer;
}

const WaitScope* WaitScope::current()
{
    return innermost;
}

bool WaitScope::deadlinePassed()
{
    return innermost != nullptr && innermost->end && *innermost->end <= Clock::now();
}

}  // namespace tessarin
