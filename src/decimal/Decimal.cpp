/*
 * Wraps a 128-bit decimal, held as two 64-bit words with the low word first. Each arithmetic
 * operation, comparison and conversion passes these words by value to the BID decimal library. Any
 * call that can raise flags collects them in a LocalFlags, whose destructor ORs them into the
 * shared flagBits_, and the rounding mode is read afresh from roundingMode_ on every call. Pack
 * and UnPack convert between this encoding and a 96-bit coefficient, an exponent and a sign. The
 * CSDecimal constructor and ToBits use them to move values to and from the 16-byte record.
 */
#include "decimal/Decimal.h"

#include <cstdlib>
#include <sstream>

#include "decimal/CSDecimal.h"

// The by-value form of the decimal library: operands by value, rounding mode
// and status word as trailing arguments. Its headers stay in this file so that
// nothing else sees names that clash with the compiler runtime's.
#include <bid_conf.h>
#include <bid_functions.h>

namespace QXBERT {

unsigned int roundingMode_ = 0;
unsigned int flagBits_ = 0x0C;

namespace {

constexpr int kExponentBias = 6176;
constexpr int kMaxExponent = 6111;
constexpr uint64_t kSignMask = 0x8000000000000000ull;
constexpr uint64_t kSpecialMask = 0x7800000000000000ull;  // infinity or NaN
constexpr uint64_t kLargeFormMask = 0x6000000000000000ull;
constexpr uint64_t kPayloadMask = 0x0001FFFFFFFFFFFFull;
// 10^34 and 10^33 as (high, low) 64-bit halves.
constexpr uint64_t kTen34Hi = 0x0001ED09BEAD87C0ull, kTen34Lo = 0x378D8E6400000000ull;
constexpr uint64_t kTen33Hi = 0x0000314DC6448D93ull, kTen33Lo = 0x38C15B0A00000000ull;

BID_UINT128 load(const uint64_t (&v)[2])
{
    BID_UINT128 r;
    r.w[0] = v[0];
    r.w[1] = v[1];
    return r;
}

void store(uint64_t (&v)[2], BID_UINT128 r)
{
    v[0] = r.w[0];
    v[1] = r.w[1];
}

// The relaxed atomic load lets another thread change the mode, and later calls pick up the new
// value.
_IDEC_round mode() { return __atomic_load_n(&roundingMode_, __ATOMIC_RELAXED); }

// Collects the flags of one library call and merges them into the shared
// status word, which several planner threads update at once.
struct LocalFlags {
    _IDEC_flags word = 0;
    LocalFlags() = default;
    LocalFlags(const LocalFlags&) = delete;
    LocalFlags& operator=(const LocalFlags&) = delete;
    ~LocalFlags()
    {
        // The flags are only ever ORed in, so status bits accumulate across calls and threads and
        // are never cleared here.
        if (word != 0)
            __atomic_fetch_or(&flagBits_, word, __ATOMIC_RELAXED);
    }
};

bool atLeast(uint64_t hi, uint64_t lo, uint64_t boundHi, uint64_t boundLo)
{
    return hi > boundHi || (hi == boundHi && lo >= boundLo);
}

}  // namespace

// A coefficient of 0 with the biased exponent equal to the bias encodes zero with exponent 0.
Decimal::Decimal() : value_{0, uint64_t(kExponentBias) << 49} {}

Decimal::Decimal(const Decimal& other) : value_{other.value_[0], other.value_[1]} {}

Decimal::Decimal(int value) { store(value_, bid128_from_int32(value)); }

Decimal::Decimal(unsigned int value) { store(value_, bid128_from_uint32(value)); }

Decimal::Decimal(long long value) { store(value_, bid128_from_int64(value)); }

Decimal::Decimal(unsigned long long value) { store(value_, bid128_from_uint64(value)); }

Decimal::Decimal(double value)
{
    LocalFlags f;
    store(value_, binary64_to_bid128(value, mode(), &f.word));
}

Decimal::Decimal(float value)
{
    LocalFlags f;
    store(value_, binary32_to_bid128(value, mode(), &f.word));
}

Decimal::Decimal(std::string text)
{
    LocalFlags f;
    store(value_, bid128_from_string(text.data(), mode(), &f.word));
}

Decimal::Decimal(CSDecimal& record)
{
    // The record's scale counts decimal places, so it becomes a negative exponent; for example,
    // scale 2 with coefficient 150 gives 1.50.
    Pack(record.lo(), record.mid(), record.hi(), -int(record.scale()), record.sign());
}

Decimal::~Decimal() = default;

Decimal& Decimal::operator=(const Decimal& other)
{
    value_[0] = other.value_[0];
    value_[1] = other.value_[1];
    return *this;
}

Decimal Decimal::operator+(const Decimal& other) const
{
    Decimal r;
    LocalFlags f;
    store(r.value_, bid128_add(load(value_), load(other.value_), mode(), &f.word));
    return r;
}

Decimal Decimal::operator-(const Decimal& other) const
{
    Decimal r;
    LocalFlags f;
    store(r.value_, bid128_sub(load(value_), load(other.value_), mode(), &f.word));
    return r;
}

Decimal Decimal::operator*(const Decimal& other) const
{
    Decimal r;
    LocalFlags f;
    store(r.value_, bid128_mul(load(value_), load(other.value_), mode(), &f.word));
    return r;
}

Decimal Decimal::operator/(const Decimal& other) const
{
    Decimal r;
    LocalFlags f;
    store(r.value_, bid128_div(load(value_), load(other.value_), mode(), &f.word));
    return r;
}

Decimal Decimal::operator%(const Decimal& other) const
{
    Decimal r;
    LocalFlags f;
    // A remainder is exact, so this library call takes no rounding mode.
    store(r.value_, bid128_rem(load(value_), load(other.value_), &f.word));
    return r;
}

Decimal& Decimal::operator+=(const Decimal& other) { return *this = *this + other; }
Decimal& Decimal::operator-=(const Decimal& other) { return *this = *this - other; }
Decimal& Decimal::operator*=(const Decimal& other) { return *this = *this * other; }
Decimal& Decimal::operator/=(const Decimal& other) { return *this = *this / other; }

Decimal& Decimal::operator++() { return *this += Decimal(1); }
Decimal& Decimal::operator--() { return *this -= Decimal(1); }

Decimal Decimal::operator++(int)
{
    Decimal old(*this);
    ++*this;
    return old;
}

Decimal Decimal::operator--(int)
{
    Decimal old(*this);
    --*this;
    return old;
}

bool Decimal::operator<(const Decimal& other) const
{
    LocalFlags f;
    // The quiet comparisons return false whenever either operand is a NaN, except in !=.
    return bid128_quiet_less(load(value_), load(other.value_), &f.word) != 0;
}

bool Decimal::operator>(const Decimal& other) const
{
    LocalFlags f;
    return bid128_quiet_greater(load(value_), load(other.value_), &f.word) != 0;
}

bool Decimal::operator<=(const Decimal& other) const
{
    LocalFlags f;
    return bid128_quiet_less_equal(load(value_), load(other.value_), &f.word) != 0;
}

bool Decimal::operator>=(const Decimal& other) const
{
    LocalFlags f;
    return bid128_quiet_greater_equal(load(value_), load(other.value_), &f.word) != 0;
}

bool Decimal::operator==(const Decimal& other) const
{
    LocalFlags f;
    return bid128_quiet_equal(load(value_), load(other.value_), &f.word) != 0;
}

bool Decimal::operator!=(const Decimal& other) const
{
    LocalFlags f;
    return bid128_quiet_not_equal(load(value_), load(other.value_), &f.word) != 0;
}

double Decimal::ToDouble() const
{
    LocalFlags f;
    return bid128_to_binary64(load(value_), mode(), &f.word);
}

float Decimal::ToFloat() const
{
    LocalFlags f;
    return bid128_to_binary32(load(value_), mode(), &f.word);
}

int32_t Decimal::ToInt32(bool floor) const
{
    LocalFlags f;
    // With `floor` true the value is rounded toward negative infinity; otherwise it is rounded
    // toward positive infinity. Results out of range are reported through the flags.
    return floor ? bid128_to_int32_floor(load(value_), &f.word) : bid128_to_int32_ceil(load(value_), &f.word);
}

uint32_t Decimal::ToUInt32(bool floor) const
{
    LocalFlags f;
    return floor ? bid128_to_uint32_floor(load(value_), &f.word) : bid128_to_uint32_ceil(load(value_), &f.word);
}

int64_t Decimal::ToInt64(bool floor) const
{
    LocalFlags f;
    return floor ? bid128_to_int64_floor(load(value_), &f.word) : bid128_to_int64_ceil(load(value_), &f.word);
}

uint64_t Decimal::ToUInt64(bool floor) const
{
    LocalFlags f;
    return floor ? bid128_to_uint64_floor(load(value_), &f.word) : bid128_to_uint64_ceil(load(value_), &f.word);
}

void Decimal::Pack(uint32_t lo, uint32_t mid, uint32_t hi, int exponent, int sign)
{
    const uint64_t low = uint64_t(mid) << 32 | lo;
    const uint64_t signBit = sign < 0 ? kSignMask : 0;
    // A 96-bit coefficient is below 2^96, which is under 10^34, so within the exponent range the
    // direct encoding is canonical and needs no library call.
    if (exponent >= -kExponentBias && exponent <= kMaxExponent) {
        value_[0] = low;
        // The biased exponent sits at bit 49 of the high word, above the coefficient's high bits.
        value_[1] = signBit | uint64_t(exponent + kExponentBias) << 49 | hi;
        return;
    }
    // Out of range: scale the exact coefficient so the library rounds (below)
    // or clamps the exponent (above) and raises the flags of that step.
    BID_UINT128 coefficient;
    coefficient.w[0] = low;
    coefficient.w[1] = signBit | uint64_t(kExponentBias) << 49 | hi;
    LocalFlags f;
    store(value_, bid128_scalbn(coefficient, exponent, mode(), &f.word));
}

void Decimal::UnPack(uint32_t& lo, uint32_t& mid, uint32_t& hi, int& exponent, int& sign) const
{
    const uint64_t high = value_[1];
    sign = (high & kSignMask) ? -1 : 1;
    uint64_t coeffHi = 0;
    uint64_t coeffLo = 0;
    // For infinity or NaN, only a payload below 10^33 is kept; any larger payload reads as 0.
    if ((high & kSpecialMask) == kSpecialMask) {
        exponent = -kExponentBias;
        coeffHi = high & kPayloadMask;
        coeffLo = value_[0];
        if (atLeast(coeffHi, coeffLo, kTen33Hi, kTen33Lo))
            coeffHi = coeffLo = 0;
    } else if ((high & kLargeFormMask) == kLargeFormMask) {
        // This form implies a coefficient of at least 2^113, never canonical.
        exponent = int((high >> 47) & 0x3FFF) - kExponentBias;
    } else {
        exponent = int((high >> 49) & 0x3FFF) - kExponentBias;
        coeffHi = high & kPayloadMask;
        coeffLo = value_[0];
        // A coefficient of 10^34 or more is not canonical and reads as 0, with the exponent kept.
        if (atLeast(coeffHi, coeffLo, kTen34Hi, kTen34Lo))
            coeffHi = coeffLo = 0;
    }
    lo = uint32_t(coeffLo);
    mid = uint32_t(coeffLo >> 32);
    hi = uint32_t(coeffHi);
}

CSDecimal Decimal::ToBits() const
{
    uint32_t lo = 0, mid = 0, hi = 0;
    int exponent = 0, sign = 1;
    UnPack(lo, mid, hi, exponent, sign);
    CSDecimal record;
    record.setcoeff(lo, mid, hi);
    record.setsign(sign);
    record.setscale(0);
    // Only a negative exponent becomes a scale; for example, exponent -3 gives scale 3, and a
    // non-negative exponent leaves the scale at 0.
    if (exponent < 0)
        record.setscale(unsigned(-exponent));
    return record;
}

std::string Decimal::ToString() const
{
    char buffer[1024] = {};
    {
        // The inner scope merges this call's flags before the text is parsed.
        LocalFlags f;
        bid128_to_string(buffer, load(value_), &f.word);
    }
    std::istringstream in(buffer);
    std::string result;
    // Text without an 'E' reaches end-of-stream here and is returned as it is.
    std::getline(in, result, 'E');
    if (in.eof())
        return result;  // infinity or NaN: no exponent
    std::string exponentText;
    std::getline(in, exponentText);
    const long exponent = std::strtol(exponentText.c_str(), nullptr, 10);
    const size_t digits = result.size() - 1;  // after the sign character
    if (exponent < 0) {
        const size_t places = size_t(-exponent);
        // For example, "+15E-1" has two digits and one place, giving "+1.5"; "+5E-3" needs more
        // places than it has digits, giving "+.005".
        if (places <= digits)
            result.insert(result.size() - places, 1, '.');
        else
            result.insert(1, "." + std::string(places - digits, '0'));
    } else if (exponent > 0 && result != "+0" && result != "-0") {
        // For example, "+12E+2" gives "+1200"; a zero keeps its single digit.
        result.append(size_t(exponent), '0');
    }
    return result;
}

}  // namespace QXBERT

namespace QXDSO {
std::ostream& operator<<(std::ostream& stream, const QXBERT::Decimal& value)
{
    return stream << value.ToString();
}
}  // namespace QXDSO
