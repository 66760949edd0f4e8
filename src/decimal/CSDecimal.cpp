/*
 * Stores the decimal record as four little-endian 32-bit words packed into 16 bytes. Every
 * accessor rebuilds a word from its bytes, and every setter writes a word back byte by byte.
 */
#include "decimal/CSDecimal.h"

namespace QXBERT {

namespace {
constexpr int kFlags = 0;
constexpr int kHi = 1;
constexpr int kLo = 2;
constexpr int kMid = 3;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kScaleStoreMask = 0x00FF0000u;
constexpr uint32_t kScaleReadMask = 0x001F0000u;
}  // namespace

CSDecimal::CSDecimal() : bytes_{} {}

uint32_t CSDecimal::word(int index) const
{
    const uint8_t* p = bytes_ + 4 * index;
    // For example, bytes 01 02 03 04 give the word 0x04030201, whatever the host's byte order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void CSDecimal::setword(int index, uint32_t value)
{
    uint8_t* p = bytes_ + 4 * index;
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

uint32_t CSDecimal::flags() const { return word(kFlags); }
uint32_t CSDecimal::hi() const { return word(kHi); }
uint32_t CSDecimal::lo() const { return word(kLo); }
uint32_t CSDecimal::mid() const { return word(kMid); }

void CSDecimal::setcoeff(uint32_t lo, uint32_t mid, uint32_t hi)
{
    setword(kLo, lo);
    setword(kMid, mid);
    setword(kHi, hi);
}

int CSDecimal::sign() const { return (flags() & kSignBit) ? -1 : 1; }

void CSDecimal::setsign(int sign)
{
    // Any negative `sign` sets bit 31; zero or a positive value clears it. The other flag bits are
    // kept.
    uint32_t f = flags() & ~kSignBit;
    if (sign < 0)
        f |= kSignBit;
    setword(kFlags, f);
}

unsigned int CSDecimal::scale() const { return (flags() & kScaleReadMask) >> 16; }

void CSDecimal::setscale(unsigned int scale)
{
    // The setter clears bits 16 to 23 before storing, so an earlier scale does not linger; the
    // sign bit and the rest of flags are kept.
    setword(kFlags, (flags() & ~kScaleStoreMask) | (scale & 0xFFu) << 16);
}

}  // namespace QXBERT
