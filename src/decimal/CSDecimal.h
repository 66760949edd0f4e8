// 16-byte decimal record: a 96-bit coefficient, a decimal scale and a sign.
#ifndef BERTDRIVE_DECIMAL_CSDECIMAL_H
#define BERTDRIVE_DECIMAL_CSDECIMAL_H

#include <cstdint>

namespace QXBERT {

// Words flags, hi, lo, mid in that order, each little-endian, so the bytes of a
// record are the same on every host. Value = sign * (hi:mid:lo) * 10^-scale.
class CSDecimal {
public:
    CSDecimal();

    uint32_t flags() const;
    uint32_t hi() const;
    uint32_t lo() const;
    uint32_t mid() const;
    void setcoeff(uint32_t lo, uint32_t mid, uint32_t hi);
    // -1 when the sign bit (flags bit 31) is set, else 1.
    int sign() const;
    void setsign(int sign);
    // Bits 16-20 of flags.
    unsigned int scale() const;
    // Stores the low 8 bits in flags bits 16-23.
    void setscale(unsigned int scale);

private:
    uint32_t word(int index) const;
    void setword(int index, uint32_t value);

    uint8_t bytes_[16];
};

}  // namespace QXBERT

#endif
