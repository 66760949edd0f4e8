/*
 * Writes each of the sixteen regions with one setBytes call: 160 bins from bin(), each as four
 * bytes most significant first, 640 bytes per region.
 */
#include "HistogramRegions.h"

#include <vector>

namespace bertsim {

void HistogramRegions::fill(Simulator& sim)
{
    for (int region = 0; region < kRegions; ++region) {
        std::vector<uint8_t> bytes;
        bytes.reserve(kRegionBytes);
        for (int i = 0; i < kBins; ++i) {
            const uint32_t value = bin(region, i);
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
        sim.setBytes(regionAddress(region), bytes);
    }
}

}  // namespace bertsim
