// The getters that answer from the library's copy of the configuration hold nothing of the
// instrument until a read-back has filled that copy: opened (and the board information read)
// but not initialised, they refuse and leave their output alone, instead of reporting zeros
// as the instrument's state. From the read-back on they answer, and the copy stays theirs
// after the connection closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TwoInstances.h"

namespace apitest {
namespace {

// Room for the largest output, pre-filled with a byte no getter writes everywhere.
constexpr uint8_t kSentinel = 0xA5;
struct alignas(std::max_align_t) Out : std::array<uint8_t, sizeof(ActiveConfigRecord)> {};

struct Getter {
    const char* name;
    std::function<int(qxbertmgr_instance*, void*)> call;
    std::size_t bytes;  // the output's size
    bool keepsAnswering;  // after the close: false for one that also asks the instrument
};

std::vector<Getter> Getters()
{
    using I = qxbertmgr_instance*;
    return {
        {"getActiveConfig", [](I i, void* o) { return qxbertmgr_getActiveConfig(i, static_cast<ActiveConfigRecord*>(o)); },
         sizeof(ActiveConfigRecord), true},
        {"getClockOut", [](I i, void* o) { return qxbertmgr_getClockOut(i, static_cast<double*>(o)); }, sizeof(double),
         true},
        // The copy's eye mode decides; the bit itself comes from the instrument's mode word.
        {"getGrayCoding", [](I i, void* o) { return qxbertmgr_getGrayCoding(i, static_cast<bool*>(o)); }, sizeof(bool),
         false},
        {"getTxEmulationTapsFromLossAtNyquist",
         [](I i, void* o) { return qxbertmgr_getTxEmulationTapsFromLossAtNyquist(i, static_cast<int*>(o), 10.0); },
         7 * sizeof(int), true},
    };
}

bool Untouched(const Out& out)
{
    for (uint8_t b : out) {
        if (b != kSentinel) {
            return false;
        }
    }
    return true;
}

class CopyGetters : public TwoInstances {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TwoInstances::SetUp());
        // PAM4 with gray coding and the FFE taps, at a rate in one of the board's clock bands:
        // every getter of the table has something to answer once the copy is read back.
        state.common.mode = static_cast<uint16_t>((0x0901 & ~0x0001) | 0x0008 | 0x0200);
        state.common.lineRate = GetParam().linerate;
        state.applyConfiguration(*sim);
    }
};

TEST_P(CopyGetters, RefuseUntilTheConfigurationIsReadBackThenKeepAnswering)
{
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    instances[0] = instance;
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(qxbertmgr_openConnection(instance, sim->address().c_str()), 0);
    // The board information alone fills no configuration.
    BoardInfoRecord info{};
    ASSERT_EQ(qxbertmgr_getInfo(instance, &info), 0);
    sim->clearRequests();
    for (const Getter& g : Getters()) {
        SCOPED_TRACE(g.name);
        Out out;
        out.fill(kSentinel);
        EXPECT_EQ(g.call(instance, out.data()), 1);
        EXPECT_TRUE(Untouched(out));
        EXPECT_TRUE(sim->requests().empty());
        sim->clearRequests();
    }

    ASSERT_EQ(qxbertmgr_initializeInstance(instance, ::InstanceParams{}), 0);
    for (const Getter& g : Getters()) {
        SCOPED_TRACE(g.name);
        Out out;
        out.fill(kSentinel);
        ASSERT_EQ(g.call(instance, out.data()), 0);
        EXPECT_FALSE(std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(g.bytes),
                                 [](uint8_t b) { return b == kSentinel; }));
    }
    ActiveConfigRecord record{};
    ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &record), 0);
    EXPECT_DOUBLE_EQ(record.linerate, GetParam().linerate);
    EXPECT_EQ(record.eyeMode, IBERT_EYEMODE_PAM4);
    bool gray = false;
    ASSERT_EQ(qxbertmgr_getGrayCoding(instance, &gray), 0);
    EXPECT_TRUE(gray);

    ASSERT_EQ(qxbertmgr_closeConnection(instance), 0);
    for (const Getter& g : Getters()) {
        SCOPED_TRACE(g.name);
        Out out;
        out.fill(kSentinel);
        EXPECT_EQ(g.call(instance, out.data()), g.keepsAnswering ? 0 : 1);
        EXPECT_EQ(Untouched(out), !g.keepsAnswering);
    }
    record = ActiveConfigRecord{};
    ASSERT_EQ(qxbertmgr_getActiveConfig(instance, &record), 0);
    EXPECT_DOUBLE_EQ(record.linerate, GetParam().linerate);

    // A new connection brings a new device, whose copy is not read back yet.
    ASSERT_EQ(qxbertmgr_openConnection(instance, sim->address().c_str()), 0);
    Out out;
    out.fill(kSentinel);
    EXPECT_EQ(qxbertmgr_getActiveConfig(instance, reinterpret_cast<ActiveConfigRecord*>(out.data())), 1);
    EXPECT_TRUE(Untouched(out));
}

INSTANTIATE_TEST_SUITE_P(Boards, CopyGetters, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apitest
