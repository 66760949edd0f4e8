// General profiles 0 to 8: bodies and tails around a chosen divider set.
#include <gtest/gtest.h>

#include <map>

#include "fake_search.h"
#include "register_list.h"

using plltest::DividerValues;
using plltest::FakeSearchPlanner;
using plltest::Plan;
using QXBERT::Decimal;

namespace {

using Rows = std::vector<std::pair<uint16_t, uint16_t>>;

// Runs one profile on finA 50, foutA 156.25, finB 156.25 and foutB 156.25, on the default board
// 1234, and collects the list into a Plan.
Plan RunProfile(FakeSearchPlanner& planner, int mode, bool flag = false)
{
    Decimal finA(50), foutA(156.25), finB(156.25), foutB(156.25);
    Plan plan;
    planner.Run(finA, foutA, finB, foutB, plan.addresses, plan.values, mode, flag);
    return plan;
}

// Expected layout of one mode's list: two opening rows, then body rows, tail rows and remaining
// rows. rowsPerPage counts body rows by the high byte of their address.
struct ProfileShape {
    int mode;
    size_t body;
    size_t tail;
    size_t remaining;
    std::map<int, int> rowsPerPage;
    int nonZero;  // body rows that are not zero; -1 where not fixed
};

// Entries must stay in mode order 0 to 8, because other tests index kShapes by mode. Totals for
// mode 0: 2 + 290 + 14 + 72 = 378, the same size the end-to-end test expects.
const ProfileShape kShapes[] = {
    {0, 290, 14, 72, {{0, 87}, {1, 24}, {2, 51}, {3, 45}, {4, 36}, {5, 34}, {9, 4}, {10, 3}, {11, 6}}, 123},
    {1, 291, 14, 72, {{0, 87}, {1, 21}, {2, 55}, {3, 45}, {4, 36}, {5, 34}, {9, 4}, {10, 3}, {11, 6}}, -1},
    {2, 309, 11, 60, {{0, 87}, {1, 25}, {2, 68}, {3, 45}, {4, 36}, {5, 35}, {9, 4}, {10, 3}, {11, 6}}, -1},
    {3, 309, 11, 60, {{0, 87}, {1, 25}, {2, 68}, {3, 45}, {4, 36}, {5, 35}, {9, 4}, {10, 3}, {11, 6}}, -1},
    {4, 295, 0, 72, {{0, 88}, {1, 25}, {2, 52}, {3, 45}, {4, 36}, {5, 36}, {9, 4}, {10, 3}, {11, 6}}, 127},
    {5, 291, 14, 72, {{0, 87}, {1, 25}, {2, 51}, {3, 45}, {4, 36}, {5, 34}, {9, 4}, {10, 3}, {11, 6}}, 123},
    {6, 294, 17, 72, {{0, 88}, {1, 25}, {2, 51}, {3, 45}, {4, 36}, {5, 36}, {9, 4}, {10, 3}, {11, 6}}, 119},
    {7, 291, 14, 72, {{0, 87}, {1, 21}, {2, 55}, {3, 45}, {4, 36}, {5, 34}, {9, 4}, {10, 3}, {11, 6}}, 91},
    {8, 295, 0, 72, {{0, 88}, {1, 25}, {2, 52}, {3, 45}, {4, 36}, {5, 36}, {9, 4}, {10, 3}, {11, 6}}, 103},
};

TEST(GeneralProfiles, BodiesHaveTheirRowsPerPageAndNonZeroRows)
{
    FakeSearchPlanner planner;
    // Every byte of the computed fields non-zero, so they count as non-zero rows.
    planner.give.P_A = 0x0A0B0C0D0E0F;
    // P_B uses six distinct non-zero bytes, so its bytes can be told apart from P_A's.
    planner.give.P_B = 0x010203040506;
    planner.give.RREG_A = 0x030201;
    planner.give.OUTCFG_A = 6;
    planner.give.OUTCFG_B = 2;
    // Expected values at 0x0408 to 0x0413, indexed by address minus 0x0408. The same table applies
    // at 0x0508 to 0x0513, except in modes 7 and 8, where those rows are zero.
    const uint16_t multisynth[] = {0x10, 0x1F, 0x0C, 0x0B, 0x03, 0x3F, 0x10, 0x21, 0x0C, 0x0B, 0x03, 0x3F};
    for (const ProfileShape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << "mode " << s.mode);
        const Plan plan = RunProfile(planner, s.mode);
        ASSERT_EQ(plan.size(), 2 + s.body + s.tail + s.remaining);
        // The body occupies indices 2 to 1 + body. It opens with 0x000B and must close with
        // 0x0B4A.
        EXPECT_EQ(plan.row(0), plltest::Pair(0x0B24, 0xD8));
        EXPECT_EQ(plan.row(1), plltest::Pair(0x0B25, 0x00));
        EXPECT_EQ(plan.row(2), plltest::Pair(0x000B, 0x6C));
        EXPECT_EQ(plan.addresses[1 + s.body], 0x0B4A);
        std::map<int, int> pages;
        int nonZero = 0;
        for (size_t i = 2; i < 2 + s.body; ++i) {
            if (i > 2) {
                // Strictly rising addresses also mean that no register repeats inside the body.
                EXPECT_LT(plan.addresses[i - 1], plan.addresses[i]) << "row " << i + 1;
            }
            ++pages[plan.addresses[i] >> 8];
            nonZero += plan.values[i] != 0;
            // Page 3 holds the N divider fields, which this divider set leaves at zero, so every
            // page 3 body row is zero.
            if ((plan.addresses[i] >> 8) == 0x03) {
                EXPECT_EQ(plan.values[i], 0) << "row " << i + 1;
            }
            if (plan.addresses[i] >= 0x0408 && plan.addresses[i] <= 0x0413) {
                EXPECT_EQ(plan.values[i], multisynth[plan.addresses[i] - 0x0408]);
            }
            if (plan.addresses[i] >= 0x0508 && plan.addresses[i] <= 0x0513) {
                EXPECT_EQ(plan.values[i], s.mode == 7 || s.mode == 8 ? 0 : multisynth[plan.addresses[i] - 0x0508]);
            }
        }
        EXPECT_EQ(pages, s.rowsPerPage);
        if (s.nonZero >= 0) {
            EXPECT_EQ(nonZero, s.nonZero);
        }
        // These two values are fixed in every mode, whatever the divider set.
        EXPECT_EQ(plan.at(0x0141), 0x40);
        EXPECT_EQ(plan.at(0x0142), 0xFF);
        // Every register once, apart from the opening and closing ones and the
        // tail rows that repeat a body register.
        std::map<uint16_t, int> seen;
        for (uint16_t a : plan.addresses) {
            ++seen[a];
        }
        for (const auto& [address, count] : seen) {
            // 0x0B24 and 0x0B25 appear twice because the list both opens and closes with them. The
            // tails of modes 5 and 6 rewrite body registers.
            const bool repeats = address == 0x0B24 || address == 0x0B25 ||
                                 (s.mode == 5 && address == 0x0117) ||
                                 (s.mode == 6 && (address == 0x0117 || address == 0x052A || address == 0x0538));
            EXPECT_EQ(count, repeats ? 2 : 1) << std::hex << address;
        }
    }
}

TEST(GeneralProfiles, OutputConfigurationRows)
{
    // OUTCFG_A 6 and OUTCFG_B 2 differ, so each configuration row shows which output's setting it
    // carries. P_B's byte pattern makes its bytes traceable in the mode 8 rows.
    FakeSearchPlanner planner;
    planner.give.OUTCFG_A = 6;
    planner.give.OUTCFG_B = 2;
    planner.give.P_B = 0x0A0B0C0D0E0F;
    struct Case {
        int mode;
        Rows rows;  // 1-based row number in `first`, value in `second`, with the address checked below
        std::vector<uint16_t> addresses;
    };
    const Case cases[] = {
        {0, {{91, 6}, {100, 2}, {105, 2}}, {0x0112, 0x0126, 0x012B}},
        {4, {{92, 6}, {97, 6}, {102, 2}, {107, 2}}, {0x0112, 0x0117, 0x0126, 0x012B}},
        {5, {{91, 6}, {96, 6}, {101, 6}, {106, 6}, {295, 6}}, {0x0112, 0x0117, 0x0126, 0x012B, 0x0117}},
        {6, {{92, 6}, {97, 6}, {102, 2}, {107, 2}, {297, 6}}, {0x0112, 0x0117, 0x0126, 0x012B, 0x0117}},
        {8,
         {{129, 0x0F}, {130, 0x0E}, {131, 0x0D}, {132, 0x0C}, {133, 0x0B}, {134, 0x0A}, {135, 0x01}},
         {0x0226, 0x0227, 0x0228, 0x0229, 0x022A, 0x022B, 0x022C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Plan plan = RunProfile(planner, c.mode);
        for (size_t k = 0; k < c.rows.size(); ++k) {
            // Row numbers in the cases are 1-based, while row() takes a 0-based index.
            EXPECT_EQ(plan.row(c.rows[k].first - 1),
                      std::make_pair(c.addresses[k], c.rows[k].second));
        }
    }
    // Profiles that write no output configuration from the search.
    const Plan p8 = RunProfile(planner, 8);
    // Mode 8 writes fixed output configuration values rather than the search's 6 and 2.
    EXPECT_EQ(p8.at(0x0112), 0x02);
    EXPECT_EQ(p8.at(0x0117), 0x01);
    EXPECT_EQ(p8.at(0x0126), 0x01);
    EXPECT_EQ(p8.at(0x012B), 0x01);
    const Plan p2 = RunProfile(planner, 2);
    EXPECT_EQ(p2.at(0x0112), 0x02);
    EXPECT_EQ(p2.at(0x0117), 0x01);
    EXPECT_EQ(p2.at(0x0126), 0x02);
    EXPECT_EQ(p2.at(0x012B), 0x02);
    for (int mode : {1, 7}) {
        for (bool flag : {false, true}) {
            // A fresh planner is used for each case, so the modified P_B from above does not carry
            // over.
            FakeSearchPlanner p;
            p.give.OUTCFG_A = 6;
            p.give.OUTCFG_B = 2;
            const Plan plan = RunProfile(p, mode, flag);
            EXPECT_TRUE(plan.writes(0x0112).empty());
            EXPECT_TRUE(plan.writes(0x0126).empty());
            EXPECT_TRUE(plan.writes(0x012B).empty());
            // Only the flagged tail hands PLL A's configuration to slot 1.
            EXPECT_EQ(plan.at(0x0117), flag ? 6 : (mode == 1 ? 2 : 1));
        }
    }
}

// Builds count consecutive registers starting at first, each with value 0. Example: Zeros(0x0213,
// 5) gives 0x0213 to 0x0217.
Rows Zeros(uint16_t first, int count)
{
    Rows rows;
    for (int k = 0; k < count; ++k) {
        rows.push_back({static_cast<uint16_t>(first + k), 0x00});
    }
    return rows;
}

// Joins the parts in the given order, keeping any duplicates.
Rows Concat(std::initializer_list<Rows> parts)
{
    Rows out;
    for (const Rows& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(GeneralProfiles, TailsFollowTheFlag)
{
    // Divider set of input A 50, outputs 156.25: P_A 25, P_B 79, RREG_A 2.
    const Rows rreg2 = {{0x0253, 0x02}, {0x0254, 0x00}, {0x0255, 0x00}};
    // Under the flag, 0x0253 gets 2 * RREG_A + 1 = 2 * 2 + 1 = 5.
    const Rows rreg5 = {{0x0253, 0x05}, {0x0254, 0x00}, {0x0255, 0x00}};
    // P_A 25 is 0x19 in the low byte, followed by five zero bytes. P_B 79 below is 0x4F.
    const Rows pA = Concat({{{0x0212, 0x19}}, Zeros(0x0213, 5)});
    const Rows pB = Concat({{{0x0226, 0x4F}}, Zeros(0x0227, 5)});
    const Rows flagged = Concat({{{0x0040, 0x00}, {0x0117, 0x02}}, pA, {{0x0218, 0x01}}, rreg5,
                                 {{0x052A, 0x01}, {0x0538, 0x01}}});
    // Plain tail: three mode-specific bytes at 0x0040, 0x0117 and 0x052A, seven zero rows 0x0212
    // to 0x0218, then RREG_A 2.
    auto plain = [&](uint16_t r40, uint16_t r117, uint16_t r52A) {
        return Concat({{{0x0040, r40}, {0x0117, r117}}, Zeros(0x0212, 7), rreg2, {{0x052A, r52A}, {0x0538, 0x00}}});
    };
    struct Case {
        int mode;
        bool flag;
        Rows tail;
    };
    // Modes 3, 4 and 8 are absent. Modes 4 and 8 have no tail, and mode 3 lays out like mode 2.
    const Case cases[] = {
        {0, false, plain(0x04, 0x01, 0x05)},
        {0, true, flagged},
        {1, false, plain(0x00, 0x02, 0x00)},
        {1, true, flagged},
        {2, false, Concat({{{0x0040, 0x03}}, rreg2, {{0x052A, 0x07}}, pB})},
        {2, true, Concat({{{0x0040, 0x00}}, rreg5, {{0x052A, 0x01}}, pB})},
        {5, false, plain(0x04, 0x02, 0x05)},
        {5, true, plain(0x04, 0x02, 0x05)},
        {6, false, Concat({{{0x0117, 0x02}}, Zeros(0x020E, 11), rreg2, {{0x052A, 0x05}, {0x0538, 0x00}}})},
        {6, true, Concat({{{0x0117, 0x02}}, Zeros(0x020E, 11), rreg2, {{0x052A, 0x05}, {0x0538, 0x00}}})},
        {7, false, plain(0x00, 0x01, 0x01)},
        {7, true, flagged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " flag " << c.flag);
        FakeSearchPlanner planner;
        const Plan plan = RunProfile(planner, c.mode, c.flag);
        const ProfileShape& shape = kShapes[c.mode];
        // Each expected tail must match the length recorded in kShapes for its mode.
        ASSERT_EQ(shape.tail, c.tail.size());
        for (size_t k = 0; k < c.tail.size(); ++k) {
            // The tail starts at index 2 + body, right after the body.
            EXPECT_EQ(plan.row(2 + shape.body + k), c.tail[k]) << "tail row " << k;
        }
    }
}

TEST(GeneralProfiles, FlagChangesOnlyTheFlaggedTails)
{
    FakeSearchPlanner planner;
    // RREG_A 70000 is 0x011170, which spans all three bytes. Under the flag it becomes 140001,
    // which is 0x022261, so every byte changes.
    planner.give.RREG_A = 70000;
    planner.give.P_A = 0x0A0B0C0D0E0F;
    for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(mode);
        const Plan off = RunProfile(planner, mode, false);
        const Plan on = RunProfile(planner, mode, true);
        ASSERT_EQ(off.size(), on.size());
        ASSERT_EQ(off.addresses.size(), on.addresses.size());
        std::vector<size_t> differing;
        for (size_t i = 0; i < off.size(); ++i) {
            if (off.row(i) != on.row(i)) {
                differing.push_back(i + 1);
            }
        }
        // In modes 4, 5, 6 and 8 the flag changes nothing in the list.
        if (mode == 4 || mode == 5 || mode == 6 || mode == 8) {
            EXPECT_TRUE(differing.empty());
            continue;
        }
        // Only tail rows differ.
        const size_t tailStart = 3 + kShapes[mode].body;
        for (size_t row : differing) {
            EXPECT_GE(row, tailStart);
            EXPECT_LT(row, tailStart + kShapes[mode].tail);
        }
        // 2 * RREG_A + 1 under the flag, RREG_A without it.
        const uint16_t first = static_cast<uint16_t>(off.indexOf(0x0253));
        EXPECT_EQ(off.field(0x0253, 3), 70000u);
        EXPECT_EQ(on.field(0x0253, 3), 140001u);
        // The low byte of 70000 is 0x70.
        EXPECT_EQ(off.values[first], 0x70);
        if (mode == 7) {
            // Mode 7: the tail spans rows 294 to 307. Row 294 (0x0040) and row 306 (0x052A) hold
            // the same value with or without the flag. Rows 295 (0x0117), 296 to 301 (P_A bytes),
            // 302 (0x0218), 303 to 305 (RREG_A) and 307 (0x0538) differ.
            const std::vector<size_t> expected = {295, 296, 297, 298, 299, 300, 301, 302, 303, 304, 305, 307};
            EXPECT_EQ(differing, expected);
        }
    }
    // Modes 2 and 3 select one profile.
    for (bool flag : {false, true}) {
        // Modes 2 and 3 must give identical lists, with the flag both off and on.
        const Plan two = RunProfile(planner, 2, flag);
        const Plan three = RunProfile(planner, 3, flag);
        EXPECT_EQ(two.addresses, three.addresses);
        EXPECT_EQ(two.values, three.values);
    }
}

TEST(GeneralProfiles, ProfilesSetTheirInputsAndPassTheirFrequencies)
{
    // passed gives the index of the caller's Decimal that each search argument points at, and seen
    // gives the value it held at the call. Example, mode 6: the finA slot is given finB's Decimal
    // (index 2), so the caller's finA stays 10.
    struct Case {
        int mode;
        int board;
        int variant;
        std::array<int, 4> passed;  // index into {finA, foutA, finB, foutB}
        std::array<double, 4> seen;
        double finAAfter, finBAfter;
    };
    // Caller's values: finA 10, foutA 156.25, finB 30, foutB 100.
    const Case cases[] = {
        {0, 1234, -1, {0, 1, 2, 3}, {50, 156.25, 30, 100}, 50, 30},
        {1, 1234, -1, {0, 1, 2, 3}, {30, 156.25, 30, 100}, 30, 30},
        {2, 1234, -1, {0, 1, 2, 3}, {30, 156.25, 30, 100}, 30, 30},
        {3, 1234, -1, {0, 1, 2, 3}, {30, 156.25, 30, 100}, 30, 30},
        {4, 1234, -1, {0, 1, 2, 3}, {20, 156.25, 20, 100}, 20, 20},
        {5, 1234, -1, {0, 1, 2, 3}, {156.25, 156.25, 156.25, 100}, 156.25, 156.25},
        {6, 1234, -1, {2, 1, 2, 3}, {30, 156.25, 30, 100}, 10, 30},
        {7, 1234, -1, {2, 3, 2, 3}, {30, 100, 30, 100}, 10, 30},
        {8, 1234, -1, {2, 3, 2, 3}, {30, 100, 30, 100}, 10, 30},
        // Board overrides.
        {3, 6325, -1, {0, 1, 2, 1}, {50, 156.25, 156.25, 156.25}, 50, 156.25},
        {0, 6329, -1, {0, 1, 2, 1}, {20, 156.25, 20, 156.25}, 20, 20},
        {1, 6329, -1, {0, 1, 2, 3}, {30, 156.25, 30, 100}, 30, 30},
        {2, 6333, -1, {2, 1, 2, 3}, {30, 156.25, 30, 100}, 10, 30},
        {1, 6317, 14, {2, 3, 2, 3}, {30, 100, 30, 100}, 10, 30},
        {3, 6317, 14, {2, 3, 2, 3}, {30, 100, 30, 100}, 10, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " board " << c.board);
        FakeSearchPlanner planner;
        // Caller's values, in order: finA 10, foutA 156.25, finB 30, foutB 100.
        Decimal v[4] = {Decimal(10), Decimal(156.25), Decimal(30), Decimal(100)};
        std::vector<uint16_t> addresses, values;
        planner.Run(v[0], v[1], v[2], v[3], addresses, values, c.mode, false, c.board, c.variant);
        ASSERT_EQ(planner.calls, 1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(planner.arguments[k], &v[c.passed[k]]) << "argument " << k;
            EXPECT_EQ(planner.seen[k], c.seen[k]) << "argument " << k;
        }
        EXPECT_EQ(v[0].ToDouble(), c.finAAfter);
        EXPECT_EQ(v[2].ToDouble(), c.finBAfter);
        // The search writes A's achieved output, then B's, into what it was given.
        const bool shared = c.passed[1] == c.passed[3];
        EXPECT_EQ(v[c.passed[3]].ToDouble(), 222.0);
        if (!shared) {
            EXPECT_EQ(v[c.passed[1]].ToDouble(), 111.0);
        }
        // The caller's foutB keeps 100 whenever neither output slot was given it.
        if (c.passed[3] != 3 && c.passed[1] != 3) {
            EXPECT_EQ(v[3].ToDouble(), 100.0);
        }
    }
}

// A failed search must clear lists that were already filled, in every mode and on every overridden
// board.
TEST(GeneralProfiles, FailedSearchLeavesNoList)
{
    for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        for (int board : {1234, 6325, 6329, 6333}) {
            FakeSearchPlanner planner;
            planner.succeed = false;
            Decimal finA(50), foutA(156.25), finB(156.25), foutB(156.25);
            std::vector<uint16_t> addresses{0x0B24, 0x0B25}, values{0xD8, 0x00};
            planner.Run(finA, foutA, finB, foutB, addresses, values, mode, false, board);
            EXPECT_EQ(planner.calls, 1);
            EXPECT_TRUE(addresses.empty()) << mode << " " << board;
            EXPECT_TRUE(values.empty());
        }
    }
}

}  // namespace
