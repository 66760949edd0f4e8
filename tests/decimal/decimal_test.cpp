/*
 * Exercises the Decimal type and the process-wide words QXBERT::flagBits_ and
 * QXBERT::roundingMode_: exact construction from integers, binary floats and text, the arithmetic
 * and comparison operators, remainder, conversions back to binary and integer types, and the
 * status bits each operation ORs into flagBits_. Because flagBits_ is one global shared by every
 * test, the fixture clears it before each test, and the tests that skip the fixture clear it
 * themselves. The start values are captured during static initialisation, before any test can
 * touch them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "decimal/Decimal.h"

using QXBERT::Decimal;

namespace {

// Read before any test runs: the word is constant-initialised.
const unsigned int kInitialFlags = QXBERT::flagBits_;
// Captured the same way as the flags; StartValues expects rounding mode 0.
const unsigned int kInitialRounding = QXBERT::roundingMode_;

// Each constant is a single status bit, so expected words combine with |; for example kDivByZero |
// kInexact is 0x24.
constexpr unsigned int kInvalid = 0x01;
constexpr unsigned int kDivByZero = 0x04;
constexpr unsigned int kInexact = 0x20;

// Builds a Decimal from its text. Equality below is numeric, so D("14200") and D("1.42E4") compare
// equal.
Decimal D(const char* text) { return Decimal(std::string(text)); }

class DecimalTest : public ::testing::Test {
protected:
    // Starts every fixture test from an empty flag word, so its flag checks see only that test's
    // operations.
    void SetUp() override { QXBERT::flagBits_ = 0; }
};

}  // namespace

// Compares the captured values, so it passes whatever order the tests run in.
TEST(DecimalGlobals, StartValues)
{
    EXPECT_EQ(kInitialRounding, 0u);
    EXPECT_EQ(kInitialFlags, 0x0Cu);
}

TEST_F(DecimalTest, ConstructorsAreExact)
{
    struct Case {
        Decimal value;
        const char* text;
    };
    // INT64_MIN is written as -9223372036854775807LL - 1 because 9223372036854775808 does not fit
    // a long long literal. 0.1f needs 27 significant digits, which fit within 34.
    const Case cases[] = {
        {Decimal(-7), "-7"},
        {Decimal(2147483647), "2147483647"},
        {Decimal(4294967295u), "4294967295"},
        {Decimal(-9223372036854775807LL - 1), "-9223372036854775808"},
        {Decimal(18446744073709551615ULL), "18446744073709551615"},
        {Decimal(156.25), "156.25"},
        {Decimal(0.1), "0.1000000000000000055511151231257827"},
        {Decimal(0.1f), "0.100000001490116119384765625"},
        {D("14200"), "1.42E4"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.value == D(c.text)) << c.text;
    // Only 0.1 as a double needs more than 34 digits.
    EXPECT_EQ(QXBERT::flagBits_, kInexact);
}

// Decimal(0.1) keeps the extra digits of the nearest double, so it differs from the decimal tenth.
// Both operators are checked so that == and != stay consistent.
TEST_F(DecimalTest, BinaryTenthDiffersFromDecimalTenth)
{
    EXPECT_TRUE(Decimal(0.1) != D("0.1"));
    EXPECT_FALSE(Decimal(0.1) == D("0.1"));
}

// Each operand is exactly representable and each result fits in 34 digits, so no step may set
// kInexact. For example, 50 / 2 = 25, 25 * 937.5 = 23437.5, and 23437.5 / 50 = 468.75.
TEST_F(DecimalTest, ExactArithmeticRaisesNoInexact)
{
    struct Case {
        Decimal result;
        const char* expected;
    };
    const Case cases[] = {
        {Decimal(14200) / Decimal(4), "3550"},
        {Decimal(156.25) * Decimal(4), "625"},
        {Decimal(156.25) + Decimal(0.5), "156.75"},
        {Decimal(156.25) - Decimal(200), "-43.75"},
        {Decimal(50) / Decimal(2) * Decimal(937.5) / Decimal(50), "468.75"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.result == D(c.expected)) << c.expected << " got " << c.result.ToString();
    EXPECT_EQ(QXBERT::flagBits_ & kInexact, 0u);
}

// 1/3 rounds to 34 threes, and times 3 that gives 34 nines exactly. The product is therefore not
// rounded back up to 1, and the only flag is kInexact from the division.
TEST_F(DecimalTest, ThirdTimesThreeIsThirtyFourNines)
{
    const Decimal r = Decimal(1) / Decimal(3) * Decimal(3);
    EXPECT_TRUE(r == D("0.9999999999999999999999999999999999"));
    EXPECT_TRUE(r != Decimal(1));
    // ToString writes an explicit sign and no leading zero before the point.
    EXPECT_EQ(r.ToString(), "+.9999999999999999999999999999999999");
    EXPECT_EQ(QXBERT::flagBits_, kInexact);
}

TEST_F(DecimalTest, CompoundAssignmentMatchesOperators)
{
    Decimal a(14200);
    a /= Decimal(4);
    EXPECT_TRUE(a == Decimal(3550));
    a *= Decimal(2);
    EXPECT_TRUE(a == Decimal(7100));
    a += Decimal(0.25);
    EXPECT_TRUE(a == D("7100.25"));
    a -= Decimal(100);
    EXPECT_TRUE(a == D("7000.25"));
}

// Prefix forms return the updated value and postfix forms the value before the step. Steps are of
// 1, so 0.5 goes to 1.5 and later to -0.5.
TEST_F(DecimalTest, IncrementAndDecrement)
{
    Decimal a(0.5);
    EXPECT_TRUE(++a == Decimal(1.5));
    EXPECT_TRUE(a == Decimal(1.5));
    Decimal b(0.5);
    const Decimal old = b++;
    EXPECT_TRUE(old == Decimal(0.5));
    EXPECT_TRUE(b == Decimal(1.5));
    const Decimal old2 = b--;
    EXPECT_TRUE(old2 == Decimal(1.5));
    EXPECT_TRUE(b == Decimal(0.5));
    EXPECT_TRUE(--b == Decimal(-0.5));
}

TEST_F(DecimalTest, RemainderRoundsQuotientToNearestEven)
{
    struct Case {
        int a, b, expected;
    };
    const Case cases[] = {{5, 3, -1}, {7, 2, -1}, {8, 3, -1}, {9, 2, 1}, {10, 4, 2}, {-5, 3, 1}};
    for (const Case& c : cases)
        EXPECT_TRUE(Decimal(c.a) % Decimal(c.b) == Decimal(c.expected)) << c.a << " % " << c.b;
}

// 1 and 1.00 compare equal, as do -0 and 0. NaN is unordered, so every comparison with it is false
// except !=, even against itself.
TEST_F(DecimalTest, ComparisonsHaveTheirOrdinaryMeaning)
{
    const Decimal nan = Decimal(0) / Decimal(0);
    struct Case {
        Decimal a, b;
        bool lt, gt, le, ge, eq, ne;
    };
    const Case cases[] = {
        {Decimal(710), Decimal(710), false, false, true, true, true, false},
        {Decimal(1420), Decimal(1420), false, false, true, true, true, false},
        {Decimal(709), Decimal(710), true, false, true, false, false, true},
        {Decimal(1421), Decimal(1420), false, true, false, true, false, true},
        {Decimal(2), Decimal(3), true, false, true, false, false, true},
        {Decimal(1), D("1.00"), false, false, true, true, true, false},
        {D("-0"), Decimal(0), false, false, true, true, true, false},
        {nan, Decimal(1), false, false, false, false, false, true},
        {Decimal(1), nan, false, false, false, false, false, true},
        {nan, nan, false, false, false, false, false, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.a < c.b, c.lt) << "case " << i;
        EXPECT_EQ(c.a > c.b, c.gt) << "case " << i;
        EXPECT_EQ(c.a <= c.b, c.le) << "case " << i;
        EXPECT_EQ(c.a >= c.b, c.ge) << "case " << i;
        EXPECT_EQ(c.a == c.b, c.eq) << "case " << i;
        EXPECT_EQ(c.a != c.b, c.ne) << "case " << i;
    }
}

// A nonzero dividend over zero gives an infinity with the dividend's sign and sets only
// kDivByZero. 0 / 0 gives NaN and sets kInvalid instead.
TEST_F(DecimalTest, DivisionByZero)
{
    const Decimal pos = Decimal(5) / Decimal(0);
    EXPECT_TRUE(std::isinf(pos.ToDouble()));
    EXPECT_GT(pos.ToDouble(), 0);
    const Decimal neg = Decimal(-5) / Decimal(0);
    EXPECT_TRUE(std::isinf(neg.ToDouble()));
    EXPECT_LT(neg.ToDouble(), 0);
    EXPECT_EQ(QXBERT::flagBits_, kDivByZero);

    // Cleared so that the second check sees only the bits from 0 / 0.
    QXBERT::flagBits_ = 0;
    const Decimal nan = Decimal(0) / Decimal(0);
    EXPECT_TRUE(std::isnan(nan.ToDouble()));
    EXPECT_EQ(QXBERT::flagBits_, kInvalid);
}

// Bits are only ever ORed in: the preset 0x0C survives, 1 / 3 adds kInexact, and the exact 1 + 1
// adds nothing.
TEST_F(DecimalTest, FlagsOnlyGainBits)
{
    QXBERT::flagBits_ = 0x0C;
    (void)(Decimal(1) / Decimal(3));
    EXPECT_EQ(QXBERT::flagBits_, 0x0Cu | kInexact);
    (void)(Decimal(1) + Decimal(1));
    EXPECT_EQ(QXBERT::flagBits_, 0x0Cu | kInexact);
}

// Each case expects the nearest double. So 174.85, which is not exact in binary, equals the same
// literal, and the 34-digit Decimal(0.1) still converts back to 0.1.
TEST_F(DecimalTest, ToDoubleAndToFloat)
{
    EXPECT_EQ(Decimal(156.25).ToDouble(), 156.25);
    EXPECT_EQ(D("174.85").ToDouble(), 174.85);
    EXPECT_EQ(D("0.1").ToFloat(), 0.1f);
    EXPECT_EQ(Decimal(0.1).ToDouble(), 0.1);
}

// The argument true floors and false takes the ceiling: -2.5 gives -3 or -2, and 2.5 gives 2 or 3.
// 9007199254740993.5 lies above 2^53, where doubles cannot hold it, so its ceiling
// 9007199254740994 must come from the decimal value.
TEST_F(DecimalTest, IntegerConversionsFloorAndCeiling)
{
    const Decimal m25 = D("-2.5");
    EXPECT_EQ(m25.ToInt32(true), -3);
    EXPECT_EQ(m25.ToInt32(false), -2);
    EXPECT_EQ(Decimal(7).ToInt32(true), 7);
    EXPECT_EQ(Decimal(7).ToInt32(false), 7);
    EXPECT_EQ(D("2.5").ToUInt32(true), 2u);
    EXPECT_EQ(D("2.5").ToUInt32(false), 3u);
    EXPECT_EQ(D("-2.5").ToInt64(true), -3);
    EXPECT_EQ(D("9007199254740993.5").ToInt64(false), 9007199254740994LL);
    EXPECT_EQ(D("18446744073709551615.5").ToUInt64(true), 18446744073709551615ULL);
    EXPECT_EQ(QXBERT::flagBits_, 0u);  // no inexact from rounding to an integer
}

// Each invalid case returns the word with only its top bit set and raises kInvalid. These cases
// are NaN, an infinity, a value beyond the target range (3e9 exceeds INT32_MAX) and a negative
// value for an unsigned target.
TEST_F(DecimalTest, InvalidIntegerConversionsGiveTopBit)
{
    const Decimal nan = Decimal(0) / Decimal(0);
    const Decimal inf = Decimal(1) / Decimal(0);
    // Clears the bits raised while making nan and inf, so the last check shows that the
    // conversions themselves raise kInvalid.
    QXBERT::flagBits_ = 0;
    EXPECT_EQ(nan.ToInt32(true), INT32_MIN);
    EXPECT_EQ(inf.ToInt32(false), INT32_MIN);
    EXPECT_EQ(D("3e9").ToInt32(true), INT32_MIN);
    EXPECT_EQ(Decimal(-1).ToUInt32(true), 0x80000000u);
    EXPECT_EQ(D("1e20").ToInt64(true), INT64_MIN);
    EXPECT_EQ(D("1e20").ToUInt64(false), 0x8000000000000000ULL);
    EXPECT_EQ(QXBERT::flagBits_, kInvalid);
}

// Two threads OR bits into the shared word at the same time. Thread a only divides by zero; thread
// b divides 1 by 3, 5, 7 and 9, where all but 1 / 5 are inexact. The final word must be exactly
// the union of both, so no update may be lost.
TEST(DecimalThreads, FlagsFromSeveralThreadsAllArrive)
{
    QXBERT::flagBits_ = 0;
    std::thread a([] {
        for (int i = 0; i < 2000; ++i)
            (void)(Decimal(i + 1) / Decimal(0));
    });
    std::thread b([] {
        for (int i = 0; i < 2000; ++i)
            (void)(Decimal(1) / Decimal(3 + i % 4 * 2));
    });
    a.join();
    b.join();
    EXPECT_EQ(QXBERT::flagBits_, kDivByZero | kInexact);
}
