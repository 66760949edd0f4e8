// The PM and FM jitter functions over TCP: their inverted status, the register each one
// reaches on the Tarsa board, and the refusal on every other board.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SimInstance.h"

namespace apitest {
namespace {

using bertsim::InstrumentProfile;
using bertsim::RequestKind;

// One case per jitter function: how to call it on an instance, and the address and bytes expected
// in the last block of the last request the call sends.
struct JitterFunction {
    const char* name;
    std::function<int(qxbertmgr_instance*)> call;
    uint32_t address;  // of the last block the function writes
    Bytes data;        // of that block
};

// Built once, on first use, as a function-local static. Each argument is chosen so its bytes can
// be traced in the block. For example, SetFMfrequency with 0x12345 is expected as 00 00 23 45, and
// SetPMfrequency with 0xAB00010002 as 00 01 00 02, so only the low 32 bits are expected to reach
// the register.
const std::vector<JitterFunction>& Functions()
{
    using I = qxbertmgr_instance*;
    static const std::vector<JitterFunction> functions = {
        {"EnablePM", [](I i) { return qxbertmgr_EnablePM(i, true, true); }, 0x2802, {0x00, 0x01}},
        {"SetPMamplitude", [](I i) { return qxbertmgr_SetPMamplitude(i, 0x0102, false); }, 0x2808, {0x01, 0x02}},
        {"SetPMfrequency", [](I i) { return qxbertmgr_SetPMfrequency(i, 0xAB00010002ull, false); }, 0x2804,
         {0x00, 0x01, 0x00, 0x02}},
        {"EnablePMRJ", [](I i) { return qxbertmgr_EnablePMRJ(i, true, false); }, 0x280C, {0x01}},
        {"SetPMRJamplitude", [](I i) { return qxbertmgr_SetPMRJamplitude(i, 0x0304, false); }, 0x280E,
         {0x03, 0x04}},
        {"SetPMPhaseShift", [](I i) { return qxbertmgr_SetPMPhaseShift(i, 0x0506, false); }, 0x280A, {0x05, 0x06}},
        {"SetPMPRBBSamplitude", [](I i) { return qxbertmgr_SetPMPRBBSamplitude(i, 0x0708, false); }, 0x2894,
         {0x07, 0x08}},
        {"SetPMdataSwing", [](I i) { return qxbertmgr_SetPMdataSwing(i, 0x090A, false); }, 0x2898, {0x09, 0x0A}},
        {"SetPMdataPattern", [](I i) { return qxbertmgr_SetPMdataPattern(i, 0x0B0C, false); }, 0x2896,
         {0x0B, 0x0C}},
        {"EnableFM", [](I i) { return qxbertmgr_EnableFM(i, false, false); }, 0x281A, {0x00, 0x00}},
        {"SetFMamplitude", [](I i) { return qxbertmgr_SetFMamplitude(i, 0x0D0E, false); }, 0x2820, {0x0D, 0x0E}},
        {"SetFMfrequency", [](I i) { return qxbertmgr_SetFMfrequency(i, 0x12345, false); }, 0x281C,
         {0x00, 0x00, 0x23, 0x45}},
        {"EnableFMRJ", [](I i) { return qxbertmgr_EnableFMRJ(i, false, true); }, 0x282A, {0x00}},
        {"SetFMRJamplitude", [](I i) { return qxbertmgr_SetFMRJamplitude(i, 0x0F10, false); }, 0x282C,
         {0x0F, 0x10}},
        {"SetFMPhaseShift", [](I i) { return qxbertmgr_SetFMPhaseShift(i, 0x1112, false); }, 0x2826, {0x11, 0x12}},
    };
    return functions;
}

class JitterApi : public SimInstance {
protected:
    // Hands the profile for the given board identifier to the fixture's OpenInitialised, so each
    // test starts on a chosen board.
    void Open(uint16_t board) { OpenInitialised(InstrumentProfile::forBoard(board)); }
};

TEST_F(JitterApi, EachFunctionReachesItsRegisterAndAnswersOneOnSuccess)
{
    Open(6311);
    for (const auto& f : Functions()) {
        SCOPED_TRACE(f.name);
        // Clearing the log before each call makes log.back() this function's own last request, not
        // one left by the previous function.
        sim->clearRequests();
        // Success is 1 for these functions, unlike the 0 that the open and other calls give on
        // success.
        EXPECT_EQ(f.call(instance), 1);
        const auto log = sim->requests();
        ASSERT_FALSE(log.empty());
        const auto& last = log.back();
        EXPECT_EQ(last.kind, RequestKind::StreamWrite);
        ASSERT_FALSE(last.blocks.empty());
        EXPECT_EQ(last.blocks.back().address, f.address);
        EXPECT_EQ(last.blocks.back().data, f.data);
    }
}

TEST_F(JitterApi, SwitchOnTakesTwoRequestsThatHoldTheClockAtSourceZero)
{
    Open(6311);
    // With both flags set, EnablePM sends two requests. The first writes 00 01 at 0x1400 alone.
    // The second carries a block at 0x1400, then the PM block at 0x2802.
    ASSERT_EQ(qxbertmgr_EnablePM(instance, true, true), 1);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    EXPECT_EQ(log[0].blocks[0].address, 0x1400u);
    EXPECT_EQ(log[0].blocks[0].data, (Bytes{0x00, 0x01}));
    ASSERT_EQ(log[1].blocks.size(), 2u);
    EXPECT_EQ(log[1].blocks[0].address, 0x1400u);
    EXPECT_EQ(log[1].blocks[1].address, 0x2802u);
}

TEST_F(JitterApi, FailureIsZeroOnOtherBoardsAndWithoutAnInstrument)
{
    // Nothing reaches the instrument, and the status of a failure is 0.
    for (const auto& f : Functions()) {
        SCOPED_TRACE(f.name);
        // A null instance and an instance with no device yet must both fail with 0.
        EXPECT_EQ(f.call(nullptr), 0);
        EXPECT_EQ(f.call(instance), 0);  // no device yet
    }
    // Board 6307 has a device but refuses these functions, and the check after the loop expects
    // the request log to be empty.
    Open(6307);
    for (const auto& f : Functions()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.call(instance), 0);
    }
    EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_F(JitterApi, LostRequestAnswersZero)
{
    Open(6311);
    // Closing at the next request number drops the link at the request SetPMamplitude sends, so
    // the call must answer 0.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_EQ(qxbertmgr_SetPMamplitude(instance, 5, false), 0);
}

}  // namespace
}  // namespace apitest
