// A capture of a frozen instrument ended at once by itself and by many threads: every call
// returns within its bound, and once the instrument answers again it has been told to stop and no
// capture runs that the library does not know of.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSource.h"
#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;

// The header: ending a capture takes at most about 2 s, however many threads end it at once; a
// capture whose instrument falls silent ends by itself within about 3 s. The margin is for a
// loaded machine.
constexpr auto kEndBound = 3s;
constexpr int kNoCapture = 5;

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

using simtest::Pending;

// Threads that each make `call` until told to stop, pausing `pause` between calls.
class Loopers {
public:
    template <typename Call>
    Loopers(int threads, std::chrono::milliseconds pause, Call call)
    {
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([this, pause, call] {
                while (!stop) {
                    call();
                    ++calls;
                    std::this_thread::sleep_for(pause);
                }
            });
        }
    }
    ~Loopers() { Join(); }
    void Join()
    {
        stop = true;
        for (auto& w : workers) {
            if (w.joinable()) {
                w.join();
            }
        }
    }
    std::atomic<int> calls{0};

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
};

void Poll(qxbertmgr_instance* instance)
{
    int status = 1;
    simtest::ReadMonitors(instance, status);
}

class CaptureEndAttack : public simtest::CaptureInstanceTest {
protected:
    // Once the instrument has taken what the freeze held: it has been told to stop, captures
    // no longer, and the library agrees.
    void ExpectStoppedAfterThaw(int stopsBefore)
    {
        instrument->sim->thaw();
        std::this_thread::sleep_for(500ms);
        EXPECT_GT(instrument->source->stopsSeen(), stopsBefore);
        EXPECT_FALSE(instrument->source->running());
        int count = -1;
        EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, nullptr, &count), kNoCapture);
    }
};

// The capture thread cancels a poller's frozen exchange 1.5 s into the freeze and then sends
// its own stop: eight stops come at moments around that, beside three pollers. Each is
// bounded, and the instrument ends up stopped whichever of them, or the run, sent the stop.
TEST_F(CaptureEndAttack, StopsAtTheMomentTheCaptureEndsByItself)
{
    const std::chrono::milliseconds moments[] = {1300ms, 1500ms, 1700ms, 1900ms, 2100ms, 2400ms};
    for (const auto moment : moments) {
        SCOPED_TRACE(std::to_string(moment.count()) + " ms into the freeze");
        ASSERT_NO_FATAL_FAILURE(OpenCapturing());
        const int stopsBefore = instrument->source->stopsSeen();
        {
            Loopers pollers(3, 20ms, [this] { Poll(instance); });
            std::this_thread::sleep_for(200ms);
            instrument->sim->freeze();
            std::this_thread::sleep_for(moment);
            std::vector<std::unique_ptr<Pending>> stops;
            for (int s = 0; s < 8; ++s) {
                stops.push_back(std::make_unique<Pending>([this] { return qxbertmgr_stopBER(instance); }));
            }
            const auto until = Clock::now() + kEndBound;
            for (auto& s : stops) {
                EXPECT_TRUE(s->DoneBy(until)) << "a stop was still waiting";
            }
            instrument->sim->thaw();
            for (auto& s : stops) {
                s->Join();
                EXPECT_LT(s->took, kEndBound) << Ms(s->took) << " ms";
                // Nothing confirmed a stop on the frozen instrument.
                EXPECT_EQ(s->status.load(), 1);
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectStoppedAfterThaw(stopsBefore));
    }
}

}  // namespace
