// The module functions of the host interface, on a board-6301 instance over TCP: argument
// order, status mapping, the record copied to the host only on success, and instances
// without a module object that fail every function without sending anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "InstrumentProfile.h"
#include "ModuleFixture.h"
#include "api/SimInstance.h"
#include "api/SignalTestKitLib.h"

namespace moduletest {
namespace {

using bertsim::InstrumentProfile;

// Connects a simulated instrument with a chosen board and adapter code, calls host functions
// against it, and checks both the status they return and the exact exchanges the simulator logged.
// Open clears the request log after connecting, so a test's Log starts with its own calls. Tests
// that make several calls clear the log again between them. Module reads and writes the simulated
// module's registers by bank, page and byte, to seed values before a call and check them after.
// Across every case shown, the host functions return 0 on success and 1 on failure.
class ModuleApi : public apitest::SimInstance {
protected:
    // Returns the connect status. adapterType is overridden after forBoard, so any board id can be
    // paired with any adapter code, including codes that name no module.
    int Open(uint16_t board, uint16_t adapter)
    {
        InstrumentProfile profile = InstrumentProfile::forBoard(board);
        profile.adapterType = adapter;
        const int status = Connect(profile);
        // Drops the connect traffic, so a test that compares Log() sees only what its own calls
        // sent.
        sim->clearRequests();
        return status;
    }
    std::vector<Exchange> Log() const { return Exchanges(sim->requests()); }
    ModuleBridge& Module() { return sim->module(); }
};

// One setter case: the call, the register byte it must change in bank 0, page 0x10, the value
// seeded there first, and the value expected afterwards. Example: setTxOutputDisable on lane 3
// turns 0x05 into 0x0D by setting bit 3 (0x08).
struct HostSetter {
    const char* name;
    std::function<int(qxbertmgr_instance*)> call;
    uint16_t byte;
    uint16_t before;
    uint16_t after;
};

TEST_F(ModuleApi, LaneFunctionsReachTheirControl)
{
    ASSERT_EQ(Open(6301, 1), 0);
    using I = qxbertmgr_instance*;
    // Bit setters change one bit per lane, and nibble setters replace four bits with the value
    // masked. Equalization 0x1F on lane 4 turns 0x34 into 0x3F, and pre-cursor 7 on lane 5 turns
    // 0x31 into 0x71, so lane 5 uses the high nibble. The amplitude case seeds 0x1234 and expects
    // 0x35: only the low byte 0x34 remains, with its low nibble set to 5.
    const std::vector<HostSetter> setters = {
        {"setTxOutputDisable", [](I i) { return qxtxvr_setTxOutputDisable(i, 3, true); }, 130, 0x05, 0x0D},
        {"setTxDataPathDeInit", [](I i) { return qxtxvr_setTxDataPathDeInit(i, 0, false); }, 128, 0x0D, 0x0C},
        {"setTxForceSquelch", [](I i) { return qxtxvr_setTxForceSquelch(i, 7, true); }, 132, 0x01, 0x81},
        {"setTxSquelchDisable", [](I i) { return qxtxvr_setTxSquelchDisable(i, 1, true); }, 131, 0x00, 0x02},
        {"setTxPolarityFlip", [](I i) { return qxtxvr_setTxPolarityFlip(i, 2, true); }, 129, 0x00, 0x04},
        {"setTxInputEqualization", [](I i) { return qxtxvr_setTxInputEqualization(i, 4, 0x1F); }, 158, 0x34, 0x3F},
        {"setRxPolarityFlip", [](I i) { return qxtxvr_setRxPolarityFlip(i, 4, true); }, 137, 0x00, 0x10},
        {"setRxSquelchDisable", [](I i) { return qxtxvr_setRxSquelchDisable(i, 5, true); }, 139, 0x00, 0x20},
        {"setRxOutputDisable", [](I i) { return qxtxvr_setRxOutputDisable(i, 6, false); }, 138, 0xFF, 0xBF},
        {"setRxPreCursor", [](I i) { return qxtxvr_setRxPreCursor(i, 5, 7); }, 164, 0x31, 0x71},
        {"setRxPostCursor", [](I i) { return qxtxvr_setRxPostCursor(i, 2, 9); }, 167, 0x44, 0x49},
        {"setRxAmplitude", [](I i) { return qxtxvr_setRxAmplitude(i, 0, 5); }, 170, 0x1234, 0x35},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        Module().setValue(0, 0x10, s.byte, s.before);
        sim->clearRequests();
        EXPECT_EQ(s.call(instance), 0);
        EXPECT_EQ(Module().value(0, 0x10, s.byte), s.after);
        // The log must equal the sequence ReadModifyWrite gives for this byte and value, so a
        // setter that wrote without first reading the byte would fail here.
        EXPECT_EQ(Log(), ReadModifyWrite(s.byte, s.after));
    }
    // A lane the module does not have fails and sends nothing.
    sim->clearRequests();
    // Every lane from 0 to 7 succeeds above. Lanes 8 and -1 return 1 before any request goes out.
    EXPECT_EQ(qxtxvr_setTxOutputDisable(instance, 8, true), 1);
    EXPECT_EQ(qxtxvr_setRxAmplitude(instance, -1, 3), 1);
    EXPECT_TRUE(sim->requests().empty());
}

// The host passes the bank last; the bridge is told bank, page, address and count.
TEST_F(ModuleApi, SequentialTransfersTakeTheBankLast)
{
    ASSERT_EQ(Open(6301, 1), 0);
    Module().setValues(0, 5, 128, {0x11, 0x22, 0x33, 0x44});
    uint16_t values[4] = {};
    // The arguments are page 5, address 128, count 4 and the buffer, with bank 0 last. The data
    // reply read is 8, twice the value count, just as 46 values read 92 and 128 values read 256
    // further down.
    ASSERT_EQ(qxtxvr_sequentialRead(instance, 5, 128, 4, values, 0), 0);
    EXPECT_EQ(std::vector<uint16_t>(values, values + 4), (std::vector<uint16_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(Log(), (Selection(0, 5, 128, 4) + std::vector<Exchange>{R(kData, 8)}));

    sim->clearRequests();
    uint16_t out[2] = {0xAB, 0xCD};
    ASSERT_EQ(qxtxvr_sequentialWrite(instance, 0x10, 200, 2, out, 1), 0);
    // Each value goes out as its own address write followed by a data write, with the address
    // counting up from 200.
    EXPECT_EQ(Log(), (Selection(1, 0x10, 200, 2) + std::vector<Exchange>{W(kAddress, 200), W(kData, 0xAB),
                                                                         W(kAddress, 201), W(kData, 0xCD)}));
    EXPECT_EQ(Module().value(1, 0x10, 200), 0xAB);
    EXPECT_EQ(Module().value(1, 0x10, 201), 0xCD);

    // More than one reply holds: refused unsent.
    sim->clearRequests();
    std::vector<uint16_t> many(513, 0xEEEE);
    // A count of 513 and a null buffer are both refused with 1 before anything is sent.
    EXPECT_EQ(qxtxvr_sequentialRead(instance, 0, 0, 513, many.data(), 0), 1);
    EXPECT_EQ(qxtxvr_sequentialRead(instance, 0, 0, 4, nullptr, 0), 1);
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(ModuleApi, ActiveConfigReflectsABitAndANibbleSetter)
{
    ASSERT_EQ(Open(6301, 1), 0);
    TransceiverConfigurationSettings before;
    ASSERT_EQ(qxtxvr_getActiveConfig(instance, &before), 0);
    TransceiverConfigurationSettings none{};
    // A freshly connected instance reports an all-zero record.
    EXPECT_EQ(std::memcmp(&before, &none, sizeof none), 0);

    ASSERT_EQ(qxtxvr_setTxPolarityFlip(instance, 6, true), 0);
    ASSERT_EQ(qxtxvr_setRxPostCursor(instance, 3, 9), 0);
    // The value 0x1E comes back as 0xE, because the amplitude field keeps only four bits.
    ASSERT_EQ(qxtxvr_setRxAmplitude(instance, 2, 0x1E), 0);
    sim->clearRequests();
    TransceiverConfigurationSettings after;
    // Filling with 0xEE shows that the call overwrites every byte of the record, padding included,
    // since the memcmp below compares all of them.
    std::memset(&after, 0xEE, sizeof after);
    ASSERT_EQ(qxtxvr_getActiveConfig(instance, &after), 0);
    // A snapshot is one selection of 46 values starting at byte 128 of page 0x10, which covers the
    // setter registers from 128 to 170.
    EXPECT_EQ(Log(), (Selection(0, 0x10, 128, 46) + std::vector<Exchange>{R(kData, 92)}));

    TransceiverConfigurationSettings want{};
    want.txPolarityFlip[6] = true;
    want.rxPostCursor[3] = 9;
    want.rxAmplitude[2] = 0xE;
    EXPECT_EQ(std::memcmp(&after, &want, sizeof want), 0);
    EXPECT_TRUE(after.txPolarityFlip[6]);
    EXPECT_EQ(after.rxPostCursor[3], 9);
    EXPECT_EQ(after.rxAmplitude[2], 0xE);

    // A failed snapshot leaves the host's record as it was.
    sim->stopAnsweringAt(sim->nextRequestNumber() + 4);
    // The simulator stops answering four requests on, so the snapshot fails after it has started.
    // The record must still be all 0xEE, which shows a partial reply is not copied.
    TransceiverConfigurationSettings untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    EXPECT_EQ(qxtxvr_getActiveConfig(instance, &untouched), 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&untouched);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof untouched, [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(qxtxvr_getActiveConfig(instance, nullptr), 1);
}

TEST_F(ModuleApi, PageValuesOfLowerMemoryAndPage10h)
{
    ASSERT_EQ(Open(6301, 1), 0);
    std::vector<uint16_t> lower(128), upper(128);
    for (size_t i = 0; i < 128; ++i) {
        lower[i] = static_cast<uint16_t>(i);
        upper[i] = static_cast<uint16_t>(0x0100 + i);
    }
    Module().setValues(0, 0, 0, lower);
    Module().setValues(0, 0x10, 128, upper);
    // Page 0 from byte 128 onward holds 0xBAD, so a lower-memory read that went past byte 127
    // would show up in the result.
    Module().setValues(0, 0, 128, std::vector<uint16_t>(128, 0xBAD));
    TRANSCEIVERPAGE pages[2] = {TRANSCEIVERPAGE_LOWER, TRANSCEIVERPAGE_10H};
    std::vector<uint16_t> values(256, 0xEEEE);
    // Each listed page fills 128 slots in order. Lower memory comes from page 0 at byte 0, and
    // page 10h from page 0x10 at byte 128, so two pages need 256 values.
    ASSERT_EQ(qxtxvr_getMSAValues(instance, pages, values.data(), 2), 0);
    EXPECT_TRUE(std::equal(lower.begin(), lower.end(), values.begin()));
    EXPECT_TRUE(std::equal(upper.begin(), upper.end(), values.begin() + 128));
    EXPECT_EQ(Log(), (Selection(0, 0, 0, 128) + std::vector<Exchange>{R(kData, 256)} + Selection(0, 0x10, 128, 128) +
                         std::vector<Exchange>{R(kData, 256)}));
}

TEST_F(ModuleApi, ControlPinAdapterModeAndDetection)
{
    ASSERT_EQ(Open(6301, 1), 0);
    EXPECT_EQ(qxbertmgr_setControlPin(instance, HWSIGNALCNTRL_PIN2, true), 0);
    EXPECT_EQ(qxbertmgr_setExternalAdapterMode(instance, true), 0);
    // Pin 2 is written at kPin0 + 4. Both calls are single register writes with value 1.
    EXPECT_EQ(Log(), (std::vector<Exchange>{W(kPin0 + 4, 1), W(kAdapterMode, 1)}));
    // Pin code 3 is refused. The log, not cleared since, still holds only the two earlier writes,
    // so nothing was sent.
    EXPECT_EQ(qxbertmgr_setControlPin(instance, static_cast<HWSIGNALCNTRL>(3), true), 1);
    EXPECT_EQ(Log().size(), 2u);

    // Detection reads the two bytes at 0x18028 as a big-endian code: 0x00,0x06 yields SFP_DD, and
    // 0x01,0x00 yields 256, which is returned unchanged.
    sim->setBytes(0x18028, {0x00, 0x06});
    ADAPTERTYPE type = ADAPTERTYPE_NONE;
    ASSERT_EQ(qxbertmgr_detectAdapter(instance, &type), 0);
    EXPECT_EQ(type, ADAPTERTYPE_SFP_DD);
    sim->setBytes(0x18028, {0x01, 0x00});
    ASSERT_EQ(qxbertmgr_detectAdapter(instance, &type), 0);
    EXPECT_EQ(static_cast<int>(type), 256);
    EXPECT_EQ(qxbertmgr_detectAdapter(instance, nullptr), 1);

    // From the next request on the simulator gives no answers. Detection fails and leaves type as
    // it was, and pin and lane setters fail too.
    sim->stopAnsweringAt(sim->nextRequestNumber());
    type = ADAPTERTYPE_QDD;
    EXPECT_EQ(qxbertmgr_detectAdapter(instance, &type), 1);
    EXPECT_EQ(type, ADAPTERTYPE_QDD);
    EXPECT_EQ(qxbertmgr_setControlPin(instance, HWSIGNALCNTRL_PIN0, false), 1);
    EXPECT_EQ(qxtxvr_setTxOutputDisable(instance, 0, true), 1);
}

// Detection needs only a connected device: a board without an adapter answers too.
TEST_F(ModuleApi, DetectionOnAnyConnectedBoard)
{
    ADAPTERTYPE type = ADAPTERTYPE_QDD;
    // A null instance and an unconnected one both fail and leave type unchanged.
    EXPECT_EQ(qxbertmgr_detectAdapter(nullptr, &type), 1);
    EXPECT_EQ(qxbertmgr_detectAdapter(instance, &type), 1);
    EXPECT_EQ(type, ADAPTERTYPE_QDD);
    ASSERT_EQ(Open(6305, 0), 0);
    // Board 6305 with adapter 0 has no module object, yet detection succeeds and reports 0.
    ASSERT_EQ(instance->transceiver, nullptr);
    ASSERT_EQ(qxbertmgr_detectAdapter(instance, &type), 0);
    EXPECT_EQ(static_cast<int>(type), 0);
}

struct ModuleFunction {
    const char* name;
    std::function<int(qxbertmgr_instance*)> call;
};

// Calls each of the eighteen module functions with fixed arguments. The buffers are static, so the
// lambdas capture nothing and stay valid in every test. values holds 256 slots for the two-page
// getMSAValues call. The list is built once, on first use. setControlPin and
// setExternalAdapterMode are included here, so unlike detectAdapter they need a module.
const std::vector<ModuleFunction>& ModuleFunctions()
{
    static uint16_t values[256];
    static TRANSCEIVERPAGE pages[2] = {TRANSCEIVERPAGE_LOWER, TRANSCEIVERPAGE_10H};
    static TransceiverConfigurationSettings record;
    using I = qxbertmgr_instance*;
    static const std::vector<ModuleFunction> functions = {
        {"sequentialRead", [](I i) { return qxtxvr_sequentialRead(i, 0x10, 128, 4, values, 0); }},
        {"sequentialWrite", [](I i) { return qxtxvr_sequentialWrite(i, 0x10, 128, 4, values, 0); }},
        {"setTxOutputDisable", [](I i) { return qxtxvr_setTxOutputDisable(i, 1, true); }},
        {"setTxDataPathDeInit", [](I i) { return qxtxvr_setTxDataPathDeInit(i, 1, true); }},
        {"setTxForceSquelch", [](I i) { return qxtxvr_setTxForceSquelch(i, 1, true); }},
        {"setTxSquelchDisable", [](I i) { return qxtxvr_setTxSquelchDisable(i, 1, true); }},
        {"setTxPolarityFlip", [](I i) { return qxtxvr_setTxPolarityFlip(i, 1, true); }},
        {"setTxInputEqualization", [](I i) { return qxtxvr_setTxInputEqualization(i, 1, 3); }},
        {"getActiveConfig", [](I i) { return qxtxvr_getActiveConfig(i, &record); }},
        {"setRxPolarityFlip", [](I i) { return qxtxvr_setRxPolarityFlip(i, 1, true); }},
        {"setRxSquelchDisable", [](I i) { return qxtxvr_setRxSquelchDisable(i, 1, true); }},
        {"setRxOutputDisable", [](I i) { return qxtxvr_setRxOutputDisable(i, 1, true); }},
        {"setRxPreCursor", [](I i) { return qxtxvr_setRxPreCursor(i, 1, 2); }},
        {"setRxPostCursor", [](I i) { return qxtxvr_setRxPostCursor(i, 1, 2); }},
        {"setRxAmplitude", [](I i) { return qxtxvr_setRxAmplitude(i, 1, 2); }},
        {"setControlPin", [](I i) { return qxbertmgr_setControlPin(i, HWSIGNALCNTRL_PIN1, true); }},
        {"getMSAValues", [](I i) { return qxtxvr_getMSAValues(i, pages, values, 2); }},
        {"setExternalAdapterMode", [](I i) { return qxbertmgr_setExternalAdapterMode(i, true); }},
    };
    return functions;
}

TEST_F(ModuleApi, EveryFunctionWorksWithAModule)
{
    ASSERT_EQ(Open(6301, 1), 0);
    for (const auto& f : ModuleFunctions()) {
        sim->clearRequests();
        EXPECT_EQ(f.call(instance), 0) << f.name;
        // Success must also come with traffic: each function sends at least one request.
        EXPECT_FALSE(sim->requests().empty()) << f.name;
    }
}

// Null instance, an instance never connected, a board without an adapter, an adapter code
// that names no module, and a module the library does not drive.
TEST_F(ModuleApi, WithoutAModuleEveryFunctionFailsUnsent)
{
    for (const auto& f : ModuleFunctions()) EXPECT_EQ(f.call(nullptr), 1) << f.name;
    for (const auto& f : ModuleFunctions()) EXPECT_EQ(f.call(instance), 1) << "unconnected " << f.name;

    struct Board {
        uint16_t id;
        uint16_t adapter;
    } boards[] = {{6305, 1}, {6307, 0}, {6301, 0}, {6301, 4}, {6301, 2}, {6301, 3}, {6301, 6}};
    for (const auto& b : boards) {
        SCOPED_TRACE(std::to_string(b.id) + " adapter " + std::to_string(b.adapter));
        ASSERT_EQ(Open(b.id, b.adapter), 0);
        for (const auto& f : ModuleFunctions()) EXPECT_EQ(f.call(instance), 1) << f.name;
        // Open cleared the log, so this check covers all eighteen calls made for the board.
        EXPECT_TRUE(sim->requests().empty());
    }
}

}  // namespace
}  // namespace moduletest
