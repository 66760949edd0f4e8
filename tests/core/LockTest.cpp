// The scoped lock and the record queue.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/MemoryLocker.h"
#include "core/QueuedData.h"

namespace {

// Whether another thread could take the mutex right now.
bool FreeForOthers(pthread_mutex_t& mutex)
{
    // The probe runs on another thread because the owning thread could relock a recursive mutex
    // and so would report it free.
    bool taken = false;
    std::thread other([&] {
        // trylock never waits, so a held mutex shows as not taken instead of blocking the probe.
        if (pthread_mutex_trylock(&mutex) == 0) {
            taken = true;
            pthread_mutex_unlock(&mutex);
        }
    });
    other.join();
    return taken;
}

TEST(MemoryLocker, ScopedLockHoldsUntilItsScopeEnds)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        MemoryLocker lock(mutex);
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));
    { MemoryLocker waitOnly(mutex); }
    // A lock taken and dropped in an empty scope leaves the mutex free.
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(MemoryLocker, RecursiveMutexNeedsOneReleasePerAcquire)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, &attr);
    MemoryLocker::AcquireLock(mutex);
    MemoryLocker::AcquireLock(mutex);
    // Two acquires of a recursive mutex need two releases; after one the mutex is still held.
    MemoryLocker::ReleaseLock(mutex);
    EXPECT_FALSE(FreeForOthers(mutex));
    MemoryLocker::ReleaseLock(mutex);
    EXPECT_TRUE(FreeForOthers(mutex));
    pthread_mutex_destroy(&mutex);
    pthread_mutexattr_destroy(&attr);
}

TEST(QueuedData, PopsOldestFirstAndAllForCountsBelowOne)
{
    for (int n : {0, -5}) {
        QueuedData<int> queue;
        // PushData returns the number of records held after the push.
        EXPECT_EQ(queue.PushData({1, 2}), 2u);
        EXPECT_EQ(queue.PushData({3}), 3u);
        // Counts of zero or below take every record, oldest first.
        EXPECT_EQ(queue.PopData(n), (std::vector<int>{1, 2, 3})) << n;
        EXPECT_EQ(queue.Count(), 0u);
    }
    QueuedData<int> queue;
    queue.PushData({1, 2, 3, 4});
    EXPECT_EQ(queue.PopData(3), (std::vector<int>{1, 2, 3}));
    // A count above what is held returns the rest, and an empty queue returns an empty list.
    EXPECT_EQ(queue.PopData(3), (std::vector<int>{4}));
    EXPECT_TRUE(queue.PopData(3).empty());
}

TEST(QueuedData, ProducerAndConsumerLoseNothing)
{
    QueuedData<int> queue;
    constexpr int kRecords = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kRecords; i += 2) {
            queue.PushData({i, i + 1});
        }
    });
    std::vector<int> seen;
    while (seen.size() < static_cast<size_t>(kRecords)) {
        // Pops of up to 7 split the producer's pairs across calls, so the order check covers
        // partial batches; the loop spins until all 20000 have arrived.
        auto got = queue.PopData(7);
        seen.insert(seen.end(), got.begin(), got.end());
    }
    producer.join();
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_EQ(seen[i], i);
    }
}

}  // namespace
