// Ending a capture, read off the wire: whatever fault the instrument meets at each request of
// a capture's sequence, and whichever call then ends it, every start the simulator received
// is followed by a stop, the instrument no longer captures, and a setter that comes after the
// ending call returned meets an instrument that is not capturing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSource.h"
#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "api/StartStopWrites.h"
#include "support/AlarmStorm.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bertsim::Request;
using simtest::OpenInitialised;
using simtest::Pending;
using simtest::WritesStartStop;

constexpr uint16_t kMask = 0x000F;
// The start's writes and the first cycles' packet reads.
constexpr size_t kCaptureRequests = 8;
// An ending call on a silent instrument: about 1 s, a close about 0.5 s more; margin for load.
constexpr auto kEndBound = 3s;
constexpr int kNoCapture = 5;

enum class Fault { Silent, Late };
enum class Ender { Stop, Close, Restart, Open, Destroy };

const char* Name(Fault f)
{
    switch (f) {
    case Fault::Silent: return "silent";
    case Fault::Late: return "late";
    }
    return "?";
}

const char* Name(Ender e)
{
    switch (e) {
    case Ender::Stop: return "stopBER";
    case Ender::Close: return "closeConnection";
    case Ender::Restart: return "restart then stopBER";
    case Ender::Open: return "openConnection";
    case Ender::Destroy: return "destroyInstance";
    }
    return "?";
}

// Arms the fault for the k-th request logged from now on (0 the next), counted under the lock
// that logs requests; the ticket tells whether a request took it.
size_t Arm(bertsim::Simulator& sim, size_t k, Fault fault)
{
    auto kth = [k](const Request&) mutable { return k-- == 0; };
    return fault == Fault::Silent ? sim.dropNextReply(kth) : sim.delayNextReply(700, kth);
}

// The log from `from` on, told as start (S), stop (s) and other writes (w): for a message.
std::string Told(const std::vector<Request>& log, size_t from)
{
    std::string told;
    for (size_t i = from; i < log.size(); ++i) {
        if (WritesStartStop(log[i], 1)) {
            told += 'S';
        } else if (WritesStartStop(log[i], 0)) {
            told += 's';
        } else if (log[i].kind == bertsim::RequestKind::StreamWrite) {
            told += 'w';
        }
    }
    return told;
}

// The first start from `from` on with no stop after it; the log's size when every start has one.
size_t UnstoppedStart(const std::vector<Request>& log, size_t from)
{
    size_t open = log.size();
    for (size_t i = from; i < log.size(); ++i) {
        if (WritesStartStop(log[i], 1) && open == log.size()) {
            open = i;
        } else if (WritesStartStop(log[i], 0)) {
            open = log.size();
        }
    }
    return open;
}

class EndWire : public simtest::SimInstrumentTest {
protected:
    void TearDown() override
    {
        instrument->sim->thaw();
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    // Runs `ender` on the capture, timed; the instance is null after a destroy.
    Clock::duration End(Ender ender)
    {
        const auto begin = Clock::now();
        switch (ender) {
        case Ender::Stop: qxbertmgr_stopBER(instance); break;
        case Ender::Close: qxbertmgr_closeConnection(instance); break;
        case Ender::Restart:
            qxbertmgr_startBER(instance, kMask, true);
            std::this_thread::sleep_for(300ms);
            qxbertmgr_stopBER(instance);
            break;
        case Ender::Open: qxbertmgr_openConnection(instance, instrument->address()); break;
        case Ender::Destroy:
            qxbertmgr_destroyInstance(instance);
            instance = nullptr;
            break;
        }
        return Clock::now() - begin;
    }

    qxbertmgr_instance* instance = nullptr;
};

class EndWireSweep : public EndWire, public ::testing::WithParamInterface<Ender> {};

// At request k of the capture's sequence the instrument goes silent or answers late; 0.8 s
// later a call ends the capture. On the link the instrument kept open, a start it received must
// have a stop after it. (A link the instrument closes stays failed: the fault table covers
// those.)
TEST_P(EndWireSweep, EveryStartIsStoppedWhateverFault)
{
    const Ender ender = GetParam();
    const Fault faults[] = {Fault::Silent, Fault::Late};
    for (const Fault fault : faults) {
        for (size_t k = 0; k < kCaptureRequests; ++k) {
            SCOPED_TRACE(std::string(Name(ender)) + " after " + Name(fault) + " at request " + std::to_string(k));
            if (instance != nullptr) {
                qxbertmgr_destroyInstance(instance);
            }
            instrument->sim->clearFaults();
            instance = OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr);
            const size_t from = instrument->sim->requests().size();
            const size_t ticket = Arm(*instrument->sim, k, fault);
            ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
            std::this_thread::sleep_for(800ms);
            // A fault the open would meet at its own identifier read only tries that read's 10 s.
            if (ender == Ender::Open && !instrument->sim->armedRequest(ticket, 0)) {
                instrument->sim->clearFaults();
            }
            const auto took = End(ender);
            EXPECT_LT(took, kEndBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
            instrument->sim->clearFaults();
            // What went out on connections the library let go is served on threads of their
            // own, on a loaded machine late: the log is read once only the kept one is left.
            const bool linkKept = ender != Ender::Close && ender != Ender::Destroy;
            EXPECT_TRUE(instrument->sim->waitForOpenConnections(linkKept ? 1 : 0, 10000));
            const auto log = instrument->sim->requests();
            EXPECT_EQ(UnstoppedStart(log, from), log.size()) << Told(log, from);
            EXPECT_FALSE(instrument->source->running()) << Told(log, from);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Enders, EndWireSweep,
                         ::testing::Values(Ender::Stop, Ender::Close, Ender::Restart, Ender::Open, Ender::Destroy),
                         [](const ::testing::TestParamInfo<Ender>& info) {
                             switch (info.param) {
                             case Ender::Stop: return std::string("stop");
                             case Ender::Close: return std::string("close");
                             case Ender::Restart: return std::string("restart");
                             case Ender::Open: return std::string("open");
                             case Ender::Destroy: return std::string("destroy");
                             }
                             return std::string("unknown");
                         });

// Three pollers, a collector and a setter on one instance; the instrument freezes at moments
// around the capture's own cancel, and several calls end the capture at once, under a storm of
// signals. Once they have returned and the instrument thaws, it captures no longer, every start
// has its stop, and the setter's writes that came after the ending calls returned land on an
// instrument that is not capturing.
TEST_F(EndWire, ManyThreadsFrozenInstrumentManyEnders)
{
    const std::chrono::milliseconds moments[] = {0ms, 300ms, 900ms, 1400ms, 1600ms, 2000ms};
    testsupport::AlarmStorm storm;
    for (const auto moment : moments) {
        for (int mix = 0; mix < 3; ++mix) {
            SCOPED_TRACE(std::to_string(moment.count()) + " ms into the freeze, mix " + std::to_string(mix));
            instrument->sim->thaw();
            if (instance != nullptr) {
                qxbertmgr_destroyInstance(instance);
            }
            instance = OpenInitialised(*instrument);
            ASSERT_NE(instance, nullptr);
            const size_t from = instrument->sim->requests().size();
            ASSERT_EQ(qxbertmgr_startBER(instance, kMask, true), 0);
            std::atomic<bool> quit{false};
            std::atomic<bool> settling{false};
            std::vector<std::thread> users;
            for (int p = 0; p < 3; ++p) {
                users.emplace_back([&] {
                    while (!quit) {
                        int status = 1;
                        simtest::ReadMonitors(instance, status);
                        std::this_thread::sleep_for(15ms);
                    }
                });
            }
            users.emplace_back([&] {
                auto records = std::make_unique_for_overwrite<BERDataRecord[]>(1024);
                while (!quit) {
                    int count = 0;
                    qxbertmgr_getAvailableBERData(instance, records.get(), &count);
                    std::this_thread::sleep_for(10ms);
                }
            });
            users.emplace_back([&] {
                while (!quit) {
                    if (!settling) {
                        qxbertmgr_setEyeMode(instance, IBERT_EYEMODE_NRZ, false);
                    }
                    std::this_thread::sleep_for(25ms);
                }
            });
            std::this_thread::sleep_for(400ms);
            instrument->sim->freeze();
            std::this_thread::sleep_for(moment);
            std::vector<std::unique_ptr<Pending>> enders;
            enders.push_back(std::make_unique<Pending>([this] { return qxbertmgr_stopBER(instance); }));
            if (mix == 0) {
                enders.push_back(std::make_unique<Pending>([this] { return qxbertmgr_stopBER(instance); }));
                enders.push_back(std::make_unique<Pending>([this] { return qxbertmgr_closeConnection(instance); }));
            } else if (mix == 1) {
                enders.push_back(
                    std::make_unique<Pending>([this] { return qxbertmgr_startBER(instance, kMask, true); }));
                enders.push_back(std::make_unique<Pending>([this] { return qxbertmgr_closeConnection(instance); }));
            } else {
                enders.push_back(
                    std::make_unique<Pending>([this] { return qxbertmgr_startBER(instance, kMask, true); }));
                enders.push_back(std::make_unique<Pending>([this] { return qxbertmgr_stopBER(instance); }));
            }
            const auto until = Clock::now() + kEndBound + 3s;
            for (auto& e : enders) {
                EXPECT_TRUE(e->DoneBy(until)) << "an ending call was still waiting";
            }
            instrument->sim->thaw();
            for (auto& e : enders) {
                e->Join();
            }
            // The last ending call of mix 2 may have come before the restart: end it for good.
            if (mix == 2) {
                qxbertmgr_stopBER(instance);
            }
            const size_t returnedAt = instrument->sim->requests().size();
            std::this_thread::sleep_for(600ms);
            quit = true;
            for (auto& u : users) {
                u.join();
            }
            std::this_thread::sleep_for(300ms);
            const auto log = instrument->sim->requests();
            EXPECT_EQ(UnstoppedStart(log, from), log.size()) << Told(log, from);
            EXPECT_FALSE(instrument->source->running()) << Told(log, from);
            // No start after the ending calls returned (they left no capture running).
            EXPECT_EQ(simtest::FirstWrite(log, 1, returnedAt), log.size()) << Told(log, from);
            int count = -1;
            EXPECT_EQ(qxbertmgr_getAvailableBERData(instance, nullptr, &count), kNoCapture);
        }
    }
    EXPECT_GT(testsupport::AlarmStorm::caught(), 0);
}

}  // namespace
