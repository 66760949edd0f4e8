// Profile selection, the common tail and the C functions of the planner.
#include <gtest/gtest.h>

#include <limits>

#include "fake_search.h"
#include "register_list.h"

using plltest::FakeSearchPlanner;
using plltest::Plan;
using QXBERT::Decimal;

namespace {

// Expected list length, and the caller's finA and finB afterwards, for one board, variant and
// mode.
struct Selection {
    int board;
    int variant;
    int mode;
    size_t length;
    double finAAfter;
    double finBAfter;
};

// Caller's inputs: finA 10, finB 30; the search is replaced, so every general
// profile succeeds.
const Selection kSelections[] = {
    // The planner board group: the board decides, whatever the mode.
    {6305, -1, 0, 478, 156.25, 156.25},
    {6301, -1, 2, 478, 156.25, 156.25},
    {6313, -1, 13, 478, 156.25, 156.25},
    {6315, 268, -1, 478, 156.25, 156.25},
    {7160, -1, 10, 478, 156.25, 156.25},
    {6307, -1, 0, 480, 156.25, 156.25},
    {6307, 268, 0, 480, 156.25, 156.25},
    {6303, -1, 1, 480, 156.25, 156.25},
    {6309, -1, 0, 480, 156.25, 156.25},
    {6303, 268, 0, 482, 156.25, 156.25},
    {6309, 268, 12, 482, 156.25, 156.25},
    {6311, -1, 9, 482, 156.25, 156.25},
    {6311, 268, 0, 482, 156.25, 156.25},
    // Overrides outside the group.
    {6325, -1, 0, 378, 50, 156.25},
    {6325, -1, 8, 378, 50, 156.25},
    {6329, -1, 0, 369, 20, 20},
    {6329, -1, 1, 379, 30, 30},
    {6333, -1, 0, 385, 10, 30},
    {6333, -1, 2, 385, 10, 30},
    {6333, -1, 3, 385, 10, 30},
    {6333, -1, 1, 379, 30, 30},
    {6317, 14, 0, 378, 50, 30},
    {6317, 14, 1, 379, 10, 30},
    {6317, 14, 2, 369, 10, 30},
    {6317, 14, 3, 369, 10, 30},
    {6317, -1, 1, 379, 30, 30},
    {6317, -1, 2, 382, 30, 30},
    // Any other board keeps the requested mode.
    {1234, -1, 0, 378, 50, 30},
    {1234, -1, 1, 379, 30, 30},
    {1234, -1, 2, 382, 30, 30},
    {1234, -1, 3, 382, 30, 30},
    {1234, -1, 4, 369, 20, 20},
    {1234, -1, 5, 379, 156.25, 156.25},
    {1234, -1, 6, 385, 10, 30},
    {1234, -1, 7, 379, 10, 30},
    {1234, -1, 8, 369, 10, 30},
    {1234, -1, 9, 550, 156.25, 30},
    {1234, -1, 10, 74, 10, 30},
    {1234, -1, 11, 554, 10, 30},
    {1234, -1, 12, 552, 156.25, 30},
    {1234, -1, 13, 74, 10, 30},
    {1234, -1, -1, 74, 10, 30},
    {0, -1, 0x7FFFFFFF, 74, 10, 30},
};

// CalculateOutput takes doubles rather than Decimals. The 600 junk entries in each list must be
// replaced, not appended to. Every list opens with 0x0B24 = 0xD8, 0x0B25 = 0x00 and closes with
// 0x001C = 0x01, 0x0B24 = 0xDB, 0x0B25 = 0x02.
TEST(Planner, ProfileSelectionByBoardVariantAndMode)
{
    for (const Selection& s : kSelections) {
        SCOPED_TRACE(testing::Message() << "board " << s.board << " variant " << s.variant << " mode " << s.mode);
        FakeSearchPlanner planner;
        double finA = 10, foutA = 156.25, finB = 30, foutB = 156.25;
        // Earlier content is discarded.
        std::vector<uint16_t> addresses(600, 0x1234), values(600, 0x56);
        planner.CalculateOutput(&finA, &foutA, &finB, &foutB, addresses, values,
                                static_cast<QXBERT::Si5436Mode>(s.mode), false, s.board, s.variant,
                                QXBERT::SIPLLSTORESET_1);
        ASSERT_EQ(addresses.size(), s.length);
        ASSERT_EQ(values.size(), s.length);
        EXPECT_EQ(addresses[0], 0x0B24);
        EXPECT_EQ(values[0], 0xD8);
        EXPECT_EQ(addresses[1], 0x0B25);
        EXPECT_EQ(values[1], 0x00);
        const size_t n = s.length;
        EXPECT_EQ(addresses[n - 3], 0x001C);
        EXPECT_EQ(values[n - 3], 0x01);
        EXPECT_EQ(addresses[n - 2], 0x0B24);
        EXPECT_EQ(values[n - 2], 0xDB);
        EXPECT_EQ(addresses[n - 1], 0x0B25);
        EXPECT_EQ(values[n - 1], 0x02);
        EXPECT_EQ(finA, s.finAAfter);
        EXPECT_EQ(finB, s.finBAfter);
    }
}

TEST(Planner, WithoutAProfileOnlyTheRemainingRegistersFollow)
{
    // Modes 10, 13 and -1 choose no profile, so the search is never called. The 74 rows are 2
    // opening rows, 63 zero divider rows at indices 2 to 64, and 9 last rows, and all four
    // Decimals are left untouched.
    for (int mode : {10, 13, -1}) {
        FakeSearchPlanner planner;
        Decimal finA(10), foutA(77), finB(30), foutB(99);
        std::vector<uint16_t> addresses, values;
        planner.Run(finA, foutA, finB, foutB, addresses, values, mode);
        ASSERT_EQ(addresses.size(), 74u);
        EXPECT_EQ(planner.calls, 0);
        // With no search every divider field is zero.
        for (size_t i = 2; i < 65; ++i) {
            EXPECT_EQ(values[i], 0) << "row " << i + 1;
        }
        const std::vector<uint16_t> lastAddresses(addresses.begin() + 65, addresses.end());
        const std::vector<uint16_t> lastValues(values.begin() + 65, values.end());
        EXPECT_EQ(lastAddresses,
                  (std::vector<uint16_t>{0x0338, 0x0414, 0x0514, 0x0230, 0x0420, 0x0520, 0x001C, 0x0B24, 0x0B25}));
        EXPECT_EQ(lastValues, (std::vector<uint16_t>{0x01, 0x01, 0x01, 0x0F, 0x01, 0x01, 0x01, 0xDB, 0x02}));
        EXPECT_EQ(finA.ToDouble(), 10.0);
        EXPECT_EQ(foutA.ToDouble(), 77.0);
        EXPECT_EQ(finB.ToDouble(), 30.0);
        EXPECT_EQ(foutB.ToDouble(), 99.0);
    }
}

// Every field has a distinct value so each one can be found in the list. MNUM_A 0x016E36000000 is
// 46875 << 25, MDEN_A 0xC8000000 is 100 << 25, MNUM_B 0xED00000000 is 474 << 31, and MDEN_B
// 0x80000000 is 1 << 31.
TEST(Planner, TheDividerSetReachesTheRemainingRegisters)
{
    FakeSearchPlanner planner;
    planner.give.P_A = 25;
    planner.give.P_B = 79;
    planner.give.RREG_A = 2;
    planner.give.RREG_B = 3;
    planner.give.RREG_B2 = 4;
    planner.give.MNUM_A = 0x016E36000000;
    planner.give.MDEN_A = 0xC8000000;
    planner.give.NNUM_A = 0x097777777777;
    planner.give.NDEN_A = 0xA0000000;
    planner.give.MNUM_B = 0xED00000000;
    planner.give.MDEN_B = 0x80000000;
    for (int mode : {0, 2}) {
        Decimal finA(50), foutA(156.25), finB(156.25), foutB(156.25);
        Plan plan;
        planner.Run(finA, foutA, finB, foutB, plan.addresses, plan.values, mode);
        if (mode == 0) {
            EXPECT_EQ(plan.field(0x0208, 6), 25u);
            EXPECT_EQ(plan.field(0x021C, 6), 79u);
        } else {
            // Profile 2 carries its own input divider rows instead.
            EXPECT_EQ(plan.field(0x0208, 6), 0x64u);
            EXPECT_EQ(plan.field(0x0226, 6), 79u);
        }
        // The three register values reach 0x0250, 0x025C and 0x025F as three-byte fields in both
        // profiles.
        EXPECT_EQ(plan.field(0x0250, 3), 2u);
        EXPECT_EQ(plan.field(0x025C, 3), 3u);
        EXPECT_EQ(plan.field(0x025F, 3), 4u);
        EXPECT_EQ(plan.field(0x0415, 7), 0x016E36000000u);
        EXPECT_EQ(plan.field(0x041C, 4), 0xC8000000u);
        EXPECT_EQ(plan.field(0x0302, 6), 0x097777777777u);
        EXPECT_EQ(plan.field(0x0308, 4), 0xA0000000u);
        EXPECT_EQ(plan.field(0x0515, 7), 0xED00000000u);
        EXPECT_EQ(plan.field(0x051C, 4), 0x80000000u);
    }
}

// Through the C interface, a null planner, a null address or value list, or a null finA or foutA
// pointer each gives a count of 0.
TEST(PlannerC, RefusesNullArgumentsWithACountOfZero)
{
    void* planner = qxpll_CreateInstance();
    ASSERT_NE(planner, nullptr);
    double finA = 0, foutA = 156.25, finB = 0, foutB = 0;
    uint16_t addresses[504], values[504];
    int count = -1;
    qxpll_Calculate(nullptr, &finA, &foutA, &finB, &foutB, addresses, values, &count, 6305, -1);
    EXPECT_EQ(count, 0);
    count = -1;
    qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, nullptr, values, &count, 6305, -1);
    EXPECT_EQ(count, 0);
    count = -1;
    qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, addresses, nullptr, &count, 6305, -1);
    EXPECT_EQ(count, 0);
    count = -1;
    qxpll_Calculate(planner, nullptr, &foutA, &finB, &foutB, addresses, values, &count, 6305, -1);
    EXPECT_EQ(count, 0);
    count = -1;
    qxpll_Calculate(planner, &finA, nullptr, &finB, &foutB, addresses, values, &count, 6305, -1);
    EXPECT_EQ(count, 0);
    // Without a count pointer nothing can be reported; the call must still return.
    qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, addresses, values, nullptr, 6305, -1);
    qxpll_DestroyInstance(planner);
    // Destroying a null instance must also return without failing.
    qxpll_DestroyInstance(nullptr);
}

TEST(PlannerC, CountMatchesTheEntriesWritten)
{
    void* planner = qxpll_CreateInstance();
    for (int board : {6305, 6307, 6311}) {
        std::vector<uint16_t> addresses(504, 0xEEEE), values(504, 0xEEEE);
        double finA = 1, foutA = 125, finB = 2, foutB = 3;
        int count = -1;
        qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, addresses.data(), values.data(), &count, board, -1);
        ASSERT_GT(count, 0);
        for (int i = 0; i < 504; ++i) {
            if (i < count) {
                EXPECT_NE(addresses[i], 0xEEEE);
                EXPECT_LE(values[i], 0xFF);
            } else {
                EXPECT_EQ(addresses[i], 0xEEEE) << i;
                EXPECT_EQ(values[i], 0xEEEE) << i;
            }
        }
        // One planner serves any number of calls.
        std::vector<uint16_t> again(504), againValues(504);
        // A second call on the same planner gives the same count and the same values.
        int secondCount = -1;
        qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, again.data(), againValues.data(), &secondCount,
                        board, -1);
        EXPECT_EQ(secondCount, count);
        EXPECT_TRUE(std::equal(values.begin(), values.begin() + count, againValues.begin()));
    }
    qxpll_DestroyInstance(planner);
}

// The variant picks another plan on boards 6303 and 6309 only, and there only 268 does: it
// gives board 6311's plan. Every other variant, and every variant on other boards, plans as -1.
TEST(PlannerC, OnlyVariant268OnBoards6303And6309ChangesThePlan)
{
    void* planner = qxpll_CreateInstance();
    ASSERT_NE(planner, nullptr);
    // Trims each list to the count, clamped at 0, so a negative count yields an empty plan.
    const auto plan = [planner](int board, int variant) {
        std::vector<uint16_t> addresses(504), values(504);
        double finA = 156.25, foutA = 125, finB = 156.25, foutB = 156.25;
        int count = -1;
        qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, addresses.data(), values.data(), &count, board,
                        variant);
        addresses.resize(static_cast<size_t>(std::max(count, 0)));
        values.resize(addresses.size());
        return std::make_pair(addresses, values);
    };
    const auto board6311 = plan(6311, -1);
    ASSERT_FALSE(board6311.first.empty());
    for (const int board : {6303, 6309}) {
        SCOPED_TRACE(board);
        const auto own = plan(board, -1);
        ASSERT_FALSE(own.first.empty());
        EXPECT_NE(own, board6311);
        EXPECT_EQ(plan(board, 268), board6311);
        // 0x10C | 0x10000 keeps 268 (0x10C) in its low bits, yet it must plan like -1, so the
        // variant is not masked down to its low bits.
        for (const int variant : {0, 12, 14, 267, 269, 0x10C | 0x10000}) {
            SCOPED_TRACE(variant);
            EXPECT_EQ(plan(board, variant), own);
        }
    }
    // On these boards, including 6311 itself and 6317, no variant changes the plan.
    for (const int board : {6301, 6305, 6307, 6311, 6313, 7160, 6317}) {
        SCOPED_TRACE(board);
        const auto own = plan(board, -1);
        ASSERT_FALSE(own.first.empty());
        for (const int variant : {0, 14, 268}) {
            SCOPED_TRACE(variant);
            EXPECT_EQ(plan(board, variant), own);
        }
    }
    qxpll_DestroyInstance(planner);
}

}  // namespace
