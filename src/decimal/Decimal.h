// 128-bit decimal floating-point number (IEEE 754-2008 decimal128, binary
// integer encoding) for exact frequency arithmetic.
#ifndef BERTDRIVE_DECIMAL_DECIMAL_H
#define BERTDRIVE_DECIMAL_DECIMAL_H

#include <cstdint>
#include <ostream>
#include <string>

#include "bertdrive.h"

namespace QXBERT {

class CSDecimal;

// Rounding mode handed to every rounding operation: 0 nearest/ties to even,
// 1 toward -inf, 2 toward +inf, 3 toward zero, 4 nearest/ties away.
extern BERTDRIVE_API unsigned int roundingMode_;
// Sticky status word: 0x01 invalid, 0x02 denormal, 0x04 division by zero,
// 0x08 overflow, 0x10 underflow, 0x20 inexact. Bits are merged atomically.
extern BERTDRIVE_API unsigned int flagBits_;

class Decimal {
public:
    // Holds zero.
    Decimal();
    Decimal(const Decimal& other);
    Decimal(int value);
    Decimal(unsigned int value);
    Decimal(long long value);
    Decimal(unsigned long long value);
    // The exact binary value, rounded to 34 digits when it needs more.
    Decimal(double value);
    Decimal(float value);
    // Decimal text such as "156.25" or "-1E+3".
    Decimal(std::string text);
    Decimal(CSDecimal& record);
    virtual ~Decimal();

    Decimal& operator=(const Decimal& other);

    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;
    Decimal operator/(const Decimal& other) const;
    // IEEE remainder: this - n * other, n the quotient rounded to nearest even.
    Decimal operator%(const Decimal& other) const;
    Decimal& operator+=(const Decimal& other);
    Decimal& operator-=(const Decimal& other);
    Decimal& operator*=(const Decimal& other);
    Decimal& operator/=(const Decimal& other);
    Decimal& operator++();
    Decimal& operator--();
    Decimal operator++(int);
    Decimal operator--(int);

    // Numeric comparisons (1 == 1.00); every one but != is false with a NaN.
    bool operator<(const Decimal& other) const;
    bool operator>(const Decimal& other) const;
    bool operator<=(const Decimal& other) const;
    bool operator>=(const Decimal& other) const;
    bool operator==(const Decimal& other) const;
    bool operator!=(const Decimal& other) const;

    double ToDouble() const;
    float ToFloat() const;
    // floor when true, ceiling when false; NaN, infinity or out of range give
    // the top-bit pattern and raise the invalid flag.
    int32_t ToInt32(bool floor) const;
    uint32_t ToUInt32(bool floor) const;
    int64_t ToInt64(bool floor) const;
    uint64_t ToUInt64(bool floor) const;

    // Value = sign * (hi * 2^64 + mid * 2^32 + lo) * 10^exponent.
    void Pack(uint32_t lo, uint32_t mid, uint32_t hi, int exponent, int sign);
    // Low 96 bits of the coefficient, the unbiased exponent and the sign (-1/1).
    void UnPack(uint32_t& lo, uint32_t& mid, uint32_t& hi, int& exponent, int& sign) const;
    CSDecimal ToBits() const;
    // Plain decimal text with a sign: "+156.25", "-.5", "+14200", "+Inf".
    std::string ToString() const;

private:
    // Low word first: coefficient bits 0-63, then sign, combination/exponent
    // field and coefficient bits 64-112.
    alignas(16) uint64_t value_[2];
};

}  // namespace QXBERT

namespace QXDSO {
std::ostream& operator<<(std::ostream& stream, const QXBERT::Decimal& value);
}

#endif
