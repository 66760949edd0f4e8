// The simulator as a long-running server: its memory over a million requests, and what it
// costs while instruments sit idle with their links open. Both run against simulators in
// this process; the figures are the process's own (resident memory, CPU time, context
// switches), in which the simulators' threads are all but everything.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "Simulator.h"

namespace {

constexpr uint16_t kPacketPort = 6653;
constexpr size_t kStreamPacket = 1024;
constexpr int kPairsPerBatch = 32;
constexpr uint8_t kBlockLength = 8;

double residentMegabytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double processCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Context switches of every thread of the process: each is a thread going to sleep or
// being woken, so an idle server that never wakes adds none.
long contextSwitches()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

int connectTo(const std::string& address)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPacketPort);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

bool sendAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool receiveAll(int fd, size_t n)
{
    uint8_t scratch[4096];
    while (n > 0) {
        ssize_t r = ::recv(fd, scratch, n < sizeof scratch ? n : sizeof scratch, 0);
        if (r <= 0) return false;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A batch of stream writes and reads of 8 bytes at 0x1000, sent at once: 1024-byte
// requests, each logged whole by the simulator. Replies: 4 bytes a write, 8 a read.
std::vector<uint8_t> batch()
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kPairsPerBatch; ++i) {
        std::vector<uint8_t> write(kStreamPacket, 0);
        const uint8_t writeHead[] = {0xF1, 0x0B, 0x00, 0x00, kBlockLength, 0x00, 0x10, 0x00};
        std::copy(std::begin(writeHead), std::end(writeHead), write.begin());
        for (int b = 0; b < kBlockLength; ++b) write[8 + static_cast<size_t>(b)] = static_cast<uint8_t>(i + b);
        std::vector<uint8_t> read(kStreamPacket, 0);
        const uint8_t readHead[] = {0xF1, 0x0B, 0x01, 0x00, kBlockLength, 0x00, 0x10, 0x00};
        std::copy(std::begin(readHead), std::end(readHead), read.begin());
        bytes.insert(bytes.end(), write.begin(), write.end());
        bytes.insert(bytes.end(), read.begin(), read.end());
    }
    return bytes;
}

// A million requests on one connection. The resident memory after the first tenth of them
// (the request log full, every buffer grown) and after the last should be the same.
void BM_MillionRequests(benchmark::State& state)
{
    const long total = state.range(0);
    const long tenth = total / 10;
    for (auto _ : state) {
        auto sim = bertsim::Simulator::startOnFreeAddress(true, false);
        int fd = sim ? connectTo(sim->address()) : -1;
        if (fd < 0) {
            state.SkipWithError("no simulator or no connection");
            return;
        }
        const std::vector<uint8_t> requests = batch();
        const size_t replyBytes = kPairsPerBatch * (4 + kBlockLength);
        const double start = residentMegabytes();
        double atTenth = 0;
        long sent = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (sent < total) {
            if (!sendAll(fd, requests.data(), requests.size()) || !receiveAll(fd, replyBytes)) {
                state.SkipWithError("the simulator stopped answering");
                ::close(fd);
                return;
            }
            sent += 2 * kPairsPerBatch;
            if (atTenth == 0 && sent >= tenth) atTenth = residentMegabytes();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double end = residentMegabytes();
        state.counters["requests"] = static_cast<double>(sim->requestCount());
        state.counters["logged"] = static_cast<double>(sim->requests().size());
        state.counters["rss_start_MB"] = start;
        state.counters["rss_tenth_MB"] = atTenth;
        state.counters["rss_end_MB"] = end;
        state.counters["growth_after_tenth_MB"] = end - atTenth;
        state.counters["requests/s"] = static_cast<double>(sent) / seconds;
        ::close(fd);
    }
    state.SetLabel("resident memory after 1/10 and after all requests (goal: no growth)");
}
BENCHMARK(BM_MillionRequests)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sixteen instruments, each with a link connected and nothing sent, for two seconds.
void BM_IdleInstruments(benchmark::State& state)
{
    constexpr int kInstruments = 16;
    constexpr auto kIdle = std::chrono::seconds(2);
    for (auto _ : state) {
        std::vector<std::unique_ptr<bertsim::Simulator>> sims;
        std::vector<int> links;
        for (int i = 0; i < kInstruments; ++i) {
            auto sim = bertsim::Simulator::startOnFreeAddress(true, false);
            int fd = sim ? connectTo(sim->address()) : -1;
            if (fd < 0 || !sim->waitForConnections(1, 5000)) {
                state.SkipWithError("no simulator or no connection");
                return;
            }
            links.push_back(fd);
            sims.push_back(std::move(sim));
        }
        // Let every serving thread reach its wait before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double cpu0 = processCpuSeconds();
        const long switches0 = contextSwitches();
        std::this_thread::sleep_for(kIdle);
        const double cpu = processCpuSeconds() - cpu0;
        // The sleep of this thread itself is one switch.
        const long switches = contextSwitches() - switches0 - 1;
        const double seconds = std::chrono::duration<double>(kIdle).count();
        state.counters["instruments"] = kInstruments;
        state.counters["cpu_ms_per_s"] = 1000.0 * cpu / seconds;
        state.counters["wakeups_per_s"] = static_cast<double>(switches) / seconds;
        for (int fd : links) ::close(fd);
    }
    state.SetLabel("CPU and thread wake-ups while 16 linked instruments idle (goal: none)");
}
BENCHMARK(BM_IdleInstruments)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
