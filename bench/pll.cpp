// Cost of one clock plan through the C function, as the device core asks it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bertdrive.h"

namespace {

void PlanClock(benchmark::State& state, int board, double foutA)
{
    void* planner = qxpll_CreateInstance();
    uint16_t addresses[504];
    uint16_t values[504];
    int count = 0;
    for (auto _ : state) {
        double finA = 156.25, fout = foutA, finB = 156.25, foutB = 156.25;
        qxpll_Calculate(planner, &finA, &fout, &finB, &foutB, addresses, values, &count, board, -1);
        benchmark::DoNotOptimize(count);
        benchmark::DoNotOptimize(values[0]);
    }
    qxpll_DestroyInstance(planner);
    if (count == 0) {
        state.SkipWithError("no register list");
    }
}

// Board profiles: one PLL (6305) and two PLLs (6311), dividers in extended precision.
BENCHMARK_CAPTURE(PlanClock, BoardProfile9, 6305, 174.85);
BENCHMARK_CAPTURE(PlanClock, BoardProfile11, 6311, 174.85);
// General profile 0: the decimal divider search (174.85 rejects two candidates).
BENCHMARK_CAPTURE(PlanClock, GeneralProfile0, 6317, 156.25);
BENCHMARK_CAPTURE(PlanClock, GeneralProfile0Rejections, 6317, 174.85);

}  // namespace
