/*
 * Checks the SI5346 frequency planner through its number helpers (prd, dec2frac, dec2rat2), its
 * divider search LoopAndGetDividers and its register builder addRemainingRegisters. The Search
 * helpers gather the twenty out-parameters into a Dividers record and keep the output frequencies
 * the search writes back, so each test compares whole plans. A plan decodes as fin / P times MNUM
 * / MDEN divided by R, where R is 2 times (RREG + 1), and X = R times fout is expected to sit
 * strictly between 710 and 1420. The register tests turn a Dividers record into address and value
 * pairs and compare them with a fixed 72-pair list for the worked example.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "decimal/Decimal.h"
#include "pll/SI5346.h"

using QXBERT::Decimal;
using QXBERT::SI5346;

namespace {

Decimal D(const char* text) { return Decimal(std::string(text)); }

// MDEN the tests expect when M is whole: 1 shifted left 31, since a shift of 32 would exceed the
// 32-bit bound the range test checks.
constexpr uint64_t kTwo31 = 1ull << 31;
// N denominator that each successful plan in these tests reports; NNUM / NDEN times X is expected
// to come to 14200.
constexpr uint64_t kNDen = 0xA0000000ull;
// (14200 / 937.5) * 0xA0000000, truncated: the N numerator for X = 937.5.
constexpr uint64_t kNNum937_5 = 0x977777777ull;

// One field per out-parameter of LoopAndGetDividers and per input of addRemainingRegisters, zeroed
// so the start values a failed search writes are visible.
struct Dividers {
    uint64_t P_A = 0, P_B = 0, RREG_A = 0, RREG_A2 = 0, RREG_B = 0, RREG_B2 = 0;
    uint64_t MNUM_A = 0, NNUM_A = 0, MDEN_A = 0;
    unsigned long NDEN_A = 0;
    uint64_t MNUM_B = 0, NNUM_B = 0, MDEN_B = 0, NDEN_B = 0;
    uint16_t OUTCFG_A = 0, OUTCFG_B = 0;
};

// found is the search's return value; foutA and foutB are the outputs the search writes back
// through its pointers, which can differ from the request.
struct Plan {
    bool found = false;
    Dividers d;
    Decimal foutA, foutB;
};

Plan Search(SI5346& planner, Decimal finA, Decimal foutA, Decimal finB, Decimal foutB)
{
    Plan plan;
    Dividers& d = plan.d;
    // The frequencies are passed by pointer to local copies, so the caller's Decimals stay
    // unchanged and the achieved values are read back from the copies.
    plan.found = planner.LoopAndGetDividers(&finA, &foutA, &finB, &foutB, d.P_A, d.P_B, d.RREG_A, d.RREG_A2,
                                            d.RREG_B, d.RREG_B2, d.MNUM_A, d.NNUM_A, d.MDEN_A, d.NDEN_A,
                                            d.MNUM_B, d.NNUM_B, d.MDEN_B, d.NDEN_B, d.OUTCFG_A, d.OUTCFG_B);
    plan.foutA = foutA;
    plan.foutB = foutB;
    return plan;
}

// Uses a fresh planner per call; the other overload lets a test pass a subclass or reuse one
// planner.
Plan Search(Decimal finA, Decimal foutA, Decimal finB, Decimal foutB)
{
    SI5346 planner;
    return Search(planner, finA, foutA, finB, foutB);
}

}  // namespace

// --- prd, dec2frac, dec2rat2 -----------------------------------------------------

TEST(Prd, TrimsOnlyARunOfTrailingZeros)
{
    struct Case {
        double value;
        int precision;
        const char* text;
    };
    // Trailing zeros go only as a run of two or more: 1.25 at 4 places is 1.2500 and becomes 1.25,
    // while 1.25 at 3 places keeps 1.250 and 100.50 keeps its single zero. The point stays (5.,
    // 0.), and 100 at 0 places loses its zeros to give 1.
    const Case cases[] = {
        {5, 9, "5."},          {1.25, 9, "1.25"}, {1.23456789, 9, "1.234567890"}, {1.25, 3, "1.250"},
        {1.25, 4, "1.25"},     {0, 9, "0."},      {-5, 9, "-5."},                 {100, 0, "1"},
        {1005, 3, "1005."},    {100.5, 2, "100.50"}, {0.000000001, 9, "0.000000001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXBERT::prd(c.value, c.precision), c.text) << c.value << " at " << c.precision;
    // prd also accepts a Decimal.
    EXPECT_EQ(QXBERT::prd(Decimal(156.25), 9), "156.25");
}

TEST(Dec2Frac, NineDecimalPlacesOverAPowerOfTen)
{
    struct Case {
        double x, numerator, denominator;
    };
    // The result is not reduced to lowest terms (1.5 gives 15 over 10), and values below the ninth
    // place round to 0 over 1.
    const Case cases[] = {
        {2.0, 2, 1},
        {1.5, 15, 10},
        {0.0000000001, 0, 1},
        {0.000000001, 1, 1e9},
        {1.12345678, 1123456780, 1e9},
        {468.75, 46875, 100},
        {566.514, 566514, 1000},
        {404.48, 40448, 100},
        {1.0000000004, 1, 1},  // rounds to 1 at nine places
    };
    SI5346 planner;
    for (const Case& c : cases) {
        // Starts at -1 so a call that never writes the denominator fails the check.
        double denominator = -1;
        EXPECT_EQ(planner.dec2frac(c.x, &denominator), c.numerator) << c.x;
        EXPECT_EQ(denominator, c.denominator) << c.x;
    }
}

TEST(Dec2Rat2, ContinuedFractionWithinWidths)
{
    struct Case {
        long double x;
        uint16_t numeratorBits, denominatorBits;
        long double tolerance;
        int64_t numerator, denominator;
    };
    const long double tol = SI5346::DEFTOLERANCE;
    const long double pi = 3.14159265358979323846264338327950288L;
    // Non-positive inputs give 0/1. Pi at 8 bits stops at 22/7 because the next convergent,
    // 333/106, needs more than 8 numerator bits. A loose tolerance of 1 ends at the integer part,
    // so 7.9 gives 7/1. 14200/937.5 is 28400/1875, which divided by 25 is 1136/75.
    const Case cases[] = {
        {0, 44, 32, tol, 0, 1},
        {-3, 44, 32, tol, 0, 1},
        {3.0L, 44, 32, tol, 3, 1},
        {2.9999999999L, 44, 32, tol, 3, 1},
        {1.5L, 44, 32, tol, 3, 2},
        {0.75L, 44, 32, tol, 3, 4},
        {pi, 8, 8, tol, 22, 7},
        {10000000.5L, 24, 32, tol, 1, 1},
        {14200.0L / 937.5L, 44, 32, tol, 1136, 75},
        {7.9L, 44, 32, 1.0L, 7, 1},
        {123.456L, 44, 32, 1.0L, 123, 1},
        {0.75L, 44, 32, 1e-20, 3, 4},
        // 56 bits: the bound rounds up to 2^56, which is accepted.
        {72057594037927936.0L / 3, 56, 32, tol, int64_t(1) << 56, 3},
    };
    SI5346 planner;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto r = planner.dec2rat2(c.x, c.numeratorBits, c.denominatorBits, c.tolerance);
        EXPECT_EQ(r.first, c.numerator) << "case " << i;
        EXPECT_EQ(r.second, c.denominator) << "case " << i;
    }
    EXPECT_EQ(SI5346::DEFTOLERANCE, 1e-20L);
}

TEST(Dec2Rat2, IrrationalRatioEndsAtTheWidthBound)
{
    SI5346 planner;
    const long double x = std::sqrt(2.0L) * 100;
    // This ratio has no finite continued fraction, so only a width bound can end the search; the
    // checks place q above 2^20 yet within 32 bits and p within 44 bits.
    const auto [p, q] = planner.dec2rat2(x, 44, 32, SI5346::DEFTOLERANCE);
    EXPECT_GT(q, 1 << 20);
    EXPECT_LE(q, 0xFFFFFFFFLL);
    EXPECT_LE(p, (1LL << 44) - 1);
    // A best approximation within 2^32 denominators is far closer than 1/q.
    EXPECT_LT(std::fabs(x - (long double)p / q), 1.0L / q);
}

TEST(Dec2Rat2, NonFiniteInputsEndPromptly)
{
    SI5346 planner;
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    const long double inf = std::numeric_limits<long double>::infinity();
    // NaN and positive infinity give 1/1; negative infinity gives 0/1 like other non-positive
    // inputs.
    EXPECT_EQ(planner.dec2rat2(nan, 44, 32, SI5346::DEFTOLERANCE), std::make_pair(int64_t(1), int64_t(1)));
    EXPECT_EQ(planner.dec2rat2(inf, 44, 32, SI5346::DEFTOLERANCE), std::make_pair(int64_t(1), int64_t(1)));
    EXPECT_EQ(planner.dec2rat2(-inf, 44, 32, SI5346::DEFTOLERANCE), std::make_pair(int64_t(0), int64_t(1)));
}

// --- Divider search --------------------------------------------------------------

TEST(DividerSearch, WorkedExampleOfTheCInterface)
{
    // PLL A: P 25 gives fpfd 50/25 = 2; RREG 2 gives R 6 and X 937.5; M = 937.5/2 = 468.75, stored
    // as 46875/100 scaled by 2^25 so MDEN 100·2^25 stays within 32 bits. PLL B: P 79 gives fpfd
    // 156.25/79, and M = 474 = 6·79 is whole, so it is 474·2^31 over 2^31.
    const Plan plan = Search(Decimal(50), Decimal(156.25), Decimal(156.25), Decimal(156.25));
    ASSERT_TRUE(plan.found);
    const Dividers& d = plan.d;
    EXPECT_EQ(d.P_A, 25u);
    EXPECT_EQ(d.P_B, 79u);
    EXPECT_EQ(d.RREG_A, 2u);
    EXPECT_EQ(d.RREG_A2, 2u);
    EXPECT_EQ(d.RREG_B, 2u);
    EXPECT_EQ(d.RREG_B2, 2u);
    EXPECT_EQ(d.MNUM_A, 46875ull << 25);
    EXPECT_EQ(d.MDEN_A, 100ull << 25);
    EXPECT_EQ(d.MNUM_B, 474ull << 31);
    EXPECT_EQ(d.MDEN_B, kTwo31);
    // Both PLLs share X 937.5, so their N values match.
    EXPECT_EQ(d.NNUM_A, kNNum937_5);
    EXPECT_EQ(d.NNUM_B, kNNum937_5);
    EXPECT_EQ(d.NDEN_A, kNDen);
    EXPECT_EQ(d.NDEN_B, kNDen);
    EXPECT_EQ(d.OUTCFG_A, 2u);
    EXPECT_EQ(d.OUTCFG_B, 2u);
    EXPECT_TRUE(plan.foutA == Decimal(156.25));
    EXPECT_TRUE(plan.foutB == Decimal(156.25));
}

TEST(DividerSearch, AcceptanceTestRejectsTwoInputDividers)
{
    // 174.85 as a double: P 25 and 26 fail the round trip through double.
    const Plan plan = Search(Decimal(50), Decimal(174.85), Decimal(156.25), Decimal(156.25));
    ASSERT_TRUE(plan.found);
    EXPECT_EQ(plan.d.RREG_A, 2u);  // R 6
    // With R 6, X is 1049.1; P 27 gives fpfd 50/27 and M = 1049.1·27/50 = 566.514, scaled by 2^22,
    // the largest shift that keeps 1000·2^22 within 32 bits.
    EXPECT_EQ(plan.d.P_A, 27u);
    EXPECT_EQ(plan.d.MDEN_A, 1000ull << 22);
    EXPECT_EQ(plan.d.MNUM_A, 566514ull << 22);
    EXPECT_EQ(plan.d.OUTCFG_A, 2u);
    EXPECT_EQ(plan.foutA.ToDouble(), 174.85);
}

TEST(DividerSearch, SearchResultsTable)
{
    struct Case {
        const char* name;
        Decimal finA, foutA;
        uint64_t rregA, pA, mnumA, mdenA;
        uint16_t outcfgA;
        double achieved;
    };
    // For 400 from 156.25, P 79 gives fpfd 156.25/79 and M = 800·79/156.25 = 404.48. The expected
    // MDEN values share one pattern: 10·2^28, 100·2^25 and 1000·2^22 each use the largest shift
    // that stays within 32 bits.
    const Case cases[] = {
        // X = 710 exactly at R 4 is outside the window: R 6, X 1065, M 532.5.
        {"177.5", Decimal(50), Decimal(177.5), 2, 25, 5325ull << 28, 10ull << 28, 2, 177.5},
        // R 2 (X 800), M 400 is whole and equals the output.
        {"400 from 50", Decimal(50), Decimal(400), 0, 25, 400ull << 31, kTwo31, 6, 400},
        {"400 from 156.25", Decimal(156.25), Decimal(400), 0, 79, 40448ull << 25, 100ull << 25, 2, 400},
        // Profile 4 inputs: R 6, P 10, fpfd 2, M 468.75.
        {"156.25 from 20", Decimal(20), Decimal(156.25), 2, 10, 46875ull << 25, 100ull << 25, 2, 156.25},
        // R 4 again gives X 710 exactly; R 6 with P 10 settles.
        {"177.5 from 20", Decimal(20), Decimal(177.5), 2, 10, 5325ull << 28, 10ull << 28, 2, 177.5},
    };
    for (const Case& c : cases) {
        // The same input and output go to both PLLs so the B fields can be compared with A.
        const Plan plan = Search(c.finA, c.foutA, c.finA, c.foutA);
        ASSERT_TRUE(plan.found) << c.name;
        EXPECT_EQ(plan.d.RREG_A, c.rregA) << c.name;
        EXPECT_EQ(plan.d.RREG_A2, c.rregA) << c.name;
        EXPECT_EQ(plan.d.P_A, c.pA) << c.name;
        EXPECT_EQ(plan.d.MNUM_A, c.mnumA) << c.name;
        EXPECT_EQ(plan.d.MDEN_A, c.mdenA) << c.name;
        EXPECT_EQ(plan.d.OUTCFG_A, c.outcfgA) << c.name;
        EXPECT_EQ(plan.foutA.ToDouble(), c.achieved) << c.name;
        // Same inputs on both PLLs give the same dividers.
        EXPECT_EQ(plan.d.P_B, plan.d.P_A) << c.name;
        EXPECT_EQ(plan.d.RREG_B, plan.d.RREG_A) << c.name;
        EXPECT_EQ(plan.d.RREG_B2, plan.d.RREG_A) << c.name;
        EXPECT_EQ(plan.d.MNUM_B, plan.d.MNUM_A) << c.name;
        EXPECT_EQ(plan.d.MDEN_B, plan.d.MDEN_A) << c.name;
        EXPECT_EQ(plan.d.NNUM_B, plan.d.NNUM_A) << c.name;
        EXPECT_EQ(plan.d.NDEN_A, kNDen) << c.name;
        EXPECT_EQ(plan.d.NDEN_B, kNDen) << c.name;
    }
    // X of 937.5 reached from a 20 MHz input gives the same N as from 50.
    EXPECT_EQ(Search(Decimal(20), Decimal(156.25), Decimal(20), Decimal(156.25)).d.NNUM_A, kNNum937_5);
}

TEST(DividerSearch, OneDecimalForBothOutputsEndsWithPllB)
{
    // A request that the two inputs cannot meet exactly, so A and B differ.
    const Decimal request = Decimal(100) / Decimal(3);
    // The separate run gives B's achieved output, and A and B must differ so the shared value
    // shows which PLL wrote it last.
    const Plan separate = Search(Decimal(50), request, Decimal(156.25), request);
    ASSERT_TRUE(separate.found);
    ASSERT_FALSE(separate.foutA == separate.foutB);

    SI5346 planner;
    // shared is handed to both PLLs as their output; it ends equal to B's separate result and B's
    // dividers match, so A's write-back did not change what B searched for.
    Decimal finA(50), finB(156.25), shared = request;
    Dividers d;
    ASSERT_TRUE(planner.LoopAndGetDividers(&finA, &shared, &finB, &shared, d.P_A, d.P_B, d.RREG_A, d.RREG_A2,
                                           d.RREG_B, d.RREG_B2, d.MNUM_A, d.NNUM_A, d.MDEN_A, d.NDEN_A, d.MNUM_B,
                                           d.NNUM_B, d.MDEN_B, d.NDEN_B, d.OUTCFG_A, d.OUTCFG_B));
    EXPECT_TRUE(shared == separate.foutB);
    // B searched for the request, not for A's achieved output.
    EXPECT_EQ(d.MNUM_B, separate.d.MNUM_B);
    EXPECT_EQ(d.P_B, separate.d.P_B);
}

TEST(DividerSearch, CallsTheVirtualFraction)
{
    // dec2frac is virtual: the override records each value the search asks it to split, then
    // defers to the base.
    struct Recording : SI5346 {
        std::vector<double> seen;
        double dec2frac(double x, double* denominator) override
        {
            seen.push_back(x);
            return SI5346::dec2frac(x, denominator);
        }
    };
    Recording planner;
    ASSERT_TRUE(Search(planner, Decimal(50), Decimal(156.25), Decimal(156.25), Decimal(156.25)).found);
    // M of A is 468.75; M of B, 474, is whole and needs no fraction.
    EXPECT_EQ(planner.seen, std::vector<double>{468.75});
}

TEST(DividerSearch, UnreachableRequestsFailPromptly)
{
    const Decimal nan = Decimal(0) / Decimal(0);
    const Decimal inf = Decimal(1) / Decimal(0);
    struct Case {
        const char* name;
        Decimal fin, fout;
    };
    // A 1 MHz input gives fpfd at most 1 for any P of 1 or more, outside the window above 1. Since
    // R is even and at least 2, 355 gives X 710 at R 2 and 1420 at R 4, both excluded edges; 710
    // gives 1420 at R 2; 1000 gives 2000 even at R 2.
    const Case cases[] = {
        {"input NaN", nan, Decimal(156.25)},
        {"input zero", Decimal(0), Decimal(156.25)},
        {"input negative", Decimal(-50), Decimal(156.25)},
        {"input 1 MHz", Decimal(1), Decimal(156.25)},
        {"input infinite", inf, Decimal(156.25)},
        {"output NaN", Decimal(50), nan},
        {"output zero", Decimal(50), Decimal(0)},
        {"output negative", Decimal(50), Decimal(-156.25)},
        {"output 355", Decimal(50), Decimal(355)},
        {"output 710", Decimal(50), Decimal(710)},
        {"output 1000", Decimal(50), Decimal(1000)},
        {"output infinite", Decimal(50), inf},
        {"output tiny", Decimal(50), D("1E-300")},
    };
    for (const Case& c : cases) {
        // On PLL A and on PLL B.
        const Plan a = Search(c.fin, c.fout, Decimal(156.25), Decimal(156.25));
        EXPECT_FALSE(a.found) << c.name << " on A";
        const Plan b = Search(Decimal(50), Decimal(156.25), c.fin, c.fout);
        EXPECT_FALSE(b.found) << c.name << " on B";
        // Start values, and the request kept.
        EXPECT_EQ(a.d.P_A, 1u) << c.name;
        EXPECT_EQ(a.d.MDEN_A, kTwo31) << c.name;
        EXPECT_EQ(a.d.NDEN_A, kNDen) << c.name;
        EXPECT_TRUE(a.foutB == Decimal(156.25)) << c.name;
    }
}

// Decodes each plan from its dividers alone, in long double, and checks the
// chip's windows and the output they give against the request.
TEST(DividerSearch, DevicesClockRangePlansDecodeToTheRequest)
{
    SI5346 planner;
    // Sweeps outputs from 90 to 220 in steps of 0.1337 over three inputs, reusing one planner
    // across all searches.
    for (int tenthKHz = 900000; tenthKHz <= 2200000; tenthKHz += 1337) {
        const double fout = tenthKHz / 10000.0;
        for (const double fin : {50.0, 156.25, 20.0}) {
            const Plan plan = Search(planner, Decimal(fin), Decimal(fout), Decimal(156.25), Decimal(fout));
            ASSERT_TRUE(plan.found) << fout << " from " << fin;
            const Dividers& d = plan.d;
            // RREG 0 is R 2 and RREG 2 is R 6.
            const long double R = 2.0L * (d.RREG_A + 1);
            const long double X = R * fout;
            const long double fpfd = (long double)fin / d.P_A;
            EXPECT_GT(X, 710.0L);
            EXPECT_LT(X, 1420.0L);
            EXPECT_GT(fpfd, 1.0L);
            EXPECT_LE(fpfd, 2.0L);
            EXPECT_LE(d.MDEN_A, 0xFFFFFFFFull);
            EXPECT_EQ(d.MDEN_A % 2, 0u);
            // Output is fpfd times M over R; for the worked example 2 · 468.75 / 6 = 156.25.
            const long double out = fpfd * d.MNUM_A / d.MDEN_A / R;
            EXPECT_NEAR((double)(out / fout), 1.0, 1e-11) << fout << " from " << fin;
            EXPECT_NEAR(plan.foutA.ToDouble(), (double)out, 1e-9 * fout) << fout << " from " << fin;
            const long double nRatio = (long double)d.NNUM_A / d.NDEN_A;
            // N ratio times X should be 14200, for example 1136/75 · 937.5 = 14200.
            EXPECT_NEAR((double)(nRatio * X), 14200.0, 1e-6) << fout;
        }
    }
}

// --- Divider registers -------------------------------------------------------------

namespace {

using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

// Runs addRemainingRegisters on fresh lists and zips the parallel address and value lists into
// pairs, failing if their lengths differ.
Pairs Remaining(const Dividers& d, QXBERT::Si5436Mode mode, QXBERT::SiPLLsToReset reset = QXBERT::SIPLLSTORESET_1)
{
    SI5346 planner;
    SI5346::RegisterList addresses, values;
    planner.addRemainingRegisters(addresses, values, d.P_A, d.P_B, d.RREG_A, d.RREG_A2, d.RREG_B, d.RREG_B2,
                                  d.MNUM_A, d.NNUM_A, d.MDEN_A, d.NDEN_A, d.MNUM_B, d.NNUM_B, d.MDEN_B, d.NDEN_B,
                                  d.OUTCFG_A, d.OUTCFG_B, reset, mode);
    EXPECT_EQ(addresses.size(), values.size());
    Pairs pairs;
    for (size_t i = 0; i < addresses.size(); ++i)
        pairs.emplace_back(addresses[i], values[i]);
    return pairs;
}

// The dividers the worked-example search returns, built by hand so the register tests do not
// depend on the search.
Dividers WorkedExampleDividers()
{
    Dividers d;
    d.P_A = 25;
    d.P_B = 79;
    d.RREG_A = d.RREG_A2 = d.RREG_B = d.RREG_B2 = 2;
    d.MNUM_A = 46875ull << 25;
    d.MDEN_A = 100ull << 25;
    d.MNUM_B = 474ull << 31;
    d.MDEN_B = kTwo31;
    d.NNUM_A = d.NNUM_B = kNNum937_5;
    d.NDEN_A = d.NDEN_B = kNDen;
    d.OUTCFG_A = d.OUTCFG_B = 2;
    return d;
}

// The 72 pairs of the worked example, byte for byte.
const Pairs kWorkedExamplePairs = {
    {0x0208, 0x19}, {0x0209, 0x00}, {0x020A, 0x00}, {0x020B, 0x00}, {0x020C, 0x00}, {0x020D, 0x00},
    {0x021C, 0x4F}, {0x021D, 0x00}, {0x021E, 0x00}, {0x021F, 0x00}, {0x0220, 0x00}, {0x0221, 0x00},
    {0x0250, 0x02}, {0x0251, 0x00}, {0x0252, 0x00},
    {0x025C, 0x02}, {0x025D, 0x00}, {0x025E, 0x00},
    {0x025F, 0x02}, {0x0260, 0x00}, {0x0261, 0x00},
    {0x0302, 0x77}, {0x0303, 0x77}, {0x0304, 0x77}, {0x0305, 0x77}, {0x0306, 0x09}, {0x0307, 0x00},
    {0x0308, 0x00}, {0x0309, 0x00}, {0x030A, 0x00}, {0x030B, 0xA0},
    {0x030D, 0x77}, {0x030E, 0x77}, {0x030F, 0x77}, {0x0310, 0x77}, {0x0311, 0x09}, {0x0312, 0x00},
    {0x0313, 0x00}, {0x0314, 0x00}, {0x0315, 0x00}, {0x0316, 0xA0},
    {0x0415, 0x00}, {0x0416, 0x00}, {0x0417, 0x00}, {0x0418, 0x36}, {0x0419, 0x6E}, {0x041A, 0x01}, {0x041B, 0x00},
    {0x041C, 0x00}, {0x041D, 0x00}, {0x041E, 0x00}, {0x041F, 0xC8},
    {0x0515, 0x00}, {0x0516, 0x00}, {0x0517, 0x00}, {0x0518, 0x00}, {0x0519, 0xED}, {0x051A, 0x00}, {0x051B, 0x00},
    {0x051C, 0x00}, {0x051D, 0x00}, {0x051E, 0x00}, {0x051F, 0x80},
    {0x0338, 0x01}, {0x0414, 0x01}, {0x0514, 0x01}, {0x0230, 0x0F}, {0x0420, 0x01}, {0x0520, 0x01},
    {0x001C, 0x01}, {0x0B24, 0xDB}, {0x0B25, 0x02},
};

}  // namespace

TEST(DividerRegisters, WorkedExampleByteForByte)
{
    ASSERT_EQ(kWorkedExamplePairs.size(), 72u);
    EXPECT_EQ(Remaining(WorkedExampleDividers(), QXBERT::SI5436MODE_0), kWorkedExamplePairs);
}

TEST(DividerRegisters, SearchFeedsTheRegisters)
{
    const Plan plan = Search(Decimal(50), Decimal(156.25), Decimal(156.25), Decimal(156.25));
    ASSERT_TRUE(plan.found);
    // Joins the two halves: the search's plan yields the same 72 pairs as the hand-built dividers.
    EXPECT_EQ(Remaining(plan.d, QXBERT::SI5436MODE_0), kWorkedExamplePairs);
}

TEST(DividerRegisters, ModesTwoAndThreeLeaveOutTheInputDividers)
{
    // The first 12 pairs are the six P_A and six P_B bytes; modes 2 and 3 drop them and keep the
    // rest in order.
    const Pairs without(kWorkedExamplePairs.begin() + 12, kWorkedExamplePairs.end());
    for (const int mode : {2, 3})
        EXPECT_EQ(Remaining(WorkedExampleDividers(), QXBERT::Si5436Mode(mode)), without) << mode;
    // The other listed modes, including -1, keep the full list.
    for (const int mode : {0, 1, 4, 8, 9, 10, 11, 12, 13, -1})
        EXPECT_EQ(Remaining(WorkedExampleDividers(), QXBERT::Si5436Mode(mode)), kWorkedExamplePairs) << mode;
}

TEST(DividerRegisters, FieldsAreMaskedNotClipped)
{
    Dividers d;
    d.P_A = 0xFFEEDDCCBBAA9988ull;  // 48 bits written: 88 99 AA BB CC DD
    d.NNUM_A = 0xFFFFF123456789ABull;  // bits above 43 dropped: AB 89 67 45 23 01
    d.MNUM_B = 0x0102030405060708ull;  // 56 bits: 08 07 06 05 04 03 02
    d.RREG_B2 = 0x12345678;             // 24 bits: 78 56 34
    // Fields go least-significant byte first, one address per byte, and bits above a field's width
    // are dropped rather than saturated.
    const Pairs pairs = Remaining(d, QXBERT::SI5436MODE_0);
    ASSERT_EQ(pairs.size(), 72u);
    const Pairs pA(pairs.begin(), pairs.begin() + 6);
    EXPECT_EQ(pA, (Pairs{{0x0208, 0x88}, {0x0209, 0x99}, {0x020A, 0xAA}, {0x020B, 0xBB}, {0x020C, 0xCC},
                         {0x020D, 0xDD}}));
    // Indices 18 to 20 hold RREG_B2, 21 to 26 NNUM_A and 52 to 58 MNUM_B.
    const Pairs rB2(pairs.begin() + 18, pairs.begin() + 21);
    EXPECT_EQ(rB2, (Pairs{{0x025F, 0x78}, {0x0260, 0x56}, {0x0261, 0x34}}));
    const Pairs nA(pairs.begin() + 21, pairs.begin() + 27);
    EXPECT_EQ(nA, (Pairs{{0x0302, 0xAB}, {0x0303, 0x89}, {0x0304, 0x67}, {0x0305, 0x45}, {0x0306, 0x23},
                         {0x0307, 0x01}}));
    const Pairs mB(pairs.begin() + 52, pairs.begin() + 59);
    EXPECT_EQ(mB, (Pairs{{0x0515, 0x08}, {0x0516, 0x07}, {0x0517, 0x06}, {0x0518, 0x05}, {0x0519, 0x04},
                         {0x051A, 0x03}, {0x051B, 0x02}}));
    // An all-zero set still writes every field, ending with the closing triple.
    const Pairs zero = Remaining(Dividers{}, QXBERT::Si5436Mode(10));
    ASSERT_EQ(zero.size(), 72u);
    // With all dividers zero the first 63 values are zero, so only the last 9 pairs carry fixed
    // values.
    for (size_t i = 0; i < 63; ++i)
        EXPECT_EQ(zero[i].second, 0u) << i;
    EXPECT_EQ(Pairs(zero.end() - 3, zero.end()), (Pairs{{0x001C, 0x01}, {0x0B24, 0xDB}, {0x0B25, 0x02}}));
}

TEST(DividerRegisters, UnreadValuesDoNotChangeTheList)
{
    Dividers d = WorkedExampleDividers();
    // RREG_A2, both OUTCFG values and the reset argument change, yet the list matches the worked
    // example, so addRemainingRegisters writes none of them.
    d.RREG_A2 = 77;
    d.OUTCFG_A = 6;
    d.OUTCFG_B = 0xFFFF;
    EXPECT_EQ(Remaining(d, QXBERT::SI5436MODE_0, QXBERT::SiPLLsToReset(5)), kWorkedExamplePairs);
}
