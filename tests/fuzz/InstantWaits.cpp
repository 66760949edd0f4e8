#include "InstantWaits.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

thread_local bool t_instant = false;
// The host's thread, whose own pauses never wait for the gate.
thread_local bool t_host = false;

std::mutex g_mutex;
std::condition_variable g_changed;
int g_cancelDescriptor = -1;
bool g_gated = false;
bool g_held = false;
bool g_release = false;
uint64_t g_holds = 0;

// How far the monotonic clock that this program reads runs ahead of the real one: the length
// of every pause that ended at once. One clock for all threads, so that a time that one thread
// takes and another compares (an exchange's start) means the same to both.
std::atomic<int64_t> g_aheadNs{0};

timespec shifted(timespec t, int64_t ns)
{
    constexpr int64_t kSecond = 1'000'000'000;
    t.tv_sec += static_cast<time_t>(ns / kSecond);
    int64_t nsec = t.tv_nsec + ns % kSecond;
    if (nsec >= kSecond) {
        nsec -= kSecond;
        ++t.tv_sec;
    } else if (nsec < 0) {
        nsec += kSecond;
        --t.tv_sec;
    }
    t.tv_nsec = static_cast<long>(nsec);
    return t;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool watchedPause(const pollfd* fds, nfds_t count)
{
    if (count != 1 || fds[0].fd < 0) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(g_mutex);
    return fds[0].fd == g_cancelDescriptor;
}

// Whether a stop has raised the cancel descriptor: a real pause on it would end then, so
// a held one must too, or a call that stops and joins the capture would wait for ever.
bool cancelRaised(int descriptor)
{
    pollfd p{descriptor, POLLIN, 0};
    const timespec now{0, 0};
    return syscall(SYS_ppoll, &p, 1, &now, nullptr, 0) > 0 && (p.revents & POLLIN) != 0;
}

void hold()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    // The capture thread's own sleeps end at once too.
    t_instant = true;
    if (!g_gated || t_host) {
        return;
    }
    ++g_holds;
    g_held = true;
    g_changed.notify_all();
    // A stop raises the descriptor without a word to the gate: look at it now and then.
    while (!(g_release || !g_gated || cancelRaised(g_cancelDescriptor))) {
        g_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    g_release = false;
    g_held = false;
}

long sleepFor(const timespec* request, timespec* remaining)
{
    return syscall(SYS_nanosleep, request, remaining);
}

}  // namespace

extern "C" {

int usleep(useconds_t microseconds)
{
    if (t_instant) {
        return 0;
    }
    const timespec request{static_cast<time_t>(microseconds / 1'000'000),
                           static_cast<long>(microseconds % 1'000'000) * 1000};
    return sleepFor(&request, nullptr) == 0 ? 0 : -1;
}

int nanosleep(const timespec* request, timespec* remaining)
{
    if (t_instant) {
        return 0;
    }
    return sleepFor(request, remaining) == 0 ? 0 : -1;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining)
{
    if (t_instant) {
        return 0;
    }
    timespec until{};
    if ((flags & TIMER_ABSTIME) != 0 && clock == CLOCK_MONOTONIC) {
        until = shifted(*request, -g_aheadNs.load());
        request = &until;
    }
    return syscall(SYS_clock_nanosleep, clock, flags, request, remaining) == 0 ? 0 : errno;
}

// The clock the library's pauses and deadlines read (steady_clock).
int clock_gettime(clockid_t clock, timespec* now) noexcept
{
    using Read = int (*)(clockid_t, timespec*);
    static const Read real = next<Read>("clock_gettime");
    const int r = real != nullptr ? real(clock, now) : static_cast<int>(syscall(SYS_clock_gettime, clock, now));
    if (r == 0 && clock == CLOCK_MONOTONIC) {
        *now = shifted(*now, g_aheadNs.load());
    }
    return r;
}

// A timed wait on a condition (std::condition_variable's, the gate's as well as the library's)
// takes its end on the clock above: the kernel is given it on the real one.
int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* until)
{
    using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
    static const Wait real = next<Wait>("pthread_cond_clockwait");
    if (clock != CLOCK_MONOTONIC) {
        return real(condition, mutex, clock, until);
    }
    const timespec realUntil = shifted(*until, -g_aheadNs.load());
    return real(condition, mutex, clock, &realUntil);
}

// The C library declares poll's array write-only, which it is not: the events are read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    int skippedMs = 0;
    if (watchedPause(fds, count)) {
        hold();
        skippedMs = timeoutMs > 0 ? timeoutMs : 0;
        timeoutMs = 0;
    }
    timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
    const int r = static_cast<int>(syscall(SYS_ppoll, fds, count, timeoutMs < 0 ? nullptr : &timeout, nullptr, 0));
    // A pause that nothing ended has lasted its whole length, as far as the clock tells: the
    // library, which pauses until the clock reaches the pause's end, goes on at once.
    if (r == 0 && skippedMs > 0) {
        g_aheadNs += static_cast<int64_t>(skippedMs) * 1'000'000;
    }
    return r;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // extern "C"

namespace fuzz {

InstantSleeps::InstantSleeps()
{
    t_instant = true;
    t_host = true;
}

InstantSleeps::~InstantSleeps()
{
    t_instant = false;
    t_host = false;
}

CaptureGate::CaptureGate(int cancelDescriptor, const std::atomic<int>& runsActive) : runsActive_(runsActive)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_cancelDescriptor = cancelDescriptor;
    g_gated = true;
    g_held = false;
    g_release = false;
    g_holds = 0;
}

CaptureGate::~CaptureGate()
{
    open();
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_cancelDescriptor = -1;
}

void CaptureGate::open()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_gated = false;
    g_changed.notify_all();
}

void CaptureGate::settle()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    // The end of a run is not announced on the condition: look again now and then.
    while (!(g_held && !g_release) && runsActive_.load() > 0) {
        g_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void CaptureGate::step()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_held || g_release) {
        return;
    }
    const uint64_t holds = g_holds;
    g_release = true;
    g_changed.notify_all();
    while (g_holds == holds && runsActive_.load() > 0) {
        g_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
}

}  // namespace fuzz
