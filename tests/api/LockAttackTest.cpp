// A lab program's threads against the instance lock and the end of a capture: pollers reading
// monitors every 20 ms, a setter, a raw getter, the capture, and calls that end it, on an
// instrument that freezes or faults one exchange. Every call that ends a capture returns
// within its bound, every other call returns once the instrument answers again and gets its
// own reply, and nothing is left waiting for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::OpenInitialised;
using simtest::ReadMonitors;
using Values = std::vector<uint16_t>;

// The header: ending a capture takes about 1 s, at most about 2 s. The margin is for a loaded
// machine.
constexpr auto kEndBound = 3s;
// The header: a capture whose instrument falls silent ends within about 3 s.
constexpr auto kSelfEndBound = 3500ms;
// The header: other calls wait at most about 2 s because of the capture.
constexpr auto kOtherBound = 3s;

struct Options {
    uint64_t words[64] = {};
};

// One call made in a loop by its own thread, every `pause`, each call timed.
class Caller {
public:
    struct Call {
        int status;
        Clock::time_point start;
        Clock::duration took;
        bool right;  // the call got the values it should have, when it read any
    };
    // `call` answers its status and whether what it read was right.
    Caller(std::function<std::pair<int, bool>()> call, std::chrono::milliseconds pause)
        : thread([this, call = std::move(call), pause] {
              const auto end = Clock::now() + 120s;
              while (!stop && Clock::now() < end) {
                  const auto start = Clock::now();
                  const auto [status, right] = call();
                  const auto took = Clock::now() - start;
                  {
                      std::lock_guard<std::mutex> guard(mutex);
                      calls.push_back({status, start, took, right});
                  }
                  std::this_thread::sleep_for(pause);
              }
              finished = true;
          })
    {
    }
    ~Caller() { Stop(); }
    void Stop()
    {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    void Ask() { stop = true; }
    bool Finished() const { return finished; }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }

private:
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::vector<Call> calls;
    std::thread thread;
};

using simtest::Pending;

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

enum class Fault { Drop, Delay, Close };

class LockAttack : public simtest::SimInstrumentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimInstrumentTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(simtest::ReadHealthyMonitors(instance, healthy));
        ASSERT_EQ(qxbertmgr_readFWOptions(instance, options.words, true), 0);
    }

    void TearDown() override
    {
        instrument->sim->thaw();
        StopCallers();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    void Open()
    {
        instance = OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
    }

    void Reopen()
    {
        instrument->sim->thaw();
        StopCallers();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
            instance = nullptr;
        }
        Open();
    }

    // Starts a capture and waits until it delivers (the instrument's frame count starts
    // again with each capture, so records are waited for instead).
    void StartCapture()
    {
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        std::vector<BERDataRecord> records(1024);
        ASSERT_GT(simtest::AwaitRecords(instance, records), 0)
            << "the instrument " << (instrument->source->running() ? "runs" : "does not run");
    }

    void AddPollers(int count)
    {
        for (int p = 0; p < count; ++p) {
            callers.push_back(std::make_unique<Caller>(
                [this] {
                    int status = 1;
                    const Values v = ReadMonitors(instance, status);
                    return std::make_pair(status, status != 0 || Values(v.begin(), v.begin() + 15) ==
                                                                      Values(healthy.begin(), healthy.begin() + 15));
                },
                20ms));
        }
    }

    void AddSetterAndGetter()
    {
        callers.push_back(std::make_unique<Caller>(
            [this] { return std::make_pair(qxbertmgr_EnableFMRJ(instance, false, false), true); }, 30ms));
        callers.push_back(std::make_unique<Caller>(
            [this] {
                Options o;
                const int status = qxbertmgr_readFWOptions(instance, o.words, true);
                return std::make_pair(status,
                                      status != 0 || std::equal(std::begin(o.words), std::end(o.words),
                                                                std::begin(options.words)));
            },
            25ms));
    }

    // Asks every caller to stop and waits for them, at most `bound`; false when one is still
    // in a call then (it is joined later, once the instrument answers).
    bool StopCallersWithin(Clock::duration bound)
    {
        for (auto& c : callers) {
            c->Ask();
        }
        const auto end = Clock::now() + bound;
        for (auto& c : callers) {
            while (!c->Finished() && Clock::now() < end) {
                std::this_thread::sleep_for(5ms);
            }
            if (!c->Finished()) {
                return false;
            }
        }
        return true;
    }

    void StopCallers()
    {
        for (auto& c : callers) {
            c->Stop();
        }
    }

    std::vector<Caller::Call> AllCalls()
    {
        std::vector<Caller::Call> all;
        for (auto& c : callers) {
            const auto calls = c->Calls();
            all.insert(all.end(), calls.begin(), calls.end());
        }
        return all;
    }

    // Every call of the other threads got its own reply.
    void ExpectEveryCallRight()
    {
        const auto calls = AllCalls();
        const auto wrong = std::count_if(calls.begin(), calls.end(), [](const Caller::Call& c) { return !c.right; });
        EXPECT_EQ(wrong, 0) << "of " << calls.size() << " calls";
    }

    Clock::duration UntilTheCaptureEnds(Clock::duration limit) { return simtest::UntilTheCaptureEnds(instance, limit); }

    // After the instrument answers again: reads get their own values, and a new capture
    // starts, delivers and stops.
    void ExpectHealthyAfterwards()
    {
        instrument->sim->thaw();
        int status = 1;
        const Values values = ReadMonitors(instance, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Values(values.begin(), values.begin() + 15), Values(healthy.begin(), healthy.begin() + 15));
        Options o;
        EXPECT_EQ(qxbertmgr_readFWOptions(instance, o.words, true), 0);
        EXPECT_TRUE(std::equal(std::begin(o.words), std::end(o.words), std::begin(options.words)));
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        std::vector<BERDataRecord> records(1024);
        EXPECT_GT(simtest::AwaitRecords(instance, records), 0);
        const auto start = Clock::now();
        EXPECT_EQ(qxbertmgr_stopBER(instance), 0);
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_EQ(UntilTheCaptureEnds(1s) < 1s, true);
    }

    void EndRound(Fault fault);

    qxbertmgr_instance* instance = nullptr;
    Values healthy;
    Options options;
    std::vector<std::unique_ptr<Caller>> callers;
};

using EndCall = std::function<int(qxbertmgr_instance*)>;

struct EndCase {
    const char* name;
    EndCall end;
};

const EndCase kStop{"stopBER", [](qxbertmgr_instance* i) { return qxbertmgr_stopBER(i); }};
const EndCase kRestart{"startBER (restart)", [](qxbertmgr_instance* i) { return qxbertmgr_startBER(i, 0x000F, true); }};
const EndCase kClose{"closeConnection", [](qxbertmgr_instance* i) { return qxbertmgr_closeConnection(i); }};

// Scenario: capture, three pollers, a setter and a raw getter; the instrument freezes; each
// ending call at several moments of the freeze. The ending call returns within its bound;
// once the instrument thaws every other thread returns at once and no call took another's
// reply.
TEST_F(LockAttack, EndingACaptureAtEachMomentOfAFreezeBesideManyThreads)
{
    const std::chrono::milliseconds moments[] = {0ms, 150ms, 500ms, 1000ms, 1600ms, 2300ms};
    for (const EndCase& c : {kStop, kRestart, kClose}) {
        for (const auto moment : moments) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(moment.count()) + " ms");
            ASSERT_NO_FATAL_FAILURE(Reopen());
            ASSERT_NO_FATAL_FAILURE(StartCapture());
            AddPollers(3);
            AddSetterAndGetter();
            std::this_thread::sleep_for(200ms);
            instrument->sim->freeze();
            std::this_thread::sleep_for(moment);
            Pending ending([&] { return c.end(instance); });
            EXPECT_TRUE(ending.Within(kEndBound)) << "still waiting after " << Ms(kEndBound) << " ms";
            instrument->sim->thaw();
            // Once the instrument answers, every other call returns promptly.
            EXPECT_TRUE(StopCallersWithin(kOtherBound));
            ending.Join();
            EXPECT_LT(ending.took, kEndBound) << Ms(ending.took) << " ms";
            ExpectEveryCallRight();
            StopCallers();
            callers.clear();
            if (std::string(c.name) != "closeConnection") {
                qxbertmgr_stopBER(instance);
                ASSERT_NO_FATAL_FAILURE(ExpectHealthyAfterwards());
            }
        }
    }
}

// Destroy, with no other thread calling, at each moment of a freeze.
TEST_F(LockAttack, DestroyAtEachMomentOfAFreeze)
{
    const std::chrono::milliseconds moments[] = {0ms, 150ms, 500ms, 1000ms, 1600ms, 2300ms, 3500ms};
    for (const auto moment : moments) {
        SCOPED_TRACE(std::to_string(moment.count()) + " ms");
        ASSERT_NO_FATAL_FAILURE(Reopen());
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        instrument->sim->freeze();
        std::this_thread::sleep_for(moment);
        qxbertmgr_instance* doomed = instance;
        instance = nullptr;
        Pending destroy([doomed] {
            qxbertmgr_destroyInstance(doomed);
            return 0;
        });
        EXPECT_TRUE(destroy.Within(kEndBound));
        instrument->sim->thaw();
        destroy.Join();
        EXPECT_LT(destroy.took, kEndBound) << Ms(destroy.took) << " ms";
    }
}

// Without an ending call the capture ends by itself within about 3 s beside all those threads,
// and the calls of the others wait because of the capture at most about 2 s: once the capture
// has ended, a poller's call made later waits only on the frozen instrument.
TEST_F(LockAttack, CaptureEndsByItselfBesideManyThreadsOfAFrozenInstrument)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    AddPollers(3);
    AddSetterAndGetter();
    std::this_thread::sleep_for(200ms);
    instrument->sim->freeze();
    EXPECT_LT(UntilTheCaptureEnds(20s), kSelfEndBound);
    instrument->sim->thaw();
    EXPECT_TRUE(StopCallersWithin(kOtherBound));
    ExpectEveryCallRight();
    StopCallers();
    callers.clear();
    ASSERT_NO_FATAL_FAILURE(ExpectHealthyAfterwards());
}

// Two ending calls at once from different threads, `gap` apart, beside three pollers of a
// frozen instrument: each returns within the bound of an ending call.
TEST_F(LockAttack, TwoEndingCallsAtOnceOfAFrozenInstrument)
{
    const struct {
        EndCase first;
        EndCase second;
    } pairs[] = {{kStop, kStop}, {kStop, kClose}, {kClose, kStop}, {kRestart, kStop}, {kStop, kRestart},
                 {kClose, kClose}};
    const std::chrono::milliseconds gaps[] = {0ms, 60ms, 400ms};
    for (const auto& p : pairs) {
        for (const auto gap : gaps) {
            SCOPED_TRACE(std::string(p.first.name) + " then " + p.second.name + " " + std::to_string(gap.count()) +
                         " ms later");
            ASSERT_NO_FATAL_FAILURE(Reopen());
            ASSERT_NO_FATAL_FAILURE(StartCapture());
            AddPollers(3);
            std::this_thread::sleep_for(200ms);
            instrument->sim->freeze();
            std::this_thread::sleep_for(700ms);
            Pending first([&] { return p.first.end(instance); });
            std::this_thread::sleep_for(gap);
            Pending second([&] { return p.second.end(instance); });
            const bool firstBack = first.Within(kEndBound);
            const bool secondBack = second.Within(kEndBound);
            EXPECT_TRUE(firstBack) << p.first.name << " still waiting";
            EXPECT_TRUE(secondBack) << p.second.name << " still waiting";
            instrument->sim->thaw();
            EXPECT_TRUE(StopCallersWithin(kOtherBound));
            first.Join();
            second.Join();
            EXPECT_LT(first.took, kEndBound) << p.first.name << " took " << Ms(first.took) << " ms";
            EXPECT_LT(second.took, kEndBound) << p.second.name << " took " << Ms(second.took) << " ms";
            ExpectEveryCallRight();
            StopCallers();
            callers.clear();
        }
    }
}

// startBERCaptureLoop in a host thread beside pollers; the instrument freezes and another
// thread stops the loop: the stop is bounded, and the loop returns soon after it.
TEST_F(LockAttack, CaptureLoopStoppedFromAnotherThreadBesidePollersOfAFrozenInstrument)
{
    const std::chrono::milliseconds moments[] = {0ms, 500ms, 1200ms};
    for (const auto moment : moments) {
        SCOPED_TRACE(std::to_string(moment.count()) + " ms");
        ASSERT_NO_FATAL_FAILURE(Reopen());
        Pending loop([this] { return qxbertmgr_startBERCaptureLoop(instance, 0x000F, true); });
        std::vector<BERDataRecord> records(1024);
        ASSERT_GT(simtest::AwaitRecords(instance, records), 0);
        AddPollers(3);
        std::this_thread::sleep_for(200ms);
        instrument->sim->freeze();
        std::this_thread::sleep_for(moment);
        Pending stop([this] { return qxbertmgr_stopBER(instance); });
        EXPECT_TRUE(stop.Within(kEndBound));
        EXPECT_TRUE(loop.Within(1s)) << "the loop has not returned 1 s after the stop";
        instrument->sim->thaw();
        EXPECT_TRUE(StopCallersWithin(kOtherBound));
        stop.Join();
        loop.Join();
        EXPECT_LT(stop.took, kEndBound) << Ms(stop.took) << " ms";
        ExpectEveryCallRight();
        StopCallers();
        callers.clear();
        ASSERT_NO_FATAL_FAILURE(ExpectHealthyAfterwards());
    }
}


// The fault at the next request, or with `k` at the one `k` requests after it: counted as the
// requests are logged, so that what the capture and the pollers send meanwhile cannot slip in
// between counting and arming.
void Inject(bertsim::Simulator& sim, Fault fault, size_t k)
{
    auto kth = [k](const bertsim::Request&) mutable { return k-- == 0; };
    switch (fault) {
    case Fault::Drop:
        sim.dropNextReply(kth);
        break;
    case Fault::Delay:
        // Past every bound of an ending call and of the capture's reads.
        sim.delayNextReply(1800, kth);
        break;
    case Fault::Close:
        sim.closeAtNextRequest(kth);
        break;
    }
}

// The other threads return and got their own replies; a fault the round did not reach is not
// the next one's to meet, and a connection the instrument closed stays closed: only a new open
// helps.
void LockAttack::EndRound(Fault fault)
{
    EXPECT_TRUE(StopCallersWithin(kOtherBound));
    ExpectEveryCallRight();
    StopCallers();
    callers.clear();
    instrument->sim->clearFaults();
    if (fault == Fault::Close) {
        ASSERT_NO_FATAL_FAILURE(Reopen());
    }
}

const char* Name(Fault f)
{
    return f == Fault::Drop ? "drop" : f == Fault::Delay ? "delay" : "close";
}

// A fault at each of the next exchanges once an ending call begins (the ending call's own,
// or the capture's last cycle): the ending call is bounded, and every call after it gets its
// own reply.
TEST_F(LockAttack, FaultAtEachExchangeOfTheEndingCall)
{
    for (const EndCase& c : {kStop, kRestart, kClose}) {
        for (const Fault fault : {Fault::Drop, Fault::Delay, Fault::Close}) {
            for (size_t k = 0; k < 3; ++k) {
                SCOPED_TRACE(std::string(c.name) + ", " + Name(fault) + " at exchange " + std::to_string(k));
                ASSERT_NO_FATAL_FAILURE(Reopen());
                ASSERT_NO_FATAL_FAILURE(StartCapture());
                // A poller's own exchange whose reply is dropped waits out its time-out once no
                // capture is left to cancel it: pollers only beside the other faults.
                if (fault != Fault::Drop) {
                    AddPollers(1);
                }
                std::this_thread::sleep_for(100ms);
                Inject(*instrument->sim, fault, k);
                Pending ending([&] { return c.end(instance); });
                EXPECT_TRUE(ending.Within(kEndBound));
                ending.Join();
                EXPECT_LT(ending.took, kEndBound) << Ms(ending.took) << " ms";
                // A delayed reply has come by now.
                std::this_thread::sleep_for(2s);
                ASSERT_NO_FATAL_FAILURE(EndRound(fault));
                if (std::string(c.name) != "closeConnection") {
                    qxbertmgr_stopBER(instance);
                    ASSERT_NO_FATAL_FAILURE(ExpectHealthyAfterwards());
                }
            }
        }
    }
}

// A fault at each exchange of the capture's start, beside a poller: the capture either runs or
// ends by itself within about 3 s; a stop is bounded; every call after gets its own reply.
TEST_F(LockAttack, FaultAtEachExchangeOfTheCaptureStart)
{
    for (const Fault fault : {Fault::Drop, Fault::Delay, Fault::Close}) {
        for (size_t k = 0; k < 6; ++k) {
            SCOPED_TRACE(std::string(Name(fault)) + " at exchange " + std::to_string(k));
            ASSERT_NO_FATAL_FAILURE(Reopen());
            Inject(*instrument->sim, fault, k);
            ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
            if (fault != Fault::Drop) {
                AddPollers(1);
            }
            std::this_thread::sleep_for(kSelfEndBound);
            Pending stop([this] { return qxbertmgr_stopBER(instance); });
            EXPECT_TRUE(stop.Within(kEndBound));
            stop.Join();
            EXPECT_LT(stop.took, kEndBound) << Ms(stop.took) << " ms";
            EXPECT_LT(UntilTheCaptureEnds(1s), 1s);
            ASSERT_NO_FATAL_FAILURE(EndRound(fault));
            ASSERT_NO_FATAL_FAILURE(ExpectHealthyAfterwards());
        }
    }
}

// Bounded acquisitions in turn do not starve the others: after a capture that ended by itself
// every stop is bounded; two threads stopping in a loop for 3 s leave a poller its turns, each
// waiting far less than an ending call's bound.
TEST_F(LockAttack, StopsInTurnDoNotStarveOtherCalls)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    // The capture's next read is never answered: the run ends by itself.
    instrument->sim->dropNextReply();
    ASSERT_LT(UntilTheCaptureEnds(10s), kSelfEndBound);
    std::atomic<bool> stopping{true};
    std::atomic<int> stops{0};
    std::vector<std::thread> stoppers;
    for (int t = 0; t < 2; ++t) {
        stoppers.emplace_back([&] {
            const auto end = Clock::now() + 4s;
            while (stopping && Clock::now() < end) {
                qxbertmgr_stopBER(instance);
                ++stops;
            }
        });
    }
    std::this_thread::sleep_for(100ms);
    AddPollers(1);
    std::this_thread::sleep_for(3s);
    const bool back = StopCallersWithin(2s);
    stopping = false;
    for (auto& t : stoppers) {
        t.join();
    }
    EXPECT_TRUE(back) << "the poller was still waiting for the lock";
    StopCallers();
    const auto calls = AllCalls();
    Clock::duration longest{};
    for (const auto& call : calls) {
        longest = std::max(longest, call.took);
    }
    EXPECT_GE(calls.size(), 10u) << stops.load() << " stops meanwhile";
    EXPECT_LT(longest, kOtherBound) << calls.size() << " poller calls, " << stops.load() << " stops meanwhile";
    ExpectEveryCallRight();
}

}  // namespace
