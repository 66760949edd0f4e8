// What an instrument of one model holds in its common register space: identity, network
// settings, module adapter, firmware options. Written from the instrument's side: the
// option block is laid out byte by byte as the firmware stores it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Simulator.h"

namespace bertsim {

struct InstrumentProfile {
    uint16_t boardId = 6305;
    uint16_t hardwareVariant = 0;
    uint16_t firmwareVersion = 0x0104;
    uint16_t infoWord = 0;
    uint32_t ipAddress = 0xC0000210;     // 192.0.2.16
    uint32_t subnetMask = 0xFFFFFF00;
    uint32_t gatewayAddress = 0xC0000201;
    uint64_t macAddress = 0x0011223344AAull;  // 48 bits
    std::string infoText = "SIM-BERT";     // at most 10 bytes, not terminated
    uint16_t adapterType = 0;
    bool ready = true;                     // readiness byte of the board that reports one
    // The 58 option words; the block stores some as 16, some as 32 or 64 bits.
    std::array<uint64_t, 58> options{};
    // Firmware that keeps the FEC engine type in one byte (byte 59 then holds junk).
    bool fecTypeInOneByte = false;

    // Writes everything into the simulator's register space.
    void apply(Simulator& sim) const;
    // The 176-byte option block.
    std::vector<uint8_t> optionBlock() const;

    // A profile with options that allow what a healthy instrument of the board allows.
    static InstrumentProfile forBoard(uint16_t boardId);
};

constexpr uint32_t kOptionBlockAddress = 0x1200;
constexpr uint32_t kAdapterTypeAddress = 0x18028;
constexpr uint32_t kReadyAddress = 0x00C8;

}  // namespace bertsim
