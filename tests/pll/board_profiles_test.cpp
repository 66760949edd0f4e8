// Board profiles: the register lists of the instrument boards.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "decimal/Decimal.h"
#include "pll/SI5346.h"
#include "register_list.h"

using plltest::Plan;
using plltest::PlanThroughC;

namespace {

struct FieldValue {
    uint16_t first;
    int width;
    uint64_t value;
};

struct BoardExample {
    int board;
    int variant;
    double foutA;
    size_t length;
    std::vector<FieldValue> fields;
};

// Dividers worked out by hand: R the smallest even ratio with R*f >= 800
// (4 up to 500 MHz), N = 14200 / (R*f), M = R*f / (156.25/105) for one PLL
// boards and R*f / (156.25/79) for the two-PLL board; a pair (n, d) is the
// reduced fraction.
const BoardExample kBoardExamples[] = {
    // 6305 at 156.25: R 6, N 1136/75, M 630/1; slots 0 and 1.
    {6305, -1, 156.25, 478,
     {{0x0112, 1, 2}, {0x0117, 1, 2}, {0x0126, 1, 1}, {0x012B, 1, 1}, {0x0250, 3, 2}, {0x0253, 3, 2},
      {0x025C, 3, 0}, {0x025F, 3, 0}, {0x030D, 6, 1136}, {0x0313, 4, 75}, {0x0515, 7, 630}, {0x051C, 4, 1},
      {0x0521, 1, 0x2B}, {0x0B44, 1, 0xFE}}},
    // 6301 at 100: R 8, N 71/4, M 2688/5; slots 0 and 3.
    {6301, -1, 100.0, 478,
     {{0x0112, 1, 2}, {0x0117, 1, 1}, {0x0126, 1, 1}, {0x012B, 1, 2}, {0x0250, 3, 3}, {0x0253, 3, 0},
      {0x025C, 3, 0}, {0x025F, 3, 3}, {0x030D, 6, 71}, {0x0313, 4, 4}, {0x0515, 7, 2688}, {0x051C, 4, 5},
      {0x0521, 1, 0x31}, {0x0B44, 1, 0xDE}}},
    // 6315 at 90: R 10, N 142/9, M 3024/5; all four slots.
    {6315, -1, 90.0, 478,
     {{0x0112, 1, 2}, {0x0117, 1, 2}, {0x0126, 1, 2}, {0x012B, 1, 2}, {0x0250, 3, 4}, {0x0253, 3, 4},
      {0x025C, 3, 4}, {0x025F, 3, 4}, {0x030D, 6, 142}, {0x0313, 4, 9}, {0x0515, 7, 3024}, {0x051C, 4, 5},
      {0x0521, 1, 0x31}, {0x0B44, 1, 0xDE}}},
    // 6307 at 200: R 4 (x exactly 800), N 71/4, M 2688/5.
    {6307, -1, 200.0, 480,
     {{0x0112, 1, 2}, {0x0117, 1, 2}, {0x0126, 1, 1}, {0x012B, 1, 1}, {0x0250, 3, 1}, {0x0253, 3, 1},
      {0x030D, 6, 71}, {0x0313, 4, 4}, {0x0515, 7, 2688}, {0x051C, 4, 5}, {0x0521, 1, 0x31},
      {0x0B44, 1, 0xDE}, {0x0B57, 1, 0x03}, {0x0B58, 1, 0x01}}},
    // 6307 at 199.9: R 6, x 1199.4, N 71000/5997, M 503748/625.
    {6307, -1, 199.9, 480,
     {{0x0250, 3, 2}, {0x0253, 3, 2}, {0x030D, 6, 71000}, {0x0313, 4, 5997}, {0x0515, 7, 503748},
      {0x051C, 4, 625}, {0x0521, 1, 0x31}, {0x0B44, 1, 0xDE}}},
    // 6309 with variant 268 at 156.25: two PLLs, P 79, P1 79/1, N 1136/75, M 474/1.
    {6309, 268, 156.25, 482,
     {{0x0112, 1, 2}, {0x0117, 1, 2}, {0x0126, 1, 2}, {0x012B, 1, 1}, {0x0208, 6, 79}, {0x020E, 4, 1},
      {0x0212, 6, 79}, {0x0218, 4, 1}, {0x0232, 1, 0x01}, {0x0250, 3, 2}, {0x0253, 3, 2}, {0x025C, 3, 2},
      {0x025F, 3, 0}, {0x0302, 6, 1136}, {0x0308, 4, 75}, {0x030D, 6, 1136}, {0x0313, 4, 75},
      {0x0415, 7, 474}, {0x041C, 4, 1}, {0x0421, 1, 0x2B}, {0x0515, 7, 474}, {0x051C, 4, 1}, {0x0521, 1, 0x2B},
      {0x0B44, 1, 0xCC}}},
    // 6309 without the variant: the one-PLL board list.
    {6309, -1, 156.25, 480, {{0x030D, 6, 1136}, {0x0313, 4, 75}, {0x0515, 7, 630}, {0x051C, 4, 1}}},
    // 6311 at 174.85: PLL A R 6, x 1049.1, N 142000/10491, M 1657578/3125;
    // PLL B at 156.25 as above.
    {6311, -1, 174.85, 482,
     {{0x0208, 6, 79}, {0x0250, 3, 2}, {0x0253, 3, 2}, {0x0302, 6, 142000}, {0x0308, 4, 10491},
      {0x0415, 7, 1657578}, {0x041C, 4, 3125}, {0x0421, 1, 0x31}, {0x030D, 6, 1136}, {0x0313, 4, 75},
      {0x0515, 7, 474}, {0x051C, 4, 1}, {0x0521, 1, 0x2B}}},
};

TEST(BoardProfiles, WorkedExamples)
{
    for (const BoardExample& ex : kBoardExamples) {
        SCOPED_TRACE(testing::Message() << "board " << ex.board << " variant " << ex.variant << " at " << ex.foutA);
        const Plan plan = PlanThroughC(ex.foutA, ex.board, ex.variant);
        ASSERT_EQ(plan.size(), ex.length);
        for (const FieldValue& f : ex.fields) {
            EXPECT_EQ(plan.field(f.first, f.width), f.value) << "field at 0x" << std::hex << f.first;
        }
        // The caller's frequencies: inputs forced to 156.25, the request kept.
        EXPECT_EQ(plan.finA, 156.25);
        EXPECT_EQ(plan.finB, 156.25);
        EXPECT_EQ(plan.foutA, ex.foutA);
        EXPECT_EQ(plan.foutB, 156.25);
    }
}

// Rows of one body per register page, and how the list is framed.
struct BodyShape {
    int board;
    int variant;
    size_t length;
    std::vector<std::pair<uint16_t, uint16_t>> head;
    std::vector<std::pair<uint16_t, uint16_t>> tail;
    std::map<int, int> rowsPerPage;
};

const std::vector<std::pair<uint16_t, uint16_t>> kTriple = {{0x001C, 0x01}, {0x0B24, 0xDB}, {0x0B25, 0x02}};

TEST(BoardProfiles, BodiesHaveTheirRowsPerPageInRisingOrder)
{
    const std::map<int, int> profile9Pages = {{0x00, 90}, {0x01, 25}, {0x02, 79}, {0x03, 69}, {0x04, 46},
                                              {0x05, 51}, {0x08, 96}, {0x09, 4},  {0x0A, 3},  {0x0B, 6}};
    std::map<int, int> profile12Pages = profile9Pages;
    profile12Pages[0x0B] = 8;
    std::map<int, int> profile11Pages = profile9Pages;
    profile11Pages[0x04] = 51;
    const std::vector<std::pair<uint16_t, uint16_t>> head9 = {
        {0x0B24, 0xD8}, {0x0B25, 0x00}, {0x0B24, 0xD8}, {0x0B25, 0x00}, {0x0B4E, 0x1A}};
    const std::vector<std::pair<uint16_t, uint16_t>> head11 = {{0x0B24, 0xD8}, {0x0B25, 0x00}, {0x0B4E, 0x1A}};
    const BodyShape shapes[] = {
        {6305, -1, 478, head9, {{0x0514, 0x01}}, profile9Pages},
        {6307, -1, 480, head9, {{0x0514, 0x01}}, profile12Pages},
        {6311, -1, 482, head11, {{0x0414, 0x01}, {0x0514, 0x01}}, profile11Pages},
    };
    for (const BodyShape& s : shapes) {
        SCOPED_TRACE(s.board);
        const Plan plan = PlanThroughC(156.25, s.board, s.variant);
        ASSERT_EQ(plan.size(), s.length);
        std::vector<std::pair<uint16_t, uint16_t>> closing = s.tail;
        closing.insert(closing.end(), kTriple.begin(), kTriple.end());
        for (size_t i = 0; i < s.head.size(); ++i) {
            EXPECT_EQ(plan.row(i), s.head[i]) << "row " << i + 1;
        }
        for (size_t i = 0; i < closing.size(); ++i) {
            EXPECT_EQ(plan.row(plan.size() - closing.size() + i), closing[i]);
        }
        const size_t first = s.head.size();
        const size_t last = plan.size() - closing.size();
        std::map<int, int> pages;
        for (size_t i = first; i < last; ++i) {
            ++pages[plan.addresses[i] >> 8];
            if (i > first) {
                EXPECT_LT(plan.addresses[i - 1], plan.addresses[i]) << "row " << i + 1;
            }
            EXPECT_LE(plan.values[i], 0xFF);
        }
        EXPECT_EQ(pages, s.rowsPerPage);
        EXPECT_EQ(plan.row(first), plltest::Pair(0x000B, 0x6C));
        EXPECT_EQ(plan.at(0x0141), 0x40);
        EXPECT_EQ(plan.at(0x0142), 0xFF);
    }
}

TEST(BoardProfiles, Profile12DiffersFromProfile9InItsOwnStaticRowsOnly)
{
    // 6305 and 6307 both drive output slots 0 and 1, so every computed row
    // agrees and only the static rows that set the two bodies apart differ.
    const std::map<uint16_t, uint16_t> profile12Rows = {
        {0x0018, 0xDD}, {0x002C, 0x02}, {0x002D, 0x04}, {0x0030, 0x3A}, {0x0038, 0x3A}, {0x003F, 0x22},
        {0x0040, 0x01}, {0x0041, 0x00}, {0x0042, 0x0E}, {0x0047, 0x32}, {0x004B, 0x32}, {0x004E, 0x50},
        {0x0050, 0x02}, {0x0052, 0x03}, {0x0056, 0x03}, {0x0059, 0x04}, {0x0061, 0x01}, {0x0231, 0x0B},
        {0x0232, 0x0B}, {0x042A, 0x01}, {0x052A, 0x03}, {0x0949, 0x02}, {0x094A, 0x02}, {0x0B45, 0x00},
        {0x0B47, 0x00}, {0x0B48, 0x0D}, {0x0B4A, 0x00}, {0x0B57, 0x03}, {0x0B58, 0x01}};
    for (double f : {156.25, 100.0, 212.5}) {
        const Plan p9 = PlanThroughC(f, 6305);
        const Plan p12 = PlanThroughC(f, 6307);
        std::map<uint16_t, uint16_t> rows9, differing;
        for (size_t i = 5; i < p9.size(); ++i) {
            rows9[p9.addresses[i]] = p9.values[i];
        }
        for (size_t i = 5; i < p12.size(); ++i) {
            const auto it = rows9.find(p12.addresses[i]);
            if (it == rows9.end() || it->second != p12.values[i]) {
                differing[p12.addresses[i]] = p12.values[i];
            }
        }
        EXPECT_EQ(differing, profile12Rows) << f;
    }
}

TEST(BoardProfiles, StaticDividerAndMultisynthRows)
{
    const Plan p9 = PlanThroughC(156.25, 6321);
    // Both input dividers 105: 105 * 2^24 over 2^24, and 105 over 1.
    EXPECT_EQ(p9.field(0x0208, 6), 105ull << 24);
    EXPECT_EQ(p9.field(0x020E, 4), 1ull << 24);
    EXPECT_EQ(p9.field(0x0212, 6), 105u);
    EXPECT_EQ(p9.field(0x0218, 4), 1u);
    // PLL A is unused.
    EXPECT_EQ(p9.field(0x0302, 6), 0u);
    EXPECT_EQ(p9.field(0x0308, 4), 0u);
    EXPECT_EQ(p9.field(0x0415, 7), 0u);
    EXPECT_EQ(p9.field(0x041C, 4), 0u);
    EXPECT_EQ(p9.field(0x0408, 8), 0u);
    const uint16_t page5[] = {0x0E, 0x1D, 0x0D, 0x0C, 0x07, 0x3F, 0x12, 0x27, 0x09, 0x08, 0x07, 0x3F};
    const uint16_t page4Of11[] = {0x10, 0x24, 0x07, 0x06, 0x3F, 0x1F, 0x10, 0x26, 0x07, 0x06, 0x3F, 0x1F};
    const Plan p11 = PlanThroughC(156.25, 6311);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(p9.at(0x0508 + k), page5[k]);
        EXPECT_EQ(p11.at(0x0408 + k), page4Of11[k]);
        EXPECT_EQ(p11.at(0x0508 + k), page4Of11[k]);
    }
    const uint16_t entries9[] = {0x35, 0x05, 0x00, 0x45, 0x05, 0x00, 0x42, 0x05, 0x00, 0x43, 0x05, 0x00, 0x44, 0x05, 0x00};
    for (int k = 0; k < 15; ++k) {
        EXPECT_EQ(p9.at(0x0802 + k), entries9[k]);
        EXPECT_EQ(p11.at(0x0811 + k), entries9[k]);
        EXPECT_EQ(p11.at(0x0802 + k), k % 3 == 1 ? 0x04 : entries9[k]);
    }
    EXPECT_EQ(p9.field(0x0818, 8), 0u);
    EXPECT_EQ(p11.field(0x0820, 8), 0u);
    EXPECT_EQ(p11.at(0x0018), 0xCC);
    EXPECT_EQ(p11.at(0x001A), 0xCF);
    EXPECT_EQ(p9.at(0x001A), 0xDF);
    // The design identifier: printable ASCII padded with zeros, one per body kind.
    std::string id9, id11;
    for (int k = 0; k < 8; ++k) {
        id9.push_back(static_cast<char>(p9.at(0x026B + k)));
        id11.push_back(static_cast<char>(p11.at(0x026B + k)));
    }
    EXPECT_NE(id9, id11);
    for (const std::string& id : {id9, id11}) {
        const size_t end = id.find('\0');
        ASSERT_NE(end, 0u);
        for (size_t k = 0; k < id.size(); ++k) {
            EXPECT_TRUE(k < end ? std::isprint(static_cast<unsigned char>(id[k])) != 0 : id[k] == '\0');
        }
    }
}

TEST(BoardProfiles, OutputRatioAtItsBounds)
{
    struct Case {
        int board;
        double f;
        uint64_t rreg;
        uint16_t outcfg;
    };
    const Case cases[] = {
        {6305, 200.0, 1, 2},     // x = 800 exactly: R 4
        {6305, 500.0, 1, 2},     // x = 2000 exactly: R 4
        {6305, 500.5, 0, 6},     // R 2
        {6305, 199.9, 2, 2},     // R 6
        {6305, 1000.0, 0, 6},    // the largest plannable output
        {6301, 10.0, 39, 2},     // R 80
        {6305, 0.001, 399999, 2},
        {6305, 0.0001, 3999999, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        const Plan plan = PlanThroughC(c.f, c.board);
        ASSERT_EQ(plan.size(), 478u);
        EXPECT_EQ(plan.field(0x0250, 3), c.rreg);
        EXPECT_EQ(plan.at(0x0112), c.outcfg);
    }
    // Slots of 6301: 0 and 3 active.
    const Plan p6301 = PlanThroughC(10.0, 6301);
    EXPECT_EQ(p6301.at(0x012B), 0x02);
    EXPECT_EQ(p6301.at(0x0117), 0x01);
    EXPECT_EQ(p6301.at(0x0126), 0x01);
    EXPECT_EQ(p6301.field(0x025F, 3), 39u);
    EXPECT_EQ(p6301.field(0x0253, 3), 0u);
    EXPECT_EQ(p6301.field(0x025C, 3), 0u);
    const Plan p6315 = PlanThroughC(1000.0, 6315);
    for (uint16_t reg : {0x0112, 0x0117, 0x0126, 0x012B}) {
        EXPECT_EQ(p6315.at(reg), 0x06);
    }
}

TEST(BoardProfiles, TwoOutputsOfTheTwoPllBoard)
{
    QXBERT::SI5346 planner;
    std::vector<uint16_t> addresses, values;
    double finA = 156.25, foutA = 1000.0, finB = 156.25, foutB = 10.0;
    planner.CalculateOutput(&finA, &foutA, &finB, &foutB, addresses, values, QXBERT::SI5436MODE_0, false, 6311, -1,
                            QXBERT::SIPLLSTORESET_1);
    Plan plan;
    plan.addresses = addresses;
    plan.values = values;
    ASSERT_EQ(plan.size(), 482u);
    EXPECT_EQ(plan.at(0x0112), 0x06);
    EXPECT_EQ(plan.at(0x0126), 0x02);
    EXPECT_EQ(plan.at(0x012B), 0x01);
    // Slot 1 repeats PLL A's R field and so takes PLL A's configuration.
    EXPECT_EQ(plan.at(0x0117), 0x06);
    EXPECT_EQ(plan.field(0x0250, 3), 0u);
    EXPECT_EQ(plan.field(0x0253, 3), 0u);
    EXPECT_EQ(plan.field(0x025C, 3), 39u);
    EXPECT_EQ(foutA, 1000.0);
    EXPECT_EQ(foutB, 10.0);
}

TEST(BoardProfiles, FlagModeAndVariantChangeNothing)
{
    for (int board : {6305, 6307, 6311, 6313, 7160}) {
        SCOPED_TRACE(board);
        const Plan reference = PlanThroughC(174.85, board, -1);
        for (int variant : {14, 268}) {
            EXPECT_EQ(PlanThroughC(174.85, board, variant).values, reference.values);
        }
        for (bool flag : {false, true}) {
            for (int mode : {0, 2, 9, 10, 13, -1}) {
                QXBERT::SI5346 planner;
                std::vector<uint16_t> addresses{1, 2, 3}, values{4, 5, 6};
                double finA = 20, foutA = 174.85, finB = 30, foutB = 156.25;
                planner.CalculateOutput(&finA, &foutA, &finB, &foutB, addresses, values,
                                        static_cast<QXBERT::Si5436Mode>(mode), flag, board, -1,
                                        QXBERT::SIPLLSTORESET_1);
                EXPECT_EQ(addresses, reference.addresses);
                EXPECT_EQ(values, reference.values);
            }
        }
    }
}

TEST(BoardProfiles, UnplannableRequestsGiveNoList)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int board : {6305, 6307, 6311}) {
        for (double f : {0.0, -0.0, -5.0, nan, inf, -inf, 1000.0001, 1e300, 1e-6, 1e-300}) {
            EXPECT_EQ(PlanThroughC(f, board).size(), 0u) << board << " at " << f;
        }
    }
    // The two-PLL profile on a board outside the group takes input B as given;
    // at 5 MHz or below no input divider reaches the phase-detector window.
    for (double finB : {5.0, 1.0, nan, 6e14}) {
        QXBERT::SI5346 planner;
        std::vector<uint16_t> addresses{1}, values{1};
        double finA = 156.25, foutA = 156.25, foutB = 156.25, in = finB;
        planner.CalculateOutput(&finA, &foutA, &in, &foutB, addresses, values, QXBERT::SI5436MODE_11, false, 1234,
                                -1, QXBERT::SIPLLSTORESET_1);
        EXPECT_TRUE(addresses.empty()) << finB;
        EXPECT_TRUE(values.empty());
    }
}

TEST(BoardProfiles, InputDividerOfTheTwoPllProfile)
{
    // Fin / P must land in (1, 2] MHz: the first P from 75 upwards for fast
    // inputs, 75 itself up to 150 MHz, the largest whole P below Fin for slow ones.
    struct Case {
        double finB;
        uint64_t p;
    };
    for (const Case& c : {Case{156.25, 79}, Case{150.0, 75}, Case{100.0, 75}, Case{30.0, 29}, Case{5.5, 5},
                          Case{1000.0, 500}, Case{1e6, 500000}}) {
        QXBERT::SI5346 planner;
        std::vector<uint16_t> addresses, values;
        double finA = 156.25, foutA = 156.25, finB = c.finB, foutB = 156.25;
        planner.CalculateOutput(&finA, &foutA, &finB, &foutB, addresses, values, QXBERT::SI5436MODE_11, false, 1234,
                                -1, QXBERT::SIPLLSTORESET_1);
        Plan plan;
        // The board profile's rows only; the remaining-register tail repeats dividers.
        plan.addresses.assign(addresses.begin(), addresses.begin() + std::min<size_t>(addresses.size(), 482));
        plan.values.assign(values.begin(), values.begin() + plan.addresses.size());
        ASSERT_EQ(addresses.size(), 482u + 72u) << c.finB;
        EXPECT_EQ(plan.field(0x0208, 6), c.p) << c.finB;
    }
}

// Reads the dividers back out of the list and checks that they turn the
// 156.25 MHz input into the requested output.
TEST(BoardProfiles, DecodedDividersReproduceTheRequest)
{
    const plltest::Rational fin = plltest::Exact("156.25");
    const char* requests[] = {"10",    "90",  "100",   "125",   "155.52", "156.25", "161.1328125",
                              "174.85", "199.9", "200", "212.5", "220",    "622.08", "1000"};
    for (int board : {6305, 6301, 6315, 6307, 6309, 6311}) {
        for (const char* text : requests) {
            SCOPED_TRACE(testing::Message() << "board " << board << " at " << text);
            const plltest::Rational f = plltest::Exact(text);
            const double requested = std::strtod(text, nullptr);
            const bool twoPlls = board == 6311;
            const Plan plan = PlanThroughC(requested, board);
            ASSERT_GT(plan.size(), 0u);
            // Output slot 0 carries the requested clock.
            const uint64_t R = 2 * (plan.field(0x0250, 3) + 1);
            const uint16_t mBase = twoPlls ? 0x0415 : 0x0515;
            const uint16_t nBase = twoPlls ? 0x0302 : 0x030D;
            const uint64_t pNum = twoPlls ? plan.field(0x0208, 6) : plan.field(0x0212, 6);
            const uint64_t pDen = twoPlls ? plan.field(0x020E, 4) : plan.field(0x0218, 4);
            const uint64_t mNum = plan.field(mBase, 7);
            const uint64_t mDen = plan.field(mBase + 7, 4);
            const uint64_t nNum = plan.field(nBase, 6);
            const uint64_t nDen = plan.field(nBase + 6, 4);
            // The request reaches the planner as a double, so the dividers match
            // it to double precision (exactly where the fraction fits the fields).
            EXPECT_LE(plltest::FeedbackPathError(fin, pNum, pDen, mNum, mDen, R, f), 1e-15L)
                << "P " << pNum << "/" << pDen << " M " << mNum << "/" << mDen << " R " << R;
            EXPECT_NEAR(static_cast<double>(plltest::NPathOutput(nNum, nDen, R)), requested, requested * 1e-15);
            // The oscillator between the dividers stays in its window.
            EXPECT_GE(static_cast<double>(R) * requested, 800.0 - 1e-9);
            EXPECT_LE(static_cast<double>(R) * requested, 2000.0 + 1e-9);
            // Integral feedback dividers are flagged as such.
            EXPECT_EQ(plan.at(mBase + 12), mDen == 1 ? 0x2B : 0x31);
            if (twoPlls) {
                // PLL B: 156.25 MHz from the same input divider.
                const uint64_t rB = 2 * (plan.field(0x025C, 3) + 1);
                EXPECT_EQ(plltest::FeedbackPathError(fin, pNum, pDen, plan.field(0x0515, 7), plan.field(0x051C, 4),
                                                     rB, fin),
                          0.0L);
            }
        }
    }
}

}  // namespace
