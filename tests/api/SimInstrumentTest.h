// A test with a whole simulated instrument of its own (see SimInstrument.h), for the tests
// that drive instances from open to destroy against it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "api/SimInstrument.h"
#include "bertdrive.h"

namespace simtest {

class SimInstrumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        instrument = SimInstrument::start();
        ASSERT_NE(instrument, nullptr);
    }

    std::unique_ptr<SimInstrument> instrument;
};

// Polls the instance's capture until it hands over records or 5 s have passed; returns how
// many it handed over, or -1 when a poll failed.
inline int AwaitRecords(qxbertmgr_instance* instance, std::vector<BERDataRecord>& records)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = 0;
    while (count == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int status = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
        if (status != 0) {
            ADD_FAILURE() << "getAvailableBERData returned " << status;
            return -1;
        }
    }
    return count;
}

// One instance on the instrument at a time, opened anew for each round with a capture that
// delivers records; the instrument thaws before the instance goes.
class CaptureInstanceTest : public SimInstrumentTest {
protected:
    void TearDown() override
    {
        instrument->sim->thaw();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    void OpenCapturing()
    {
        instrument->sim->thaw();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
        instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        std::vector<BERDataRecord> records(1024);
        ASSERT_GT(AwaitRecords(instance, records), 0);
    }

    qxbertmgr_instance* instance = nullptr;
};

}  // namespace simtest
