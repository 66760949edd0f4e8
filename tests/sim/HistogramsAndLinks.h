// The instrument's symbol-error histogram engine and its FEC link status, as the simulator
// plays them. A write to the snapshot register freezes the live histograms of the channels
// in its mask into their regions; the other regions keep what they held. The FEC link
// status bytes report the configured lanes up once the status has been read a chosen
// number of times since the lanes were last configured or the chip was reset.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Simulator.h"

namespace bertsim {

class HistogramsAndLinks {
public:
    static constexpr uint32_t kSnapshotRegister = 0x00B0;
    static constexpr uint32_t kFirstRegion = 0x140D0;
    static constexpr uint32_t kRegionBytes = 640;
    static constexpr int kRegions = 16;
    static constexpr int kBins = 160;
    static constexpr uint32_t kLinkStatus = 0x14040;
    static constexpr uint32_t kLaneMaskRegister = 0x13006;
    static constexpr uint32_t kChipResetRegister = 0x1500;
    static constexpr int kLanes = 8;

    // Installs itself as the simulator's read and write handler.
    explicit HistogramsAndLinks(Simulator& sim);
    ~HistogramsAndLinks();

    static uint32_t regionAddress(int region) { return kFirstRegion + kRegionBytes * static_cast<uint32_t>(region); }

    // The bins a region counts now; the next snapshot of its channel freezes them.
    void setLiveBins(int region, const std::vector<uint32_t>& bins);
    // Writes a region's frozen bins directly, as left by an earlier snapshot.
    void setFrozenBins(int region, const std::vector<uint32_t>& bins);
    int snapshots() const;
    uint16_t lastSnapshotMask() const;

    // The configured lanes report up from the n-th status read after a configuration or
    // reset (1: at the first read); nullopt: never. Lanes in `deadLanes` never come up.
    void setLinksUpAfterReads(std::optional<int> reads);
    void setDeadLanes(uint16_t lanes);
    // Status reads since the lanes were last configured or the chip was reset.
    int statusReads() const;
    // Status reads close the connection instead of answering.
    void closeOnStatusRead(bool on);
    // Status reads are taken and never answered; the connection stays open.
    void swallowStatusReads(bool on);
    uint16_t laneMask() const;

private:
    std::optional<std::vector<uint8_t>> onRead(const Request& req);
    void onWrite(const Request& req);

    Simulator& sim_;
    mutable std::mutex mutex_;
    std::array<std::vector<uint32_t>, kRegions> live_;
    int snapshots_ = 0;
    uint16_t lastSnapshot_ = 0;
    std::optional<int> upAfter_ = 1;
    uint16_t deadLanes_ = 0;
    uint16_t laneMask_ = 0;
    int statusReads_ = 0;
    bool closeOnStatus_ = false;
    bool swallowStatus_ = false;
};

}  // namespace bertsim
