// qxbertmgr_setActiveConfig end to end on the simulated instrument: a record whose pattern
// type has no code on its side of the board is refused with nothing sent and the library's
// copy kept, and the rate band goes to the instrument as qxbertmgr_setLinerate writes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TwoInstances.h"

namespace apitest {
namespace {

constexpr uint32_t kRateBandRegister = 0x1416;
constexpr uint32_t kModeRegister = 0x1402;
constexpr uint32_t kFecModeRegister = 0x13005;

// Where the requests that wrote one common register stand in the log, in order.
std::vector<size_t> WritesOf(const std::vector<bertsim::Request>& log, uint32_t address)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != bertsim::RequestKind::StreamWrite) {
            continue;
        }
        for (const auto& block : log[i].blocks) {
            if (block.address == address) {
                at.push_back(i);
            }
        }
    }
    return at;
}

bool SameRecord(const ActiveConfigRecord& a, const ActiveConfigRecord& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

enum class Side { Generator, Checker, Noise };

struct NoCodeCase {
    const char* name;
    Model model;
    Side side;
    int channel;
    int type;  // in the enumeration, with no code on that side of the board
    int valid;  // a type the side takes, for the record that still applies
};

using PatternWithoutACode = TwoInstancesOf<NoCodeCase>;

TEST_P(PatternWithoutACode, RefusedWithNothingSentAndTheCopyKept)
{
    const NoCodeCase& k = GetParam();
    qxbertmgr_instance* instance = Connect(0);
    const ActiveConfigRecord before = Read(instance);
    auto field = [&](ActiveConfigRecord& r) -> int32_t& {
        return (k.side == Side::Generator ? r.txPattern
                : k.side == Side::Checker ? r.rxPattern
                                          : r.noiseTxPattern)[k.channel];
    };
    auto withType = [&](int type) {
        ActiveConfigRecord r = before;
        field(r) = type;
        return r;
    };

    sim->clearRequests();
    EXPECT_EQ(qxbertmgr_setActiveConfig(instance, withType(k.type)), 1);
    EXPECT_TRUE(sim->requests().empty()) << sim->requests().size() << " requests";
    EXPECT_TRUE(SameRecord(Read(instance), before));

    // The same record with a type that has a code applies, and the copy takes it.
    ASSERT_EQ(qxbertmgr_setActiveConfig(instance, withType(k.valid)), 0);
    EXPECT_FALSE(sim->requests().empty());
    ActiveConfigRecord after = Read(instance);
    EXPECT_EQ(field(after), k.valid);
}

// Checker codes exist for types 0 and 2-8 on every board; the D boards' generators take 0-14,
// and so does every noise generator.
INSTANTIATE_TEST_SUITE_P(
    Boards, PatternWithoutACode,
    ::testing::Values(NoCodeCase{"QX7160E_CheckerType1", Model::QX7160E, Side::Checker, 0, 1, 2},
                      NoCodeCase{"QX7160E_CheckerType16", Model::QX7160E, Side::Checker, 7, 16, 8},
                      NoCodeCase{"QX7120B_CheckerType9", Model::QX7120B, Side::Checker, 1, 9, 3},
                      NoCodeCase{"QX7140B_CheckerType10", Model::QX7140B, Side::Checker, 6, 10, 4},
                      NoCodeCase{"QX7120E_CheckerType14", Model::QX7120E, Side::Checker, 3, 14, 5},
                      NoCodeCase{"QX7120D_CheckerType12", Model::QX7120D, Side::Checker, 2, 12, 6},
                      NoCodeCase{"QX7120D_GeneratorType15", Model::QX7120D, Side::Generator, 0, 15, 14},
                      NoCodeCase{"QX7160D_GeneratorType16", Model::QX7160D, Side::Generator, 7, 16, 9},
                      NoCodeCase{"QX7120EN_NoiseType15", Model::QX7120EN, Side::Noise, 2, 15, 10},
                      NoCodeCase{"QX7160EN_NoiseType16", Model::QX7160EN, Side::Noise, 5, 16, 14},
                      NoCodeCase{"QX7160EN_CheckerType11", Model::QX7160EN, Side::Checker, 4, 11, 7}),
    [](const auto& info) { return std::string(info.param.name); });

struct BandCase {
    const char* name;
    Model model;
    double linerate;
    int band;  // the band code the rate-band table gives, -1 where the board has no band register
    bool beforeModeWord;
};

using RateBandOfTheApply = TwoInstancesOf<BandCase>;

// The apply leaves the band register where qxbertmgr_setLinerate on a fresh instance leaves
// it, and writes it on the same side of the mode word.
TEST_P(RateBandOfTheApply, AsTheLineRateSetterWritesIt)
{
    const BandCase& k = GetParam();
    // What an earlier rate (25.78125 on the B boards) left in the register.
    constexpr uint16_t kStale = 0x55AA;
    sim->setWord(kRateBandRegister, kStale);

    qxbertmgr_instance* applying = Connect(0);
    ActiveConfigRecord r = Read(applying);
    r.linerate = k.linerate;
    sim->clearRequests();
    ASSERT_EQ(qxbertmgr_setActiveConfig(applying, r), 0);
    const uint16_t afterApply = sim->word(kRateBandRegister);
    const auto applyLog = sim->requests();
    const auto applyBand = WritesOf(applyLog, kRateBandRegister);
    const auto applyMode = WritesOf(applyLog, kModeRegister);
    EXPECT_EQ(Read(applying).linerate, k.linerate);

    sim->setWord(kRateBandRegister, kStale);
    qxbertmgr_instance* setting = Connect(1);
    double rate = k.linerate;
    sim->clearRequests();
    ASSERT_EQ(qxbertmgr_setLinerate(setting, &rate, false), 0);
    const uint16_t afterSetter = sim->word(kRateBandRegister);
    const auto setterLog = sim->requests();
    const auto setterBand = WritesOf(setterLog, kRateBandRegister);
    const auto setterMode = WritesOf(setterLog, kModeRegister);

    EXPECT_EQ(afterApply, afterSetter);
    ASSERT_EQ(applyBand.size(), setterBand.size());
    if (k.band < 0) {
        EXPECT_TRUE(applyBand.empty());
        EXPECT_EQ(afterApply, kStale);
        return;
    }
    EXPECT_EQ(afterApply, k.band);
    ASSERT_EQ(applyBand.size(), 1u);
    ASSERT_EQ(applyMode.size(), 1u);
    ASSERT_EQ(setterMode.size(), 1u);
    EXPECT_EQ(applyBand[0] < applyMode[0], k.beforeModeWord);
    EXPECT_EQ(setterBand[0] < setterMode[0], k.beforeModeWord);
    // Told before the mode word, the band also precedes the apply's FEC and line-rate writes,
    // as it precedes the setter's line rate.
    const auto fec = WritesOf(applyLog, kFecModeRegister);
    ASSERT_EQ(fec.size(), 1u);
    EXPECT_EQ(applyBand[0] < fec[0], k.beforeModeWord);
}

// Band codes from the rate-band tables: the B boards' [9, 12.5) -> 12, [12.5, 14) -> 23,
// [24, 29) -> 38, 29 and above -> 43; the QX7160EN's [21, 29] -> 0, [36, 46] -> 2, (46, 58] -> 3.
INSTANTIATE_TEST_SUITE_P(
    Boards, RateBandOfTheApply,
    ::testing::Values(BandCase{"QX7120B_10G", Model::QX7120B, 10.3125, 12, true},
                      BandCase{"QX7120B_12G5", Model::QX7120B, 12.5, 23, true},
                      BandCase{"QX7120B_28G", Model::QX7120B, 28.05, 38, true},
                      BandCase{"QX7140B_29G", Model::QX7140B, 29.0, 43, true},
                      BandCase{"QX7160EN_53G", Model::QX7160EN, 53.125, 3, false},
                      BandCase{"QX7160EN_46G", Model::QX7160EN, 46.0, 2, false},
                      BandCase{"QX7160EN_26G", Model::QX7160EN, 26.5625, 0, false},
                      BandCase{"QX7160E_NoBandRegister", Model::QX7160E, 53.125, -1, false},
                      BandCase{"QX7120D_NoBandRegister", Model::QX7120D, 10.3125, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
