// What the instrument's signal chip and clock chip do with the writes that reach them: a
// write of 1 to the chip-reset register makes the signal chip forget everything it was told
// before, and the clock chip takes the register list of its address and value regions.
#include "Simulator.h"

namespace bertsim {

namespace {

constexpr uint32_t kChipReset = 0x1500;
constexpr uint32_t kClockChipAddresses = 0x0200;
constexpr uint32_t kClockChipValues = 0x0CAA;

}  // namespace

void Simulator::chipWrite(const Request& req)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StreamBlock& blk : req.blocks) {
        if (blk.address == kChipReset && blk.data.size() == 2 && blk.data[0] == 0x00 && blk.data[1] == 0x01) {
            ++chipResets_;
            chipHeld_.clear();
            continue;
        }
        for (uint32_t i = 0; i < blk.data.size(); ++i) chipHeld_.insert(blk.address + i);
        if (blk.address == kClockChipAddresses) {
            clockChipAddresses_.clear();
            for (size_t i = 0; i + 1 < blk.data.size(); i += 2)
                clockChipAddresses_.push_back(static_cast<uint16_t>(blk.data[i] << 8 | blk.data[i + 1]));
        } else if (blk.address == kClockChipValues) {
            // The values arrive after their addresses; the chip is programmed with the pairs.
            clockChipProgram_.clear();
            for (size_t i = 0; i < blk.data.size() && i < clockChipAddresses_.size(); ++i)
                clockChipProgram_.emplace_back(clockChipAddresses_[i], blk.data[i]);
        }
    }
}

size_t Simulator::chipResets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chipResets_;
}

bool Simulator::chipHolds(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chipHeld_.count(address) != 0;
}

std::vector<std::pair<uint16_t, uint8_t>> Simulator::clockChipProgram() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clockChipProgram_;
}

}  // namespace bertsim
