// Where a capture's start and stop stand in the simulator's request log: the byte of the
// common block whose 1 starts the capture and whose 0 stops it.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Simulator.h"

namespace simtest {

constexpr uint32_t kStartStop = 0x13004;
// Where a capture cycle reads its measurement packets.
constexpr uint32_t kPacket = 0x13A00;

// Whether the request is of `kind` and has a block at `address`.
inline bool HasBlock(const bertsim::Request& r, bertsim::RequestKind kind, uint32_t address)
{
    if (r.kind != kind) {
        return false;
    }
    for (const auto& block : r.blocks) {
        if (block.address == address) {
            return true;
        }
    }
    return false;
}

inline bool ReadsPacket(const bertsim::Request& r)
{
    return HasBlock(r, bertsim::RequestKind::StreamRead, kPacket);
}

inline bool WritesStartStop(const bertsim::Request& r, uint8_t value)
{
    if (r.kind != bertsim::RequestKind::StreamWrite) {
        return false;
    }
    for (const auto& block : r.blocks) {
        if (block.address == kStartStop && block.data == std::vector<uint8_t>{value}) {
            return true;
        }
    }
    return false;
}

// The first request from `from` on that writes `value` to the start byte; the log's size when
// none does.
inline std::size_t FirstWrite(const std::vector<bertsim::Request>& log, uint8_t value, std::size_t from)
{
    for (std::size_t i = from; i < log.size(); ++i) {
        if (WritesStartStop(log[i], value)) {
            return i;
        }
    }
    return log.size();
}

// The log, a request a line with its time since the first, its kind and blocks, and the value
// of a one-byte write: what a failure shows.
inline std::string Describe(const std::vector<bertsim::Request>& log)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const bertsim::Request& r = log[i];
        out << "\n  " << i << " +"
            << std::chrono::duration_cast<std::chrono::milliseconds>(r.received - log[0].received).count() << " ms "
            << (r.kind == bertsim::RequestKind::StreamWrite  ? "write"
                : r.kind == bertsim::RequestKind::StreamRead ? "read"
                                                             : "other");
        for (const auto& block : r.blocks) {
            out << " 0x" << std::hex << block.address << std::dec;
            if (block.data.size() == 1) {
                out << ":=" << int(block.data[0]);
            }
        }
    }
    return out.str();
}

}  // namespace simtest
