// The result record of one measurement frame: the frame's own counters for up to eight
// channels, lanes or FEC links, the run's totals that the accumulator adds, and the view of
// the run that captured it. Plain data, copied whole; `MeasurementsData record{}` gives an
// all-zero record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "vocabulary/DeviceEnums.h"

namespace QX::SignalTestKit {

constexpr int MEASUREMENT_ENTRIES = 8;
constexpr int HISTOGRAM_MAX_BINS = 31;
// Bins every parser fills.
constexpr int HISTOGRAM_PARSED_BINS = 15;

struct SymbolErrorHistogram {
    int32_t binCount;
    uint32_t bins[HISTOGRAM_MAX_BINS];
    uint64_t binTotals[HISTOGRAM_MAX_BINS];
};
static_assert(sizeof(SymbolErrorHistogram) == 376);

// binCount as a safe bound for walking bins and binTotals.
inline int usedBins(const SymbolErrorHistogram& histogram)
{
    return std::clamp<int32_t>(histogram.binCount, 0, HISTOGRAM_MAX_BINS);
}

struct BERMeasurements {
    bool valid;
    bool channelPresent[MEASUREMENT_ENTRIES];
    bool locked[MEASUREMENT_ENTRIES];
    double elapsedTime[MEASUREMENT_ENTRIES];  // ms
    uint64_t bitCount[MEASUREMENT_ENTRIES];    // this frame's bits; the run's bits after accumulation
    uint32_t counterA[MEASUREMENT_ENTRIES];
    uint32_t counterB[MEASUREMENT_ENTRIES];
    uint64_t bitErrors[MEASUREMENT_ENTRIES];
    uint64_t totalCounterA[MEASUREMENT_ENTRIES];
    double ratioA[MEASUREMENT_ENTRIES];
    double totalRatioA[MEASUREMENT_ENTRIES];
    uint64_t totalCounterB[MEASUREMENT_ENTRIES];
    double ratioB[MEASUREMENT_ENTRIES];
    double totalRatioB[MEASUREMENT_ENTRIES];
    uint64_t totalBitErrors[MEASUREMENT_ENTRIES];
    double ber[MEASUREMENT_ENTRIES];
    double totalBer[MEASUREMENT_ENTRIES];
};

struct FECMeasurements {
    bool valid;
    bool channelPresent[MEASUREMENT_ENTRIES];
    bool locked[MEASUREMENT_ENTRIES];
    double elapsedTime[MEASUREMENT_ENTRIES];  // ms
    uint64_t bitCount[MEASUREMENT_ENTRIES];
    uint32_t fecCounter1[MEASUREMENT_ENTRIES];
    uint32_t fecCounter2[MEASUREMENT_ENTRIES];
    uint64_t fecCounter3[MEASUREMENT_ENTRIES];
    uint32_t fecCounter4[MEASUREMENT_ENTRIES];
    uint32_t countYBits[MEASUREMENT_ENTRIES];
    double fecValue1[MEASUREMENT_ENTRIES];
    double fecValue2[MEASUREMENT_ENTRIES];
    double fecValue3[MEASUREMENT_ENTRIES];
    uint32_t countX[MEASUREMENT_ENTRIES];
    uint32_t countY[MEASUREMENT_ENTRIES];
    uint32_t codewordCount[MEASUREMENT_ENTRIES];
    double ratioX[MEASUREMENT_ENTRIES];
    uint64_t totalFecCounter1[MEASUREMENT_ENTRIES];
    uint64_t totalFecCounter2[MEASUREMENT_ENTRIES];
    uint64_t totalFecCounter3[MEASUREMENT_ENTRIES];
    uint64_t totalFecCounter4[MEASUREMENT_ENTRIES];
    uint64_t totalCountYBits[MEASUREMENT_ENTRIES];
    double meanFecValue1[MEASUREMENT_ENTRIES];
    double meanFecValue2[MEASUREMENT_ENTRIES];
    double meanFecValue3[MEASUREMENT_ENTRIES];
    uint64_t totalCountX[MEASUREMENT_ENTRIES];
    uint64_t totalCountY[MEASUREMENT_ENTRIES];
    uint64_t totalCodewordCount[MEASUREMENT_ENTRIES];
    double totalRatioX[MEASUREMENT_ENTRIES];
    SymbolErrorHistogram histogram[MEASUREMENT_ENTRIES];
    // `countY` x codeword bits in full; `countYBits` holds it saturated at 32 bits, and the
    // running total adds this one.
    uint64_t exactCountYBits[MEASUREMENT_ENTRIES];
};

// FEC link counts carried inside the BER records of an extended frame, by link slot.
struct ExtendedFECMeasurements {
    bool valid;
    int32_t linkChannel[MEASUREMENT_ENTRIES];  // -1: empty slot
    bool linkLocked[MEASUREMENT_ENTRIES];
    uint32_t linkCounter1[MEASUREMENT_ENTRIES];
    uint32_t linkCounter2[MEASUREMENT_ENTRIES];
    uint32_t linkCounter3[MEASUREMENT_ENTRIES];
    uint64_t totalLinkCounter1[MEASUREMENT_ENTRIES];
    uint64_t totalLinkCounter2[MEASUREMENT_ENTRIES];
    uint64_t totalLinkCounter3[MEASUREMENT_ENTRIES];
    SymbolErrorHistogram histogram[MEASUREMENT_ENTRIES];
};

// Per-lane FEC counts of the FEC modes 40 to 51.
struct KaloFECMeasurements {
    bool valid;
    int32_t linkMap[MEASUREMENT_ENTRIES];  // the lane when it starts an active link, else -1
    bool locked[MEASUREMENT_ENTRIES];
    double elapsedTime[MEASUREMENT_ENTRIES];  // ms
    uint64_t bitCount[MEASUREMENT_ENTRIES];
    uint32_t countYBits[MEASUREMENT_ENTRIES];
    uint32_t countX[MEASUREMENT_ENTRIES];
    uint32_t countY[MEASUREMENT_ENTRIES];
    uint32_t codewordCount[MEASUREMENT_ENTRIES];
    double ratioX[MEASUREMENT_ENTRIES];
    uint64_t totalCountX[MEASUREMENT_ENTRIES];
    uint64_t totalCountY[MEASUREMENT_ENTRIES];
    uint64_t totalCodewordCount[MEASUREMENT_ENTRIES];
    double totalRatioX[MEASUREMENT_ENTRIES];
    SymbolErrorHistogram histogram[MEASUREMENT_ENTRIES];
};

// Link position of each FEC link identifier 0 to 7, -1 for none.
using LinkPositions = std::array<int, MEASUREMENT_ENTRIES>;

// What the host's record of a frame takes from the configuration, as the run that captured
// the frame found it when it started: a later run may have changed it by the time the host
// collects the record. Run 0 is no run.
struct CaptureView {
    uint64_t run;
    IBERT_EYEMODE_QX7100 eyeMode;
    LinkPositions links;
};

struct MeasurementsData {
    BERMeasurements berData;
    FECMeasurements fecData;
    ExtendedFECMeasurements extendedFecData;
    KaloFECMeasurements kaloFecData;
    // Set by the capture run as it queues the record.
    CaptureView view;
};

}  // namespace QX::SignalTestKit
