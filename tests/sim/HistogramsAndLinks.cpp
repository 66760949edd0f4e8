/*
 * Plays the histogram snapshot and FEC link status through the simulator's read and write
 * handlers, with the counters and settings shared with the test thread kept under mutex_. A
 * common-command write to the snapshot register copies the live bins of each masked region into
 * register space. Writes to the lane-mask or chip-reset register restart the count of status
 * reads. Each read touching the status bytes counts itself and rewrites those bytes before the
 * simulator answers from register space, so its reply already reflects that read.
 */
#include "HistogramsAndLinks.h"

#include <algorithm>

namespace bertsim {

namespace {

// Lays out one region as exactly kBins four-byte bins, high byte first, 640 bytes in all. Bins
// missing from a short vector read as zero and any past the 160th are dropped: three bins give
// those three counts followed by 157 zero bins.
std::vector<uint8_t> regionBytes(const std::vector<uint32_t>& bins)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < HistogramsAndLinks::kBins; ++i) {
        const uint32_t v = i < static_cast<int>(bins.size()) ? bins[static_cast<size_t>(i)] : 0;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    }
    return out;
}

// Half-open overlap test: a block at 0x1403C of length 8 overlaps the eight status bytes at
// 0x14040, while one of length 4 does not.
bool touches(const StreamBlock& blk, uint32_t address, uint32_t length)
{
    return blk.address < address + length && address < blk.address + blk.length;
}

}  // namespace

HistogramsAndLinks::HistogramsAndLinks(Simulator& sim) : sim_(sim)
{
    sim_.setBytes(kLinkStatus, std::vector<uint8_t>(kLanes, 0));
    sim_.setReadHandler([this](const Request& req) { return onRead(req); });
    sim_.setWriteHandler([this](const Request& req) { onWrite(req); });
}

HistogramsAndLinks::~HistogramsAndLinks()
{
    // The handlers capture this, so they are removed before the object goes away.
    sim_.setReadHandler(nullptr);
    sim_.setWriteHandler(nullptr);
}

void HistogramsAndLinks::setLiveBins(int region, const std::vector<uint32_t>& bins)
{
    std::lock_guard<std::mutex> lock(mutex_);
    live_.at(static_cast<size_t>(region)) = bins;
}

void HistogramsAndLinks::setFrozenBins(int region, const std::vector<uint32_t>& bins)
{
    // Goes to register space directly without taking mutex_, which lets onWrite call it after
    // releasing the lock.
    sim_.setBytes(regionAddress(region), regionBytes(bins));
}

int HistogramsAndLinks::snapshots() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshots_;
}

uint16_t HistogramsAndLinks::lastSnapshotMask() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSnapshot_;
}

void HistogramsAndLinks::setLinksUpAfterReads(std::optional<int> reads)
{
    std::lock_guard<std::mutex> lock(mutex_);
    upAfter_ = reads;
}

void HistogramsAndLinks::setDeadLanes(uint16_t lanes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    deadLanes_ = lanes;
}

int HistogramsAndLinks::statusReads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statusReads_;
}

void HistogramsAndLinks::closeOnStatusRead(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeOnStatus_ = on;
}

void HistogramsAndLinks::swallowStatusReads(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    swallowStatus_ = on;
}

uint16_t HistogramsAndLinks::laneMask() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return laneMask_;
}

std::optional<std::vector<uint8_t>> HistogramsAndLinks::onRead(const Request& req)
{
    bool status = false;
    for (const auto& blk : req.blocks) status = status || touches(blk, kLinkStatus, kLanes);
    if (!status) return std::nullopt;
    std::vector<uint8_t> lanes(kLanes, 0);
    bool close = false;
    bool swallow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close = closeOnStatus_;
        swallow = swallowStatus_;
        ++statusReads_;
        // This read is counted first. With upAfter_ at 3, the first two reads report every lane
        // down and the third and later report them up. Then laneMask_ 0x0F with deadLanes_ 0x02
        // gives 1, 0, 1, 1, 0, 0, 0, 0.
        const bool up = upAfter_ && statusReads_ >= *upAfter_;
        for (int lane = 0; lane < kLanes; ++lane) {
            const bool configured = (laneMask_ >> lane) & 1u;
            const bool dead = (deadLanes_ >> lane) & 1u;
            lanes[static_cast<size_t>(lane)] = up && configured && !dead ? 1 : 0;
        }
    }
    // Armed for the next status read logged: each one arms one before it is logged, so each
    // takes one, whatever other connections send meanwhile.
    const auto statusRead = [](const Request& r) {
        return r.kind == RequestKind::StreamRead &&
               std::any_of(r.blocks.begin(), r.blocks.end(),
                           [](const StreamBlock& blk) { return touches(blk, kLinkStatus, kLanes); });
    };
    if (close) sim_.closeAtNextRequest(statusRead);
    if (swallow) sim_.dropNextReply(statusRead);
    // The register space answers the read with the bytes set here.
    sim_.setBytes(kLinkStatus, lanes);
    return std::nullopt;
}

void HistogramsAndLinks::onWrite(const Request& req)
{
    // The chip reset goes out on either stream command; the other registers are common ones.
    const bool common = req.command == 0x00;
    for (const auto& blk : req.blocks) {
        if (common && blk.address == kSnapshotRegister && blk.data.size() >= 2) {
            // The mask is the block's first two bytes, high first; bit k selects region k, so
            // 0x0101 freezes regions 0 and 8.
            const auto mask = static_cast<uint16_t>(blk.data[0] << 8 | blk.data[1]);
            std::array<std::vector<uint32_t>, kRegions> live;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++snapshots_;
                lastSnapshot_ = mask;
                // The live bins are copied under the lock and written out after it is released; a
                // region never given live bins freezes as all zeros.
                live = live_;
            }
            for (int region = 0; region < kRegions; ++region) {
                if ((mask >> region) & 1u) setFrozenBins(region, live[static_cast<size_t>(region)]);
            }
        } else if (common && blk.address == kLaneMaskRegister && blk.data.size() >= 2) {
            std::lock_guard<std::mutex> lock(mutex_);
            laneMask_ = static_cast<uint16_t>(blk.data[0] << 8 | blk.data[1]);
            // A new lane mask restarts the count that setLinksUpAfterReads measures.
            statusReads_ = 0;
        } else if (blk.address == kChipResetRegister) {
            std::lock_guard<std::mutex> lock(mutex_);
            // So does a chip reset write, whatever its command or data length.
            statusReads_ = 0;
        }
    }
}

}  // namespace bertsim
