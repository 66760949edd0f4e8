// The general profiles through the C function, with the real divider search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "register_list.h"

using plltest::Plan;
using plltest::PlanThroughC;

namespace {

// A board outside the planner board group without an override.
constexpr int kOtherBoard = 6317;

TEST(EndToEnd, WorkedExampleOfProfileZero)
{
    const Plan plan = PlanThroughC(156.25, kOtherBoard);
    ASSERT_EQ(plan.size(), 378u);
    EXPECT_EQ(plan.finA, 50.0);
    EXPECT_EQ(plan.finB, 156.25);
    EXPECT_EQ(plan.foutA, 156.25);
    EXPECT_EQ(plan.foutB, 156.25);
    // PLL A: P 25, fpfd 2, R 6, M 468.75 = (46875 * 2^25) / (100 * 2^25).
    EXPECT_EQ(plan.field(0x0208, 6), 25u);
    EXPECT_EQ(plan.field(0x0250, 3), 2u);
    EXPECT_EQ(plan.field(0x0415, 7), 46875ull << 25);
    EXPECT_EQ(plan.field(0x041C, 4), 100ull << 25);
    // PLL B: P 79, M 474 = (474 * 2^31) / 2^31.
    EXPECT_EQ(plan.field(0x021C, 6), 79u);
    EXPECT_EQ(plan.field(0x025C, 3), 2u);
    EXPECT_EQ(plan.field(0x025F, 3), 2u);
    EXPECT_EQ(plan.field(0x0515, 7), 474ull << 31);
    EXPECT_EQ(plan.field(0x051C, 4), 1ull << 31);
    // N = 14200 / 937.5 over 0xA0000000: bytes 77 77 77 77 09 00.
    for (uint16_t base : {0x0302, 0x030D}) {
        EXPECT_EQ(plan.field(base, 6), 0x0977777777u);
        EXPECT_EQ(plan.field(base + 6, 4), 0xA0000000u);
    }
    EXPECT_EQ(plan.at(0x0112), 0x02);
    EXPECT_EQ(plan.at(0x0126), 0x02);
    EXPECT_EQ(plan.at(0x012B), 0x02);
    // The tail of profile 0 without the flag.
    EXPECT_EQ(plan.at(0x0040), 0x04);
    EXPECT_EQ(plan.at(0x0117), 0x01);
    EXPECT_EQ(plan.field(0x0212, 6), 0u);
    EXPECT_EQ(plan.field(0x0253, 3), 2u);
    EXPECT_EQ(plan.at(0x052A), 0x05);
}

TEST(EndToEnd, RejectedCandidatesAndWindowEdges)
{
    // 174.85: P 25 and 26 fail the twelve-decimal test, P 27 passes; M 566.514.
    const Plan p = PlanThroughC(174.85, kOtherBoard);
    ASSERT_EQ(p.size(), 378u);
    EXPECT_EQ(p.field(0x0208, 6), 27u);
    EXPECT_EQ(p.field(0x0250, 3), 2u);
    EXPECT_EQ(p.field(0x0415, 7), 566514ull << 22);
    EXPECT_EQ(p.field(0x041C, 4), 1000ull << 22);
    EXPECT_DOUBLE_EQ(p.foutA, 174.85);
    // 177.5: R 4 would put the oscillator at exactly 710 MHz; R 6 is taken.
    const Plan q = PlanThroughC(177.5, kOtherBoard);
    ASSERT_EQ(q.size(), 378u);
    EXPECT_EQ(q.field(0x0250, 3), 2u);
}

TEST(EndToEnd, OverriddenBoards)
{
    // 6329: both PLLs from 20 MHz towards output A: P 10, R 6, M 468.75.
    const Plan p4 = PlanThroughC(156.25, 6329);
    ASSERT_EQ(p4.size(), 369u);
    EXPECT_EQ(p4.finA, 20.0);
    EXPECT_EQ(p4.finB, 20.0);
    EXPECT_EQ(p4.foutA, 156.25);
    EXPECT_EQ(p4.foutB, 156.25);
    for (uint16_t pBase : {0x0208, 0x021C}) {
        EXPECT_EQ(p4.field(pBase, 6), 10u);
    }
    for (uint16_t mBase : {0x0415, 0x0515}) {
        EXPECT_EQ(p4.field(mBase, 7), 46875ull << 25);
        EXPECT_EQ(p4.field(mBase + 7, 4), 100ull << 25);
    }
    // 6333: both PLLs from input B (156.25): P 79.
    const Plan p6 = PlanThroughC(156.25, 6333);
    ASSERT_EQ(p6.size(), 385u);
    EXPECT_EQ(p6.field(0x0208, 6), 79u);
    EXPECT_EQ(p6.finA, 156.25);
    // 6325: profile 0 with output B taken from output A.
    const Plan p0 = PlanThroughC(174.85, 6325);
    ASSERT_EQ(p0.size(), 378u);
    EXPECT_EQ(p0.finA, 50.0);
    EXPECT_EQ(p0.foutB, 156.25);
    EXPECT_EQ(p0.field(0x0250, 3), p0.field(0x025C, 3));
}

// Only foutA is read: finA, finB and foutB are set to the reference before the plan, so
// what they held changes neither the list nor what the four hold afterwards.
TEST(EndToEnd, OnlyTheRequestedOutputIsRead)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int board : {6305, 6311, 6329, 6333, kOtherBoard}) {
        SCOPED_TRACE(board);
        const Plan reference = PlanThroughC(174.85, board, -1, 156.25, 156.25, 156.25);
        ASSERT_GT(reference.size(), 0u);
        for (double held : {nan, -1e300, 0.0, 1e9}) {
            const Plan p = PlanThroughC(174.85, board, -1, held, held, held);
            EXPECT_EQ(p.addresses, reference.addresses) << held;
            EXPECT_EQ(p.values, reference.values) << held;
            EXPECT_EQ(p.finA, reference.finA);
            EXPECT_EQ(p.finB, reference.finB);
            EXPECT_EQ(p.foutA, reference.foutA);
            EXPECT_EQ(p.foutB, reference.foutB);
        }
    }
}

// Reads the dividers back and checks the output they give: exactly through M
// (whose fraction the search keeps whole), and to the truncation of the N
// numerator through N.
TEST(EndToEnd, DecodedDividersReproduceTheRequest)
{
    const char* requests[] = {"90",     "100",    "106.25", "125",   "155.52", "156.25",
                              "161.13", "174.85", "177.5",  "200",   "212.5",  "220"};
    for (int board : {kOtherBoard, 6325, 1}) {
        for (const char* text : requests) {
            SCOPED_TRACE(testing::Message() << "board " << board << " at " << text);
            const double requested = std::strtod(text, nullptr);
            const Plan plan = PlanThroughC(requested, board);
            ASSERT_EQ(plan.size(), 378u);
            const uint64_t R = 2 * (plan.field(0x0250, 3) + 1);
            const uint64_t P = plan.field(0x0208, 6);
            EXPECT_EQ(plltest::FeedbackPathError(plltest::Exact("50"), P, 1, plan.field(0x0415, 7),
                                                 plan.field(0x041C, 4), R, plltest::Exact(text)),
                      0.0L)
                << "P " << P << " R " << R;
            // The phase detector runs above 1 MHz; the oscillator ahead of R in (710, 1420).
            EXPECT_LT(P, 50u);
            EXPECT_GT(static_cast<double>(R) * requested, 710.0);
            EXPECT_LT(static_cast<double>(R) * requested, 1420.0);
            const long double viaN = plltest::NPathOutput(plan.field(0x0302, 6), plan.field(0x0308, 4), R);
            EXPECT_NEAR(static_cast<double>(viaN), requested, requested * 1e-9);
            EXPECT_DOUBLE_EQ(plan.foutA, requested);
        }
    }
}

TEST(EndToEnd, UnplannableRequestsGiveACountOfZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int board : {kOtherBoard, 6325, 6329, 6333}) {
        // 355 and 710 MHz: no even R puts the oscillator strictly inside its window.
        for (double f : {0.0, -1.0, -156.25, nan, inf, -inf, 355.0, 710.0, 1e300}) {
            EXPECT_EQ(PlanThroughC(f, board).size(), 0u) << board << " at " << f;
        }
    }
}

}  // namespace
