/*
 * Keeps the module's memory as a map from (bank, page, address) to a 16-bit word, behind one
 * mutex, and records in order each address written through the data window. dataWritten turns each
 * byte pair into a big-endian word stored at the selected address; dataRead unpacks up to `count`
 * stored words into byte pairs of the reply.
 */
#include "ModuleBridge.h"

namespace bertsim {

void ModuleBridge::setValue(uint16_t bank, uint16_t page, uint16_t address, uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    memory_[Key{bank, page, address}] = value;
}

uint16_t ModuleBridge::value(uint16_t bank, uint16_t page, uint16_t address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = memory_.find(Key{bank, page, address});
    // An address that was never set reads as 0.
    return it == memory_.end() ? 0 : it->second;
}

void ModuleBridge::setValues(uint16_t bank, uint16_t page, uint16_t address, const std::vector<uint16_t>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        setValue(bank, page, static_cast<uint16_t>(address + i), values[i]);
}

std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> ModuleBridge::writes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

void ModuleBridge::dataWritten(const Selection& s, const std::vector<uint8_t>& words)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The address never advances, so every pair lands on the same key and the last one wins. An
    // odd trailing byte is ignored: {0x12,0x34,0x56,0x78} leaves 0x5678 and adds two entries to
    // writes_.
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        Key key{s.bank, s.page, s.address};
        memory_[key] = static_cast<uint16_t>(words[i] << 8 | words[i + 1]);
        writes_.push_back(key);
    }
}

std::vector<uint8_t> ModuleBridge::dataRead(const Selection& s, uint16_t length) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out(length, 0x00);
    // The bridge fetched `count` bytes when the count was written; the window holds only those.
    for (size_t i = 0; i < s.count && 2 * i + 1 < out.size(); ++i) {
        auto it = memory_.find(Key{s.bank, s.page, static_cast<uint16_t>(s.address + i)});
        uint16_t v = it == memory_.end() ? 0 : it->second;
        out[2 * i] = static_cast<uint8_t>(v >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
    return out;
}

}  // namespace bertsim
