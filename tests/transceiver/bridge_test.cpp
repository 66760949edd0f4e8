// The module memory bridge over TCP: selection order, sequential reads and writes through
// the data window, control pins and adapter mode, and what a failed exchange leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "ModuleFixture.h"
#include "transceiver/QDD.h"

namespace moduletest {
namespace {

using QX::SignalTestKit::QDD;

// Each test gets a QDD bound to the handle that ModuleLink::SetUp has already opened, after the
// simulator's log was cleared, so Log() and sim->requests() hold only the test's own exchanges.
class Bridge : public ModuleLink {
protected:
    void SetUp() override
    {
        ModuleLink::SetUp();
        qdd = std::make_unique<QDD>(handle);
    }
    std::unique_ptr<QDD> qdd;
};

// Two values at bank 0, page 10h, byte 128 read back as 5 and 15: four selection writes, then one
// window read of 2 × 2 = 4 bytes.
TEST_F(Bridge, ReadSelectsBankPageAddressCountThenReadsTheWindowOnce)
{
    Module().setValues(0, 0x10, 128, {0x0005, 0x000F});
    // Filled with 0xAAAA so an element the read did not fill shows up.
    uint16_t values[2] = {0xAAAA, 0xAAAA};
    ASSERT_TRUE(qdd->TransceiverSequentialRead(0, 0x10, 128, 2, values));
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(values[1], 15);
    EXPECT_EQ(Log(), (Selection(0, 0x10, 128, 2) + std::vector<Exchange>{R(kData, 4)}));

    // On the wire: one common-space write of one word to 0x018106, and one read of four bytes
    // at 0x018108.
    auto raw = sim->requests();
    // Five requests, the four selection writes then the window read: raw[0] is the bank write,
    // raw[4] the data read; only their leading bytes are compared.
    ASSERT_EQ(raw.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(raw[0].raw.begin(), raw[0].raw.begin() + 10),
              (std::vector<uint8_t>{0xF1, 0x0B, 0x00, 0x00, 0x02, 0x01, 0x81, 0x06, 0x00, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(raw[4].raw.begin(), raw[4].raw.begin() + 8),
              (std::vector<uint8_t>{0xF1, 0x0B, 0x01, 0x00, 0x04, 0x01, 0x81, 0x08}));
}

// The cost does not grow with the count. For example, 512 values still take four selection writes
// and one window read, of 2 × 512 = 1024 bytes.
TEST_F(Bridge, ReadsCostFiveExchangesWhateverTheCount)
{
    std::vector<uint16_t> memory(512);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint16_t>(0x1000 + i);
    Module().setValues(3, 0x22, 0, memory);
    for (uint16_t count : {uint16_t{1}, uint16_t{46}, uint16_t{128}, uint16_t{512}}) {
        // SCOPED_TRACE labels any failure below with the count in play.
        SCOPED_TRACE(count);
        // Cleared per count so each log is compared alone.
        sim->clearRequests();
        std::vector<uint16_t> values(count, 0);
        ASSERT_TRUE(qdd->TransceiverSequentialRead(3, 0x22, 0, count, values.data()));
        // The read starts at byte 0, so values[i] must equal memory[i], which is 0x1000 + i.
        EXPECT_TRUE(std::equal(values.begin(), values.end(), memory.begin()));
        EXPECT_EQ(Log(), (Selection(3, 0x22, 0, count) + std::vector<Exchange>{R(kData, 2 * count)}));
    }
}

// 513 values would need 1026 bytes in the window read, more than the 1024 of the largest count
// accepted above; each such read fails before anything is sent.
TEST_F(Bridge, ReadOfMoreThanOneReplyHoldsIsRefusedUnsent)
{
    // Sized for the largest count so a refused call that wrote anyway would stay inside the buffer
    // and show here.
    std::vector<uint16_t> values(0xFFFF, 0xAAAA);
    for (uint16_t count : {uint16_t{513}, uint16_t{600}, uint16_t{0xFFFF}})
        EXPECT_FALSE(qdd->TransceiverSequentialRead(0, 0, 0, count, values.data())) << count;
    // A null destination is refused even for one value.
    EXPECT_FALSE(qdd->TransceiverSequentialRead(0, 0, 0, 1, nullptr));
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](uint16_t v) { return v == 0xAAAA; }));
}

// A read of no values would end in a block of length 0, which ends the packet's block list
// and moves the request id where the instrument reads it: refused before the selection.
TEST_F(Bridge, ReadOfNothingIsRefusedUnsent)
{
    uint16_t value = 0xAAAA;
    EXPECT_FALSE(qdd->TransceiverSequentialRead(1, 2, 3, 0, &value));
    // Unlike a write of nothing, which succeeds, a read of nothing is refused even with a null
    // destination.
    EXPECT_FALSE(qdd->TransceiverSequentialRead(1, 2, 3, 0, nullptr));
    EXPECT_EQ(value, 0xAAAA);
    EXPECT_TRUE(sim->requests().empty());
}

// Three values at byte 200 cost 4 + 2 × 3 = 10 exchanges: each value is an address write of its
// own byte (200, 201, 202) followed by its data write.
TEST_F(Bridge, WriteNamesEachByteAddressAndCostsFourPlusTwoPerValue)
{
    uint16_t values[3] = {0x0011, 0x1234, 0x00FF};
    ASSERT_TRUE(qdd->TransceiverSequentialWrite(2, 0x11, 200, 3, values));
    EXPECT_EQ(Log(), (Selection(2, 0x11, 200, 3) + std::vector<Exchange>{W(kAddress, 200), W(kData, 0x0011),
                                                                         W(kAddress, 201), W(kData, 0x1234),
                                                                         W(kAddress, 202), W(kData, 0x00FF)}));
    EXPECT_EQ(Module().value(2, 0x11, 200), 0x0011);
    EXPECT_EQ(Module().value(2, 0x11, 201), 0x1234);
    EXPECT_EQ(Module().value(2, 0x11, 202), 0x00FF);
}

// The byte address is 16 bits, so a start of 0xFFFF names 0xFFFF, then 0x0000, then 0x0001.
TEST_F(Bridge, WriteAcrossTheLastAddressWrapsToZero)
{
    uint16_t values[3] = {7, 8, 9};
    ASSERT_TRUE(qdd->TransceiverSequentialWrite(0, 0, 0xFFFF, 3, values));
    EXPECT_EQ(Log(), (Selection(0, 0, 0xFFFF, 3) + std::vector<Exchange>{W(kAddress, 0xFFFF), W(kData, 7),
                                                                         W(kAddress, 0x0000), W(kData, 8),
                                                                         W(kAddress, 0x0001), W(kData, 9)}));
    using Key = std::tuple<uint16_t, uint16_t, uint16_t>;
    // The module's write record holds (bank, page, byte) keys in the order they were written.
    EXPECT_EQ(Module().writes(), (std::vector<Key>{{0, 0, 0xFFFF}, {0, 0, 0}, {0, 0, 1}}));
    uint16_t back[3] = {};
    // Reading back from 0xFFFF wraps the same way and returns 7, 8, 9.
    ASSERT_TRUE(qdd->TransceiverSequentialRead(0, 0, 0xFFFF, 3, back));
    EXPECT_EQ(std::vector<uint16_t>(back, back + 3), (std::vector<uint16_t>{7, 8, 9}));
}

TEST_F(Bridge, WriteOfNothingOnlySelects)
{
    // With no values and no data the write succeeds and sends only the selection.
    ASSERT_TRUE(qdd->TransceiverSequentialWrite(0, 0x10, 128, 0, nullptr));
    EXPECT_EQ(Log(), (Selection(0, 0x10, 128, 0)));
    // One value with null data is refused before anything is sent, so the log keeps the first
    // call's four entries.
    EXPECT_FALSE(qdd->TransceiverSequentialWrite(0, 0x10, 128, 1, nullptr));
    EXPECT_EQ(Log().size(), 4u);
}

// A failed selection write does not stop the other three, but no data moves after it.
TEST_F(Bridge, FailedSelectionWriteStillSendsTheRestButMovesNoData)
{
    // Request numbers run from nextRequestNumber(), so + 1 is the page write of the read; from
    // there on the simulator stops answering. Both calls still send all four selection writes, and
    // neither sends its data stage.
    sim->stopAnsweringAt(sim->nextRequestNumber() + 1);
    uint16_t values[2] = {0xAAAA, 0xAAAA};
    EXPECT_FALSE(qdd->TransceiverSequentialRead(0, 0x10, 128, 2, values));
    EXPECT_FALSE(qdd->TransceiverSequentialWrite(0, 0x10, 128, 2, values));
    // Settled() waits for the marker request, since requests that failed at once may still be in
    // flight.
    EXPECT_EQ(Settled(), (Selection(0, 0x10, 128, 2) + Selection(0, 0x10, 128, 2)));
    EXPECT_EQ(values[0], 0xAAAA);
    EXPECT_EQ(values[1], 0xAAAA);
}

TEST_F(Bridge, FailedWindowReadLeavesTheValues)
{
    Module().setValues(0, 0, 0, {1, 2});
    // + 4 is the window read, the fifth request: the selection is answered, the read is not.
    sim->stopAnsweringAt(sim->nextRequestNumber() + 4);
    uint16_t values[2] = {0xAAAA, 0xAAAA};
    EXPECT_FALSE(qdd->TransceiverSequentialRead(0, 0, 0, 2, values));
    EXPECT_EQ(Settled(), (Selection(0, 0, 0, 2) + std::vector<Exchange>{R(kData, 4)}));
    EXPECT_EQ(values[0], 0xAAAA);
    EXPECT_EQ(values[1], 0xAAAA);
}

// A failed exchange in the data stage ends the transfer: what came before reached the
// module, nothing after it is sent. A failed address write counts too, since the value
// after it would land on the byte before.
TEST_F(Bridge, FailedExchangeMidWriteEndsTheTransfer)
{
    // Within a three-value write, exchanges 0–3 are the selection, 4 and 5 are the first value's
    // address and data, and 6 and 7 are the second's.
    struct Case {
        const char* name;
        size_t failing;  // exchange number within the transfer
    } cases[] = {{"data write of the second value", 7}, {"address write of the second value", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own simulator and connection, so request numbering and module memory
        // start fresh for it.
        auto s = Simulator::startOnFreeAddress();
        ASSERT_NE(s, nullptr);
        qxconnection* h = qxconnection_createInstance(s->address().c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(qxconnection_openConnection(h), 1);
        s->stopAnsweringAt(s->nextRequestNumber() + c.failing);
        QDD module(h);
        uint16_t values[3] = {0x0A, 0x0B, 0x0C};
        EXPECT_FALSE(module.TransceiverSequentialWrite(0, 0x10, 130, 3, values));
        auto all = Selection(0, 0x10, 130, 3) + std::vector<Exchange>{W(kAddress, 130), W(kData, 0x0A),
                                                                       W(kAddress, 131), W(kData, 0x0B)};
        // Keeps the exchanges up to and including the failing one. For example, failing = 6 keeps
        // seven, ending with W(kAddress, 131).
        all.resize(c.failing + 1);
        EXPECT_EQ(SettledLog(*s, h), all);
        // The first value reached the module. Byte 132, where the third value would have gone,
        // stays 0.
        EXPECT_EQ(s->module().value(0, 0x10, 130), 0x0A);
        EXPECT_EQ(s->module().value(0, 0x10, 132), 0);
        // This connection is not the fixture's, so the test closes and destroys it itself.
        qxconnection_closeConnection(h);
        qxconnection_destroyInstance(h);
    }
}

// Pin n is the word at 0x18000 + 2n, so pin 2 is at 0x18004; the level goes out as 1 or 0 in a
// single write.
TEST_F(Bridge, ControlPinsAndAdapterModeAreOneWriteEach)
{
    struct Case {
        int pin;
        bool level;
        uint32_t address;
        uint16_t value;
    } cases[] = {{0, true, 0x18000, 1}, {1, true, 0x18002, 1}, {2, true, 0x18004, 1}, {2, false, 0x18004, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        sim->clearRequests();
        ASSERT_TRUE(qdd->SetControlPin(static_cast<HWSIGNALCNTRL>(c.pin), c.level));
        EXPECT_EQ(Log(), std::vector<Exchange>{W(c.address, c.value)});
        // The simulator's own word at that address holds the written level.
        EXPECT_EQ(sim->word(c.address), c.value);
    }
    sim->clearRequests();
    // Pins 3 and -1 are refused, and nothing is sent for either.
    EXPECT_FALSE(qdd->SetControlPin(static_cast<HWSIGNALCNTRL>(3), true));
    EXPECT_FALSE(qdd->SetControlPin(static_cast<HWSIGNALCNTRL>(-1), true));
    EXPECT_TRUE(sim->requests().empty());

    ASSERT_TRUE(qdd->SetExternalAdapterMode(true));
    ASSERT_TRUE(qdd->SetExternalAdapterMode(false));
    EXPECT_EQ(Log(), (std::vector<Exchange>{W(kAdapterMode, 1), W(kAdapterMode, 0)}));

    // The very next request goes unanswered, so each one-write call fails on its only exchange.
    sim->stopAnsweringAt(sim->nextRequestNumber());
    EXPECT_FALSE(qdd->SetControlPin(HWSIGNALCNTRL_PIN0, true));
    EXPECT_FALSE(qdd->SetExternalAdapterMode(true));
}

}  // namespace
}  // namespace moduletest
