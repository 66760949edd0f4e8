/*
 * Tests CSDecimal, a 16-byte record that holds a 96-bit coefficient in lo, mid and hi words with
 * the scale and sign packed into a flags word, and its conversion to and from Decimal. They also
 * cover Decimal's Pack and UnPack, which move a value as three coefficient words, a decimal
 * exponent and a sign. The Pack tests show how it rounds, clamps and raises flags when the
 * exponent falls outside -6176 to 6111, and the text tests show what ToString gives. roundingMode_
 * and flagBits_ are process-wide state, so each test sets them before use, and RoundingGuard
 * restores the rounding mode afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "decimal/CSDecimal.h"
#include "decimal/Decimal.h"

using QXBERT::CSDecimal;
using QXBERT::Decimal;

namespace {

// Parses a Decimal from text.
Decimal D(const char* text) { return Decimal(std::string(text)); }

// Builds a Decimal from coefficient words, exponent and sign through Pack, which may set
// flagBits_.
Decimal Packed(uint32_t lo, uint32_t mid, uint32_t hi, int exponent, int sign)
{
    Decimal d;
    d.Pack(lo, mid, hi, exponent, sign);
    return d;
}

struct Unpacked {
    uint32_t lo, mid, hi;
    int exponent, sign;
};

// Reads a Decimal back into the same five parts.
Unpacked UnPackOf(const Decimal& d)
{
    Unpacked u{};
    d.UnPack(u.lo, u.mid, u.hi, u.exponent, u.sign);
    return u;
}

// Restores the process-wide rounding mode that a test changed.
struct RoundingGuard {
    // Member initialisers run before the constructor body, so saved holds the mode that was in
    // force before the test's mode is set.
    unsigned int saved = QXBERT::roundingMode_;
    explicit RoundingGuard(unsigned int mode) { QXBERT::roundingMode_ = mode; }
    ~RoundingGuard() { QXBERT::roundingMode_ = saved; }
};

}  // namespace

TEST(CSDecimal, StartsZeroedAndLaysOutWordsLittleEndian)
{
    CSDecimal r;
    EXPECT_EQ(r.flags(), 0u);
    // A default record is zero, positive and of scale 0.
    EXPECT_EQ(r.lo() | r.mid() | r.hi(), 0u);
    EXPECT_EQ(r.sign(), 1);
    EXPECT_EQ(r.scale(), 0u);

    static_assert(sizeof(CSDecimal) == 16);
    r.setcoeff(0x04030201u, 0x08070605u, 0x0C0B0A09u);
    r.setscale(0x12);
    r.setsign(-1);
    unsigned char bytes[16];
    std::memcpy(bytes, &r, sizeof bytes);
    // The words lie in the order flags, hi, lo, mid, each little-endian; the scale is byte 2 of
    // flags and the sign is bit 31.
    const unsigned char expected[16] = {0x00, 0x00, 0x12, 0x80,  // flags
                                        0x09, 0x0A, 0x0B, 0x0C,  // hi
                                        0x01, 0x02, 0x03, 0x04,  // lo
                                        0x05, 0x06, 0x07, 0x08}; // mid
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

TEST(CSDecimal, ScaleAndSignAccessors)
{
    CSDecimal r;
    // Any negative sign sets bit 31, and zero or positive clears it.
    r.setsign(-3);
    r.setscale(300);  // 300 mod 256 = 44 stored, 44 & 31 = 12 read back
    EXPECT_EQ(r.flags(), 0x80000000u | 44u << 16);
    EXPECT_EQ(r.scale(), 12u);
    EXPECT_EQ(r.sign(), -1);
    r.setsign(0);
    EXPECT_EQ(r.sign(), 1);
    EXPECT_EQ(r.flags(), 44u << 16);
    // A new scale replaces the old bits rather than combining with them.
    r.setscale(2);
    EXPECT_EQ(r.flags(), 2u << 16);
}

TEST(CSDecimal, RecordToDecimalAndBack)
{
    CSDecimal r;
    // Coefficient 15625 at scale 2 is 156.25.
    r.setcoeff(15625, 0, 0);
    r.setscale(2);
    const Decimal d(r);
    EXPECT_TRUE(d == Decimal(156.25));
    const CSDecimal back = d.ToBits();
    EXPECT_EQ(back.lo(), 15625u);
    EXPECT_EQ(back.mid(), 0u);
    EXPECT_EQ(back.hi(), 0u);
    EXPECT_EQ(back.scale(), 2u);
    EXPECT_EQ(back.sign(), 1);

    CSDecimal neg;
    neg.setcoeff(42, 0, 0);
    neg.setsign(-1);
    EXPECT_EQ(neg.sign(), -1);
    EXPECT_TRUE(Decimal(neg) == Decimal(-42));
}

TEST(CSDecimal, RoundTripsKeepWordsSignAndScale)
{
    struct Case {
        uint32_t lo, mid, hi;
        unsigned int scale;
        int sign;
    };
    // The extremes are scale 31, the largest that reads back, and the full 96-bit coefficient,
    // 2^96 - 1.
    const Case cases[] = {
        {0, 0, 0, 0, 1},
        {1, 0, 0, 31, -1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 31, -1},
        {0x89ABCDEFu, 0x01234567u, 0x00000100u, 17, 1},
        {123456789u, 0, 0, 5, -1},
    };
    for (const Case& c : cases) {
        CSDecimal r;
        r.setcoeff(c.lo, c.mid, c.hi);
        r.setscale(c.scale);
        r.setsign(c.sign);
        const CSDecimal back = Decimal(r).ToBits();
        EXPECT_EQ(back.lo(), c.lo);
        EXPECT_EQ(back.mid(), c.mid);
        EXPECT_EQ(back.hi(), c.hi);
        EXPECT_EQ(back.scale(), c.scale);
        EXPECT_EQ(back.sign(), c.sign);
        EXPECT_EQ(back.flags(), r.flags());
    }
    // Stray high scale bits are not read, and come back clear.
    CSDecimal r;
    r.setcoeff(7, 0, 0);
    // Only the low five bits of 0xE5 are read, giving 5, so the value is 7 * 10^-5.
    r.setscale(0xE5);
    EXPECT_TRUE(Decimal(r) == D("0.00007"));
    EXPECT_EQ(Decimal(r).ToBits().flags(), 5u << 16);
}

TEST(CSDecimal, ToBitsOfUnrepresentableValues)
{
    // Positive exponent: coefficient kept, scale 0.
    const CSDecimal big = Packed(5, 0, 0, 3, 1).ToBits();
    EXPECT_EQ(big.lo(), 5u);
    EXPECT_EQ(big.flags(), 0u);
    // Exponent below -31: the low 8 bits of its magnitude (300 -> 44).
    const CSDecimal tiny = Packed(5, 0, 0, -300, -1).ToBits();
    EXPECT_EQ(tiny.flags(), 0x80000000u | 44u << 16);
}

TEST(DecimalPack, UnPackDecodesTheEncoding)
{
    struct Case {
        Decimal value;
        Unpacked expected;
    };
    // Infinities unpack to a zero coefficient at exponent -6176 and keep their sign; 1E-6176 and
    // 1E+6111 sit at the exponent limits.
    const Case cases[] = {
        {D("156.25"), {15625, 0, 0, -2, 1}},
        {D("-1.5E+10"), {15, 0, 0, 9, -1}},
        {D("79228162514264337593543950335"), {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1}},
        // More than 96 bits: only the low 96 are returned.
        {D("1234567890123456789012345678901234"), {2123804658u, 3733085392u, 1879021362u, 0, 1}},
        {D("1E-6176"), {1, 0, 0, -6176, 1}},
        {D("1E+6111"), {1, 0, 0, 6111, 1}},
        {Decimal(1) / Decimal(0), {0, 0, 0, -6176, 1}},
        {Decimal(-1) / Decimal(0), {0, 0, 0, -6176, -1}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Unpacked u = UnPackOf(cases[i].value);
        const Unpacked& e = cases[i].expected;
        EXPECT_EQ(u.lo, e.lo) << "case " << i;
        EXPECT_EQ(u.mid, e.mid) << "case " << i;
        EXPECT_EQ(u.hi, e.hi) << "case " << i;
        EXPECT_EQ(u.exponent, e.exponent) << "case " << i;
        EXPECT_EQ(u.sign, e.sign) << "case " << i;
    }
}

TEST(DecimalPack, PackInRangeIsExact)
{
    // Clears the process-wide flags so any flag raised by these packs is seen.
    QXBERT::flagBits_ = 0;
    EXPECT_TRUE(Packed(15625, 0, 0, -2, 1) == Decimal(156.25));
    EXPECT_TRUE(Packed(14200, 0, 0, 0, -1) == Decimal(-14200));
    // hi = 1 is 2^64, and mid = 1 is 2^32, here placed at the smallest exponent.
    EXPECT_TRUE(Packed(0, 0, 1, 0, 1) == D("18446744073709551616"));
    EXPECT_TRUE(Packed(0, 1, 0, -6176, 1) == D("4294967296E-6176"));
    EXPECT_EQ(QXBERT::flagBits_, 0u);
}

TEST(DecimalPack, PackOutsideTheExponentRange)
{
    // Flag bits that Pack raises when the exponent has to move.
    constexpr unsigned int kOverflow = 0x08, kUnderflow = 0x10, kInexact = 0x20;
    struct Case {
        uint32_t lo, mid, hi;
        int exponent, sign;
        unsigned int rounding;
        const char* expected;
        unsigned int flags;
    };
    // Mode 0 rounds ties to even: 15E-6177 is 1.5E-6176 and becomes 2, and 25E-6177 also becomes
    // 2. 100E-6178 is exactly 1E-6176, so no flag is raised. 5E6112 fits as 50E6111, and the
    // 29-digit largest coefficient takes five more zeros at 6111. Zero stays exact at any
    // exponent.
    const Case cases[] = {
        // Rounded to exponent -6176 (1.23 -> 1, 1.5 -> 2 ties to even, 2.5 -> 2).
        {123, 0, 0, -6178, 1, 0, "1E-6176", kUnderflow | kInexact},
        {15, 0, 0, -6177, 1, 0, "2E-6176", kUnderflow | kInexact},
        {25, 0, 0, -6177, -1, 0, "-2E-6176", kUnderflow | kInexact},
        {100, 0, 0, -6178, 1, 0, "1E-6176", 0},
        // Far below: zero, or the smallest magnitude toward the value's infinity.
        {5, 0, 0, -6300, 1, 0, "0E-6176", kUnderflow | kInexact},
        {5, 0, 0, -6300, 1, 2, "1E-6176", kUnderflow | kInexact},
        {5, 0, 0, -6300, -1, 1, "-1E-6176", kUnderflow | kInexact},
        {5, 0, 0, -6300, -1, 2, "-0E-6176", kUnderflow | kInexact},
        // Above: the coefficient takes the excess while it fits.
        {5, 0, 0, 6112, 1, 0, "50E6111", 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 6116, 1, 0, "79228162514264337593543950335E6116", 0},
        // Too large: infinity, or the largest finite value toward zero.
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 6200, 1, 0, "Inf", kOverflow | kInexact},
        {1, 0, 0, 6200, -1, 0, "-Inf", kOverflow | kInexact},
        {1, 0, 0, 6200, 1, 3, "9999999999999999999999999999999999E6111", kOverflow | kInexact},
        {1, 0, 0, 6200, -1, 2, "-9999999999999999999999999999999999E6111", kOverflow | kInexact},
        {0, 0, 0, 9000, 1, 0, "0E6111", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Each case runs under its own rounding mode, restored at the end of the iteration.
        RoundingGuard guard(c.rounding);
        QXBERT::flagBits_ = 0;
        const Decimal d = Packed(c.lo, c.mid, c.hi, c.exponent, c.sign);
        EXPECT_EQ(QXBERT::flagBits_, c.flags) << "case " << i;
        const Decimal expected = D(c.expected);
        // Both the text and the exponent are compared, because zeros at different exponents can
        // print alike, as +0 does for exponent 4 in the text test.
        EXPECT_EQ(d.ToString(), expected.ToString()) << "case " << i;
        const Unpacked u = UnPackOf(d), e = UnPackOf(expected);
        EXPECT_EQ(u.exponent, e.exponent) << "case " << i;
    }
}

TEST(DecimalText, ToString)
{
    struct Case {
        Decimal value;
        const char* text;
    };
    // The text always carries a sign and has no digit before the point, so 5 at exponent -1 is
    // -.5. A positive exponent appends zeros. A negative exponent longer than the digits pads
    // zeros after the point, and zero keeps as many places as a negative exponent asks for.
    const Case cases[] = {
        {Packed(15625, 0, 0, -2, 1), "+156.25"},
        {Packed(14200, 0, 0, 0, 1), "+14200"},
        {Packed(5, 0, 0, -1, -1), "-.5"},
        {Packed(123, 0, 0, -3, 1), "+.123"},
        {Decimal(1) / Decimal(0), "+Inf"},
        {Decimal(-1) / Decimal(0), "-Inf"},
        {D("NaN"), "+NaN"},
        {D("-NaN"), "-NaN"},
        // Cases the plain rule does not cover: zeros are padded.
        {Packed(5, 0, 0, 3, 1), "+5000"},
        {Packed(142, 0, 0, 2, -1), "-14200"},
        {Packed(123, 0, 0, -5, 1), "+.00123"},
        {Packed(0, 0, 0, -2, 1), "+.00"},
        {Packed(0, 0, 0, 4, 1), "+0"},
        {Packed(7, 0, 0, -1, 1), "+.7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.ToString(), c.text);
}

TEST(DecimalText, StreamOperatorWritesTheText)
{
    using QXDSO::operator<<;
    std::ostringstream out;
    // The stream operator writes the same text as ToString.
    out << Packed(15625, 0, 0, -2, 1) << ' ' << Packed(5, 0, 0, -1, -1);
    EXPECT_EQ(out.str(), "+156.25 -.5");
}
