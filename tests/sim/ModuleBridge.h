// The instrument's bridge to the pluggable module: four selection registers name a bank, a
// page, a byte address and a byte count of the module's memory, and a data window passes
// the module's bytes, one 16-bit word (big-endian) for each module byte. The window does
// not advance: every word written lands on the byte the address register names, and a
// read returns `count` module bytes from that address on. Written from the instrument's
// side; the module memory holds the word the instrument passes, so a test can see the
// whole 16 bits a host wrote.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace bertsim {

class ModuleBridge {
public:
    static constexpr uint32_t kControlPin0 = 0x18000;  // pins 0-2, one word each
    static constexpr uint32_t kAdapterMode = 0x1802A;
    static constexpr uint32_t kAddress = 0x18100;
    static constexpr uint32_t kCount = 0x18102;
    static constexpr uint32_t kPage = 0x18104;
    static constexpr uint32_t kBank = 0x18106;
    static constexpr uint32_t kData = 0x18108;

    struct Selection {
        uint16_t bank = 0;
        uint16_t page = 0;
        uint16_t address = 0;
        uint16_t count = 0;
    };

    // Module memory; bytes never written read as 0.
    void setValue(uint16_t bank, uint16_t page, uint16_t address, uint16_t value);
    uint16_t value(uint16_t bank, uint16_t page, uint16_t address) const;
    // `values` from `address` on (wrapping at 0xFFFF).
    void setValues(uint16_t bank, uint16_t page, uint16_t address, const std::vector<uint16_t>& values);
    // Module bytes written through the window so far, in order, as (bank, page, address).
    std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> writes() const;

    // A write block reached the data window, under the selection the registers hold.
    void dataWritten(const Selection& selection, const std::vector<uint8_t>& words);
    // The reply bytes of a read of `length` bytes at the data window.
    std::vector<uint8_t> dataRead(const Selection& selection, uint16_t length) const;

private:
    using Key = std::tuple<uint16_t, uint16_t, uint16_t>;
    mutable std::mutex mutex_;
    std::map<Key, uint16_t> memory_;
    std::vector<Key> writes_;
};

}  // namespace bertsim
