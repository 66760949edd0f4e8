// Clock programming: the planner's register list for the board goes to the instrument as
// addresses at 0x200 and values at 0xCAA, exactly as the planner returned it.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "SimFixture.h"
#include "core/CommonBlock.h"

using namespace QX::SignalTestKit;
using coretest::Bytes;

namespace {

// Room for 504 address and value pairs, with count giving how many are filled. The arrays start
// zeroed, so two plans compare whole, unused tail included.
struct Plan {
    std::array<uint16_t, 504> addresses{};
    std::array<uint16_t, 504> values{};
    int count = 0;
};

// Runs the clock planner once for the given board and variant. Input is 156.25 on both paths,
// output A is mhz and output B is 156.25. The planner instance is created and destroyed within the
// call.
Plan PlanFor(double mhz, int board, int variant)
{
    Plan plan;
    void* planner = qxpll_CreateInstance();
    double finA = 156.25, foutA = mhz, finB = 156.25, foutB = 156.25;
    qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, plan.addresses.data(), plan.values.data(), &plan.count,
                    board, variant);
    qxpll_DestroyInstance(planner);
    return plan;
}

class ClockProgramming : public coretest::SimFixture {
protected:
    void Board(uint16_t id, uint16_t hardwareVariant)
    {
        // Stores the board id and hardware variant big-endian at address 0, where SetSilab reads
        // the board information.
        sim->setBytes(0x00, {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(hardwareVariant >> 8),
                             static_cast<uint8_t>(hardwareVariant)});
    }

    // Decodes the two writes that followed the board-information read.
    void ExpectStreamed(const Plan& plan)
    {
        const auto log = Log();
        // The log must hold one read of the board information and two stream writes, each with one
        // block.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].kind, bertsim::RequestKind::StreamRead);
        ASSERT_EQ(log[1].kind, bertsim::RequestKind::StreamWrite);
        ASSERT_EQ(log[2].kind, bertsim::RequestKind::StreamWrite);
        ASSERT_EQ(log[1].blocks.size(), 1u);
        ASSERT_EQ(log[2].blocks.size(), 1u);
        const auto& addresses = log[1].blocks[0];
        const auto& values = log[2].blocks[0];
        EXPECT_EQ(log[1].commandByte, 0x0B);
        EXPECT_EQ(addresses.address, 0x200u);
        EXPECT_EQ(values.address, 0xCAAu);
        // Each address takes two bytes, high byte first; each value takes one byte, the low byte
        // of the planner's value.
        ASSERT_EQ(addresses.length, 2 * plan.count);
        ASSERT_EQ(values.length, plan.count);
        for (int i = 0; i < plan.count; ++i) {
            const uint16_t address = static_cast<uint16_t>(addresses.data[2 * i] << 8 | addresses.data[2 * i + 1]);
            EXPECT_EQ(address, plan.addresses[i]) << "pair " << i;
            EXPECT_EQ(values.data[i], plan.values[i] & 0xFF) << "pair " << i;
        }
    }
};

TEST_F(ClockProgramming, StreamsThePlannersListForTheBoard)
{
    Board(6301, 1);
    const Plan plan = PlanFor(156.25, 6301, -1);
    ASSERT_GT(plan.count, 0);
    CommonBlock b(handle);
    ASSERT_TRUE(b.SetSilab(156.25));
    ExpectStreamed(plan);
    EXPECT_EQ(b.BlockCount(), 0) << "the board read used a builder of its own";
}

TEST_F(ClockProgramming, Board6309TakesVariant268OnlyWithItsOptionWord)
{
    struct Case {
        uint16_t hardwareVariant;
        std::optional<uint64_t> variantFlag;
        int plannerVariant;
    };
    // The planner gets variant 268 only for hardware variant 12 with option word 1. An option of
    // 0, no option at all, or hardware variant 11 leave the planner variant at -1.
    const Case cases[] = {
        {12, 1, 268},
        {12, 0, -1},
        {12, std::nullopt, -1},
        {11, 1, -1},
    };
    // The two variants must plan differently for the cases to tell them apart.
    const Plan with268 = PlanFor(161.1328125, 6309, 268);
    const Plan without = PlanFor(161.1328125, 6309, -1);
    ASSERT_TRUE(with268.count != without.count || with268.addresses != without.addresses ||
                with268.values != without.values);
    for (const Case& c : cases) {
        // Clears the log so ExpectStreamed sees only this case's three requests.
        sim->clearRequests();
        Board(6309, c.hardwareVariant);
        const Plan plan = PlanFor(161.1328125, 6309, c.plannerVariant);
        ASSERT_GT(plan.count, 0);
        CommonBlock b(handle);
        ASSERT_TRUE(b.SetSilab(161.1328125, c.variantFlag));
        ExpectStreamed(plan);
    }
}

TEST_F(ClockProgramming, SendsNothingWhenTheBoardReadFails)
{
    Board(6301, 1);
    // The first request, the board read, fails, so nothing is planned or sent.
    sim->closeAtRequest(0);
    CommonBlock b(handle);
    EXPECT_FALSE(b.SetSilab(156.25));
    EXPECT_EQ(sim->requestCount(), 1u);
}

TEST_F(ClockProgramming, SendsNothingWhenThePlanIsEmpty)
{
    Board(6301, 1);
    // A negative output frequency gives an empty plan, and SetSilab then fails after the board
    // read without writing anything.
    ASSERT_EQ(PlanFor(-5.0, 6301, -1).count, 0);
    CommonBlock b(handle);
    EXPECT_FALSE(b.SetSilab(-5.0));
    EXPECT_EQ(sim->requestCount(), 1u) << "only the board read";
}

TEST_F(ClockProgramming, FailedAddressWriteSkipsTheValues)
{
    Board(6301, 1);
    // When the second request, the address write, fails, SetSilab must stop before the value
    // write, leaving two requests in all.
    sim->closeAtRequest(1);
    CommonBlock b(handle);
    EXPECT_FALSE(b.SetSilab(156.25));
    EXPECT_EQ(sim->requestCount(), 2u);
}

}  // namespace
