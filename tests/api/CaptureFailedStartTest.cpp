// A capture whose start reached the instrument without its acknowledgement coming back: cut
// short by an ending call, dropped, lost with the link, or held by a frozen instrument. Once
// the capture is over, it must not linger: the settings refused during a capture are taken
// again, and a collection answers that no capture runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/SimInstrumentTest.h"
#include "api/StartStopWrites.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bertsim::Request;
using bertsim::RequestKind;
using simtest::FirstWrite;
using simtest::WritesStartStop;

constexpr int kNoCapture = 5;


using Instance = std::unique_ptr<qxbertmgr_instance, decltype(&qxbertmgr_destroyInstance)>;

int Collect(qxbertmgr_instance* instance)
{
    std::vector<BERDataRecord> records(64);
    int count = -1;
    return qxbertmgr_getAvailableBERData(instance, records.data(), &count);
}

// Polls until a collection says no capture runs, at most `limit`.
bool AwaitNoCapture(qxbertmgr_instance* instance, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (Collect(instance) == kNoCapture) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Stops that reported the instrument did not confirm them, in the case being run.
std::atomic<int> failedStops{0};

// A stop from the host, counted when it fails.
void Stop(qxbertmgr_instance* instance)
{
    if (qxbertmgr_stopBER(instance) != 0) {
        ++failedStops;
    }
}

using CaptureFailedStart = simtest::SimInstrumentTest;

TEST_F(CaptureFailedStart, NothingLingersOnceTheCaptureIsOver)
{
    bertsim::Simulator& sim = *instrument->sim;
    // Which of a capture's requests is its start: the same in every run.
    size_t startAt = 0;
    {
        const Instance instance(simtest::OpenInitialised(*instrument), &qxbertmgr_destroyInstance);
        ASSERT_NE(instance, nullptr);
        sim.clearRequests();
        ASSERT_EQ(qxbertmgr_startBER(instance.get(), 0x000F, true), 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(qxbertmgr_stopBER(instance.get()), 0);
        startAt = FirstWrite(sim.requests(), 1, 0);
        ASSERT_LT(startAt, sim.requests().size());
    }
    enum class Fault { Delay, Drop, Close, Reset, Freeze };
    // `end`: what the host does once the start is out; the capture is then over, ended by
    // that call or by itself.
    const struct {
        const char* name;
        Fault fault;
        bool loop;  // started by qxbertmgr_startBERCaptureLoop in a host thread
        std::function<void(qxbertmgr_instance*)> end;
    } cases[] = {
        {"stop cuts", Fault::Delay, false, [](qxbertmgr_instance* i) { Stop(i); }},
        {"restart cuts",
         Fault::Delay,
         false,
         [](qxbertmgr_instance* i) {
             qxbertmgr_startBER(i, 0x000F, true);
             std::this_thread::sleep_for(300ms);
             Stop(i);
         }},
        {"eight stops cut",
         Fault::Delay,
         false,
         [](qxbertmgr_instance* i) {
             std::vector<std::thread> stops;
             for (int k = 0; k < 8; ++k) {
                 stops.emplace_back([i] { Stop(i); });
             }
             for (auto& t : stops) {
                 t.join();
             }
         }},
        {"dropped", Fault::Drop, false, [](qxbertmgr_instance*) {}},
        {"dropped, stop", Fault::Drop, false, [](qxbertmgr_instance* i) { Stop(i); }},
        {"closed at start", Fault::Close, false, [](qxbertmgr_instance*) {}},
        {"reset at start", Fault::Reset, false, [](qxbertmgr_instance*) {}},
        {"frozen, stop", Fault::Freeze, false, [](qxbertmgr_instance* i) { Stop(i); }},
        {"loop dropped", Fault::Drop, true, [](qxbertmgr_instance*) {}},
        {"loop cut by stop", Fault::Delay, true, [](qxbertmgr_instance* i) { Stop(i); }},
        {"loop frozen, stop", Fault::Freeze, true, [](qxbertmgr_instance* i) { Stop(i); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failedStops = 0;
        Instance instance(simtest::OpenInitialised(*instrument), &qxbertmgr_destroyInstance);
        ASSERT_NE(instance, nullptr);
        sim.clearRequests();
        const size_t start = sim.nextRequestNumber() + startAt;
        switch (c.fault) {
            case Fault::Delay: sim.delayReply(start, 900); break;
            case Fault::Drop: sim.dropReply(start); break;
            case Fault::Close: sim.closeAtRequest(start); break;
            case Fault::Reset: sim.resetAtRequest(start); break;
            case Fault::Freeze: sim.delayReply(start, 900); break;
        }
        std::thread loop;
        if (c.loop) {
            loop = std::thread([&] { qxbertmgr_startBERCaptureLoop(instance.get(), 0x000F, true); });
        } else {
            ASSERT_EQ(qxbertmgr_startBER(instance.get(), 0x000F, true), 0);
        }
        ASSERT_TRUE(sim.waitForRequests(start + 1, 5000));
        if (c.fault == Fault::Freeze) {
            sim.freeze();
        }
        std::this_thread::sleep_for(100ms);
        c.end(instance.get());
        // Every case whose ending call is or ends with a stop from the host.
        const std::string name = c.name;
        if (name.find("stop") != std::string::npos || name.find("restart") != std::string::npos) {
            EXPECT_EQ(Collect(instance.get()), kNoCapture) << "a capture found once its stop has returned";
        }
        if (c.fault == Fault::Freeze) {
            sim.thaw();
        }
        if (loop.joinable()) {
            loop.join();
        }
        sim.clearFaults();
        // A capture that ended by itself, or that its stop ended, is over.
        EXPECT_TRUE(AwaitNoCapture(instance.get(), 5000ms)) << "a collection still finds a capture";
        if (c.fault == Fault::Close || c.fault == Fault::Reset) {
            // A lost link stays lost until the host opens the instance again.
            ASSERT_EQ(qxbertmgr_openConnection(instance.get(), sim.address().c_str()), 0);
            ::InstanceParams params{};
            ASSERT_EQ(qxbertmgr_initializeInstance(instance.get(), params), 0);
            EXPECT_EQ(Collect(instance.get()), kNoCapture);
        }
        // Over, whether its stop was confirmed or not.
        EXPECT_EQ(qxbertmgr_setEyeMode(instance.get(), IBERT_EYEMODE_NRZ, true), 0)
            << "a setting refused during a capture is refused after it";
        // Another stop changes nothing.
        const auto t0 = Clock::now();
        qxbertmgr_stopBER(instance.get());
        const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_EQ(Collect(instance.get()), kNoCapture) << "after a stop that took " << stopMs << " ms";
        EXPECT_EQ(qxbertmgr_setEyeMode(instance.get(), IBERT_EYEMODE_NRZ, true), 0)
            << "refused after a stop that returned";
        // A start lost with its link is no stop's to end: the capture ended by itself. A stop
        // that reported failure (on a frozen instrument it may not even have reached the
        // lock in time) has told the host the instrument may still capture, while the library
        // counts the capture over and takes settings again.
        if (c.fault == Fault::Close || c.fault == Fault::Reset || failedStops > 0) {
            continue;
        }
        // Nothing may be written between a start and its stop.
        const std::vector<Request> log = sim.requests();
        for (size_t s = FirstWrite(log, 1, 0); s < log.size(); s = FirstWrite(log, 1, s + 1)) {
            const size_t stopped = FirstWrite(log, 0, s + 1);
            for (size_t i = s + 1; i < stopped && i < log.size(); ++i) {
                if (log[i].kind == RequestKind::StreamWrite) {
                    ADD_FAILURE() << "request " << i << " written into the capture started at " << s;
                }
            }
        }
    }
}

// Applies, restarts and monitor reads from three threads at once, on an instrument whose
// replies come late: whatever goes through, nothing is written between a start and its stop.
TEST_F(CaptureFailedStart, ThreeThreadsWriteNothingIntoACapture)
{
    bertsim::Simulator& sim = *instrument->sim;
    const Instance instance(simtest::OpenInitialised(*instrument), &qxbertmgr_destroyInstance);
    ASSERT_NE(instance, nullptr);
    ActiveConfigRecord record{};
    ASSERT_EQ(qxbertmgr_getActiveConfig(instance.get(), &record), 0);
    sim.clearRequests();
    const size_t first = sim.nextRequestNumber();
    for (size_t n = first; n < first + 3000; n += 3) {
        sim.delayReply(n, 40);
    }
    const auto end = Clock::now() + 3s;
    std::thread applier([&] {
        ActiveConfigRecord r = record;
        while (Clock::now() < end) {
            r.rxPattern[0] = r.rxPattern[0] == 3 ? 4 : 3;
            qxbertmgr_setActiveConfig(instance.get(), r);
        }
    });
    std::thread restarter([&] {
        while (Clock::now() < end) {
            qxbertmgr_startBER(instance.get(), 0x000F, true);
            std::this_thread::sleep_for(70ms);
        }
    });
    std::thread monitor([&] {
        std::vector<uint16_t> values(1024);
        while (Clock::now() < end) {
            qxbertmgr_multiReadMonitor(instance.get(), MONITORFLAGS_LOS | MONITORFLAGS_32, values.data());
        }
    });
    applier.join();
    restarter.join();
    monitor.join();
    EXPECT_EQ(qxbertmgr_stopBER(instance.get()), 0);
    sim.clearFaults();
    EXPECT_EQ(Collect(instance.get()), kNoCapture);
    EXPECT_EQ(qxbertmgr_setEyeMode(instance.get(), IBERT_EYEMODE_NRZ, true), 0);
    const std::vector<Request> log = sim.requests();
    int starts = 0;
    for (size_t s = FirstWrite(log, 1, 0); s < log.size(); s = FirstWrite(log, 1, s + 1)) {
        ++starts;
        const size_t stopped = FirstWrite(log, 0, s + 1);
        ASSERT_LT(stopped, log.size()) << "the capture started at " << s << " was never stopped";
        for (size_t i = s + 1; i < stopped; ++i) {
            if (log[i].kind == RequestKind::StreamWrite) {
                ADD_FAILURE() << "request " << i << " written into the capture started at " << s;
            }
        }
    }
    EXPECT_GT(starts, 1);
}

}  // namespace
