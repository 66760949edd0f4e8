// Load: N instances, each with a simulated instrument of its own, open, initialise, capture,
// stop and destroy in loops for a set time, all at once. Reports the iterations, the
// failures, and the process's open descriptors and memory before and after; exits 1 on any
// failure or on descriptors left open.
//
//   load_test [--instances N] [--seconds S]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/SimInstrument.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::SimInstrument;

constexpr uint64_t kFrameBits = 2'578'125'000ull;
constexpr int kNoCapture = 5;

size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Resident memory in kB.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

struct Tally {
    long iterations = 0;
    long failures = 0;
    long records = 0;
    std::string firstFailure;

    void Fail(const std::string& what)
    {
        if (failures++ == 0) {
            firstFailure = what;
        }
    }
};

// One round: open, initialise, capture a while, and end it one of the ways a host may.
void Round(const SimInstrument& instrument, std::vector<BERDataRecord>& records, std::mt19937& random, Tally& tally)
{
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    if (instance == nullptr) {
        tally.Fail("createInstance");
        return;
    }
    if (qxbertmgr_openConnection(instance, instrument.address()) != 0) {
        tally.Fail("openConnection");
    } else if (qxbertmgr_initializeInstance(instance, InstanceParams{}) != 0) {
        tally.Fail("initializeInstance");
    } else {
        const int ending = static_cast<int>(random() % 4);
        qxbertmgr_startBER(instance, 0x000F, ending != 1);
        if (ending == 3) {
            qxbertmgr_startBER(instance, 0x000F, true);  // a restart joins the first run
        }
        const auto end = Clock::now() + std::chrono::milliseconds(200 + random() % 600);
        while (Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            int count = 0;
            const int status = qxbertmgr_getAvailableBERData(instance, records.data(), &count);
            if (status != 0 && status != kNoCapture) {
                tally.Fail("getAvailableBERData returned " + std::to_string(status));
            }
            for (int r = 0; status == 0 && r < count; ++r) {
                const BERDataRecord& record = records[static_cast<size_t>(r)];
                if (!record.ber.valid || record.ber.bitCount[0] == 0 || record.ber.bitCount[0] % kFrameBits != 0) {
                    tally.Fail("a record that is no whole frames");
                }
            }
            tally.records += status == 0 ? count : 0;
        }
        // Stop and destroy, or destroy on a running capture.
        if (ending != 2 && qxbertmgr_stopBER(instance) != 0) {
            tally.Fail("stopBER");
        }
        qxbertmgr_closeConnection(instance);
    }
    qxbertmgr_destroyInstance(instance);
    ++tally.iterations;
}

}  // namespace

int main(int argc, char** argv)
{
    int instances = 8;
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--instances") == 0) {
            instances = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        }
    }
    if (instances < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: load_test [--instances N] [--seconds S]\n");
        return 2;
    }

    std::vector<std::unique_ptr<SimInstrument>> instruments;
    for (int i = 0; i < instances; ++i) {
        instruments.push_back(SimInstrument::start());
        if (!instruments.back()) {
            std::fprintf(stderr, "load_test: no free loopback address for instrument %d\n", i);
            return 2;
        }
    }
    // The host's record buffers (12 MB each) are made first, so that they do not count.
    std::vector<std::vector<BERDataRecord>> buffers(static_cast<size_t>(instances), std::vector<BERDataRecord>(1024));
    const size_t descriptorsBefore = OpenDescriptors();
    const long memoryBefore = ResidentKb();

    std::vector<Tally> tallies(static_cast<size_t>(instances));
    std::vector<std::thread> workers;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < instances; ++i) {
        workers.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i) + 1);
            while (Clock::now() < end) {
                Round(*instruments[static_cast<size_t>(i)], buffers[static_cast<size_t>(i)], random,
                      tallies[static_cast<size_t>(i)]);
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    // The simulators close their side of each connection within their poll interval; a
    // descriptor still open after a few seconds is left over.
    const auto settled = Clock::now() + 5s;
    while (OpenDescriptors() > descriptorsBefore && Clock::now() < settled) {
        std::this_thread::sleep_for(10ms);
    }
    const size_t descriptorsAfter = OpenDescriptors();
    const long memoryAfter = ResidentKb();

    Tally total;
    for (size_t i = 0; i < tallies.size(); ++i) {
        total.iterations += tallies[i].iterations;
        total.failures += tallies[i].failures;
        total.records += tallies[i].records;
        if (tallies[i].failures > 0) {
            std::printf("instance %zu: %ld failures, first: %s\n", i, tallies[i].failures,
                        tallies[i].firstFailure.c_str());
        }
    }
    std::printf("load: %d instances x %d s: %ld iterations, %ld failures, %ld records\n", instances, seconds,
                total.iterations, total.failures, total.records);
    std::printf("load: open descriptors %zu before, %zu after; resident memory %ld kB before, %ld kB after\n",
                descriptorsBefore, descriptorsAfter, memoryBefore, memoryAfter);
    instruments.clear();
    return total.failures == 0 && descriptorsAfter <= descriptorsBefore ? 0 : 1;
}
