// What the waits of the link on the current thread also heed while a scope lives: a cancel
// descriptor whose readiness ends them at once, and a deadline no wait runs past. Scopes
// nest: an inner one keeps the outer descriptor unless it names its own, and the earlier
// deadline. Without a scope a wait lasts its own time-out, as before.
#pragma once

#include <chrono>
#include <optional>

namespace tessarin {

class WaitScope {
public:
    using Clock = std::chrono::steady_clock;

    // `cancelDescriptor` -1 watches nothing new; no `limit`, no new deadline.
    explicit WaitScope(int cancelDescriptor, std::optional<std::chrono::milliseconds> limit = std::nullopt);
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

    // The current thread's innermost scope, or null.
    static const WaitScope* current();
    // Whether the current thread's scope has a deadline and it has passed.
    static bool deadlinePassed();

    int cancelDescriptor() const { return cancel; }
    const std::optional<Clock::time_point>& deadline() const { return end; }

private:
    const WaitScope* outer;
    int cancel;
    std::optional<Clock::time_point> end;
};

}  // namespace tessarin
