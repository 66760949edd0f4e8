// Calls that end a capture or the link, made at each moment of an exchange the instrument
// holds, beside threads reading monitors, with and without the host's signal handler
// interrupting every thread. The moments are counted from the held exchange's request, so
// that each falls in a known stretch of the holder's wait: the ending call returns within its
// figure and never before its 0.5 s, the holder's call fails and never before its exchange has
// waited 0.5 s, an exchange answered within 0.5 s is never cancelled, and no call takes
// another's reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"
#include "support/AlarmStorm.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::Pending;
using simtest::ReadMonitors;
using testsupport::AlarmStorm;
using Values = std::vector<uint16_t>;

// The header: ending a capture on a silent instrument takes about 1 s (0.5 s for the holder's
// exchange, 0.5 s for the stop's reply), 0.5 s more when it lets a call that was waiting
// before it go first; a close up to about 0.5 s more. The margin is for a loaded machine.
constexpr auto kMargin = 500ms;
constexpr auto kEndBound = 1500ms + kMargin;
constexpr auto kCloseBound = 2000ms + kMargin;
// The header: a capture whose instrument falls silent ends within about 3 s.
constexpr auto kSelfEndBound = 3000ms + kMargin;
// The header: an exchange that has waited 0.5 s is cancelled, and not before; its call then
// fails at once (the margin is for a loaded machine and the ending call's looks).
constexpr auto kCancelAfter = 500ms;
constexpr auto kCancelLate = 300ms;
// Past every figure of the round: a reply held this long comes to no call that waits for it.
constexpr auto kHeld = 2500ms;
// A wait measured from outside the library may end by this much before its figure: the test's
// clock readings bracket the library's, not the other way round.
constexpr auto kClockSlack = 5ms;

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

enum class Ending { Stop, Restart, Close, Destroy, None };

const char* Name(Ending e)
{
    switch (e) {
    case Ending::Stop:
        return "stopBER";
    case Ending::Restart:
        return "startBER (restart)";
    case Ending::Close:
        return "closeConnection";
    case Ending::Destroy:
        return "destroyInstance";
    case Ending::None:
        return "no ending call";
    }
    return "?";
}

// Reads the monitors in a loop, timing each call and noting whether it got the right values.
class Reader {
public:
    struct Call {
        int status;
        Clock::time_point start;
        Clock::time_point end;
        bool right;
    };
    Reader(qxbertmgr_instance* instance, const Values& healthy)
        : thread([this, instance, healthy] {
              while (!stop) {
                  int status = 1;
                  const auto start = Clock::now();
                  const Values v = ReadMonitors(instance, status);
                  const auto end = Clock::now();
                  const bool right = status != 0 || Values(v.begin(), v.begin() + 15) ==
                                                        Values(healthy.begin(), healthy.begin() + 15);
                  {
                      std::lock_guard<std::mutex> guard(mutex);
                      calls.push_back({status, start, end, right});
                  }
                  std::this_thread::sleep_for(5ms);
              }
          })
    {
    }
    ~Reader() { Join(); }
    void Ask() { stop = true; }
    void Join()
    {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }

private:
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Call> calls;
    std::thread thread;
};

struct Figures {
    std::vector<long long> ending;  // ms, each ending call
    std::vector<long long> late;    // ms, how long after its 0.5 s the holder's call returned

    static std::string Summary(std::vector<long long> v)
    {
        if (v.empty()) {
            return "none";
        }
        std::sort(v.begin(), v.end());
        return "median " + std::to_string(v[v.size() / 2]) + " ms, max " + std::to_string(v.back()) + " ms of " +
               std::to_string(v.size());
    }
};

class HeldExchange : public simtest::SimInstrumentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimInstrumentTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(simtest::ReadHealthyMonitors(instance, healthy));
    }

    void TearDown() override
    {
        instrument->sim->thaw();
        readers.clear();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    // A new instance; a capture started and stopped on it, so that every stop is an ending
    // call from then on.
    void Open()
    {
        instrument->sim->thaw();
        instrument->sim->clearFaults();
        readers.clear();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
        instance = simtest::OpenInitialised(*instrument);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        ASSERT_EQ(qxbertmgr_stopBER(instance), 0);
    }

    void StartCapture()
    {
        ASSERT_EQ(qxbertmgr_startBER(instance, 0x000F, true), 0);
        std::vector<BERDataRecord> records(1024);
        ASSERT_GT(simtest::AwaitRecords(instance, records), 0);
    }

    // Holds the reply to the next request and freezes the instrument for every later one;
    // the moment the held request came, as the instrument saw it. The held request is the one
    // that took the hold, whatever the other threads sent meanwhile. No second one needs
    // holding: the link sends nothing else while that exchange waits, and the freeze is in
    // place before the ending call begins.
    Clock::time_point HoldNextExchange()
    {
        bertsim::Simulator& sim = *instrument->sim;
        const size_t ticket = sim.delayNextReply(static_cast<int>(Ms(kHeld)));
        const auto held = sim.armedRequest(ticket, 5000);
        sim.freeze();
        EXPECT_TRUE(held) << "no request came";
        return held ? held->second.received : Clock::now();
    }

    // The monitors read right once the instrument answers again and the held reply has come
    // and gone.
    void ExpectHealthyAfter()
    {
        instrument->sim->thaw();
        instrument->sim->clearFaults();
        if (instance == nullptr) {
            ASSERT_NO_FATAL_FAILURE(Open());
        }
        for (int i = 0; i < 3; ++i) {
            int status = 1;
            const Values v = ReadMonitors(instance, status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(Values(v.begin(), v.begin() + 15), Values(healthy.begin(), healthy.begin() + 15));
        }
    }

    std::vector<Reader::Call> ReaderCalls()
    {
        std::vector<Reader::Call> all;
        for (auto& r : readers) {
            const auto calls = r->Calls();
            all.insert(all.end(), calls.begin(), calls.end());
        }
        return all;
    }

    void Round(Ending ending, std::chrono::milliseconds moment, Figures& figures);
    void AllRounds(bool hostSignals);

    qxbertmgr_instance* instance = nullptr;
    Values healthy;
    std::vector<std::unique_ptr<Reader>> readers;
};

int End(Ending ending, qxbertmgr_instance* instance)
{
    switch (ending) {
    case Ending::Stop:
        return qxbertmgr_stopBER(instance);
    case Ending::Restart:
        return qxbertmgr_startBER(instance, 0x000F, true);
    case Ending::Close:
        return qxbertmgr_closeConnection(instance);
    case Ending::Destroy:
        qxbertmgr_destroyInstance(instance);
        return 0;
    case Ending::None:
        break;
    }
    return 0;
}

// One round: the exchange under way is held, and `moment` after its request the ending call
// comes (or, with none, the capture is left to end by itself).
void HeldExchange::Round(Ending ending, std::chrono::milliseconds moment, Figures& figures)
{
    const bool capture = ending == Ending::Restart || ending == Ending::Destroy || ending == Ending::None;
    if (capture) {
        ASSERT_NO_FATAL_FAILURE(StartCapture());
    }
    // A destroy may run beside no other call of the instance.
    const int readerCount = ending == Ending::Destroy ? 0 : 2;
    for (int r = 0; r < readerCount; ++r) {
        readers.push_back(std::make_unique<Reader>(instance, healthy));
    }
    std::this_thread::sleep_for(150ms);
    const auto held = HoldNextExchange();
    std::this_thread::sleep_until(held + moment);
    const auto endingStart = Clock::now();
    if (ending == Ending::None) {
        EXPECT_LT(simtest::UntilTheCaptureEnds(instance, 20s), kSelfEndBound);
    } else {
        qxbertmgr_instance* target = instance;
        if (ending == Ending::Destroy) {
            instance = nullptr;
        }
        const auto bound = ending == Ending::Close ? kCloseBound : kEndBound;
        Pending call([ending, target] { return End(ending, target); });
        EXPECT_TRUE(call.Within(bound)) << "still waiting after " << Ms(bound) << " ms";
        instrument->sim->thaw();
        call.Join();
        figures.ending.push_back(Ms(call.took));
        EXPECT_LT(call.took, bound) << Ms(call.took) << " ms";
        // It waits its 0.5 s for the lock before it cancels anything.
        EXPECT_GE(call.took, kCancelAfter - kClockSlack) << Ms(call.took) << " ms";
        // A stop the frozen instrument never confirms fails; a restart and a close succeed.
        if (ending != Ending::Destroy) {
            EXPECT_EQ(call.status, ending == Ending::Stop ? 1 : 0);
        }
    }
    instrument->sim->thaw();
    // The readers go on while the held reply comes, on a link that has moved on from it.
    std::this_thread::sleep_until(held + kHeld + 200ms);
    for (auto& r : readers) {
        r->Ask();
    }
    for (auto& r : readers) {
        r->Join();
    }
    // The call whose exchange was held: it began before the request and failed. A call that
    // got values got its own; one that failed across the held request did not fail before the
    // held exchange had waited 0.5 s.
    std::optional<Clock::time_point> holderEnd;
    for (const auto& c : ReaderCalls()) {
        EXPECT_TRUE(c.right) << "a read got values not its own";
        EXPECT_TRUE(c.status == 0 || c.status == 1) << "status " << c.status;
        if (c.start <= held && c.end >= held && c.status != 0) {
            EXPECT_GE(c.end - held, kCancelAfter - kClockSlack) << "a read failed " << Ms(c.end - held)
                                                                << " ms after the held request";
            holderEnd = std::min(holderEnd.value_or(c.end), c.end);
        }
    }
    // Without a capture the holder is a reader, cancelled.
    EXPECT_TRUE(capture || holderEnd) << "no read across the held request failed";
    if (holderEnd && !capture) {
        // Cancelled once both the exchange and the ending call have waited 0.5 s.
        const auto late = *holderEnd - (std::max(held, endingStart) + kCancelAfter);
        figures.late.push_back(Ms(late));
        EXPECT_LT(late, kCancelLate) << "the held read failed " << Ms(late) << " ms after it was due";
    }
    readers.clear();
    if (ending == Ending::Close) {
        ASSERT_NO_FATAL_FAILURE(Open());
    }
    ASSERT_NO_FATAL_FAILURE(ExpectHealthyAfter());
    if (capture && instance != nullptr) {
        qxbertmgr_stopBER(instance);
    }
}

struct Storm {
    const char* name;
    bool on;
};
const Storm kStorms[] = {{"", false}, {", host signals", true}};

const std::chrono::milliseconds kMoments[] = {0ms, 100ms, 250ms, 350ms, 450ms, 600ms};

void HeldExchange::AllRounds(bool hostSignals)
{
    Figures figures;
    for (const Ending ending : {Ending::Stop, Ending::Restart, Ending::Close, Ending::Destroy, Ending::None}) {
        for (const auto moment : kMoments) {
            SCOPED_TRACE(std::string(Name(ending)) + " " + std::to_string(moment.count()) + " ms into it");
            std::optional<AlarmStorm> storm;
            if (hostSignals) {
                storm.emplace();
            }
            ASSERT_NO_FATAL_FAILURE(Round(ending, moment, figures));
        }
    }
    std::printf("ending calls: %s\nholder's call returned after its 0.5 s: %s\n",
                Figures::Summary(figures.ending).c_str(), Figures::Summary(figures.late).c_str());
}

TEST_F(HeldExchange, EndingCallsAtEachMomentOfAHeldExchange)
{
    AllRounds(false);
}

TEST_F(HeldExchange, EndingCallsAtEachMomentOfAHeldExchangeUnderHostSignals)
{
    AllRounds(true);
    EXPECT_GT(AlarmStorm::caught(), 0);
}

// A call of many exchanges, each answered within 0.5 s however late in that 0.5 s, is not
// cancelled by a stop that comes as it begins and has waited its 0.5 s long before the call
// ends: the call succeeds, and the stop waits for it and succeeds too.
TEST_F(HeldExchange, ExchangesAnsweredWithinHalfASecondAreNotCancelled)
{
    ActiveConfigRecord config{};
    ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &config), 0);
    bertsim::Simulator& sim = *instrument->sim;
    size_t exchanges = sim.nextRequestNumber();
    ASSERT_EQ(qxbertmgr_setActiveConfig(instance, config), 0);
    exchanges = sim.nextRequestNumber() - exchanges;
    ASSERT_GE(exchanges, 4u);
    const std::chrono::milliseconds replies[] = {100ms, 250ms, 400ms};
    for (const Storm& storm : kStorms) {
        for (const auto replyAfter : replies) {
            SCOPED_TRACE("each reply after " + std::to_string(replyAfter.count()) + " ms" + storm.name);
            std::optional<AlarmStorm> signals;
            if (storm.on) {
                signals.emplace();
            }
            const size_t n = sim.nextRequestNumber();
            for (size_t k = 0; k < exchanges; ++k) {
                sim.delayReply(n + k, static_cast<int>(replyAfter.count()));
            }
            Pending call([&] { return qxbertmgr_setActiveConfig(instance, config); });
            ASSERT_TRUE(sim.waitForRequests(n + 1, 5000));
            Pending stop([this] { return qxbertmgr_stopBER(instance); });
            call.Join();
            stop.Join();
            EXPECT_EQ(call.status, 0);
            EXPECT_EQ(stop.status, 0);
            EXPECT_GE(call.took, replyAfter * exchanges - kClockSlack);
            EXPECT_GT(stop.took, call.took - replyAfter) << "the stop did not wait for the call";
            sim.clearFaults();
            ActiveConfigRecord after{};
            ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &after), 0);
            EXPECT_EQ(std::memcmp(&after, &config, sizeof config), 0);
            int status = 1;
            const Values v = ReadMonitors(instance, status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(Values(v.begin(), v.begin() + 15), Values(healthy.begin(), healthy.begin() + 15));
        }
    }
}

// A reply whose pieces come on both sides of the moment the receive stops blocking and starts
// watching the cancel, or that stray bytes follow: the read takes it whole, and the reads after
// it get their own values.
TEST_F(HeldExchange, ReplyInPiecesAcrossTheStretchesOfItsWait)
{
    const struct {
        const char* name;
        int parts;
        int gapMs;
        int strayBytes;  // sent right after the whole reply
    } cases[] = {
        {"two pieces, 150 ms apart", 2, 150, 0},
        {"two pieces, 220 ms apart", 2, 220, 0},
        {"three pieces, 130 ms apart", 3, 130, 0},
        {"four pieces, 100 ms apart", 4, 100, 0},
        {"whole, stray bytes after it", 1, 0, 7},
    };
    bertsim::Simulator& sim = *instrument->sim;
    for (const Storm& storm : kStorms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + storm.name);
            std::optional<AlarmStorm> signals;
            if (storm.on) {
                signals.emplace();
            }
            const size_t n = sim.nextRequestNumber();
            if (c.parts > 1) {
                sim.splitReply(n, c.parts, c.gapMs, true);
            } else {
                sim.changeReply(n, [&c](std::vector<uint8_t>& reply) { reply.insert(reply.end(), c.strayBytes, 0x5A); });
            }
            int status = 1;
            const auto start = Clock::now();
            const Values v = ReadMonitors(instance, status);
            const auto took = Clock::now() - start;
            EXPECT_EQ(status, 0);
            EXPECT_EQ(Values(v.begin(), v.begin() + 15), Values(healthy.begin(), healthy.begin() + 15));
            EXPECT_GE(took, std::chrono::milliseconds(c.gapMs * c.parts) - kClockSlack);
            for (int k = 0; k < 2; ++k) {
                const Values after = ReadMonitors(instance, status);
                EXPECT_EQ(status, 0);
                EXPECT_EQ(Values(after.begin(), after.begin() + 15), Values(healthy.begin(), healthy.begin() + 15));
            }
            sim.clearFaults();
        }
    }
}

}  // namespace
