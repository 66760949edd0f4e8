// The link fixture of the core tests, and a helper to look at what the simulator received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Simulator.h"
#include "bertdrive.h"
#include "support/SimLink.h"

namespace coretest {

using Bytes = std::vector<uint8_t>;

using SimFixture = testsupport::SimLink;

// Whether `raw` starts with `prefix` and holds only zeros after it.
inline ::testing::AssertionResult PacketIs(const Bytes& raw, const Bytes& prefix)
{
    if (raw.size() < prefix.size()) {
        return ::testing::AssertionFailure() << "packet of " << raw.size() << " bytes";
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        const uint8_t want = i < prefix.size() ? prefix[i] : 0;
        if (raw[i] != want) {
            return ::testing::AssertionFailure() << "byte " << i << " is 0x" << std::hex << int(raw[i])
                                                 << ", expected 0x" << int(want);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace coretest
