// Lane controls of upper page 10h, the configuration snapshot and page reads, over TCP
// against the module memory behind the simulator's bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "transceiver/QDD.h"

namespace moduletest {
namespace {

using QX::SignalTestKit::QDD;

class Lanes : public ModuleLink {
protected:
    void SetUp() override
    {
        ModuleLink::SetUp();
        qdd = std::make_unique<QDD>(handle);
    }
    uint16_t Byte(uint16_t address) { return Module().value(0, 0x10, address); }
    void SetByte(uint16_t address, uint16_t value) { Module().setValue(0, 0x10, address, value); }

    std::unique_ptr<QDD> qdd;
};

struct BitSetter {
    const char* name;
    uint16_t byte;
    std::function<bool(QDD&, int, bool)> set;
};

const std::vector<BitSetter>& BitSetters()
{
    static const std::vector<BitSetter> setters = {
        {"SetTXDataPathDeInit", 128, [](QDD& m, int l, bool on) { return m.SetTXDataPathDeInit(l, on); }},
        {"SetTXPolarityFlip", 129, [](QDD& m, int l, bool on) { return m.SetTXPolarityFlip(l, on); }},
        {"SetTXOutputDisable", 130, [](QDD& m, int l, bool on) { return m.SetTXOutputDisable(l, on); }},
        {"SetTXSquelchDisable", 131, [](QDD& m, int l, bool on) { return m.SetTXSquelchDisable(l, on); }},
        {"SetTXForceSquelch", 132, [](QDD& m, int l, bool on) { return m.SetTXForceSquelch(l, on); }},
        {"SetRXPolarityFlip", 137, [](QDD& m, int l, bool on) { return m.SetRXPolarityFlip(l, on); }},
        {"SetRXOutputDisable", 138, [](QDD& m, int l, bool on) { return m.SetRXOutputDisable(l, on); }},
        {"SetRXSquelchDisable", 139, [](QDD& m, int l, bool on) { return m.SetRXSquelchDisable(l, on); }},
    };
    return setters;
}

struct NibbleSetter {
    const char* name;
    uint16_t base;
    std::function<bool(QDD&, int, int)> set;
};

const std::vector<NibbleSetter>& NibbleSetters()
{
    static const std::vector<NibbleSetter> setters = {
        {"SetTXInputEqualization", 156, [](QDD& m, int l, int v) { return m.SetTXInputEqualization(l, v); }},
        {"SetRXPreCursor", 162, [](QDD& m, int l, int v) { return m.SetRXPreCursor(l, v); }},
        {"SetRXPostCursor", 166, [](QDD& m, int l, int v) { return m.SetRXPostCursor(l, v); }},
        {"SetRXAmplitude", 170, [](QDD& m, int l, int v) { return m.SetRXAmplitude(l, v); }},
    };
    return setters;
}

// Each bit setter changes only its lane's bit of its byte, and writes back every other bit
// as read, the byte above the module byte included: eleven exchanges.
TEST_F(Lanes, BitSettersChangeOneBitAndKeepTheRest)
{
    struct Case {
        int lane;
        bool on;
        uint16_t before;
        uint16_t after;
    } cases[] = {
        {3, true, 0x0005, 0x000D}, {0, false, 0x000D, 0x000C}, {7, true, 0x0000, 0x0080},
        {7, false, 0x12FF, 0x127F}, {2, true, 0x0004, 0x0004}, {5, false, 0x00DF, 0x00DF},
    };
    for (const auto& setter : BitSetters()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(setter.name) + " lane " + std::to_string(c.lane));
            SetByte(setter.byte, c.before);
            sim->clearRequests();
            ASSERT_TRUE(setter.set(*qdd, c.lane, c.on));
            EXPECT_EQ(Byte(setter.byte), c.after);
            EXPECT_EQ(Log(), ReadModifyWrite(setter.byte, c.after));
        }
    }
}

// Even lanes in the low nibble, odd lanes in the high one, lane / 2 bytes after the base;
// only the low four bits of the value count and the byte above the module byte goes as 0.
TEST_F(Lanes, NibbleSettersChangeTheLaneCodeOnly)
{
    struct Case {
        int lane;
        int value;
        uint16_t offset;
        uint16_t before;
        uint16_t after;
    } cases[] = {
        {5, 7, 2, 0x0031, 0x0071},    {4, 0x1F, 2, 0x0034, 0x003F}, {0, 5, 0, 0x1234, 0x0035},
        {1, 0xA, 0, 0x00F3, 0x00A3},  {6, 0, 3, 0x00FF, 0x00F0},    {7, -1, 3, 0x0000, 0x00F0},
        {3, 0x7FFFFFFF, 1, 0x0012, 0x00F2},
    };
    for (const auto& setter : NibbleSetters()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(setter.name) + " lane " + std::to_string(c.lane));
            const auto byte = static_cast<uint16_t>(setter.base + c.offset);
            SetByte(byte, c.before);
            SetByte(static_cast<uint16_t>(byte + 1), 0x0055);
            sim->clearRequests();
            ASSERT_TRUE(setter.set(*qdd, c.lane, c.value));
            EXPECT_EQ(Byte(byte), c.after);
            EXPECT_EQ(Byte(static_cast<uint16_t>(byte + 1)), 0x0055);
            EXPECT_EQ(Log(), ReadModifyWrite(byte, c.after));
        }
    }
}

// A lane outside the module's eight would reach a neighbouring control byte: refused unsent.
TEST_F(Lanes, LaneOutsideZeroToSevenIsRefusedUnsent)
{
    for (int lane : {-1, 8, 9, 31, 32, -2147483647 - 1}) {
        SCOPED_TRACE(lane);
        for (const auto& setter : BitSetters()) EXPECT_FALSE(setter.set(*qdd, lane, true)) << setter.name;
        for (const auto& setter : NibbleSetters()) EXPECT_FALSE(setter.set(*qdd, lane, 3)) << setter.name;
    }
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(Lanes, FailedReadInASetterSendsNoWrite)
{
    sim->stopAnsweringAt(sim->nextRequestNumber() + 4);
    EXPECT_FALSE(qdd->SetTXOutputDisable(1, true));
    EXPECT_FALSE(qdd->SetRXAmplitude(1, 3));
    // The first setter's read failed; the second's selection went out and nothing more.
    EXPECT_EQ(Settled(),
              (Selection(0, 0x10, 130, 1) + std::vector<Exchange>{R(kData, 2)} + Selection(0, 0x10, 170, 1)));
    EXPECT_EQ(Module().writes().size(), 0u);
}

TEST_F(Lanes, FailedWriteInASetterFails)
{
    SetByte(130, 0x0001);
    sim->stopAnsweringAt(sim->nextRequestNumber() + 10);
    EXPECT_FALSE(qdd->SetTXOutputDisable(1, true));
    EXPECT_EQ(Settled(), ReadModifyWrite(130, 0x0003));
}

// The snapshot: one read of bytes 128-173, each field from its byte, the record's field
// order not the byte order.
TEST_F(Lanes, SnapshotDecodesEveryControlFromOneRead)
{
    std::vector<uint16_t> page(46, 0);
    auto at = [&page](int byte) -> uint16_t& { return page[static_cast<size_t>(byte - 128)]; };
    at(128) = 0x0081;  // data path de-init lanes 0 and 7
    at(129) = 0x0002;  // tx polarity lane 1
    at(130) = 0x0104;  // tx output disable lane 2; the high byte is no module bit
    at(131) = 0x0008;
    at(132) = 0x0010;
    at(133) = 0x00FF;  // bytes between the controls are ignored
    at(137) = 0x0020;
    at(138) = 0x0040;
    at(139) = 0x0080;
    at(156) = 0x0021;  // equalisation lanes 0 and 1
    at(159) = 0x00C0;  // lane 7
    at(162) = 0x0054;
    at(167) = 0x0009;  // post-cursor lane 2
    at(170) = 0x00F3;  // amplitude lanes 0 and 1
    at(173) = 0x0E00;  // high byte ignored
    Module().setValues(0, 0x10, 128, page);

    TransceiverConfigurationSettings s;
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_TRUE(qdd->GetActiveConfiguration(s));
    EXPECT_EQ(Log(), (Selection(0, 0x10, 128, 46) + std::vector<Exchange>{R(kData, 92)}));

    auto bits = [](const bool (&a)[8]) { return std::vector<bool>(a, a + 8); };
    using B = std::vector<bool>;
    EXPECT_EQ(bits(s.dataPathDeInit), (B{1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(bits(s.txPolarityFlip), (B{0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bits(s.txOutputDisable), (B{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bits(s.txSquelchDisable), (B{0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(bits(s.txForceSquelch), (B{0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(bits(s.rxPolarityFlip), (B{0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(bits(s.rxOutputDisable), (B{0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(bits(s.rxSquelchDisable), (B{0, 0, 0, 0, 0, 0, 0, 1}));
    using U = std::vector<int>;
    auto codes = [](const auto& a) { return U(std::begin(a), std::end(a)); };
    EXPECT_EQ(codes(s.txInputEqualization), (U{1, 2, 0, 0, 0, 0, 0, 12}));
    EXPECT_EQ(codes(s.rxPreCursor), (U{4, 5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(codes(s.rxPostCursor), (U{0, 0, 9, 0, 0, 0, 0, 0}));
    EXPECT_EQ(codes(s.rxAmplitude), (U{3, 15, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Lanes, FailedSnapshotLeavesTheRecord)
{
    sim->stopAnsweringAt(sim->nextRequestNumber() + 4);
    TransceiverConfigurationSettings s;
    std::memset(&s, 0xEE, sizeof s);
    EXPECT_FALSE(qdd->GetActiveConfiguration(s));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof s, [](uint8_t b) { return b == 0xEE; }));
}

// Page selectors: lower memory is bytes 0-127 of page 0; 10H and 11H are pages 10h and
// 11h; any other value n is upper page n - 1, its low 16 bits.
TEST_F(Lanes, PageReadsFollowTheSelectorsInOrder)
{
    auto fill = [this](uint16_t page, uint16_t first, uint16_t tag) {
        std::vector<uint16_t> v(128);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(tag << 8 | i);
        Module().setValues(0, page, first, v);
    };
    fill(0, 0, 0xA0);
    fill(0, 128, 0xA1);
    fill(0x10, 128, 0xB0);
    fill(0x11, 128, 0xB1);
    fill(0x02, 128, 0xC2);
    fill(0x03, 128, 0xC3);
    fill(0x20, 128, 0xD0);
    fill(0x04, 128, 0xC4);
    fill(0x05, 128, 0xC5);

    struct Case {
        std::vector<TRANSCEIVERPAGE> pages;
        std::vector<uint16_t> tags;
        std::vector<Exchange> log;
    };
    auto page = [](uint16_t p, uint16_t first) { return Selection(0, p, first, 128) + std::vector<Exchange>{R(kData, 256)}; };
    const std::vector<Case> cases = {
        {{TRANSCEIVERPAGE_LOWER, TRANSCEIVERPAGE_10H}, {0xA0, 0xB0}, page(0, 0) + page(0x10, 128)},
        {{TRANSCEIVERPAGE_11H, TRANSCEIVERPAGE_00H, TRANSCEIVERPAGE_03H},
         {0xB1, 0xA1, 0xC3},
         page(0x11, 128) + page(0, 128) + page(3, 128)},
        {{TRANSCEIVERPAGE_02H, static_cast<TRANSCEIVERPAGE>(0x21)}, {0xC2, 0xD0}, page(2, 128) + page(0x20, 128)},
        // 17 is upper page 10h as well as 5; pages 04h and 05h, which 5 and 6 do not name, are
        // reached by the values whose n - 1 has them in its low 16 bits.
        {{static_cast<TRANSCEIVERPAGE>(17), TRANSCEIVERPAGE_10H}, {0xB0, 0xB0}, page(0x10, 128) + page(0x10, 128)},
        {{static_cast<TRANSCEIVERPAGE>(65541), static_cast<TRANSCEIVERPAGE>(65542)},
         {0xC4, 0xC5},
         page(4, 128) + page(5, 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages.size());
        sim->clearRequests();
        std::vector<TRANSCEIVERPAGE> pages = c.pages;
        std::vector<uint16_t> values(128 * pages.size(), 0xEEEE);
        ASSERT_TRUE(qdd->GetMSAValues(pages.data(), values.data(), static_cast<uint8_t>(pages.size())));
        EXPECT_EQ(Log(), c.log);
        for (size_t k = 0; k < pages.size(); ++k) {
            for (size_t i = 0; i < 128; ++i) {
                const auto want = static_cast<uint16_t>(c.tags[k] << 8 | i);
                ASSERT_EQ(values[128 * k + i], want) << "page " << k << " value " << i;
            }
        }
    }
}

TEST_F(Lanes, PageReadsWriteNothingUnlessEveryPageWasRead)
{
    Module().setValue(0, 0, 0, 0x1234);
    TRANSCEIVERPAGE pages[3] = {TRANSCEIVERPAGE_LOWER, TRANSCEIVERPAGE_01H, TRANSCEIVERPAGE_02H};
    std::vector<uint16_t> values(384, 0xEEEE);
    // The second page's window read fails.
    sim->stopAnsweringAt(sim->nextRequestNumber() + 9);
    EXPECT_FALSE(qdd->GetMSAValues(pages, values.data(), 3));
    EXPECT_EQ(Settled().size(), 10u);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](uint16_t v) { return v == 0xEEEE; }));
}

TEST_F(Lanes, NoPagesReadsNothing)
{
    TRANSCEIVERPAGE page = TRANSCEIVERPAGE_10H;
    uint16_t value = 0xEEEE;
    EXPECT_TRUE(qdd->GetMSAValues(&page, &value, 0));
    EXPECT_TRUE(qdd->GetMSAValues(nullptr, nullptr, 0));
    EXPECT_FALSE(qdd->GetMSAValues(nullptr, &value, 1));
    EXPECT_FALSE(qdd->GetMSAValues(&page, nullptr, 1));
    EXPECT_EQ(value, 0xEEEE);
    EXPECT_TRUE(sim->requests().empty());
}

}  // namespace
}  // namespace moduletest
