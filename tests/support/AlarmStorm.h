// A host's signal handler that keeps interrupting the process: a SIGALRM every millisecond,
// caught by a handler installed without SA_RESTART, so that interrupted system calls fail
// with EINTR. The host's old handler and timer come back when it ends.
#pragma once

#include <signal.h>
#include <sys/time.h>

#include <atomic>

namespace testsupport {

class AlarmStorm {
public:
    AlarmStorm()
    {
        count() = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { count().fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, &oldAction);
        itimerval every{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every, &oldTimer);
    }
    ~AlarmStorm()
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &oldAction, nullptr);
        setitimer(ITIMER_REAL, &oldTimer, nullptr);
    }
    AlarmStorm(const AlarmStorm&) = delete;
    AlarmStorm& operator=(const AlarmStorm&) = delete;

    // The alarms caught since the storm began.
    static int caught() { return count().load(); }

private:
    static std::atomic<int>& count()
    {
        static std::atomic<int> n{0};
        return n;
    }
    struct sigaction oldAction {};
    itimerval oldTimer{};
};

}  // namespace testsupport
