#include "connection/WaitScope.h"

namespace tessarin {

namespace {

thread_local const WaitScope* innermost = nullptr;

}  // namespace

WaitScope::WaitScope(int cancelDescriptor, std::optional<std::chrono::milliseconds> limit)
    : outer(innermost), cancel(cancelDescriptor), end()
{
    if (limit) end = Clock::now() + *limit;
    if (outer != nullptr) {
        if (cancel < 0) cancel = outer->cancel;
        if (outer->end && (!end || *outer->end < *end)) end = outer->end;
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
