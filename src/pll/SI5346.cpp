/*
 * Plans Si5346 register lists. Calculate opens each list with a fixed pair, picks the profile from
 * the mode and the board identifier, lets BoardProfile or GeneralProfile append it, and closes
 * with addRemainingRegisters for boards outside the group. CalculateOutput wraps Calculate for
 * doubles, and AppendRows expands the profile tables.
 */
#include "pll/SI5346.h"

#include <algorithm>

#include "decimal/Decimal.h"

namespace QXBERT {

namespace si5346detail {

bool AppendRows(std::span<const RegisterRow> rows, std::span<const RegisterField> fields,
                std::vector<uint16_t>& regAddresses, std::vector<uint16_t>& regValues)
{
    for (const RegisterRow& row : rows) {
        uint16_t value = row.value;
        if (value == kCalc) {
            const auto field = std::find_if(fields.begin(), fields.end(), [&](const RegisterField& f) {
                return row.address >= f.first && row.address - f.first < f.width;
            });
            if (field == fields.end()) {
                return false;
            }
            // The byte comes from the row's offset in the field: a field from 0x0415 holding
            // 0x123456 gives row 0x0416 the byte 0x34.
            value = static_cast<uint16_t>((field->value >> (8 * (row.address - field->first))) & 0xFF);
        }
        regAddresses.push_back(row.address);
        regValues.push_back(value);
    }
    return true;
}

}  // namespace si5346detail

namespace {

bool InPlannerBoardGroup(int boardId)
{
    switch (boardId) {
    case 6301: case 6303: case 6305: case 6307: case 6309: case 6311: case 6313: case 6315:
    case 6319: case 6321: case 6323: case 6327: case 6331: case 6335: case 6337: case 7160:
        return true;
    default:
        return false;
    }
}

// For 6311, and for 6303 or 6309 with variant 268, the result is mode 11. Otherwise 6303, 6307 and
// 6309 take mode 12, and every other group board takes mode 9.
Si5436Mode GroupProfile(int boardId, int variant)
{
    const bool variant268 = (boardId == 6303 || boardId == 6309) && variant == 268;
    if (boardId == 6311 || variant268) {
        return SI5436MODE_11;
    }
    if (boardId == 6303 || boardId == 6307 || boardId == 6309) {
        return SI5436MODE_12;
    }
    return SI5436MODE_9;
}

}  // namespace

SI5346::SI5346() = default;

SI5346::~SI5346() = default;

void SI5346::CalculateOutput(double* finA, double* foutA, double* finB, double* foutB, RegisterList& regAddresses,
                             RegisterList& regValues, Si5436Mode mode, bool flag, int boardId, int variant,
                             SiPLLsToReset pllsToReset)
{
    Decimal inA(*finA);
    Decimal outA(*foutA);
    Decimal inB(*finB);
    Decimal outB(*foutB);
    // Calculate works on Decimal copies, and the caller's doubles then take whatever it leaves in
    // them, such as the fixed 156.25 inputs of group boards.
    Calculate(&inA, &outA, &inB, &outB, regAddresses, regValues, mode, flag, boardId, variant, pllsToReset);
    *finA = inA.ToDouble();
    *foutA = outA.ToDouble();
    *finB = inB.ToDouble();
    *foutB = outB.ToDouble();
}

void SI5346::Calculate(Decimal* finA, Decimal* foutA, Decimal* finB, Decimal* foutB, RegisterList& regAddresses,
                       RegisterList& regValues, Si5436Mode mode, bool flag, int boardId, int variant,
                       SiPLLsToReset pllsToReset)
{
    // Value-initialised to zeros, which addRemainingRegisters receives when no general profile
    // ran.
    DividerSet dividers{};
    regAddresses.clear();
    regValues.clear();
    // Every list starts with this pair, and addRemainingRegisters writes the same two addresses
    // again, with other values, at its end.
    regAddresses.insert(regAddresses.end(), {0x0B24, 0x0B25});
    regValues.insert(regValues.end(), {0xD8, 0x00});

    const bool group = InPlannerBoardGroup(boardId);
    // Group boards ignore the caller's inputs and mode: both inputs become 156.25, and the profile
    // comes from GroupProfile.
    if (group) {
        *finB = Decimal(156.25);
        *finA = *finB;
        mode = GroupProfile(boardId, variant);
    } else if (boardId == 6325) {
        *finB = Decimal(156.25);
        // Only the pointer is rebound, so PLL B is planned for A's request and nothing later in
        // this call writes the caller's foutB.
        foutB = foutA;
        mode = SI5436MODE_0;
    } else if (boardId == 6329 && mode == SI5436MODE_0) {
        foutB = foutA;
        mode = SI5436MODE_4;
    } else if (boardId == 6333 && (mode == SI5436MODE_0 || mode == SI5436MODE_2 || mode == SI5436MODE_3)) {
        mode = SI5436MODE_6;
    } else if (boardId == 6317 && variant == 14) {
        if (mode == SI5436MODE_1) {
            mode = SI5436MODE_7;
        } else if (mode == SI5436MODE_2 || mode == SI5436MODE_3) {
            mode = SI5436MODE_8;
        }
    }

    bool planned = true;
    switch (mode) {
    case SI5436MODE_9:
    case SI5436MODE_11:
    case SI5436MODE_12:
        planned = BoardProfile(mode, finA, foutA, finB, foutB, regAddresses, regValues, boardId);
        break;
    case SI5436MODE_0: case SI5436MODE_1: case SI5436MODE_2: case SI5436MODE_3: case SI5436MODE_4:
    case SI5436MODE_5: case SI5436MODE_6: case SI5436MODE_7: case SI5436MODE_8:
        planned = GeneralProfile(mode, finA, foutA, finB, foutB, regAddresses, regValues, flag, dividers);
        break;
    default:
        // Mode 10 and every value outside 0 to 12: no profile.
        break;
    }
    if (!planned) {
        // A partial list would program a wrong clock; the caller sees no list.
        regAddresses.clear();
        regValues.clear();
        return;
    }
    // A group board's list ends with its board profile, with no divider registers and no closing
    // pair.
    if (group) {
        return;
    }
    addRemainingRegisters(regAddresses, regValues, dividers.P_A, dividers.P_B, dividers.RREG_A, dividers.RREG_A2,
                          dividers.RREG_B, dividers.RREG_B2, dividers.MNUM_A, dividers.NNUM_A, dividers.MDEN_A,
                          dividers.NDEN_A, dividers.MNUM_B, dividers.NNUM_B, dividers.MDEN_B, dividers.NDEN_B,
                          dividers.OUTCFG_A, dividers.OUTCFG_B, pllsToReset, mode);
}

}  // namespace QXBERT
