// C edge of the clock planner.
#include <algorithm>
#include <new>
#include <vector>

#include "bertdrive.h"
#include "pll/SI5346.h"

namespace {

// Room the caller provides in each array.
constexpr size_t kArrayCapacity = 504;

// Before planning, finA, finB and foutB are overwritten with this value, so whatever the caller
// put there is ignored; foutA is passed on as the caller left it.
constexpr double kReferenceMHz = 156.25;

}  // namespace

extern "C" {

BERTDRIVE_API void* qxpll_CreateInstance(void)
{
    // With std::nothrow, a failed allocation gives the C caller a null handle instead of an
    // exception.
    return new (std::nothrow) QXBERT::SI5346();
}

BERTDRIVE_API void qxpll_Calculate(void* planner, double* finA, double* foutA, double* finB, double* foutB,
                                   uint16_t* regAddresses, uint16_t* regValues, int* regCount, int board,
                                   int variant)
{
    // The count is zeroed before anything else, so every later early return, rejected list or
    // caught exception reports zero registers.
    if (regCount == nullptr) {
        return;
    }
    *regCount = 0;
    if (planner == nullptr || finA == nullptr || foutA == nullptr || finB == nullptr || foutB == nullptr ||
        regAddresses == nullptr || regValues == nullptr) {
        return;
    }
    // Any exception from the planner or from vector growth ends here with a count of 0, so none
    // crosses the C boundary.
    try {
        *finA = kReferenceMHz;
        *finB = kReferenceMHz;
        *foutB = kReferenceMHz;
        std::vector<uint16_t> addresses;
        std::vector<uint16_t> values;
        static_cast<QXBERT::SI5346*>(planner)->CalculateOutput(finA, foutA, finB, foutB, addresses, values,
                                                               QXBERT::SI5436MODE_0, false, board, variant,
                                                               QXBERT::SIPLLSTORESET_1);
        // If the lists differ in length or hold more than the caller's 504 slots, the whole result
        // is dropped: the count stays 0 and both arrays are left untouched.
        if (addresses.size() != values.size() || addresses.size() > kArrayCapacity) {
            return;
        }
        // The copies run only after the size check, so a caller's arrays are written only when the
        // complete list fits.
        std::copy(addresses.begin(), addresses.end(), regAddresses);
        std::copy(values.begin(), values.end(), regValues);
        *regCount = static_cast<int>(addresses.size());
    } catch (...) {
        *regCount = 0;
    }
}

// A null handle is accepted, since deleting a null pointer does nothing.
BERTDRIVE_API void qxpll_DestroyInstance(void* planner)
{
    // Handles come only from qxpll_CreateInstance, so the static type is the
    // dynamic type and the non-virtual destructor is the right one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete static_cast<QXBERT::SI5346*>(planner);
#pragma GCC diagnostic pop
}

}  // extern "C"
