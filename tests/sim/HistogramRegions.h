// The instrument's symbol-error histogram memory: sixteen regions of 160 bins, each bin an
// unsigned 32-bit count kept most significant byte first. Channel k's histogram is region k;
// the eight-channel Tarsa board also keeps a second part of it in region k + 8.
#pragma once

#include <cstdint>

#include "Simulator.h"

namespace bertsim {

struct HistogramRegions {
    static constexpr uint32_t kBase = 0x140D0;
    static constexpr uint32_t kRegionBytes = 640;
    static constexpr int kBins = 160;
    static constexpr int kRegions = 16;

    static constexpr uint32_t regionAddress(int region) { return kBase + kRegionBytes * static_cast<uint32_t>(region); }

    // The count the simulated instrument holds in one bin: its four bytes differ from each
    // other and from those of every other bin, so a misplaced or misordered byte shows.
    static constexpr uint32_t bin(int region, int index)
    {
        const auto r = static_cast<uint32_t>(region);
        const auto i = static_cast<uint32_t>(index);
        return (r + 1) << 24 | i << 16 | (0xFFu - i) << 8 | (0x80u | r);
    }

    // Writes every bin of every region.
    static void fill(Simulator& sim);
};

}  // namespace bertsim
