// The mode-word settings against the simulated instrument: the read-modify-write of each
// field, the capability gates, the commit sequence with the eye mode the re-apply sees, and
// the per-channel DSP mode with its second request.
#include <string>

#include "SetterHarness.h"

namespace modeltest {
namespace {

using bertsim::RequestKind;

// Fixture for the mode-word tests; adds one checker on top of SetterOnSim for the write that
// carries the mode word at 0x1402.
class ModeWord : public SetterOnSim {
protected:
    // The mode word the instrument received in request `at`, checked to be a lone write or
    // followed by the chip reset.
    uint16_t Written(size_t at, bool withReset)
    {
        // Takes a copy of the request log, so later requests do not change what this call
        // inspects.
        const auto log = sim->requests();
        EXPECT_GT(log.size(), at);
        // EXPECT_GT does not stop the test, so this guard keeps log[at] from reading past the end;
        // the 0 then fails the caller's comparison.
        if (log.size() <= at) return 0;
        EXPECT_TRUE(IsWrite(log[at], kConfig));
        // A lone write addresses only 0x1402; with the reset, the same request also addresses
        // 0x1500.
        const std::vector<uint32_t> expected =
            withReset ? std::vector<uint32_t>{0x1402, 0x1500} : std::vector<uint32_t>{0x1402};
        EXPECT_EQ(Addresses(log[at]), expected);
        const auto writes = Writes(log[at]);
        // The reset word must be 1, and it is checked only when both writes are there; if the
        // second is absent, the address check above has already failed.
        if (withReset && writes.size() == 2) {
            EXPECT_EQ(writes[1].words, std::vector<uint16_t>{1});
        }
        // Returns the first word of the first write, or 0 when there is none, so the caller's
        // EXPECT_EQ reports a mismatch instead of indexing an empty vector.
        return writes.empty() || writes[0].words.empty() ? 0 : writes[0].words[0];
    }
};

// One row of the eye-mode table: a board, the option word 3 it opens with, the requested mode, the
// mode word preloaded in the simulator, and the word expected back, or -1 for a refusal.
struct EyeCase {
    Model model;
    uint64_t capabilities;  // option word 3
    IBERT_EYEMODE_QX7100 mode;
    uint16_t before;
    int after;  // -1: refused
};

TEST_F(ModeWord, EyeModeBitByCapability)
{
    // In the four accepted rows, the expected word keeps the preloaded bits above bit 1, adds
    // 0x0900 and puts 1 (NRZ, mode 3) or 2 (PAM4, mode 2) in the low two bits: 0x1237 becomes
    // 0x1B36. The last two rows pass values cast from 4 and -1.
    const EyeCase cases[] = {
        {Model::QX7120B, 0x08, IBERT_EYEMODE_NRZ, 0x00F0, 0x09F1},
        {Model::QX7160D, 0x10, IBERT_EYEMODE_PAM4, 0x1237, 0x1B36},
        {Model::QX7120E, 0x01, IBERT_EYEMODE_3, 0x0000, 0x0901},
        {Model::QX7160EN, 0x02, IBERT_EYEMODE_2, 0x0903, 0x0902},
        {Model::QX7120D, 0x18, IBERT_EYEMODE_2, 0x0900, -1},
        {Model::QX7140B, 0x17, IBERT_EYEMODE_NRZ, 0x0900, -1},
        {Model::QX7120EN, 0x1B, static_cast<IBERT_EYEMODE_QX7100>(4), 0x0900, -1},
        {Model::QX7120EN, 0x1B, static_cast<IBERT_EYEMODE_QX7100>(-1), 0x0900, -1},
    };
    for (const EyeCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.model)) + " mode " + std::to_string(c.mode));
        // Each pass reopens the board, so the log and configuration start fresh; the lambda
        // overrides option word 3 only.
        OpenWith(c.model, [&](OptionWords& w) { w[3] = c.capabilities; });
        SetActive(IBERT_EYEMODE_NRZ);
        sim->setWord(0x1402, c.before);
        const IBERT_EYEMODE_QX7100 previous = device->Active().eyeMode;
        // A refusal must come before any request and must leave both the pending and the active
        // eye mode as they were.
        if (c.after < 0) {
            EXPECT_FALSE(Dev().SetEyeMode(c.mode, false));
            EXPECT_EQ(sim->requests().size(), 0u);
            EXPECT_EQ(device->Pending().eyeMode, previous);
            EXPECT_EQ(device->Active().eyeMode, previous);
            continue;
        }
        ASSERT_TRUE(Dev().SetEyeMode(c.mode, false));
        const auto log = sim->requests();
        // Without the commit flag, the set is exactly a two-byte read of the mode word followed by
        // one write with no reset.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_TRUE(IsRead(log[0], 0x1402, 2));
        EXPECT_EQ(Written(1, false), c.after);
        // Without commit, the new mode is active as soon as the write succeeds.
        EXPECT_EQ(device->Active().eyeMode, c.mode);
    }
}

// With the commit flag the re-apply runs while the previous eye mode is active: from NRZ to
// PAM4 it sends no eye levels; only its success makes PAM4 active.
TEST_F(ModeWord, CommittedEyeModeReAppliesWithThePreviousMode)
{
    OpenWith(Model::QX7120E);
    SetActive(IBERT_EYEMODE_NRZ);
    sim->setWord(0x1402, 0x0901);
    ASSERT_TRUE(Dev().SetEyeMode(IBERT_EYEMODE_PAM4, true));
    const auto log = sim->requests();
    // With commit, the write carries the reset; here the preloaded 0x0901 goes out as 0x0900.
    EXPECT_EQ(Written(1, true), 0x0900);
    ASSERT_TRUE(IsReApply(log, 2));
    // Request 3 is the second request of the re-apply; none of its items may be 0x203 or 0x204 on
    // any channel.
    for (const auto& [channel, item] : Items(log[3])) {
        EXPECT_NE(item, 0x203) << channel;
        EXPECT_NE(item, 0x204) << channel;
    }
    // The re-apply starts at least 100 ms after the write that carried the reset.
    EXPECT_GE(log[2].received - log[1].received, std::chrono::milliseconds(100));
    EXPECT_EQ(device->Active().eyeMode, IBERT_EYEMODE_PAM4);

    // A lost re-apply leaves the previous mode active.
    SetActive(IBERT_EYEMODE_NRZ);
    sim->clearRequests();
    // The link closes on the fourth request of the next call: after the read (0) and the write
    // with reset (1), that is the second request of the re-apply.
    sim->closeAtRequest(sim->nextRequestNumber() + 3);
    EXPECT_FALSE(Dev().SetEyeMode(IBERT_EYEMODE_PAM4, true));
    EXPECT_EQ(device->Active().eyeMode, IBERT_EYEMODE_NRZ);
    EXPECT_EQ(device->Pending().eyeMode, IBERT_EYEMODE_PAM4);
}

TEST_F(ModeWord, GrayCodingOnlyInPam4)
{
    for (const Model model : kAllModels) {
        SCOPED_TRACE(Name(model));
        OpenWith(model);
        // Outside PAM4 only the QX7120D answers true; no board sends anything. Eye modes 2
        // and 3 are outside it, whatever bit the instrument holds.
        for (const IBERT_EYEMODE_QX7100 eye : {IBERT_EYEMODE_NRZ, IBERT_EYEMODE_2, IBERT_EYEMODE_3}) {
            SCOPED_TRACE(eye);
            SetActive(eye);
            // Outside PAM4, the set sends nothing on any board, whatever it returns.
            EXPECT_EQ(Dev().SetGrayCoding(true, false), model == Model::QX7120D);
            bool on = true;
            // The read also fails outside PAM4.
            EXPECT_FALSE(Dev().GetGrayCoding(&on));
            EXPECT_EQ(sim->requests().size(), 0u);
            // Gray coding stays off in the pending configuration, even on the QX7120D, where the
            // set returned true.
            EXPECT_FALSE(device->Pending().grayCoding);
        }

        SetActive(IBERT_EYEMODE_PAM4);
        sim->setWord(0x1402, 0x0210);
        ASSERT_TRUE(Dev().SetGrayCoding(true, false));
        // In PAM4, 0x0210 gains 0x0900 and the bit 0x0008 that GetGrayCoding reads, giving 0x0B18.
        EXPECT_EQ(Written(1, false), 0x0B18);
        EXPECT_TRUE(device->Active().grayCoding);
    }
}

TEST_F(ModeWord, GrayCodingNeedsItsCapability)
{
    // Option word 3 is 0x19 here, against 0x10 in the accepted QX7160D eye-mode row; with it, the
    // set is refused even in PAM4, before any request.
    OpenWith(Model::QX7160D, [](OptionWords& w) { w[3] = 0x19; });
    SetActive(IBERT_EYEMODE_PAM4);
    EXPECT_FALSE(Dev().SetGrayCoding(true, true));
    EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_F(ModeWord, GrayCodingReadFromTheModeWord)
{
    OpenWith(Model::QX7120EN);
    SetActive(IBERT_EYEMODE_PAM4);
    // The two words differ only in 0x0008; `on` starts at the opposite value, so an output left
    // untouched fails.
    for (const auto& [word, expected] : {std::pair<uint16_t, bool>{0x0908, true}, {0x0900, false}}) {
        sim->setWord(0x1402, word);
        bool on = !expected;
        ASSERT_TRUE(Dev().GetGrayCoding(&on));
        EXPECT_EQ(on, expected);
    }
    EXPECT_FALSE(Dev().GetGrayCoding(nullptr));
}

TEST_F(ModeWord, TapsModeIsActiveBeforeItsReApply)
{
    OpenWith(Model::QX7140B);
    SetActive(IBERT_EYEMODE_NRZ, IBERT_TAPSMODE_EMPHASIS);
    sim->setWord(0x1402, 0x0001);
    ASSERT_TRUE(Dev().SetTapsMode(IBERT_TAPSMODE_FFE, false));
    // Setting FFE turns the preloaded 0x0001 into 0x0B01.
    EXPECT_EQ(Written(1, false), 0x0B01);

    sim->clearRequests();
    ASSERT_TRUE(Dev().SetTapsMode(static_cast<IBERT_TAPSMODE>(5), true));
    // With commit, the same word 0x0B01 goes out together with the reset.
    EXPECT_EQ(Written(1, true), 0x0B01);
    // The taps mode is already active here, unlike the eye mode, which waits for its re-apply to
    // succeed.
    EXPECT_EQ(device->Active().tapsMode, 5);
    // Mode 5 has no tap items: the re-apply already saw it.
    const auto log = sim->requests();
    ASSERT_TRUE(IsReApply(log, 2));
    for (const auto& [channel, item] : Items(log[3])) {
        EXPECT_TRUE(item != 0x200 && item != 0x20F) << channel;
    }

    sim->clearRequests();
    // The close lands on the second request of the re-apply, after the mode word was sent.
    sim->closeAtRequest(sim->nextRequestNumber() + 3);
    EXPECT_FALSE(Dev().SetTapsMode(IBERT_TAPSMODE_EMPHASIS, true));
    EXPECT_EQ(device->Active().tapsMode, IBERT_TAPSMODE_EMPHASIS) << "active once the mode word was sent";
}

TEST_F(ModeWord, AfeTrimOnlyOnDBoards)
{
    for (const Model model : kAllModels) {
        SCOPED_TRACE(Name(model));
        OpenWith(model);
        SetActive(IBERT_EYEMODE_NRZ);
        sim->setWord(0x1402, 0x007F);
        ASSERT_TRUE(Dev().SetAFETrim(static_cast<IBERT_AFETRIM_OPT>(6), false));
        // Every board accepts the call; only the two D boards write 0x007F back as 0x09BF, and the
        // others send nothing and keep trim 0.
        if (model == Model::QX7120D || model == Model::QX7160D) {
            EXPECT_EQ(Written(1, false), 0x09BF);
            EXPECT_EQ(device->Active().afeTrim, 6);
        } else {
            EXPECT_EQ(sim->requests().size(), 0u);
            EXPECT_EQ(device->Active().afeTrim, 0);
        }
    }
}

TEST_F(ModeWord, AfeTrimFailedReadStoresNothing)
{
    OpenWith(Model::QX7160D);
    // The link closes on the first request, the read of the mode word, so no write follows and the
    // pending trim keeps OPT_0.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_FALSE(Dev().SetAFETrim(IBERT_AFETRIM_OPT_2, true));
    EXPECT_EQ(sim->requests().size(), 1u);
    EXPECT_EQ(device->Pending().afeTrim, IBERT_AFETRIM_OPT_0);
}

TEST_F(ModeWord, DspModeThenAnEmptyOrResetRequest)
{
    // Option word 13 is 0x200; DspModeGates shows that clearing 0x200 refuses mode 7.
    OpenWith(Model::QX7120E, [](OptionWords& w) { w[13] = 0x200; });
    SetActive(IBERT_EYEMODE_NRZ);
    ASSERT_TRUE(Dev().SetDSPmode(2, IBERT_DSPMODE_7, false));
    auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    // The first request carries item 0x21B for channel 2 only, with the value 7.
    EXPECT_EQ(Items(log[0]), (std::vector<std::pair<int, int>>{{2, 0x21B}}));
    EXPECT_EQ(Writes(log[0])[0].words, std::vector<uint16_t>{7});
    EXPECT_TRUE(IsWrite(log[1], kConfig));
    // Without commit, the second request is a configuration write with no blocks.
    EXPECT_TRUE(log[1].blocks.empty());
    EXPECT_EQ(device->Active().dspMode[2], IBERT_DSPMODE_7);

    sim->clearRequests();
    ASSERT_TRUE(Dev().SetDSPmode(1, IBERT_DSPMODE_7, true));
    log = sim->requests();
    EXPECT_EQ(Items(log[0]), (std::vector<std::pair<int, int>>{{1, 0x21B}}));
    // With commit, the second request is the reset at 0x1500 alone, and the re-apply follows from
    // request 2.
    EXPECT_EQ(Addresses(log[1]), std::vector<uint32_t>{0x1500});
    EXPECT_TRUE(IsReApply(log, 2));

    // The re-apply decides the result; the mode is active once its item was accepted.
    sim->clearRequests();
    // The close lands on request 2, the first of the re-apply, so the call fails although channel
    // 3's mode is already active.
    sim->closeAtRequest(sim->nextRequestNumber() + 2);
    EXPECT_FALSE(Dev().SetDSPmode(3, IBERT_DSPMODE_7, true));
    EXPECT_EQ(device->Active().dspMode[3], IBERT_DSPMODE_7);
}

// Once the item was accepted, the second request decides the result whatever the flag: the
// empty request without it, the reset with it (no re-apply follows a reset not taken).
TEST_F(ModeWord, DspModeSecondRequestDecidesTheResult)
{
    OpenWith(Model::QX7120E, [](OptionWords& w) { w[13] = 0x200; });
    SetActive(IBERT_EYEMODE_NRZ);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        // Resets channel 2's active mode so each pass shows its own set.
        device->Active().dspMode[2] = IBERT_DSPMODE_0;
        sim->clearRequests();
        // The close lands on the second request: the empty write, or the reset.
        sim->closeAtRequest(sim->nextRequestNumber() + 1);
        EXPECT_FALSE(Dev().SetDSPmode(2, IBERT_DSPMODE_7, commit));
        EXPECT_EQ(device->Active().dspMode[2], IBERT_DSPMODE_7);
        const auto log = sim->requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(Items(log[0]), (std::vector<std::pair<int, int>>{{2, 0x21B}}));
        EXPECT_EQ(Addresses(log[1]), commit ? std::vector<uint32_t>{0x1500} : std::vector<uint32_t>{});
        // Restores the link this pass closed.
        Reconnect();
    }
}

TEST_F(ModeWord, DspModeGates)
{
    // With option word 13 at 0xFFF, only the mode values and channel numbers decide the refusals
    // below.
    OpenWith(Model::QX7160D, [](OptionWords& w) { w[13] = 0xFFF; });
    for (const int mode : {5, 6, 12, 14, 16, -1}) {
        EXPECT_FALSE(Dev().SetDSPmode(0, static_cast<IBERT_DSPMODE>(mode), false)) << mode;
    }
    // The QX7160D has eight channels, so 8 and -1 fall outside 0 to 7.
    EXPECT_FALSE(Dev().SetDSPmode(8, IBERT_DSPMODE_0, false));
    EXPECT_FALSE(Dev().SetDSPmode(-1, IBERT_DSPMODE_0, false));
    // 0xDFF clears only 0x200 from 0xFFF, and mode 7 is then refused.
    SetOptions([](OptionWords& w) { w[13] = 0xDFF; });
    EXPECT_FALSE(Dev().SetDSPmode(0, IBERT_DSPMODE_7, false));
    // No gate sends a request, and channel 0's pending DSP mode stays at mode 0.
    EXPECT_EQ(sim->requests().size(), 0u);
    EXPECT_EQ(device->Pending().dspMode[0], IBERT_DSPMODE_0);
}

}  // namespace
}  // namespace modeltest
