/*
 * Per-thread switches decide whether the two pthread functions refuse a call; a refused call
 * returns EAGAIN and adds to one count shared by every thread, while any other call goes on to the
 * next definition, found through dlsym with RTLD_NEXT.
 */
#include "limits/FailingPthread.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

// Thread-local, so each new thread starts with both switches off.
thread_local bool failThreads = false;
thread_local bool failMutexes = false;
// Atomic, since refusals from any thread add to it.
std::atomic<int> refused{0};

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using MutexInitFunction = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);

template <class Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace limits {

void FailThreadCreation(bool on)
{
    failThreads = on;
}

void FailMutexInit(bool on)
{
    failMutexes = on;
}

int CallsRefused()
{
    return refused.load();
}

}  // namespace limits

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) __THROWNL
{
    if (failThreads) {
        ++refused;
        return EAGAIN;
    }
    // Looked up once, on the first call that is not refused, then kept for every later call.
    static const CreateFunction next = Next<CreateFunction>("pthread_create");
    return next(thread, attributes, start, argument);
}

extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) __THROW
{
    if (failMutexes) {
        ++refused;
        return EAGAIN;
    }
    static const MutexInitFunction next = Next<MutexInitFunction>("pthread_mutex_init");
    return next(mutex, attributes);
}
