// The double-marker scan of packets without checksum, which jumps from one 0xBA byte to the
// next, against the scan written out one position at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "measurement/IPacketFramesParsing.h"

using namespace QX::SignalTestKit;

namespace {

constexpr int kPacket = 1024;

// Every position in turn. The word at a position is its byte and the next one; past the
// packet's last byte the next one reads 0.
int referenceScan(const std::vector<uint8_t>& p, int n)
{
    auto word = [&](int i) { return (p[i] << 8) | (i + 1 < kPacket ? p[i + 1] : 0); };
    int i = 0;
    while (i < n) {
        if (word(i) != 0xBADA) {
            i += 1;
        } else if (i + 3 < n && word(i + 2) == 0xBADA) {
            return 1;
        } else {
            i += i + 2 >= n ? 3 : 4;
        }
    }
    return i == n ? 0 : 1;
}

TEST(MarkerScan, AgreesWithThePositionByPositionScan)
{
    std::mt19937 random(17);
    // Bytes drawn mostly from the marker's own, so that markers, pairs, lone halves and
    // markers at the range's end all occur often.
    const uint8_t pool[] = {0xBA, 0xDA, 0xBA, 0xDA, 0x00, 0xAB, 0xBA, 0xDA};
    std::uniform_int_distribution<int> pick(0, sizeof pool - 1);
    std::uniform_int_distribution<int> sparse(0, 99);
    std::uniform_int_distribution<int> length(0, kPacket);
    IPacketFramesParsing parser;
    int invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> p(kPacket);
        const bool dense = round % 2 == 0;
        for (auto& b : p) {
            b = dense || sparse(random) < 3 ? pool[pick(random)] : static_cast<uint8_t>(sparse(random));
        }
        const int n = round % 5 == 0 ? kPacket - (round / 5) % 6 : length(random);
        const int expected = referenceScan(p, n);
        invalid += expected;
        ASSERT_EQ(parser.ValidateData(p.data(), n, IPacketFramesParsing::ParsingSettings{false, false, 0}), expected)
            << "round " << round << ", range " << n;
    }
    // Both outcomes were exercised.
    EXPECT_GT(invalid, 1000);
    EXPECT_LT(invalid, 19000);
}

}  // namespace
