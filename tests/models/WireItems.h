// The items of the instrument's stream writes as it receives them: per-channel items by
// their header, common registers by their byte address. Read from the simulator's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Simulator.h"

namespace modeltest {

struct WireItem {
    uint32_t address;            // byte address of the block
    int channel;                 // from the header; -1 for a common write without one
    uint16_t item;               // per-channel item from the header
    std::vector<uint8_t> data;
};

inline std::vector<WireItem> WrittenItems(const bertsim::Request& request)
{
    std::vector<WireItem> items;
    for (const auto& block : request.blocks) {
        WireItem w{block.address, -1, 0, block.data};
        if (block.header.size() == 3) {
            w.channel = block.header[1];
            w.item = static_cast<uint16_t>(block.header[0] << 8 | block.header[2]);
        }
        items.push_back(std::move(w));
    }
    return items;
}

inline std::vector<uint8_t> Be16(uint16_t word)
{
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
}

// One expected per-channel item: its number, channel and data bytes.
struct Expected {
    uint16_t item;
    int channel;
    std::vector<uint8_t> data;
};

// The request is a per-channel stream write carrying exactly these items in this order,
// each at the byte address the instrument keeps it at.
inline void ExpectItems(const bertsim::Request& request, const std::vector<Expected>& expected)
{
    ASSERT_EQ(request.kind, bertsim::RequestKind::StreamWrite);
    EXPECT_EQ(request.command, 0x10);
    const auto items = WrittenItems(request);
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        EXPECT_EQ(items[i].item, expected[i].item);
        EXPECT_EQ(items[i].channel, expected[i].channel);
        EXPECT_EQ(items[i].address, bertsim::Simulator::itemAddress(expected[i].item, expected[i].channel));
        EXPECT_EQ(items[i].data, expected[i].data);
    }
}

}  // namespace modeltest
