// Register planner for the Si5346 jitter-attenuating clock chip: turns a
// requested output frequency (MHz) and a board identifier into the ordered
// (address, value) list that programs the chip.
#ifndef BERTDRIVE_PLL_SI5346_H
#define BERTDRIVE_PLL_SI5346_H

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace QXBERT {

class Decimal;

// Register profile selector. Values 0 to 12 are meaningful; any other value,
// negative ones included, selects no profile (as 10).
enum Si5436Mode : int {
    SI5436MODE_0 = 0,
    SI5436MODE_1 = 1,
    SI5436MODE_2 = 2,
    SI5436MODE_3 = 3,
    SI5436MODE_4 = 4,
    SI5436MODE_5 = 5,
    SI5436MODE_6 = 6,
    SI5436MODE_7 = 7,
    SI5436MODE_8 = 8,
    SI5436MODE_9 = 9,
    SI5436MODE_10 = 10,
    SI5436MODE_11 = 11,
    SI5436MODE_12 = 12,
};

// Passed through to addRemainingRegisters, which does not act on it.
enum SiPLLsToReset : int {
    SIPLLSTORESET_1 = 1,
};

// Fixed-point text of value with the given number of decimals; a trailing
// run of two or more zeros is trimmed.
std::string prd(double value, int precision);
std::string prd(Decimal value, int precision);

// Building blocks of the register profiles.
namespace si5346detail {

// One row of a static register table; kCalc marks a row whose value is
// computed for each call.
struct RegisterRow {
    uint16_t address;
    uint16_t value;
};
inline constexpr uint16_t kCalc = 0x100;

// A value spread over `width` consecutive registers from `first`, least
// significant byte first; bytes above the width are not written.
struct RegisterField {
    uint16_t first;
    uint16_t width;
    uint64_t value;
};

// Appends the rows in order, each computed row taking its byte from the field
// that covers its address. Returns false, leaving the lists partly filled,
// when a computed row has no field.
bool AppendRows(std::span<const RegisterRow> rows, std::span<const RegisterField> fields,
                std::vector<uint16_t>& regAddresses, std::vector<uint16_t>& regValues);

}  // namespace si5346detail

// The planner keeps no state between calls: a result depends on the
// arguments alone. A request it cannot satisfy leaves both lists empty.
class SI5346 {
public:
    using RegisterList = std::vector<uint16_t>;

    SI5346();
    // Deliberately not virtual: the planner owns nothing.
    ~SI5346();

    // x rounded to nine decimals as an unreduced fraction: returns the
    // numerator and stores the power-of-ten denominator in *denominator.
    virtual double dec2frac(double x, double* denominator);

    // Double front end of Calculate; the four frequencies are written back.
    virtual void CalculateOutput(double* finA, double* foutA, double* finB, double* foutB,
                                 RegisterList& regAddresses, RegisterList& regValues, Si5436Mode mode,
                                 bool flag, int boardId, int variant, SiPLLsToReset pllsToReset);

    virtual void Calculate(Decimal* finA, Decimal* foutA, Decimal* finB, Decimal* foutB,
                           RegisterList& regAddresses, RegisterList& regValues, Si5436Mode mode, bool flag,
                           int boardId, int variant, SiPLLsToReset pllsToReset);

    // Divider search for PLL A (finA -> foutA) and PLL B (finB -> foutB);
    // writes the achieved outputs into *foutA, then *foutB.
    // Returns true when dividers were found for both PLLs. On false the
    // out-parameters and the outputs carry no plan and Calculate discards
    // the list, so an unsatisfiable request yields no registers.
    virtual bool LoopAndGetDividers(Decimal* finA, Decimal* foutA, Decimal* finB, Decimal* foutB,
                                    uint64_t& P_A, uint64_t& P_B, uint64_t& RREG_A, uint64_t& RREG_A2,
                                    uint64_t& RREG_B, uint64_t& RREG_B2, uint64_t& MNUM_A, uint64_t& NNUM_A,
                                    uint64_t& MDEN_A, unsigned long& NDEN_A, uint64_t& MNUM_B,
                                    uint64_t& NNUM_B, uint64_t& MDEN_B, uint64_t& NDEN_B, uint16_t& OUTCFG_A,
                                    uint16_t& OUTCFG_B);

    // Continued-fraction approximation of x within the given numerator and
    // denominator widths (bits): (numerator, denominator).
    std::pair<int64_t, int64_t> dec2rat2(long double x, uint16_t numeratorBits, uint16_t denominatorBits,
                                         long double tolerance);

    static const long double DEFTOLERANCE;

    // Appends the divider registers and the closing sequence: 72 pairs, or
    // 60 for modes 2 and 3, which carry their input dividers in the profile.
    void addRemainingRegisters(RegisterList& regAddresses, RegisterList& regValues, uint64_t P_A,
                               uint64_t P_B, uint64_t RREG_A, uint64_t RREG_A2, uint64_t RREG_B,
                               uint64_t RREG_B2, uint64_t MNUM_A, uint64_t NNUM_A, uint64_t MDEN_A,
                               unsigned long NDEN_A, uint64_t MNUM_B, uint64_t NNUM_B, uint64_t MDEN_B,
                               uint64_t NDEN_B, uint16_t OUTCFG_A, uint16_t OUTCFG_B,
                               SiPLLsToReset pllsToReset, Si5436Mode mode);

private:
    // The sixteen divider values one Calculate call holds, in the order the
    // divider search and addRemainingRegisters take them.
    struct DividerSet {
        uint64_t P_A, P_B, RREG_A, RREG_A2, RREG_B, RREG_B2, MNUM_A, NNUM_A, MDEN_A;
        unsigned long NDEN_A;
        uint64_t MNUM_B, NNUM_B, MDEN_B, NDEN_B;
        uint16_t OUTCFG_A, OUTCFG_B;
    };

    // Each appends one profile after the opening pair; false when the request
    // is outside what the profile can plan.
    bool BoardProfile(Si5436Mode profile, Decimal* finA, Decimal* foutA, Decimal* finB, Decimal* foutB,
                      RegisterList& regAddresses, RegisterList& regValues, int boardId);
    bool GeneralProfile(Si5436Mode profile, Decimal* finA, Decimal* foutA, Decimal* finB, Decimal* foutB,
                        RegisterList& regAddresses, RegisterList& regValues, bool flag, DividerSet& dividers);
};

}  // namespace QXBERT

#endif
