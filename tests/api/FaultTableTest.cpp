// The fault table over TCP: at request k of a call, for every k, the simulated instrument
// closes, resets, goes silent, answers short, in pieces, late, with a wrong acknowledgement
// or a bad checksum. The calls: opening, initialising (the configuration read back), two
// committing setters (the line rate and the FEC lane mask, each with its chip reset and
// re-apply), the whole active configuration, a running capture, and on a board with a
// module adapter a module read and a module lane setter. Every case must end with the
// documented failure status or a correct result, without a crash and without a call that
// outlasts its stated time-out. A reply in pieces leaves the connection whole, so after one
// the next call on the same instance must also come out right.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "InstrumentProfile.h"
#include "ModuleBridge.h"
#include "api/SignalTestKitLib.h"
#include "api/SimInstrument.h"
#include "support/ReplyLengthSets.h"
#include "bertdrive.h"
#include "models/QX7120D.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bertsim::Request;
using bertsim::RequestKind;
using simtest::SimInstrument;

constexpr double kRate = 25.78125;     // the instrument's configured line rate, Gb/s
constexpr double kNewRate = 26.5625;   // the line rate the setters ask for
constexpr uint16_t kLaneMask = 0x0003;  // the FEC lane mask the link setter asks for
constexpr uint64_t kFrameBits = 2'578'125'000ull;
constexpr uint64_t kFrameErrors = 1;   // 3 counted in NRZ, halved
constexpr uint16_t kCaptureMask = 0x000F;
constexpr size_t kCaptureRequests = 8;  // start writes and the first packet reads
constexpr uint32_t kPacketAddress = 0x13A00;
// What the whole-configuration call changes: the rate and the patterns of the 4 channels.
constexpr int kGenerators[4] = {2, 10, 14, 0};
constexpr int kCheckers[4] = {7, 0, 2, 8};

// The module: 8 bytes of page 0 from byte 128 on, and lane 3's transmitter-disable bit in
// byte 130 of page 10h.
constexpr uint16_t kModulePage = 0x00;
constexpr uint16_t kModuleAddress = 128;
constexpr uint16_t kModuleCount = 8;
constexpr uint16_t kLanePage = 0x10;
constexpr uint16_t kLaneByte = 130;
constexpr uint16_t kLaneBefore = 0x05;
constexpr uint16_t kLaneAfter = 0x0D;

// Stated time-outs: probe and connect 5 s each, a register exchange 10 s, a stream exchange
// 100 s; a stop and a destroy during a capture end it within a second.
constexpr auto kOpenBound = 25s;
constexpr auto kExchangeBound = 105s;
constexpr auto kStopBound = 1s;
constexpr int kWorkers = 8;

enum class Call { Open, Initialize, Setter, FecLinks, ActiveConfig, Capture, ModuleRead, ModuleSetter };
enum class Fault { Close, Reset, Silent, Short, Split2, Split3, Split4, Late, WrongAck, BadChecksum };

const Call kCalls[] = {Call::Open,         Call::Initialize, Call::Setter,     Call::FecLinks,
                       Call::ActiveConfig, Call::Capture,    Call::ModuleRead, Call::ModuleSetter};

// Also the test names: letters only, stable.
const char* Name(Call c)
{
    switch (c) {
    case Call::Open: return "openConnection";
    case Call::Initialize: return "initializeInstance";
    case Call::Setter: return "setLinerate";
    case Call::FecLinks: return "configureFECLinks";
    case Call::ActiveConfig: return "setActiveConfig";
    case Call::Capture: return "capture";
    case Call::ModuleRead: return "sequentialRead";
    case Call::ModuleSetter: return "setTxOutputDisable";
    }
    return "unknown";
}

const char* Name(Fault f)
{
    switch (f) {
    case Fault::Close: return "close";
    case Fault::Reset: return "reset";
    case Fault::Silent: return "silent";
    case Fault::Short: return "short";
    case Fault::Split2: return "split in 2, 50 ms apart";
    case Fault::Split3: return "split in 3, 20 ms apart";
    case Fault::Split4: return "split in 4, 10 ms apart";
    case Fault::Late: return "late";
    case Fault::WrongAck: return "wrong ack";
    case Fault::BadChecksum: return "bad checksum";
    }
    return "?";
}

bool IsSplit(Fault f) { return f == Fault::Split2 || f == Fault::Split3 || f == Fault::Split4; }

bool IsModuleCall(Call c) { return c == Call::ModuleRead || c == Call::ModuleSetter; }

struct Case {
    size_t k;
    Fault fault;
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
    case Fault::Split2: sim.splitReply(n, 2, 50); break;
    case Fault::Split3: sim.splitReply(n, 3, 20); break;
    case Fault::Split4: sim.splitReply(n, 4, 10); break;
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
    std::vector<Fault> faults{Fault::Close,  Fault::Reset,  Fault::Short, Fault::Split2,
                              Fault::Split3, Fault::Split4, Fault::Late};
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

// The instrument a call is tried on: board 6305 with its measurement engine, or board 6301
// with a module adapter and known module bytes for the module calls; its replies as long as
// `lengths` says.
std::unique_ptr<SimInstrument> StartFor(Call call, const bertsim::ReplyLengths& lengths)
{
    if (!IsModuleCall(call)) {
        auto instrument = SimInstrument::start();
        if (instrument) {
            instrument->sim->setReplyLengths(lengths);
        }
        return instrument;
    }
    auto instrument = std::make_unique<SimInstrument>();
    instrument->sim = bertsim::Simulator::startOnFreeAddress();
    if (!instrument->sim) {
        return nullptr;
    }
    instrument->sim->setReplyLengths(lengths);
    bertsim::InstrumentProfile profile = bertsim::InstrumentProfile::forBoard(6301);
    profile.adapterType = 1;
    profile.apply(*instrument->sim);
    for (uint16_t i = 0; i < kModuleCount; ++i) {
        instrument->sim->module().setValue(0, kModulePage, static_cast<uint16_t>(kModuleAddress + i),
                                           static_cast<uint16_t>(0x0080 + i));
    }
    instrument->sim->module().setValue(0, kLanePage, kLaneByte, kLaneBefore);
    return instrument;
}

template <typename Body>
Clock::duration Timed(Body body)
{
    const auto start = Clock::now();
    body();
    return Clock::now() - start;
}

ActiveConfigRecord ReadConfig(qxbertmgr_instance* instance, int& status)
{
    ActiveConfigRecord record;
    std::memset(&record, 0, sizeof record);
    status = qxbertmgr_getActiveConfig(instance, &record);
    return record;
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
            qxbertmgr_destroyInstance(instance);
            return Fail("clean open failed");
        }
        if (call != Call::Open && call != Call::Initialize && !IsModuleCall(call) &&
            qxbertmgr_initializeInstance(instance, InstanceParams{}) != 0) {
            qxbertmgr_destroyInstance(instance);
            return Fail("clean initialisation failed");
        }
        if (call == Call::ActiveConfig) {
            int status = -1;
            wanted = ReadConfig(instance, status);
            Check(status == 0, "no configuration to change");
            wanted.linerate = kNewRate;
            for (int c = 0; c < 4; ++c) {
                wanted.txPattern[c] = kGenerators[c];
                wanted.rxPattern[c] = kCheckers[c];
            }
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
        case Call::ActiveConfig: ActiveConfig(instance, fault != nullptr); break;
        case Call::Capture: Capture(instance, instrument, first, k, fault); break;
        case Call::ModuleRead: ModuleRead(instance, fault != nullptr); break;
        case Call::ModuleSetter: ModuleSetter(instance, instrument, fault != nullptr); break;
        }
        // Taken before a second instance looks at the instrument: its requests are not the call's.
        const std::vector<Request> log = sim.requests();
        if (call == Call::ActiveConfig && status == 0) {
            CheckApplied(instrument, "setActiveConfig succeeded, ");
        }
        if (call == Call::Initialize && status == 0) {
            CheckReadBack(instance, instrument, "initialised, ");
        }
        // The clean run proves the next call's checks; after a split reply they must hold.
        if (fault == nullptr || IsSplit(*fault)) {
            NextCall(instance, instrument);
        }
        const auto destroy = Timed([&] { qxbertmgr_destroyInstance(instance); });
        Check(destroy < kStopBound, "destroy took " + Ms(destroy));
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
        const auto took = Timed([&] { status = qxbertmgr_initializeInstance(instance, InstanceParams{}); });
        Check(took < kExchangeBound, "initialisation took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "initialisation returned " + std::to_string(status));
        if (status == 0) {
            int read = -1;
            const ActiveConfigRecord record = ReadConfig(instance, read);
            Check(read == 0 && record.linerate == kRate, "initialised without the instrument's configuration");
        }
    }

    // The line rate with its commit: the chip reset and the re-apply of the configuration.
    void Setter(qxbertmgr_instance* instance, bool faulty)
    {
        double rate = kNewRate;
        const auto took = Timed([&] { status = qxbertmgr_setLinerate(instance, &rate, true); });
        Check(took < kExchangeBound, "setLinerate took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "setLinerate returned " + std::to_string(status));
        if (status == 0) {
            int read = -1;
            Check(ReadConfig(instance, read).linerate == kNewRate && read == 0,
                  "setLinerate succeeded without the new rate");
        }
    }

    // The FEC lane mask with the same chip reset and re-apply.
    void FecLinks(qxbertmgr_instance* instance, bool faulty)
    {
        const auto took = Timed([&] { status = qxbertmgr_configureFECLinks(instance, kLaneMask, false, true); });
        Check(took < kExchangeBound, "configureFECLinks took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "configureFECLinks returned " + std::to_string(status));
        if (status == 0) {
            int read = -1;
            Check(ReadConfig(instance, read).fecLaneMask == kLaneMask && read == 0,
                  "configureFECLinks succeeded without the new mask");
        }
    }

    // The whole configuration: what a second instance reads back from the instrument.
    void ActiveConfig(qxbertmgr_instance* instance, bool faulty)
    {
        const auto took = Timed([&] { status = qxbertmgr_setActiveConfig(instance, wanted); });
        Check(took < kExchangeBound, "setActiveConfig took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "setActiveConfig returned " + std::to_string(status));
    }

    void CheckApplied(const SimInstrument& instrument, const std::string& when)
    {
        ActiveConfigRecord back{};
        if (!ReadBack(instrument, back)) {
            Check(false, when + "and a second instance cannot read the configuration");
            return;
        }
        bool same = back.linerate == kNewRate;
        for (int c = 0; c < 4; ++c) {
            same = same && back.txPattern[c] == kGenerators[c] && back.rxPattern[c] == kCheckers[c];
        }
        Check(same, when + "but the instrument does not hold the configuration");
    }

    // What the instrument holds, as a second instance opened and initialised now reads it.
    static bool ReadBack(const SimInstrument& instrument, ActiveConfigRecord& record)
    {
        qxbertmgr_instance* other = simtest::OpenInitialised(instrument);
        if (other == nullptr) {
            return false;
        }
        int status = -1;
        record = ReadConfig(other, status);
        qxbertmgr_destroyInstance(other);
        return status == 0;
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
            const int collected = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
            Check(collected == 0 || (fault != nullptr && collected == 5),
                  "getAvailableBERData returned " + std::to_string(collected));
            if (collected == 0) {
                Check(fault != nullptr || count > 0, "a clean capture delivered nothing");
                for (int r = 0; r < count; ++r) {
                    CheckRecord(records[static_cast<size_t>(r)]);
                }
            }
        }
        const auto took = Timed([&] { status = qxbertmgr_stopBER(instance); });
        Check(took < kStopBound, "stopBER took " + Ms(took));
        Check(status == 0 || (fault != nullptr && status == 1), "stopBER returned " + std::to_string(status));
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

    // The module bytes as the module holds them, or a failure that leaves `values` alone.
    void ModuleRead(qxbertmgr_instance* instance, bool faulty)
    {
        uint16_t values[kModuleCount];
        std::fill(std::begin(values), std::end(values), 0xEEEE);
        const auto took = Timed(
            [&] { status = qxtxvr_sequentialRead(instance, kModulePage, kModuleAddress, kModuleCount, values, 0); });
        Check(took < kExchangeBound, "sequentialRead took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "sequentialRead returned " + std::to_string(status));
        if (status == 0) {
            Check(ModuleBytesRight(values), "sequentialRead succeeded with bytes the module does not hold: " +
                                                Words(values, kModuleCount));
        }
    }

    static bool ModuleBytesRight(const uint16_t* values)
    {
        for (uint16_t i = 0; i < kModuleCount; ++i) {
            if (values[i] != 0x0080 + i) {
                return false;
            }
        }
        return true;
    }

    static std::string Words(const uint16_t* values, size_t n)
    {
        std::string text;
        for (size_t i = 0; i < n; ++i) {
            char word[8];
            std::snprintf(word, sizeof word, "%04x ", values[i]);
            text += word;
        }
        return text;
    }

    // Lane 3's bit set in its byte, and no other module byte written.
    void ModuleSetter(qxbertmgr_instance* instance, const SimInstrument& instrument, bool faulty)
    {
        const auto took = Timed([&] { status = qxtxvr_setTxOutputDisable(instance, 3, true); });
        Check(took < kExchangeBound, "setTxOutputDisable took " + Ms(took));
        Check(status == 0 || (faulty && status == 1), "setTxOutputDisable returned " + std::to_string(status));
        const uint16_t held = instrument.sim->module().value(0, kLanePage, kLaneByte);
        Check(held == kLaneAfter || (status != 0 && held == kLaneBefore),
              "setTxOutputDisable returned " + std::to_string(status) + " and left the byte at " +
                  Words(&held, 1));
        for (const auto& [bank, page, address] : instrument.sim->module().writes()) {
            Check(bank == 0 && page == kLanePage && address == kLaneByte, "a module byte other than lane 3's written");
        }
    }

    // The configuration this instance holds is what a second instance reads back now.
    ActiveConfigRecord CheckReadBack(qxbertmgr_instance* instance, const SimInstrument& instrument,
                                     const std::string& when)
    {
        int read = -1;
        const ActiveConfigRecord mine = ReadConfig(instance, read);
        ActiveConfigRecord theirs{};
        Check(read == 0 && ReadBack(instrument, theirs), when + "the configuration cannot be read back");
        // Read back only while FEC runs; otherwise the lane mask is what this instance set.
        theirs.fecLaneMask = mine.fecLaneMask;
        Check(std::memcmp(&mine, &theirs, sizeof mine) == 0,
              when + "the configuration read back differs from what the instrument holds");
        return mine;
    }

    // The call after a case on the same instance: a call that failed is made once more and
    // must succeed now; then the instance reads again what the instrument holds.
    void NextCall(qxbertmgr_instance* instance, const SimInstrument& instrument)
    {
        const std::string after = "after it, ";
        switch (call) {
        case Call::ModuleRead: {
            uint16_t values[kModuleCount] = {};
            const int again = qxtxvr_sequentialRead(instance, kModulePage, kModuleAddress, kModuleCount, values, 0);
            Check(again == 0 && ModuleBytesRight(values),
                  after + "sequentialRead returned " + std::to_string(again) + " with " + Words(values, kModuleCount));
            return;
        }
        case Call::ModuleSetter: {
            if (status != 0) {
                Check(qxtxvr_setTxOutputDisable(instance, 3, true) == 0, after + "setTxOutputDisable failed");
            }
            uint16_t value = 0xEEEE;
            const int read = qxtxvr_sequentialRead(instance, kLanePage, kLaneByte, 1, &value, 0);
            Check(read == 0 && value == kLaneAfter &&
                      instrument.sim->module().value(0, kLanePage, kLaneByte) == kLaneAfter,
                  after + "the lane byte reads " + std::to_string(read) + ", " + Words(&value, 1));
            return;
        }
        case Call::Open:
            if (status != 0) {
                Check(qxbertmgr_openConnection(instance, instrument.address()) == 0, after + "open failed");
            }
            break;
        case Call::Setter:
            if (status != 0) {
                double rate = kNewRate;
                Check(qxbertmgr_setLinerate(instance, &rate, true) == 0, after + "setLinerate failed");
            }
            break;
        case Call::FecLinks:
            if (status != 0) {
                Check(qxbertmgr_configureFECLinks(instance, kLaneMask, false, true) == 0,
                      after + "configureFECLinks failed");
            }
            break;
        case Call::ActiveConfig:
            if (status != 0) {
                Check(qxbertmgr_setActiveConfig(instance, wanted) == 0, after + "setActiveConfig failed");
            }
            CheckApplied(instrument, after);
            break;
        case Call::Initialize:
        case Call::Capture:
            break;
        }
        Check(qxbertmgr_initializeInstance(instance, InstanceParams{}) == 0, after + "initialisation failed");
        const ActiveConfigRecord mine = CheckReadBack(instance, instrument, after);
        if (call == Call::Setter) {
            Check(mine.linerate == kNewRate, after + "the instrument does not hold the new rate");
        } else if (call == Call::FecLinks) {
            Check(mine.fecLaneMask == kLaneMask, after + "the instance does not hold the new mask");
        } else if (call != Call::ActiveConfig) {
            Check(mine.linerate == kRate, after + "the instrument's rate reads back wrong");
        }
    }

    Call call;
    std::string& failure;
    int status = -1;  // of the call under test
    ActiveConfigRecord wanted{};
};

// The faults of a table, in three groups: the connection cut, the reply in pieces, the
// reply late or wrong.
enum class Group { Cut, Split, Answer };

const char* Name(Group g)
{
    switch (g) {
    case Group::Cut: return "Cut";
    case Group::Split: return "Split";
    case Group::Answer: return "LateOrWrong";
    }
    return "Unknown";
}

Group GroupOf(Fault f)
{
    switch (f) {
    case Fault::Close:
    case Fault::Reset:
    case Fault::Silent:
    case Fault::Short: return Group::Cut;
    case Fault::Split2:
    case Fault::Split3:
    case Fault::Split4: return Group::Split;
    case Fault::Late:
    case Fault::WrongAck:
    case Fault::BadChecksum: return Group::Answer;
    }
    return Group::Answer;
}

// One call and one group of faults at every request of it: a test of its own, so that CTest
// runs the table's parts side by side. Replies in pieces are tried on instruments of every
// set of reply lengths; the other faults on the simulator's own.
struct Part {
    Call call;
    Group group;
    testsupport::ReplyLengthSet replies;
};

std::string Name(const Part& p)
{
    std::string name = std::string(Name(p.call)) + Name(p.group);
    if (p.group == Group::Split) {
        name += std::string("Replies") + p.replies.name;
    }
    return name;
}

// How CTest and gtest show a part: by its name.
void PrintTo(const Part& p, std::ostream* os) { *os << Name(p); }

std::vector<Part> AllParts()
{
    const auto sets = testsupport::ReplyLengthSets();
    std::vector<Part> parts;
    for (const Call call : kCalls) {
        for (const Group group : {Group::Cut, Group::Split, Group::Answer}) {
            if (group != Group::Split) {
                parts.push_back(Part{call, group, sets.front()});
                continue;
            }
            for (const auto& set : sets) {
                parts.push_back(Part{call, group, set});
            }
        }
    }
    return parts;
}

class FaultTable : public ::testing::TestWithParam<Part> {};

TEST_P(FaultTable, EveryFaultAtEveryRequestEndsInTheDocumentedWay)
{
    const Call call = GetParam().call;
    // The requests of the call, from a clean run.
    std::vector<Case> cases;
    {
        auto instrument = StartFor(call, GetParam().replies.lengths);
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
                if (GroupOf(fault) == GetParam().group) {
                    cases.push_back(Case{k, fault});
                }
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
            auto instrument = StartFor(call, GetParam().replies.lengths);
            std::string failure = instrument ? "" : "no simulator";
            if (instrument) {
                Runner(call, failure).Run(*instrument, c.k, &c.fault);
            }
            if (!failure.empty()) {
                std::lock_guard<std::mutex> lock(reportMutex);
                failures.push_back(std::string(Name(c.fault)) + " at request " + std::to_string(c.k) + ": " + failure);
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
        ADD_FAILURE() << Name(call) << ", " << f;
    }
    std::printf("%s: %zu fault cases, %zu failed\n", Name(GetParam()).c_str(), cases.size(), failures.size());
    EXPECT_FALSE(cases.empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultTable, ::testing::ValuesIn(AllParts()),
                         [](const ::testing::TestParamInfo<Part>& info) { return Name(info.param); });

}  // namespace
