/*
 * Times the tap calculation of TXEmulation on two sources of channel: one built in memory by
 * GetS21, and one loaded by LoadS21 from a temporary two-port file written once at first use. In
 * both benchmarks the channel is made again on every iteration, so each figure includes building
 * or reading the channel as well as CalculateEmulationTaps.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "emulation/TXEmulation.h"

using QX::SignalTestKit::SParameterSet;
using QX::SignalTestKit::TXEmulation;

namespace {

constexpr double kBaud = 53.125e9;

void BM_TapsFromLoss(benchmark::State& state)
{
    int32_t taps[7];
    for (auto _ : state) {
        // Built inside the loop, so the channel synthesis is timed together with the taps.
        const SParameterSet channel = TXEmulation::GetS21(18.0, kBaud, 50, 20);
        benchmark::DoNotOptimize(TXEmulation::CalculateEmulationTaps(taps, channel, kBaud, true, 100, 8, 1.0, 1.0));
    }
}
BENCHMARK(BM_TapsFromLoss)->Unit(benchmark::kMillisecond);

// A 1000-point two-port file from 10 MHz, as a measured channel would be.
struct ChannelFile {
    std::string path;

    ChannelFile()
    {
        std::string name = (std::filesystem::temp_directory_path() / "bertdrive-bench-XXXXXX").string();
        // mkstemp rewrites the trailing XXXXXX of name in place; on failure path stays empty,
        // which BM_TapsFromFile reports as an error.
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            return;
        }
        close(fd);
        std::ofstream out(name);
        // Touchstone option line: frequencies in GHz, S-parameters as dB and angle, 50 ohm
        // reference; each data line is a frequency and four dB/angle pairs.
        out << "! bench channel\n# GHz S DB R 50\n";
        char line[160];
        for (int i = 1; i <= 1000; ++i) {
            const double f = 0.01 * i;
            std::snprintf(line, sizeof line, "%.6f -35.2 12.5 %.6f %.4f -35.2 12.5 -28.1 -44.0\n", f,
                          -0.9 * f - 0.04 * f * f, -80.0 * f);
            out << line;
        }
        path = name;
    }
    ~ChannelFile()
    {
        if (!path.empty()) {
            std::remove(path.c_str());
        }
    }
};

void BM_TapsFromFile(benchmark::State& state)
{
    // Static, so the file is written once for all runs and removed by the destructor when the
    // program exits.
    static const ChannelFile file;
    const std::string& path = file.path;
    if (path.empty()) {
        state.SkipWithError("cannot write the channel file");
        return;
    }
    int32_t taps[7];
    for (auto _ : state) {
        SParameterSet channel;
        if (!TXEmulation::LoadS21(path.c_str(), &channel, false)) {
            state.SkipWithError("cannot read the channel file");
            break;
        }
        benchmark::DoNotOptimize(TXEmulation::CalculateEmulationTaps(taps, channel, kBaud, true, 100, 8, 1.0, 1.0));
    }
}
BENCHMARK(BM_TapsFromFile)->Unit(benchmark::kMillisecond);

} // namespace
