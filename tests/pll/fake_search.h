// A planner whose divider search is replaced: it hands out a chosen divider
// set and records what the profile passed to it.
#ifndef BERTDRIVE_TESTS_PLL_FAKE_SEARCH_H
#define BERTDRIVE_TESTS_PLL_FAKE_SEARCH_H

#include <array>
#include <vector>

#include "decimal/Decimal.h"
#include "pll/SI5346.h"

namespace plltest {

struct DividerValues {
    uint64_t P_A = 25, P_B = 79, RREG_A = 2, RREG_A2 = 2, RREG_B = 2, RREG_B2 = 2;
    uint64_t MNUM_A = 0, NNUM_A = 0, MDEN_A = 0;
    // NDEN_A alone is unsigned long because the overridden search takes it by unsigned long
    // reference.
    unsigned long NDEN_A = 0;
    uint64_t MNUM_B = 0, NNUM_B = 0, MDEN_B = 0, NDEN_B = 0;
    uint16_t OUTCFG_A = 2, OUTCFG_B = 2;
};

// Only LoopAndGetDividers is overridden, so Calculate still runs its own profile selection and
// register layout around a divider set the test chooses.
class FakeSearchPlanner : public QXBERT::SI5346 {
public:
    DividerValues give;
    bool succeed = true;
    int calls = 0;
    // Pointers show which of the caller's Decimals each search slot was bound to; seen keeps their
    // values at call time, before the search writes any output.
    std::array<QXBERT::Decimal*, 4> arguments{};
    std::array<double, 4> seen{};
    // Written as the achieved outputs, A first.
    double achievedA = 111.0, achievedB = 222.0;

    bool LoopAndGetDividers(QXBERT::Decimal* finA, QXBERT::Decimal* foutA, QXBERT::Decimal* finB,
                            QXBERT::Decimal* foutB, uint64_t& P_A, uint64_t& P_B, uint64_t& RREG_A,
                            uint64_t& RREG_A2, uint64_t& RREG_B, uint64_t& RREG_B2, uint64_t& MNUM_A,
                            uint64_t& NNUM_A, uint64_t& MDEN_A, unsigned long& NDEN_A, uint64_t& MNUM_B,
                            uint64_t& NNUM_B, uint64_t& MDEN_B, uint64_t& NDEN_B, uint16_t& OUTCFG_A,
                            uint16_t& OUTCFG_B) override
    {
        // Tests expect one call per general profile and none when no profile is chosen.
        ++calls;
        arguments = {finA, foutA, finB, foutB};
        seen = {finA->ToDouble(), foutA->ToDouble(), finB->ToDouble(), foutB->ToDouble()};
        P_A = give.P_A;
        P_B = give.P_B;
        RREG_A = give.RREG_A;
        RREG_A2 = give.RREG_A2;
        RREG_B = give.RREG_B;
        RREG_B2 = give.RREG_B2;
        MNUM_A = give.MNUM_A;
        NNUM_A = give.NNUM_A;
        MDEN_A = give.MDEN_A;
        NDEN_A = give.NDEN_A;
        MNUM_B = give.MNUM_B;
        NNUM_B = give.NNUM_B;
        MDEN_B = give.MDEN_B;
        NDEN_B = give.NDEN_B;
        OUTCFG_A = give.OUTCFG_A;
        OUTCFG_B = give.OUTCFG_B;
        // foutA is written before foutB, so when both slots point at one Decimal, B's 222 is what
        // remains. On failure the dividers are still copied but no output is written.
        if (succeed) {
            *foutA = QXBERT::Decimal(achievedA);
            *foutB = QXBERT::Decimal(achievedB);
        }
        return succeed;
    }

    // Calculate on the given Decimals with a board outside every override.
    void Run(QXBERT::Decimal& finA, QXBERT::Decimal& foutA, QXBERT::Decimal& finB, QXBERT::Decimal& foutB,
             std::vector<uint16_t>& addresses, std::vector<uint16_t>& values, int mode, bool flag = false,
             int board = 1234, int variant = -1)
    {
        // The int mode is cast to Si5436Mode, so tests can also pass modes outside 0 to 8, such as
        // -1 or 13; the store set is always SIPLLSTORESET_1.
        Calculate(&finA, &foutA, &finB, &foutB, addresses, values, static_cast<QXBERT::Si5436Mode>(mode), flag,
                  board, variant, QXBERT::SIPLLSTORESET_1);
    }
};

}  // namespace plltest

#endif
