// A stop always stops: start followed at once by stop, destroy or a second start, in every
// order the capture thread may take, against a simulated instrument over TCP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using simtest::OpenInitialised;
using simtest::ReturnsWithin;

constexpr int kRounds = 25;
constexpr int kNoCapture = 5;
// Whole loops; a round takes well under a second when nothing hangs.
constexpr auto kLoopBound = 60s;

using CaptureStop = simtest::SimInstrumentTest;

// Once a stop has returned, no capture runs again: neither the one it stopped nor one the
// thread was about to start.
TEST_F(CaptureStop, StartThenStopThenDestroy)
{
    int stopFailures = 0;
    ASSERT_TRUE(ReturnsWithin(kLoopBound, "start-stop-destroy", [&] {
        for (int round = 0; round < kRounds; ++round) {
            qxbertmgr_instance* instance = OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr) << round;
            ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, round % 2 == 0), 0);
            // Every other round gives the thread time to reach its first cycle.
            if (round % 2 == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(round % 7 * 40));
            }
            stopFailures += qxbertmgr_stopBER(instance);
            // A thread that started after the stop would have started the instrument by now.
            std::this_thread::sleep_for(30ms);
            EXPECT_FALSE(instrument->source->running()) << round;
            int count = -1;
            EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, nullptr, &count), kNoCapture) << round;
            qxbertmgr_destroyInstance(instance);
            EXPECT_FALSE(instrument->source->running()) << round;
        }
    }));
    EXPECT_EQ(stopFailures, 0);
    EXPECT_LE(instrument->source->startsSeen(), instrument->source->stopsSeen());
}

TEST_F(CaptureStop, StartThenDestroy)
{
    ASSERT_TRUE(ReturnsWithin(kLoopBound, "start-destroy", [&] {
        for (int round = 0; round < kRounds; ++round) {
            qxbertmgr_instance* instance = OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr) << round;
            ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
            if (round % 3 == 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(round * 10));
            }
            qxbertmgr_destroyInstance(instance);
            EXPECT_FALSE(instrument->source->running()) << round;
        }
    }));
}

// A host that collects until it is told that no capture runs: the loop ends once the
// capture was stopped, with every answer's count written, and it ends at once on an
// instance that cannot capture.
TEST_F(CaptureStop, CollectingUntilFiveEndsAfterTheStop)
{
    // Collects until 5; the counts of the answers on the way.
    const auto collect = [](qxbertmgr_instance* instance, std::vector<BERDataRecord>& records, int& delivered,
                            std::vector<int>& counts) {
        int status = -1;
        while (status != kNoCapture) {
            int count = -1;
            status = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
            counts.push_back(count);
            if (status == 0) {
                delivered += count;
            }
            std::this_thread::sleep_for(20ms);
        }
    };
    std::vector<BERDataRecord> records(1024);

    qxbertmgr_instance* instance = OpenInitialised(*instrument);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
    std::atomic<int> stopStatus{-1};
    std::thread stopper([&] {
        for (int i = 0; i < 200 && instrument->source->framesDelivered() < 3; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        stopStatus = qxbertmgr_stopBER(instance);
    });
    int delivered = 0;
    std::vector<int> counts;
    // A loop that does not end ends the test process.
    ReturnsWithin(kLoopBound, "collecting until 5", [&] { collect(instance, records, delivered, counts); });
    stopper.join();
    EXPECT_EQ(stopStatus, 0);
    EXPECT_GT(delivered, 0);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 0);
    for (int count : counts) {
        EXPECT_GE(count, 0);
    }

    // No device, a closed link, no instance at all: the first answer is the last.
    qxbertmgr_instance* unopened = qxbertmgr_createInstance();
    ASSERT_NE(unopened, nullptr);
    EXPECT_EQ(qxbertmgr_closeConnection(instance), 0);
    for (qxbertmgr_instance* idle : {unopened, instance, static_cast<qxbertmgr_instance*>(nullptr)}) {
        int none = 0;
        counts.clear();
        ReturnsWithin(kLoopBound, "collecting without a capture", [&] { collect(idle, records, none, counts); });
        EXPECT_EQ(counts, std::vector<int>{0});
        EXPECT_EQ(qxbertmgr_stopBER(idle), 1);
        counts.clear();
        ReturnsWithin(kLoopBound, "collecting without a capture", [&] { collect(idle, records, none, counts); });
        EXPECT_EQ(counts, std::vector<int>{0});
    }
    qxbertmgr_destroyInstance(unopened);
    qxbertmgr_destroyInstance(instance);
}

// Each start stops and joins the previous run; only the last one is left running.
TEST_F(CaptureStop, StartThenStartAgain)
{
    qxbertmgr_instance* instance = OpenInitialised(*instrument);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(ReturnsWithin(kLoopBound, "start-start", [&] {
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, round % 2 == 0), 0);
            if (round % 4 == 3) {
                std::this_thread::sleep_for(250ms);
            }
        }
        // The last run is a healthy capture that delivers.
        std::vector<BERDataRecord> records(1024);
        EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
        EXPECT_TRUE(records[0].ber.valid);
        qxbertmgr_destroyInstance(instance);
    }));
    EXPECT_FALSE(instrument->source->running());
    EXPECT_LE(instrument->source->startsSeen(), instrument->source->stopsSeen());
}

}  // namespace
