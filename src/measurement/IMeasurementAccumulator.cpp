/*
 * Turns a frame's bits or symbols into elapsed milliseconds at the configured line rate. It also
 * folds the BER block's per-frame counters into running totals and writes per-frame and whole-run
 * ratios back into the record.
 */
#include "measurement/IMeasurementAccumulator.h"

namespace QX::SignalTestKit {

namespace {

constexpr double UNLOCKED_FRAME_MS = 100.0;

}  // namespace

// Example: 2.5e9 bits at linerate 25 gives 2.5e9 / 25e6 = 100 ms.
double IMeasurementAccumulator::timeStep(bool locked, uint64_t bits) const
{
    // Gb/s x 1e6 is bits per millisecond.
    return locked ? static_cast<double>(bits) / (settings.linerate * 1000000.0) : UNLOCKED_FRAME_MS;
}

double IMeasurementAccumulator::symbolTimeStep(bool locked, uint64_t symbols) const
{
    // Example: PAM4 at 53.125 gives symbol rate 26.5625, so 2.65625e9 symbols take 100 ms.
    const double symbolRate = settings.eyeMode == IBERT_EYEMODE_PAM4 ? settings.linerate / 2.0 : settings.linerate;
    return locked ? static_cast<double>(symbols) / (symbolRate * 1000000.0) : UNLOCKED_FRAME_MS;
}

void IMeasurementAccumulator::berStep(BERMeasurements& ber, BERTotals& totals, bool halveBitErrors) const
{
    for (int c = 0; c < MEASUREMENT_ENTRIES; ++c) {
        if (!ber.channelPresent[c]) {
            continue;
        }
        // An unlocked channel keeps these 1.0 ratios for the frame.
        ber.ber[c] = ber.totalBer[c] = 1.0;
        ber.ratioA[c] = ber.totalRatioA[c] = 1.0;
        ber.ratioB[c] = ber.totalRatioB[c] = 1.0;
        double dt = UNLOCKED_FRAME_MS;
        if (ber.locked[c]) {
            totals.totalCounterA[c] += ber.counterA[c];
            totals.totalBits[c] += ber.bitCount[c];
            totals.totalCounterB[c] += ber.counterB[c];
            if (halveBitErrors) {
                // Integer halving happens before the totals see the value: 5 errors become 2.
                ber.bitErrors[c] /= 2;
            }
            dt = symbolTimeStep(true, ber.bitCount[c]);
            totals.totalBitErrors[c] += ber.bitErrors[c];

            // Ratios divide by this frame's bits and the totals by the run's bits, so they must be
            // taken before bitCount is replaced below.
            const double bits = static_cast<double>(ber.bitCount[c]);
            const double runBits = static_cast<double>(totals.totalBits[c]);
            ber.ber[c] = static_cast<double>(ber.bitErrors[c]) / bits;
            ber.totalBer[c] = static_cast<double>(totals.totalBitErrors[c]) / runBits;
            ber.ratioA[c] = static_cast<double>(ber.counterA[c]) / bits;
            ber.totalRatioA[c] = static_cast<double>(totals.totalCounterA[c]) / runBits;
            ber.ratioB[c] = static_cast<double>(ber.counterB[c]) / bits;
            ber.totalRatioB[c] = static_cast<double>(totals.totalCounterB[c]) / runBits;
        }
        // An unlocked frame still adds 100 ms to the run's time.
        totals.elapsedTime[c] += dt;
        ber.elapsedTime[c] = totals.elapsedTime[c];
        ber.totalCounterA[c] = totals.totalCounterA[c];
        ber.totalCounterB[c] = totals.totalCounterB[c];
        ber.totalBitErrors[c] = totals.totalBitErrors[c];
        ber.bitCount[c] = totals.totalBits[c];
    }
}

}  // namespace QX::SignalTestKit
