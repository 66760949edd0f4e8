// Scoped lock over a POSIX mutex, plus the take/release pair the exported functions use
// around each device call.
#pragma once

#include <pthread.h>

class MemoryLocker {
public:
    explicit MemoryLocker(pthread_mutex_t& mutex);
    virtual ~MemoryLocker();
    MemoryLocker(const MemoryLocker&) = delete;
    MemoryLocker& operator=(const MemoryLocker&) = delete;

    static void AcquireLock(pthread_mutex_t& mutex);
    static void ReleaseLock(pthread_mutex_t& mutex);

private:
    pthread_mutex_t* mutex;  // not owned
};
