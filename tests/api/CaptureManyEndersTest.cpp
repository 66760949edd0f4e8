// Many calls that end one capture at once (stops, restarts, closes) beside pollers of an
// instrument that freezes: each returns within the bound of one ending call, however many
// come together. And a close, destroy or restart right after a stop that returned sends the
// instrument no second stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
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
using Poller = simtest::MonitorPoller;

// The header: ending a capture takes about 1 s, at most about 2 s, however many threads end it
// at once. The margin is for a loaded machine.
constexpr auto kEndBound = 3s;
constexpr int kNoCapture = 5;

enum class End { Stop, Restart, Close };

int Make(End call, qxbertmgr_instance* instance)
{
    switch (call) {
    case End::Stop: return qxbertmgr_stopBER(instance);
    case End::Restart: return qxbertmgr_startBER(instance, 0x000F, true);
    case End::Close: return qxbertmgr_closeConnection(instance);
    }
    return -1;
}

// The calls, each from a thread of its own, released at once; each one's status and time.
struct Crowd {
    struct Result {
        std::atomic<bool> done{false};
        std::atomic<int> status{-1};
        std::atomic<long long> tookMs{0};
    };
    Crowd(qxbertmgr_instance* instance, const std::vector<End>& calls) : results(calls.size())
    {
        for (size_t k = 0; k < calls.size(); ++k) {
            threads.emplace_back([this, instance, call = calls[k], &r = results[k]] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                const auto start = Clock::now();
                r.status = Make(call, instance);
                r.tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                r.done = true;
            });
        }
        go = true;
    }
    ~Crowd()
    {
        for (auto& t : threads) {
            t.join();
        }
    }
    // Whether every call has returned within `bound` of now.
    bool AllBackWithin(Clock::duration bound)
    {
        const auto end = Clock::now() + bound;
        const auto back = [this] {
            return std::all_of(results.begin(), results.end(), [](const Result& r) { return r.done.load(); });
        };
        while (!back() && Clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        return back();
    }

    std::atomic<bool> go{false};
    std::vector<Result> results;
    std::vector<std::thread> threads;
};

class CaptureManyEnders : public simtest::SimInstrumentTest {
protected:
    void TearDown() override
    {
        instrument->sim->thaw();
        pollers.clear();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    void Reopen()
    {
        instrument->sim->thaw();
        pollers.clear();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
        instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
    }

    void StartCapture()
    {
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        std::vector<BERDataRecord> records(1024);
        ASSERT_GT(simtest::AwaitRecords(instance, records), 0);
    }

    // Stream writes of 0 to the capture-start register the instrument has taken so far.
    int StopsOnTheWire() const { return instrument->source->stopsSeen(); }

    qxbertmgr_instance* instance = nullptr;
    std::vector<std::unique_ptr<Poller>> pollers;
};

// Eight or more ending calls at once, 0.7 s into a freeze, while pollers' reads wait on the
// frozen instrument and one of them holds the instance lock: every call returns within the
// bound of one ending call. The stops were never confirmed, so each stopBER reports 1, also
// one that waited for another thread's stop; of the closes one closed the link. Once the
// instrument answers again it has taken a stop and no capture runs, also after the restarts
// once a last stop has ended the run the last of them started.
TEST_F(CaptureManyEnders, EndingCallsAtOnceBesidePollersOfAFrozenInstrumentAreEachBounded)
{
    const End S = End::Stop, R = End::Restart, C = End::Close;
    const struct {
        const char* name;
        std::vector<End> calls;
        int pollers;
    } cases[] = {
        {"eight stops, three pollers", {S, S, S, S, S, S, S, S}, 3},
        {"sixteen stops, one poller", std::vector<End>(16, S), 1},
        {"eight restarts, three pollers", {R, R, R, R, R, R, R, R}, 3},
        {"stops, restarts and closes, three pollers", {S, R, C, S, R, S, C, R, S, S}, 3},
        {"stops and closes, one poller", {S, C, S, S, C, S, S, C}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Reopen());
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        for (int p = 0; p < c.pollers; ++p) {
            pollers.push_back(std::make_unique<Poller>(instance));
        }
        std::this_thread::sleep_for(200ms);
        instrument->sim->freeze();
        std::this_thread::sleep_for(700ms);
        const int stopsBefore = StopsOnTheWire();
        {
            Crowd crowd(instance, c.calls);
            EXPECT_TRUE(crowd.AllBackWithin(kEndBound)) << "a call was still waiting";
            // Every call returns once the instrument answers; then its figures are read.
            ASSERT_TRUE(crowd.AllBackWithin(20s));
            int closed = 0;
            for (size_t k = 0; k < c.calls.size(); ++k) {
                const auto& r = crowd.results[k];
                SCOPED_TRACE("call " + std::to_string(k));
                EXPECT_LT(r.tookMs.load(), std::chrono::milliseconds(kEndBound).count());
                switch (c.calls[k]) {
                case End::Stop: EXPECT_EQ(r.status.load(), 1); break;
                case End::Restart: EXPECT_EQ(r.status.load(), 0); break;
                case End::Close: closed += r.status.load() == 0 ? 1 : 0; break;
                }
            }
            if (std::count(c.calls.begin(), c.calls.end(), End::Close) > 0) {
                EXPECT_EQ(closed, 1);
            }
        }
        instrument->sim->thaw();
        pollers.clear();
        // The requests held by the freeze are taken now.
        std::this_thread::sleep_for(300ms);
        const bool restarted = std::count(c.calls.begin(), c.calls.end(), End::Restart) > 0;
        if (restarted) {
            qxbertmgr_stopBER(instance);
            std::this_thread::sleep_for(300ms);
        }
        EXPECT_GT(StopsOnTheWire(), stopsBefore);
        EXPECT_FALSE(instrument->source->running());
        int count = -1;
        EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, nullptr, &count), kNoCapture);
    }
}

// A stop, a restart and a close at once beside five pollers, a moment into a freeze, round
// after round: each keeps the header's figure for its kind on an instrument that has fallen
// silent. A stop and a restart (which ends the capture as a stop does, or waits for the stop
// under way) take about 1 s, 1.5 s when they let a call that was waiting before them go
// first; a close about 1.5 s, up to about 2 s with its second wait for the lock. Every
// acquisition of one call lets such a call go first once at most, and the ending calls take
// the lock in the order they came, so neither the new capture a restart starts nor the
// pollers hold a close back for a third cancelled exchange.
TEST_F(CaptureManyEnders, StopRestartAndCloseAtOnceBesidePollersKeepTheirFigures)
{
    constexpr int kRounds = 18;
    const std::chrono::milliseconds moments[] = {200ms, 700ms, 1200ms};
    // The header's figures, with a margin for a loaded machine.
    constexpr auto kSlack = 400ms;
    const std::chrono::milliseconds bounds[] = {1500ms + kSlack, 1500ms + kSlack, 2000ms + kSlack};
    const End calls[] = {End::Stop, End::Restart, End::Close};
    const char* names[] = {"stop", "restart", "close"};
    std::vector<long long> took[3];
    for (int round = 0; round < kRounds; ++round) {
        const auto moment = moments[round % std::size(moments)];
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(moment.count()) +
                     " ms into the freeze");
        ASSERT_NO_FATAL_FAILURE(Reopen());
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        for (int p = 0; p < 5; ++p) {
            pollers.push_back(std::make_unique<Poller>(instance));
        }
        std::this_thread::sleep_for(200ms);
        instrument->sim->freeze();
        std::this_thread::sleep_for(moment);
        {
            Crowd crowd(instance, {std::begin(calls), std::end(calls)});
            ASSERT_TRUE(crowd.AllBackWithin(20s));
            for (size_t k = 0; k < std::size(calls); ++k) {
                const long long ms = crowd.results[k].tookMs.load();
                took[k].push_back(ms);
                EXPECT_LT(ms, bounds[k].count()) << names[k] << " took " << ms << " ms";
            }
            EXPECT_EQ(crowd.results[0].status.load(), 1);
            EXPECT_EQ(crowd.results[1].status.load(), 0);
            EXPECT_EQ(crowd.results[2].status.load(), 0);
        }
        instrument->sim->thaw();
        pollers.clear();
    }
    for (size_t k = 0; k < std::size(calls); ++k) {
        std::sort(took[k].begin(), took[k].end());
        RecordProperty(std::string(names[k]) + "_median_ms", std::to_string(took[k][took[k].size() / 2]));
        RecordProperty(std::string(names[k]) + "_max_ms", std::to_string(took[k].back()));
    }
}

// A stop that returned 0, then at once a close, a destroy or a restart: the instrument gets
// that one stop only (the capture thread may still be ending as the second call comes).
// Repeated, since the capture thread ends at its own pace.
TEST_F(CaptureManyEnders, EndingRightAfterAReturnedCaptureStopSendsNoSecondStop)
{
    const struct {
        const char* name;
        void (*end)(qxbertmgr_instance*&);
        int rounds;
    } cases[] = {
        {"closeConnection", [](qxbertmgr_instance*& i) { qxbertmgr_closeConnection(i); }, 25},
        {"destroyInstance",
         [](qxbertmgr_instance*& i) {
             qxbertmgr_destroyInstance(i);
             i = nullptr;
         },
         25},
        // A restart pauses before it ends the capture: the thread has mostly ended by then.
        {"startBER (restart)", [](qxbertmgr_instance*& i) { qxbertmgr_startBER(i, 0x000F, true); }, 10},
    };
    for (const auto& c : cases) {
        int second = 0;
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            ASSERT_NO_FATAL_FAILURE(Reopen());
            ASSERT_NO_FATAL_FAILURE(StartCapture());
            const int before = StopsOnTheWire();
            ASSERT_EQ(qxbertmgr_stopBER(instance), 0);
            c.end(instance);
            // A restart's new run sends no stop while it captures.
            const int sent = StopsOnTheWire() - before;
            EXPECT_GE(sent, 1);
            second += sent > 1 ? 1 : 0;
        }
        EXPECT_EQ(second, 0) << c.name << " sent a second stop in " << second << " of " << c.rounds << " rounds";
    }
}

}  // namespace
