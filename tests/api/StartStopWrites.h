// Where a capture's start and stop stand in the simulator's request log: the byte of the
// common block whose 1 starts the capture and whose 0 stops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Simulator.h"

namespace simtest {

constexpr uint32_t kStartStop = 0x13004;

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

}  // namespace simtest
