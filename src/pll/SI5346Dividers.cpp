// The divider search of the general profiles and the register writer for the dividers it
// finds.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "decimal/Decimal.h"
#include "pll/SI5346.h"

namespace QXBERT {

namespace {

// Truncation of a non-negative double to uint64 (negative and NaN give 0).
uint64_t truncU64(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 18446744073709551616.0)
        return UINT64_MAX;
    return uint64_t(v);
}

Decimal dec(uint64_t v) { return Decimal(static_cast<unsigned long long>(v)); }

// Appends value over `count` consecutive registers from `first`, least
// significant byte first.
void appendField(SI5346::RegisterList& addresses, SI5346::RegisterList& values, uint16_t first, int count,
                 uint64_t value)
{
    for (int k = 0; k < count; ++k) {
        addresses.push_back(uint16_t(first + k));
        values.push_back(uint16_t((value >> (8 * k)) & 0xFF));
    }
}

void appendRow(SI5346::RegisterList& addresses, SI5346::RegisterList& values, uint16_t address, uint16_t value)
{
    addresses.push_back(address);
    values.push_back(value);
}

// --- Divider search ---------------------------------------------------------

constexpr int kXLow = 710;    // MHz; X must lie strictly between these
constexpr int kXHigh = 1420;
constexpr int kVcoMHz = 14200;
constexpr uint64_t kIntegralMDen = 2147483648ull;  // 2^31
constexpr double kMaxMDen = 4294967295.0;           // 0xFFFFFFFF
constexpr uint64_t kNDen = 0xA0000000ull;
constexpr long long kTen9 = 1000000000LL;
constexpr long long kTen12 = 1000000000000LL;
// Largest P and R the search steps through; beyond them double and integer
// counters stop being exact.
constexpr double kMaxCounter = 9007199254740992.0;  // 2^53
// Candidates one PLL may examine before the request counts as unreachable.
// Real requests settle within a few; only inputs far outside the chip's range
// (a tiny output with a huge input) come near it.
constexpr int kMaxCandidates = 1 << 16;

struct PllDividers {
    uint64_t R = 0;
    uint64_t P = 0;
    uint64_t RREG = 0;
    uint64_t MNUM = 0;
    uint64_t MDEN = 0;
    Decimal fpfd;
    Decimal M;
    Decimal N;
};

// Register fraction of M: M cut to nine decimals, as MNUM / MDEN with MDEN a
// power of ten scaled by the largest power of two that keeps it in 32 bits.
void mFraction(SI5346& planner, const Decimal& X, const Decimal& fpfd, PllDividers& d)
{
    Decimal m9 = X / fpfd * Decimal(kTen9);
    m9 = dec(truncU64(m9.ToDouble()));
    m9 = m9 / Decimal(kTen9);
    const double m9d = m9.ToDouble();
    const uint64_t i = truncU64(m9d);
    const uint64_t f = truncU64(m9d * 1e12 + double(i) * -1e12);
    if (f == 0) {
        d.MDEN = kIntegralMDen;
        d.MNUM = i * kIntegralMDen;
        return;
    }
    double den = 0;
    const double num = planner.dec2frac(m9d, &den);
    int s = 31;
    while (s > 1 && den * double(1ull << s) > kMaxMDen)
        --s;
    d.MDEN = truncU64(den) << s;
    d.MNUM = truncU64(num) << s;
}

// Searches R (even, from 2) and P for one PLL. False when no divider set
// exists within reach: the input must exceed 1 MHz, the output must lie
// strictly between 0 and 710 MHz, and a candidate must pass the acceptance
// test within kMaxCandidates tries.
bool searchPll(SI5346& planner, const Decimal& fin, const Decimal& fout, PllDividers& d)
{
    const Decimal one(1), xLow(kXLow), xHigh(kXHigh);
    const double finD = fin.ToDouble();
    const double foutD = fout.ToDouble();
    if (!(fin > one) || !(finD * 0.5 < kMaxCounter) || !(fout > Decimal(0)) || !(fout < xLow) ||
        !std::isfinite(foutD))
        return false;

    // Every R whose X is at most 710 is rejected whatever P is, so the walk
    // may start just below the first R that can pass.
    uint64_t R = 0;
    const double firstR = std::floor(kXLow / foutD / 2) * 2;
    if (!(firstR < kMaxCounter))
        return false;
    if (firstR > 4) {
        R = uint64_t(firstR) - 4;
        while (R > 0 && dec(R) * fout > xLow)
            R -= 2;
    }

    // Start of P: the first P with Fin/2 <= P <= Fin * 125 (fpfd 2 MHz down to 8 kHz).
    const uint64_t pStart = std::max<uint64_t>(1, uint64_t(std::ceil(finD * 0.5)));

    int candidates = 0;
    for (;;) {
        R += 2;
        const Decimal X = dec(R) * fout;
        if (!(X < xHigh))
            return false;  // X only grows with R
        for (uint64_t P = pStart;; ++P) {
            if (++candidates > kMaxCandidates)
                return false;
            const Decimal fpfd = fin / dec(P);
            if (!(fpfd > one) || !(X > xLow))
                break;  // next R
            const Decimal m12Whole = dec(truncU64((X / fpfd * Decimal(kTen12)).ToDouble()));
            const Decimal m12 = m12Whole / Decimal(kTen12);
            // The register fraction is exact only when M at twelve decimals
            // survives a round trip through double.
            if (!(Decimal(m12.ToDouble() * 1e12) == m12Whole))
                continue;
            d.R = R;
            d.P = P;
            d.RREG = R / 2 - 1;
            d.fpfd = fpfd;
            d.M = m12;
            d.N = Decimal(kVcoMHz) / X;
            mFraction(planner, X, fpfd, d);
            return true;
        }
    }
}

// Output the chosen dividers give: fpfd * MNUM / (R * MDEN). The product
// R * MDEN is formed in decimal, where it cannot wrap.
Decimal achievedOutput(const PllDividers& d)
{
    return Decimal((d.fpfd * dec(d.MNUM) / (dec(d.R) * dec(d.MDEN))).ToDouble());
}

}  // namespace

// --- Divider search ---------------------------------------------------------

// Returns false when either PLL has no divider set within reach (see
// searchPll): the sixteen outputs then hold only their start values and
// *foutA, *foutB keep the requested frequencies. Calculate must then give no
// register list, so an unsatisfiable request ends with an empty list.
bool SI5346::LoopAndGetDividers(Decimal* finA, Decimal* foutA, Decimal* finB, Decimal* foutB, uint64_t& P_A,
                                uint64_t& P_B, uint64_t& RREG_A, uint64_t& RREG_A2, uint64_t& RREG_B,
                                uint64_t& RREG_B2, uint64_t& MNUM_A, uint64_t& NNUM_A, uint64_t& MDEN_A,
                                unsigned long& NDEN_A, uint64_t& MNUM_B, uint64_t& NNUM_B, uint64_t& MDEN_B,
                                uint64_t& NDEN_B, uint16_t& OUTCFG_A, uint16_t& OUTCFG_B)
{
    P_A = P_B = 1;
    RREG_A = RREG_A2 = RREG_B = RREG_B2 = 0;
    MNUM_A = NNUM_A = MNUM_B = NNUM_B = 0;
    MDEN_A = MDEN_B = kIntegralMDen;
    NDEN_A = NDEN_B = kNDen;

    // Read both requests first: foutA and foutB may be one object.
    const Decimal requestedA = *foutA;
    const Decimal requestedB = *foutB;
    PllDividers a, b;
    if (!searchPll(*this, *finA, requestedA, a) || !searchPll(*this, *finB, requestedB, b))
        return false;

    P_A = a.P;
    RREG_A = RREG_A2 = a.RREG;
    MNUM_A = a.MNUM;
    MDEN_A = a.MDEN;
    P_B = b.P;
    RREG_B = RREG_B2 = b.RREG;
    MNUM_B = b.MNUM;
    MDEN_B = b.MDEN;
    NNUM_A = truncU64((a.N * dec(kNDen)).ToDouble());
    NNUM_B = truncU64((b.N * dec(kNDen)).ToDouble());
    OUTCFG_A = a.M.ToDouble() == requestedA.ToDouble() ? 6 : 2;
    OUTCFG_B = b.M.ToDouble() == requestedB.ToDouble() ? 6 : 2;
    *foutA = achievedOutput(a);
    *foutB = achievedOutput(b);
    return true;
}

// --- Divider registers --------------------------------------------------------

void SI5346::addRemainingRegisters(RegisterList& regAddresses, RegisterList& regValues, uint64_t P_A, uint64_t P_B,
                                   uint64_t RREG_A, uint64_t /*RREG_A2*/, uint64_t RREG_B, uint64_t RREG_B2,
                                   uint64_t MNUM_A, uint64_t NNUM_A, uint64_t MDEN_A, unsigned long NDEN_A,
                                   uint64_t MNUM_B, uint64_t NNUM_B, uint64_t MDEN_B, uint64_t NDEN_B,
                                   uint16_t /*OUTCFG_A*/, uint16_t /*OUTCFG_B*/, SiPLLsToReset /*pllsToReset*/,
                                   Si5436Mode mode)
{
    // N numerators are 44-bit fields: the top register takes bits 40-43 only.
    constexpr uint64_t kNNumMask = 0x00000FFFFFFFFFFFull;
    auto& a = regAddresses;
    auto& v = regValues;
    // Modes 2 and 3 program their input dividers in the profile.
    if (mode != SI5436MODE_2 && mode != SI5436MODE_3) {
        appendField(a, v, 0x0208, 6, P_A);
        appendField(a, v, 0x021C, 6, P_B);
    }
    appendField(a, v, 0x0250, 3, RREG_A);
    appendField(a, v, 0x025C, 3, RREG_B);
    appendField(a, v, 0x025F, 3, RREG_B2);
    appendField(a, v, 0x0302, 6, NNUM_A & kNNumMask);
    appendField(a, v, 0x0308, 4, NDEN_A);
    appendField(a, v, 0x030D, 6, NNUM_B & kNNumMask);
    appendField(a, v, 0x0313, 4, NDEN_B);
    appendField(a, v, 0x0415, 7, MNUM_A);
    appendField(a, v, 0x041C, 4, MDEN_A);
    appendField(a, v, 0x0515, 7, MNUM_B);
    appendField(a, v, 0x051C, 4, MDEN_B);
    appendRow(a, v, 0x0338, 0x01);
    appendRow(a, v, 0x0414, 0x01);
    appendRow(a, v, 0x0514, 0x01);
    appendRow(a, v, 0x0230, 0x0F);
    appendRow(a, v, 0x0420, 0x01);
    appendRow(a, v, 0x0520, 0x01);
    // Closing sequence.
    appendRow(a, v, 0x001C, 0x01);
    appendRow(a, v, 0x0B24, 0xDB);
    appendRow(a, v, 0x0B25, 0x02);
}

}  // namespace QXBERT
