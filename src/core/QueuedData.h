// A FIFO of records shared between the thread that fills it and the thread that empties
// it; its own mutex guards the count and the records.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "core/MemoryLocker.h"

template <typename T>
class QueuedData {
public:
    QueuedData() = default;
    QueuedData(const QueuedData&) = delete;
    QueuedData& operator=(const QueuedData&) = delete;

    // Appends the records in order; returns the count afterwards.
    uint64_t PushData(const std::vector<T>& records)
    {
        {
            MemoryLocker lock(mutex);
            items.insert(items.end(), records.begin(), records.end());
            count += records.size();
        }
        return Count();
    }

    // The same for records the caller gives up: an empty queue takes them without a copy.
    uint64_t PushData(std::vector<T>&& records)
    {
        {
            MemoryLocker lock(mutex);
            count += records.size();
            if (items.empty()) {
                items.swap(records);
            } else {
                items.insert(items.end(), std::make_move_iterator(records.begin()),
                             std::make_move_iterator(records.end()));
            }
        }
        return Count();
    }

    uint64_t Count()
    {
        MemoryLocker lock(mutex);
        return count;
    }

    // Takes the n oldest records (all of them when n < 1).
    std::vector<T> PopData(int n)
    {
        MemoryLocker lock(mutex);
        const uint64_t k = n < 1 ? count : std::min<uint64_t>(static_cast<uint64_t>(n), count);
        std::vector<T> result;
        result.reserve(k);
        auto end = items.begin() + static_cast<std::ptrdiff_t>(k);
        std::move(items.begin(), end, std::back_inserter(result));
        items.erase(items.begin(), end);
        count -= k;
        return result;
    }

private:
    uint64_t count = 0;
    std::vector<T> items;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};
