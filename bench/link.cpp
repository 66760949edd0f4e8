// What one exchange through the library's link costs next to the least a client can do:
// plain socket calls that send the same request and block in recv for the same reply,
// against the same simulator in the same run. Both use the link's own connection, so the
// same simulator thread answers both and only the client side differs. Each iteration
// makes one library exchange and one raw exchange, in alternating order; each benchmark
// reports the median time of an exchange on both paths and their ratio (library / raw;
// 1.00 = no cost beyond the socket's). Each runs against instruments of every set of reply
// lengths the link tests use (the argument is the set's number, its name the label); the raw
// client knows the set's lengths, the library learns them from the first replies.
// The instance benchmark adds a third path: the same stream read made by a monitor call of an
// opened, initialised instance, which takes the instance lock and watches its cancel.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InstrumentProfile.h"
#include "Simulator.h"
#include "api/SignalTestKitLib.h"
#include "bertdrive.h"
#include "connection/Connection.h"
#include "support/ReplyLengthSets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRegisterPacket = 137;
constexpr size_t kStreamPacket = 1024;
constexpr uint16_t kBoardRegister = 0x14;
constexpr uint32_t kStreamAddress = 0x0000;
constexpr uint16_t kStreamLength = 38;

// The plainest client: one send, recv until the reply is there.
class RawClient {
public:
    explicit RawClient(int socket) : fd(socket) {}

    bool ok() const { return fd >= 0; }

    bool exchange(const uint8_t* request, size_t length, uint8_t* reply, size_t need)
    {
        if (::send(fd, request, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return false;
        size_t got = 0;
        while (got < need) {
            ssize_t n = ::recv(fd, reply + got, kStreamPacket - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd = -1;
};

// One simulator with a library link and a raw client on it.
struct Bench {
    std::unique_ptr<bertsim::Simulator> sim;
    qxconnection* link = nullptr;
    std::unique_ptr<RawClient> raw;

    explicit Bench(const bertsim::ReplyLengths& lengths)
    {
        sim = bertsim::Simulator::startOnFreeAddress(true, false);
        if (!sim) return;
        sim->setReplyLengths(lengths);
        sim->setRegister(0, kBoardRegister, 0x1863);
        std::vector<uint8_t> bytes(kStreamLength);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
        sim->setBytes(kStreamAddress, bytes);
        link = qxconnection_createInstance(sim->address().c_str());
        if (link && qxconnection_openConnection(link) != 1) {
            qxconnection_destroyInstance(link);
            link = nullptr;
        }
        raw = std::make_unique<RawClient>(link ? link->connection->getSocket() : -1);
    }
    ~Bench()
    {
        if (link) {
            qxconnection_closeConnection(link);
            qxconnection_destroyInstance(link);
        }
    }
    bool ok() const { return link != nullptr && raw->ok(); }
};

double median(std::vector<double>& v)
{
    if (v.empty()) return 0;
    auto mid = v.begin() + static_cast<long>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

testsupport::ReplyLengthSet setOf(const benchmark::State& state)
{
    const auto sets = testsupport::ReplyLengthSets();
    return sets.at(static_cast<size_t>(state.range(0)));
}

template <class Library, class Raw>
void compare(benchmark::State& state, Library library, Raw rawExchange)
{
    const auto set = setOf(state);
    Bench bench(set.lengths);
    if (!bench.ok()) {
        state.SkipWithError("no simulator or no connection");
        return;
    }
    // The simulator logs every request; keep the log short during the run.
    bench.sim->clearRequests();
    std::vector<double> libraryNs;
    std::vector<double> rawNs;
    bool libraryFirst = true;
    auto timed = [](auto&& exchange, std::vector<double>& into) {
        auto t0 = Clock::now();
        bool ok = exchange();
        into.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        return ok;
    };
    for (auto _ : state) {
        auto viaLibrary = [&] { return timed([&] { return library(bench.link); }, libraryNs); };
        auto viaRaw = [&] { return timed([&] { return rawExchange(*bench.raw); }, rawNs); };
        const bool ok = libraryFirst ? viaLibrary() && viaRaw() : viaRaw() && viaLibrary();
        libraryFirst = !libraryFirst;
        if (!ok) {
            state.SkipWithError("an exchange failed");
            return;
        }
    }
    double lib = median(libraryNs);
    double raw = median(rawNs);
    state.counters["library_us"] = lib / 1000.0;
    state.counters["raw_us"] = raw / 1000.0;
    state.counters["ratio"] = raw > 0 ? lib / raw : 0;
    state.SetLabel(std::string(set.name) + ": median exchange, library / raw socket (goal <= 1.10)");
}

void BM_RegisterRead(benchmark::State& state)
{
    uint8_t request[kRegisterPacket] = {0xF0, 0x00, 0x00, 0x00, kBoardRegister, 0x00};
    const size_t replyBytes = setOf(state).lengths.registerReply;
    compare(
        state,
        [](qxconnection* link) {
            uint16_t reply[512];
            return qxconnection_accessRegister(link, REGACCESS_READ, RegisterInfo{0, kBoardRegister}, reply) == 1;
        },
        [&](RawClient& raw) {
            uint8_t reply[kStreamPacket];
            return raw.exchange(request, sizeof request, reply, replyBytes);
        });
}
BENCHMARK(BM_RegisterRead)->DenseRange(0, 4)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

void BM_StreamRead(benchmark::State& state)
{
    // One block of 38 bytes at address 0, id 0 chosen by the host.
    uint8_t request[kStreamPacket] = {0xF1, 0x0B, 0x01, 0x00, kStreamLength, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    const bertsim::ReplyLengths lengths = setOf(state).lengths;
    const size_t replyBytes = lengths.paddedReads ? kStreamPacket : kStreamLength + lengths.readTrailer;
    compare(
        state,
        [](qxconnection* link) {
            Block_Info block{static_cast<int32_t>(kStreamAddress), kStreamLength};
            uint8_t reply[kStreamPacket];
            int id = 0;
            return qxconnection_streamRead(link, 0x00, 1, &block, reply, &id) == 1;
        },
        [&](RawClient& raw) {
            uint8_t reply[kStreamPacket];
            return raw.exchange(request, sizeof request, reply, replyBytes);
        });
}
BENCHMARK(BM_StreamRead)->DenseRange(0, 4)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// One simulator with an opened, initialised instance, and the raw client on the instance's
// own connection.
struct InstanceBench {
    std::unique_ptr<bertsim::Simulator> sim;
    qxbertmgr_instance* instance = nullptr;
    std::unique_ptr<RawClient> raw;

    InstanceBench()
    {
        sim = bertsim::Simulator::startOnFreeAddress(true, false);
        if (!sim) return;
        bertsim::InstrumentProfile::forBoard(6307).apply(*sim);
        instance = qxbertmgr_createInstance();
        ::InstanceParams params{};
        if (instance == nullptr || qxbertmgr_openConnection(instance, sim->address().c_str()) != 0 ||
            qxbertmgr_initializeInstance(instance, params) != 0) {
            return;
        }
        raw = std::make_unique<RawClient>(instance->connection->connection->getSocket());
    }
    ~InstanceBench()
    {
        if (instance) {
            qxbertmgr_closeConnection(instance);
            qxbertmgr_destroyInstance(instance);
        }
    }
    bool ok() const { return raw != nullptr && raw->ok(); }
};

// The loss-of-signal read three ways, side by side: the instance's call, the same stream read
// on the instance's link, and the raw client sending the bytes the call sent. Each iteration
// makes one exchange on each path, the order turning round from one iteration to the next.
void BM_InstanceStreamRead(benchmark::State& state)
{
    InstanceBench bench;
    if (!bench.ok()) {
        state.SkipWithError("no simulator or no instance");
        return;
    }
    const auto set = setOf(state);
    bench.sim->setReplyLengths(set.lengths);
    // The call's request as the instrument received it, for the other two paths to repeat.
    bench.sim->clearRequests();
    uint16_t los = 0;
    if (qxbertmgr_readLOS(bench.instance, &los) != 0 || bench.sim->requests().size() != 1 ||
        bench.sim->requests()[0].blocks.size() != 1) {
        state.SkipWithError("the loss-of-signal read failed");
        return;
    }
    const bertsim::Request sent = bench.sim->requests()[0];
    Block_Info block{static_cast<int32_t>(sent.blocks[0].address), static_cast<int32_t>(sent.blocks[0].length)};
    const size_t replyBytes =
        set.lengths.paddedReads ? kStreamPacket : static_cast<size_t>(block.length) + set.lengths.readTrailer;
    qxconnection* link = bench.instance->connection;
    std::vector<std::function<bool()>> paths = {
        [&] { return qxbertmgr_readLOS(bench.instance, &los) == 0; },
        [&] {
            Block_Info b = block;
            uint8_t reply[kStreamPacket];
            int id = 0;
            return qxconnection_streamRead(link, 0x00, 1, &b, reply, &id) == 1;
        },
        [&] {
            uint8_t reply[kStreamPacket];
            return bench.raw->exchange(sent.raw.data(), sent.raw.size(), reply, replyBytes);
        },
    };
    // Once round each, so that the link has learnt this set's lengths before the timing.
    for (auto& path : paths) {
        if (!path()) {
            state.SkipWithError("an exchange failed");
            return;
        }
    }
    bench.sim->clearRequests();
    std::vector<std::vector<double>> ns(paths.size());
    size_t first = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < paths.size(); ++k) {
            const size_t i = (first + k) % paths.size();
            const auto t0 = Clock::now();
            const bool ok = paths[i]();
            ns[i].push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
            if (!ok) {
                state.SkipWithError("an exchange failed");
                return;
            }
        }
        first = (first + 1) % paths.size();
    }
    const double instance = median(ns[0]);
    const double library = median(ns[1]);
    const double raw = median(ns[2]);
    state.counters["instance_us"] = instance / 1000.0;
    state.counters["library_us"] = library / 1000.0;
    state.counters["raw_us"] = raw / 1000.0;
    state.counters["ratio"] = raw > 0 ? library / raw : 0;
    state.counters["instance_ratio"] = raw > 0 ? instance / raw : 0;
    state.SetLabel(std::string(set.name) +
                   ": median exchange, instance call and library / raw socket (goal <= 1.10)");
}
BENCHMARK(BM_InstanceStreamRead)->DenseRange(0, 4)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace
