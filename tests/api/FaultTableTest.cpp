// The fault table over TCP: at request k of opening, initialising, two committing setters
// (the line rate and the FEC lane mask, each with its chip reset and re-apply) and a running
// capture, for every k, the simulated instrument closes, resets, goes
// silent, answers short, split, late, with a wrong acknowledgement or a bad checksum. Every
// case must end with the documented failure status or a correct result, without a crash and
// without a call that outlasts its stated time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/SignalTestKitLib.h"
#include "api/SimInstrument.h"
#include "bertdrive.h"
#include "models/QX7120D.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bertsim::Request;
using bertsim::RequestKind;
using simtest::SimInstrument;

constexpr double kRate = 25.78125;     // the instrument's configured line rate, Gb/s
constexpr double kNewRate = 26.5625;     // the line rate the setter asks for
constexpr uint16_t kLaneMask = 0x0003;  // the FEC lane mask the link setter asks for
constexpr uint64_t kFrameBits = 2'578'125'000ull;
constexpr uint64_t kFrameErrors = 1;   // 3 counted in NRZ, halved
constexpr uint16_t kCaptureMask = 0x000F;
constexpr size_t kCaptureRequests = 8;  // start writes and the first packet reads
constexpr uint32_t kPacketAddress = 0x13A00;

// Stated time-outs: probe and connect 5 s each, a register exchange 10 s, a stream exchange
// 100 s; a stop and a destroy during a capture end it within a second.
constexpr auto kOpenBound = 25s;
constexpr auto kExchangeBound = 105s;
constexpr auto kStopBound = 1s;
constexpr int kWorkers = 8;

enum class Call { Open, Initialize, Setter, FecLinks, Capture };
enum class Fault { Close, Reset, Silent, Short, Split, Late, WrongAck, BadChecksum };

const char* Name(Call c)
{
    switch (c) {
    case Call::Open: return "open";
    case Call::Initialize: return "initialize";
    case Call::Setter: return "setLinerate";
    case Call::FecLinks: return "configureFECLinks";
    case Call::Capture: return "capture";
    }
    return "?";
}

const char* Name(Fault f)
{
    switch (f) {
    case Fault::Close: return "close";
    case Fault::Reset: return "reset";
    case Fault::Silent: return "silent";
    case Fault::Short: return "short";
    case Fault::Split: return "split";
    case Fault::Late: return "late";
    case Fault::WrongAck: return "wrong ack";
    case Fault::BadChecksum: return "bad checksum";
    }
    return "?";
}

struct Case {
    Call call;
    size_t k;
    Fault fault;
    Request request;  // request k as a clean run makes it
};

bool IsPacketRead(const Request& r)
{
    return r.kind == RequestKind::StreamRead && r.blocks.size() == 1 && r.blocks[0].address == kPacketAddress;
}

// Where a measurement packet keeps its trailer, as the instrument lays it out: a checksum
// after the frames (at byte 1022 at the latest) and the echoed request id after it.
size_t ChecksumAt(const std::vector<uint8_t>& packet)
{
    if (packet.size() < 10) {
        return packet.size();
    }
    const size_t entries = std::bitset<16>((packet[3] << 8) | packet[4]).count();
    return std::min<size_t>(10 + size_t{packet[0]} * packet[2] * entries, 1022);
}

void Arm(bertsim::Simulator& sim, size_t n, Fault fault)
{
    switch (fault) {
    case Fault::Close: sim.closeAtRequest(n); break;
    case Fault::Reset: sim.resetAtRequest(n); break;
    case Fault::Silent: sim.dropReply(n); break;
    case Fault::Short: sim.shortReply(n); break;
    case Fault::Split: sim.splitReply(n, 3, 20); break;
    case Fault::Late: sim.delayReply(n, 300); break;
    case Fault::WrongAck:
        sim.changeReply(n, [](std::vector<uint8_t>& reply) {
            if (reply.size() == 1024) {  // a measurement packet: the echoed request id
                const size_t at = ChecksumAt(reply) + 1;
                if (at < reply.size()) reply[at] = static_cast<uint8_t>(reply[at] + 1);
            } else if (reply.size() == 4 && reply[0] == 0xF1) {  // a write acknowledgement
                reply[3] = static_cast<uint8_t>(reply[3] + 1);
            } else if (!reply.empty()) {  // a register reply: its start byte
                reply[0] = static_cast<uint8_t>(~reply[0]);
            }
        });
        break;
    case Fault::BadChecksum:
        sim.changeReply(n, [](std::vector<uint8_t>& reply) {
            const size_t at = ChecksumAt(reply);
            if (at < reply.size()) reply[at] = static_cast<uint8_t>(reply[at] + 1);
        });
        break;
    }
}

// The faults request k can meet: every request can be cut, delayed or split; only some
// carry an acknowledgement or a checksum; silence is tried where a stop must end it.
std::vector<Fault> FaultsFor(Call call, const Request& r)
{
    std::vector<Fault> faults{Fault::Close, Fault::Reset, Fault::Short, Fault::Split, Fault::Late};
    if (call == Call::Capture) {
        faults.push_back(Fault::Silent);
    }
    if (r.kind == RequestKind::RegisterAccess || r.kind == RequestKind::StreamWrite || IsPacketRead(r)) {
        faults.push_back(Fault::WrongAck);
    }
    if (IsPacketRead(r)) {
        faults.push_back(Fault::BadChecksum);
    }
    return faults;
}

template <typename Body>
Clock::duration Timed(Body body)
{
    const auto start = Clock::now();
    body();
    return Clock::now() - start;
}

// One case, or with no fault (`fault` empty) the clean run whose requests it returns.
class Runner {
public:
    Runner(Call call, std::string& failure) : call(call), failure(failure) {}

    std::vector<Request> Run(const SimInstrument& instrument, size_t k, const Fault* fault)
    {
        bertsim::Simulator& sim = *instrument.sim;
        qxbertmgr_instance* instance = qxbertmgr_createInstance();
        if (instance == nullptr) {
            return Fail("no instance");
        }
        if (call != Call::Open && qxbertmgr_openConnection(instance, instrument.address()) != 0) {
            return Fail("clean open failed");
        }
        if (call != Call::Open && call != Call::Initialize &&
            qxbertmgr_initializeInstance(instance, InstanceParams{}) != 0) {
            return Fail("clean initialisation failed");
        }
        const size_t first = sim.nextRequestNumber();
        if (fault != nullptr) {
            Arm(sim, first + k, *fault);
        }
        switch (call) {
        case Call::Open: Open(instance, instrument, fault != nullptr); break;
        case Call::Initialize: Initialize(instance, fault != nullptr); break;
        case Call::Setter: Setter(instance, fault != nullptr); break;
        case Call::FecLinks: FecLinks(instance, fault != nullptr); break;
        case Call::Capture: Capture(instance, instrument, first, k, fault); break;
        }
        const auto destroy = Timed([&] { qxbertmgr_destroyInstance(instance); });
        Check(destroy < kStopBound, "destroy took " + Ms(destroy));
        const std::vector<Request> log = sim.requests();
        return std::vector<Request>(log.begin() + static_cast<long>(std::min(first, log.size())), log.end());
    }

private:
    std::vector<Request> Fail(const std::string& what)
    {
        Check(false, what);
        return {};
    }

    void Check(bool ok, const std::string& what)
    {
        if (!ok && failure.empty()) {
            failure = what;
        }
    }

    static std::string Ms(Clock::duration d)
    {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
    }

    void Open(qxbertmgr_instance* instance, const SimInstrument& instrument, bool faulty)
    {
        int status = -1;
        const auto took = Timed([&] { status = qxbertmgr_openConnection(instance, instrument.address()); });
        Check(took < kOpenBound, "open took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "open returned " + std::to_string(status));
        if (status == 0) {
            Check(dynamic_cast<QX::SignalTestKit::QX7120D*>(instance->device) != nullptr,
                  "open succeeded without the board's driver");
        }
    }

    void Initialize(qxbertmgr_instance* instance, bool faulty)
    {
        int status = -1;
        const auto took = Timed([&] { status = qxbertmgr_initializeInstance(instance, InstanceParams{}); });
        Check(took < kExchangeBound, "initialisation took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "initialisation returned " + std::to_string(status));
        if (status == 0) {
            ActiveConfigRecord record{};
            Check(qxbertmgr_getActiveConfig(instance, &record) == 0 && record.linerate == kRate,
                  "initialised without the instrument's configuration");
        }
    }

    // The line rate with its commit: the chip reset and the re-apply of the configuration.
    void Setter(qxbertmgr_instance* instance, bool faulty)
    {
        double rate = kNewRate;
        int status = -1;
        const auto took = Timed([&] { status = qxbertmgr_setLinerate(instance, &rate, true); });
        Check(took < kExchangeBound, "setLinerate took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "setLinerate returned " + std::to_string(status));
        if (status == 0) {
            ActiveConfigRecord record{};
            Check(qxbertmgr_getActiveConfig(instance, &record) == 0 && record.linerate == kNewRate,
                  "setLinerate succeeded without the new rate");
        }
    }

    // The FEC lane mask with the same chip reset and re-apply.
    void FecLinks(qxbertmgr_instance* instance, bool faulty)
    {
        int status = -1;
        const auto took = Timed([&] { status = qxbertmgr_configureFECLinks(instance, kLaneMask, false, true); });
        Check(took < kExchangeBound, "configureFECLinks took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "configureFECLinks returned " + std::to_string(status));
        if (status == 0) {
            ActiveConfigRecord record{};
            Check(qxbertmgr_getActiveConfig(instance, &record) == 0 && record.fecLaneMask == kLaneMask,
                  "configureFECLinks succeeded without the new mask");
        }
    }

    void Capture(qxbertmgr_instance* instance, const SimInstrument& instrument, size_t first, size_t k,
                 const Fault* fault)
    {
        Check(qxbertmgr_startBER(instance, kCaptureMask, true) == 0, "startBER failed");
        // Past request k by a few cycles, or until a capture that failed has ended.
        const size_t enough = first + std::max(k + 1, kCaptureRequests);
        for (int waited = 0; waited < 150 && instrument.sim->nextRequestNumber() < enough; ++waited) {
            if (waited > 10 && instance->runsActive.load() == 0) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(100ms);
        // A capture that waits for a reply that will not come holds the instance lock, which
        // the collection takes too: only the stop ends that wait.
        const bool stalls = fault != nullptr && (*fault == Fault::Silent || *fault == Fault::WrongAck);
        if (!stalls) {
            std::vector<BERDataRecord> records(1024);
            int count = 0;
            const int status = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
            Check(status == 0 || (fault != nullptr && status == 5),
                  "getAvailableBERData returned " + std::to_string(status));
            if (status == 0) {
                Check(fault != nullptr || count > 0, "a clean capture delivered nothing");
                for (int r = 0; r < count; ++r) {
                    CheckRecord(records[static_cast<size_t>(r)]);
                }
            }
        }
        int stopped = -1;
        const auto took = Timed([&] { stopped = qxbertmgr_stopBER(instance); });
        Check(took < kStopBound, "stopBER took " + Ms(took));
        Check(stopped == 0 || (fault != nullptr && stopped == 1), "stopBER returned " + std::to_string(stopped));
    }

    // Every record is a whole number of frames, each with its errors: nothing lost within a
    // record's totals, nothing counted twice.
    void CheckRecord(const BERDataRecord& r)
    {
        Check(r.ber.valid, "a record without its bit-error block");
        for (int c = 0; c < 4; ++c) {
            const uint64_t frames = r.ber.bitCount[c] / kFrameBits;
            Check(r.ber.channelPresent[c] && r.ber.locked[c] && frames > 0 && r.ber.bitCount[c] % kFrameBits == 0 &&
                      r.ber.totalBitErrors[c] == frames * kFrameErrors,
                  "a record whose totals are no whole frames");
        }
    }

    Call call;
    std::string& failure;
};

TEST(FaultTable, EveryFaultAtEveryRequestEndsInTheDocumentedWay)
{
    // The requests of each call, from a clean run.
    std::vector<Case> cases;
    for (const Call call : {Call::Open, Call::Initialize, Call::Setter, Call::FecLinks, Call::Capture}) {
        auto instrument = SimInstrument::start();
        ASSERT_NE(instrument, nullptr);
        std::string failure;
        std::vector<Request> requests = Runner(call, failure).Run(*instrument, 0, nullptr);
        ASSERT_TRUE(failure.empty()) << Name(call) << " without faults: " << failure;
        ASSERT_FALSE(requests.empty()) << Name(call);
        if (call == Call::Capture) {
            ASSERT_GE(requests.size(), kCaptureRequests);
            requests.resize(kCaptureRequests);
        }
        for (size_t k = 0; k < requests.size(); ++k) {
            for (const Fault fault : FaultsFor(call, requests[k])) {
                cases.push_back(Case{call, k, fault, requests[k]});
            }
        }
    }

    // Each case has an instrument of its own; most of a case is waiting, so several run at once.
    std::atomic<size_t> next{0};
    std::mutex reportMutex;
    std::vector<std::string> failures;
    auto worker = [&] {
        for (size_t i = next++; i < cases.size(); i = next++) {
            const Case& c = cases[i];
            auto instrument = SimInstrument::start();
            std::string failure = instrument ? "" : "no simulator";
            if (instrument) {
                Runner(c.call, failure).Run(*instrument, c.k, &c.fault);
            }
            if (!failure.empty()) {
                std::lock_guard<std::mutex> lock(reportMutex);
                failures.push_back(std::string(Name(c.call)) + ", " + Name(c.fault) + " at request " +
                                   std::to_string(c.k) + ": " + failure);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back(worker);
    }
    for (std::thread& t : workers) {
        t.join();
    }
    for (const std::string& f : failures) {
        ADD_FAILURE() << f;
    }
    std::printf("%zu fault cases, %zu failed\n", cases.size(), failures.size());
    EXPECT_GT(cases.size(), 100u);
}

}  // namespace
