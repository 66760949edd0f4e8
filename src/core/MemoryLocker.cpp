/*
 * Holds the mutex locked for the lifetime of a MemoryLocker and unlocks it in the destructor; the
 * static pair lock and unlock without a scope.
 */
#include "core/MemoryLocker.h"

MemoryLocker::MemoryLocker(pthread_mutex_t& m) : mutex(&m)
{
    AcquireLock(*mutex);
}

MemoryLocker::~MemoryLocker()
{
    ReleaseLock(*mutex);
}

void MemoryLocker::AcquireLock(pthread_mutex_t& m)
{
    pthread_mutex_lock(&m);
}

void MemoryLocker::ReleaseLock(pthread_mutex_t& m)
{
    pthread_mutex_unlock(&m);
}
