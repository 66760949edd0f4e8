// What the simulated instrument received, decoded from its side: the writes of a request by
// item and channel, and small checks on requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "Simulator.h"

namespace modeltest {

// One write block: the byte address and, for per-channel writes, the item and channel that
// the block header names.
struct Write {
    uint32_t address = 0;
    int item = -1;
    int channel = -1;
    std::vector<uint16_t> words;
    std::vector<uint8_t> bytes;
};

inline std::vector<Write> Writes(const bertsim::Request& r)
{
    std::vector<Write> out;
    for (const auto& blk : r.blocks) {
        Write w;
        w.address = blk.address;
        w.bytes = blk.data;
        if (blk.header.size() == 3) {
            w.item = blk.header[0] << 8 | blk.header[2];
            w.channel = blk.header[1];
        }
        for (size_t i = 0; i + 1 < blk.data.size(); i += 2) w.words.push_back(static_cast<uint16_t>(blk.data[i] << 8 | blk.data[i + 1]));
        out.push_back(std::move(w));
    }
    return out;
}

// Per-channel writes as (channel, item) pairs, in order.
inline std::vector<std::pair<int, int>> Items(const bertsim::Request& r)
{
    std::vector<std::pair<int, int>> out;
    for (const Write& w : Writes(r)) out.emplace_back(w.channel, w.item);
    return out;
}

// Common-space addresses written, in order.
inline std::vector<uint32_t> Addresses(const bertsim::Request& r)
{
    std::vector<uint32_t> out;
    for (const auto& blk : r.blocks) out.push_back(blk.address);
    return out;
}

inline bool IsWrite(const bertsim::Request& r, uint8_t space)
{
    return r.kind == bertsim::RequestKind::StreamWrite && r.command == space;
}

inline bool IsRead(const bertsim::Request& r, uint32_t address, uint16_t length)
{
    return r.kind == bertsim::RequestKind::StreamRead && r.blocks.size() == 1 && r.blocks[0].address == address &&
           r.blocks[0].length == length;
}

constexpr uint8_t kCommon = 0x00;
constexpr uint8_t kConfig = 0x10;

}  // namespace modeltest
