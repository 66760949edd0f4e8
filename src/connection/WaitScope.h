// What the waits of the link on the current thread also heed while a scope lives: cancel
// descriptors whose readiness ends them at once, and a deadline no wait runs past. Scopes
// nest: an inner one watches the outer descriptors as well as its own, and keeps the earlier
// deadline. Without a scope a wait lasts its own time-out, as before.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

#include "connection/CancelSignal.h"

namespace tessarin {

class WaitScope {
public:
    using Clock = std::chrono::steady_clock;
    // The capture's stop signal and the instance lock's cancel, with room to spare.
    static constexpr std::size_t kMaxCancels = 4;

    // `cancelDescriptor` -1 watches nothing new; no `limit`, no new deadline.
    explicit WaitScope(int cancelDescriptor, std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Watches the signal's descriptor; whether it is raised is then known without a poll.
    explicit WaitScope(const CancelSignal& cancel, std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // A bound on each wait for the instrument rather than on the whole scope: every exchange
    // under it waits up to `limit` from its request until the bytes it decodes are in, and
    // throws stray bytes away before it, or waits for a quiet line after them, as it would
    // without a scope.
    struct PerReply {
        std::chrono::milliseconds limit;
    };
    explicit WaitScope(PerReply perReply);
    // Watches a signal raised only against an exchange that has waited at least `grace` for
    // the instrument (see Connection::exchangeWaiting): until then, a receive of that
    // exchange may block without watching it.
    WaitScope(const CancelSignal& cancel, std::chrono::milliseconds grace);
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

    // The current thread's innermost scope, or null.
    static const WaitScope* current();
    // Whether the current thread's scope has a deadline and it has passed.
    static bool deadlinePassed();

    // The descriptors this scope watches, its own and its outer scopes'.
    const int* cancelDescriptors() const { return cancels.data(); }
    // Beside each descriptor, the signal it belongs to, or null for a bare descriptor.
    const CancelSignal* const* cancelSignals() const { return signals.data(); }
    std::size_t cancelCount() const { return count; }
    // How long an exchange waits at least before any of the cancels can be raised against it:
    // zero when one can be at any time, none when the scope watches no cancel.
    const std::optional<std::chrono::milliseconds>& cancelGrace() const { return grace; }
    const std::optional<Clock::time_point>& deadline() const { return end; }
    const std::optional<std::chrono::milliseconds>& replyLimit() const { return perReply; }

private:
    WaitScope(int cancelDescriptor, const CancelSignal* signal, std::optional<std::chrono::milliseconds> limit,
              std::chrono::milliseconds grace);

    const WaitScope* outer;
    std::array<int, kMaxCancels> cancels{};
    std::array<const CancelSignal*, kMaxCancels> signals{};
    std::size_t count = 0;
    std::optional<Clock::time_point> end;
    std::optional<std::chrono::milliseconds> perReply;
    std::optional<std::chrono::milliseconds> grace;
};

}  // namespace tessarin
