// A call of an instance waits 100 s for a stream reply. Every such call watches cancel
// descriptors while it waits, and its wait must end at the deadline as the raw link's does:
// a reply that comes after it is never taken, however late the system wakes the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/SimInstrument.h"
#include "bertdrive.h"

namespace {

using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;
using simtest::SimInstrument;

// getTxStatus with its reply held to 50 ms before the deadline (taken) and to 20, 50 and
// 80 ms after it (never taken; the call ends soon after the deadline). The next call gets
// its own reply. Each case has an instrument of its own and all run at once, so the test
// lasts the 100 s once.
TEST(ReplyDeadline, GetterWhoseReplyIsHeldAroundTheHundredSecondDeadline)
{
    const int offsetsMs[] = {-50, 20, 50, 80};
    std::vector<std::thread> runs;
    std::mutex report;
    std::vector<std::string> faults;
    for (int offset : offsetsMs) {
        runs.emplace_back([&, offset] {
            const std::string where = std::to_string(offset) + " ms: ";
            auto fault = [&](const std::string& what) {
                std::lock_guard<std::mutex> lock(report);
                faults.push_back(where + what);
            };
            std::unique_ptr<SimInstrument> instrument = SimInstrument::start();
            if (instrument == nullptr) return fault("no instrument");
            qxbertmgr_instance* instance = OpenInitialised(*instrument);
            if (instance == nullptr) return fault("no instance");
            // The first read teaches the link the reply's length, and gives the value.
            bool before = false;
            if (qxbertmgr_getTxStatus(instance, 0, &before) != 0) fault("first read");
            instrument->sim->delayReply(instrument->sim->nextRequestNumber(), 100000 + offset);
            bool enabled = !before;
            const auto start = Clock::now();
            const int status = qxbertmgr_getTxStatus(instance, 0, &enabled);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            const std::string after = " after " + std::to_string(took) + " s";
            if (offset < 0 && (status != 0 || enabled != before)) fault("reply in time not taken" + after);
            if (offset > 0 && status == 0) fault("reply after the deadline taken" + after);
            if (offset > 0 && (took < 100.0 || took > 100.3)) fault("ended" + after);
            enabled = !before;
            if (qxbertmgr_getTxStatus(instance, 0, &enabled) != 0 || enabled != before) fault("next read");
            qxbertmgr_destroyInstance(instance);
        });
    }
    for (auto& t : runs) t.join();
    for (const auto& f : faults) ADD_FAILURE() << f;
}

}  // namespace
