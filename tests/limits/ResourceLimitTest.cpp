// The library at the system's limits: a capture thread that cannot be created and an instance
// lock that cannot be set up are failures the host is told of, never the end of its process.
// Nothing is left behind: the instance stays as it was, the instrument is not touched, and
// the same calls work once the limit has passed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/SimInstrumentTest.h"
#include "bertdrive.h"
#include "limits/FailingPthread.h"

namespace {

using namespace std::chrono_literals;
using simtest::AwaitRecords;
using simtest::OpenInitialised;

constexpr int kNoCapture = 5;
constexpr uint16_t kMask = 0x000F;

// Descriptors the process holds open.
int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

using ThreadLimit = simtest::SimInstrumentTest;

// startBER without a thread: 1, nothing sent to the instrument, no capture, and the next
// startBER captures. A capture already running is ended first, as any startBER ends it.
TEST_F(ThreadLimit, StartWithoutAThreadFailsAndLeavesTheInstanceAsItWas)
{
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "capture running" : "idle");
        qxbertmgr_instance* instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        std::vector<BERDataRecord> records(1024);
        if (running) {
            ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
            ASSERT_GT(AwaitRecords(instance, records), 0);
        }
        const int starts = instrument->source->startsSeen();
        const int refused = limits::CallsRefused();

        instrument->sim->clearRequests();
        limits::FailThreadCreation(true);
        const int status = qxbertmgr_startBER(instance, kMask, true);
        limits::FailThreadCreation(false);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(limits::CallsRefused(), refused + 1);
        EXPECT_FALSE(instrument->source->running());
        // Of a running capture its last reads and its stop reached the instrument; of the run
        // that could not begin, nothing.
        if (!running) {
            EXPECT_TRUE(instrument->sim->requests().empty());
        }
        instrument->sim->clearRequests();
        int count = -1;
        EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, records.data(), &count), kNoCapture);
        EXPECT_EQ(count, 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, records.data(), &count), kNoCapture);
        EXPECT_TRUE(instrument->sim->requests().empty());
        EXPECT_EQ(instrument->source->startsSeen(), starts);

        ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
        EXPECT_GT(AwaitRecords(instance, records), 0);
        EXPECT_EQ(instrument->source->startsSeen(), starts + 1);
        EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
        qxbertmgr_destroyInstance(instance);
    }
}

// createInstance without its lock: null, with nothing held, and the next one is whole.
TEST(MutexLimit, CreateWithoutALockReturnsNullAndHoldsNothing)
{
    const int descriptors = OpenDescriptors();
    const int refused = limits::CallsRefused();
    limits::FailMutexInit(true);
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    limits::FailMutexInit(false);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(limits::CallsRefused(), refused + 1);
    EXPECT_EQ(OpenDescriptors(), descriptors);

    instance = qxbertmgr_createInstance();
    ASSERT_NE(instance, nullptr);
    int count = -1;
    BERDataRecord record{};
    EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, &record, &count), kNoCapture);
    qxbertmgr_destroyInstance(instance);
}

}  // namespace
