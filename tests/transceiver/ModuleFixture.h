// A connection to a simulator with a module behind its bridge, and the bridge exchanges
// as the instrument saw them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "ModuleBridge.h"
#include "Simulator.h"
#include "bertdrive.h"
#include "support/SimLink.h"

namespace moduletest {

using bertsim::ModuleBridge;
using bertsim::Request;
using bertsim::RequestKind;
using bertsim::Simulator;

constexpr uint32_t kPin0 = 0x18000;
constexpr uint32_t kAdapterMode = 0x1802A;
constexpr uint32_t kAddress = 0x18100;
constexpr uint32_t kCount = 0x18102;
constexpr uint32_t kPage = 0x18104;
constexpr uint32_t kBank = 0x18106;
constexpr uint32_t kData = 0x18108;

// One exchange: a one-word write of `value`, or a read of `length` bytes.
struct Exchange {
    bool write = true;
    uint32_t address = 0;
    uint16_t value = 0;
    uint16_t length = 0;
    bool operator==(const Exchange&) const = default;
};

inline void PrintTo(const Exchange& e, std::ostream* os)
{
    *os << std::hex << (e.write ? "W 0x" : "R 0x") << e.address << (e.write ? " <- 0x" : " bytes 0x")
        << (e.write ? e.value : e.length);
}

inline Exchange W(uint32_t address, uint16_t value) { return Exchange{true, address, value, 0}; }
inline Exchange R(uint32_t address, uint16_t length) { return Exchange{false, address, 0, length}; }

// The four selection writes, in the order the bridge expects them.
inline std::vector<Exchange> Selection(uint16_t bank, uint16_t page, uint16_t address, uint16_t count)
{
    return {W(kBank, bank), W(kPage, page), W(kAddress, address), W(kCount, count)};
}

inline std::vector<Exchange> operator+(std::vector<Exchange> a, const std::vector<Exchange>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every logged request as an exchange; anything but a one-block stream request of the
// common space shows as a write to 0xFFFFFFFF.
inline std::vector<Exchange> Exchanges(const std::vector<Request>& log)
{
    std::vector<Exchange> out;
    for (const Request& r : log) {
        if (r.command != 0x00 || r.blocks.size() != 1) {
            out.push_back(W(0xFFFFFFFF, 0));
        } else if (r.kind == RequestKind::StreamWrite) {
            const auto& d = r.blocks[0].data;
            out.push_back(d.size() == 2 ? W(r.blocks[0].address, static_cast<uint16_t>(d[0] << 8 | d[1]))
                                        : W(0xFFFFFFFF, static_cast<uint16_t>(d.size())));
        } else if (r.kind == RequestKind::StreamRead) {
            out.push_back(R(r.blocks[0].address, r.blocks[0].length));
        } else {
            out.push_back(W(0xFFFFFFFF, 0));
        }
    }
    return out;
}

// The exchanges of a one-byte read-modify-write of page 10h byte `byte`, writing `value`.
inline std::vector<Exchange> ReadModifyWrite(uint16_t byte, uint16_t value)
{
    return Selection(0, 0x10, byte, 1) + std::vector<Exchange>{R(kData, 2)} + Selection(0, 0x10, byte, 1) +
           std::vector<Exchange>{W(kAddress, byte), W(kData, value)};
}

// Once the instrument stops answering, the host's requests fail at once and may still be on
// their way when a test looks at the log. A marker request sent after them on the same
// connection arrives after all of them; the log up to it is complete.
constexpr uint32_t kMarker = 0x1FFFE;

inline std::vector<Exchange> SettledLog(Simulator& sim, qxconnection* handle)
{
    uint8_t data[2] = {0xFE, 0xED};
    Block_Info block{static_cast<int32_t>(kMarker), 2};
    int requestId = -1;
    qxconnection_streamWrite(handle, 0x00, 1, &block, data, &requestId);
    for (int waited = 0; waited < 5000; waited += 5) {
        std::vector<Exchange> log = Exchanges(sim.requests());
        if (!log.empty() && log.back() == W(kMarker, 0xFEED)) {
            log.pop_back();
            return log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the marker request never arrived";
    return Exchanges(sim.requests());
}

class ModuleLink : public testsupport::SimLink {
protected:
    std::vector<Exchange> Log() const { return Exchanges(sim->requests()); }
    std::vector<Exchange> Settled() { return SettledLog(*sim, handle); }
    ModuleBridge& Module() { return sim->module(); }
};

}  // namespace moduletest
