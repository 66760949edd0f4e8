// The monitor functions over TCP: the requests they send, the values they decode, the
// capability rules of the enables, and what a missing instance or output gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SimInstance.h"
#include "support/ParamName.h"

namespace apitest {
namespace {

using bertsim::InstrumentProfile;
using bertsim::RequestKind;

// The two-byte enable register: the cases below show a mask written low byte first, so 0x1801
// becomes {0x01, 0x18}.
constexpr uint32_t kEnableRegister = 0x14000;

class MonitorApi : public SimInstance {};

TEST_F(MonitorApi, NullInstanceUnconnectedInstanceAndMissingOutputsFail)
{
    uint16_t values[400] = {};
    uint16_t los = 0;
    using I = qxbertmgr_instance*;
    const std::vector<std::pair<std::string, std::function<int(I)>>> calls = {
        {"singleReadMonitor", [&](I i) { return qxbertmgr_singleReadMonitor(i, 2, values); }},
        {"multiReadMonitor", [&](I i) { return qxbertmgr_multiReadMonitor(i, 0x13, values); }},
        {"readLOS", [&](I i) { return qxbertmgr_readLOS(i, &los); }},
        {"enableMonitorFlag", [](I i) { return qxbertmgr_enableMonitorFlag(i, 4, true); }},
        {"enableMonitor", [](I i) { return qxbertmgr_enableMonitor(i, 3); }},
    };
    for (const auto& [name, call] : calls) {
        // Each call is tried with no instance and with one that has not been opened yet, and both
        // must fail with 1.
        EXPECT_EQ(call(nullptr), 1) << name;
        EXPECT_EQ(call(instance), 1) << name << " before the instance is connected";
    }
    Open(InstrumentProfile::forBoard(6307));
    EXPECT_EQ(qxbertmgr_singleReadMonitor(instance, 2, nullptr), 1);
    EXPECT_EQ(qxbertmgr_multiReadMonitor(instance, 0x13, nullptr), 1);
    EXPECT_EQ(qxbertmgr_readLOS(instance, nullptr), 1);
    // An empty request log shows that a null instance, an unconnected one and a null output are
    // all rejected before anything is sent.
    EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_F(MonitorApi, ReadsSendOneRequestAndDecodeByChannelCount)
{
    Open(InstrumentProfile::forBoard(6307));  // eight channels
    sim->setBytes(0x14010, {1, 2, 3, 4, 5, 6, 7, 0xFE});
    sim->setBytes(0x14040, {1, 1, 0, 0, 1, 1, 1, 1});
    // Sixteen bytes read as big-endian 16-bit words: {0x12, 0x34} gives 0x1234 and {0xFF, 0xFE}
    // gives 0xFFFE. With eight channels that is eight values, so the ninth keeps the 0xEEEE
    // sentinel.
    sim->setBytes(0x14070, {0x12, 0x34, 0x00, 0x01, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00});
    sim->setBytes(0x14008, {0x01, 0x00, 0x01});

    std::vector<uint16_t> values(32, 0xEEEE);
    ASSERT_EQ(qxbertmgr_singleReadMonitor(instance, 64, values.data()), 0);
    // 0xEEEE marks the first entry the call must leave alone, showing that no more values are
    // written than the channel count gives.
    EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.begin() + 9),
              (std::vector<uint16_t>{0x1234, 1, 0xFFFE, 0, 0, 0, 0, 0x8000, 0xEEEE}));

    values.assign(32, 0xEEEE);
    ASSERT_EQ(qxbertmgr_multiReadMonitor(instance, 0x13, values.data()), 0);
    // The three blocks decode one byte per value in request order: 3 from 0x14008, then 8 and 8,
    // which is 19 values, so the twentieth stays 0xEEEE.
    EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.begin() + 20),
              (std::vector<uint16_t>{1, 0, 1, 1, 2, 3, 4, 5, 6, 7, 0xFE, 1, 1, 0, 0, 1, 1, 1, 1, 0xEEEE}));

    uint16_t los = 0;
    ASSERT_EQ(qxbertmgr_readLOS(instance, &los), 0);
    // Here los is built from the three bytes {1, 0, 1} at 0x14008, one bit for each byte that is
    // set: 1 + 4 = 5.
    EXPECT_EQ(los, 5);

    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 3u);
    ASSERT_EQ(log[0].blocks.size(), 1u);
    EXPECT_EQ(log[0].blocks[0].address, 0x14070u);
    EXPECT_EQ(log[0].blocks[0].length, 16);
    ASSERT_EQ(log[1].blocks.size(), 3u);
    EXPECT_EQ(log[1].blocks[0].address, 0x14008u);
    EXPECT_EQ(log[1].blocks[0].length, 3);
    EXPECT_EQ(log[1].blocks[1].address, 0x14010u);
    EXPECT_EQ(log[1].blocks[1].length, 8);
    EXPECT_EQ(log[1].blocks[2].address, 0x14040u);
    EXPECT_EQ(log[1].blocks[2].length, 8);
    ASSERT_EQ(log[2].blocks.size(), 1u);
    EXPECT_EQ(log[2].blocks[0].address, 0x14008u);
    EXPECT_EQ(log[2].blocks[0].length, 3);
    for (const auto& r : log) {
        EXPECT_EQ(r.kind, RequestKind::StreamRead);
    }
}

TEST_F(MonitorApi, FailedReadsLeaveTheOutputs)
{
    Open(InstrumentProfile::forBoard(6305));
    uint16_t values[4] = {9, 9, 9, 9};
    // An unknown flag is rejected locally, before any exchange, as the empty request log below
    // confirms.
    EXPECT_EQ(qxbertmgr_singleReadMonitor(instance, 1024, values), 1) << "flag 1024 has no register";
    EXPECT_EQ(sim->requests().size(), 0u);
    // The connection closes at the very next request, so readLOS fails. The assertions that follow
    // show that neither los nor values is overwritten on failure.
    sim->closeAtRequest(sim->nextRequestNumber());
    uint16_t los = 77;
    EXPECT_EQ(qxbertmgr_readLOS(instance, &los), 1);
    EXPECT_EQ(los, 77);
    EXPECT_EQ(qxbertmgr_singleReadMonitor(instance, 2, values), 1);
    EXPECT_EQ(values[0], 9);
}

struct EnableCase {
    const char* name;
    bool initialised;       // the configuration can be reported
    uint64_t monitorCaps;   // option word 1
    uint64_t monitorExt;    // option word 11
    bool single;            // enableMonitorFlag, else enableMonitor
    // A flag for enableMonitorFlag, or a whole mask for enableMonitor, as chosen by `single`.
    int flagOrMask;
    int status;
    // Left empty for cases expected to fail, where no write may happen at all.
    Bytes written;          // the enable register after the call, when it is written
};

class EnableRules : public MonitorApi, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableRules, WriteOnlyWhatTheFirmwareAllows)
{
    const EnableCase& c = GetParam();
    InstrumentProfile profile = InstrumentProfile::forBoard(6307);
    profile.options[1] = c.monitorCaps;
    profile.options[11] = c.monitorExt;
    if (c.initialised) {
        OpenInitialised(profile);
    } else {
        Open(profile);
    }
    // Seeding 0x42 tells the two kinds of call apart. A single flag is ORed into it, so flag 4
    // gives 0x46, while a mask replaces it, so 0x0003 gives {0x03, 0x00}.
    sim->setBytes(kEnableRegister, {0x42, 0x00});
    // Clearing the log leaves only this call's requests, so any requests made while opening are
    // not counted.
    sim->clearRequests();
    const int status = c.single ? qxbertmgr_enableMonitorFlag(instance, c.flagOrMask, true)
                                : qxbertmgr_enableMonitor(instance, c.flagOrMask);
    EXPECT_EQ(status, c.status);
    const auto writes = RequestsAt(RequestKind::StreamWrite, kEnableRegister);
    if (c.status != 0) {
        EXPECT_TRUE(Writes().empty());
        // A refused enable must leave the register exactly as seeded.
        EXPECT_EQ(sim->bytes(kEnableRegister, 2), (Bytes{0x42, 0x00}));
        return;
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].blocks[0].data, c.written);
    // A single flag is changed in the mask the instrument holds, read first.
    EXPECT_EQ(RequestsAt(RequestKind::StreamRead, kEnableRegister).size(), c.single ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, EnableRules,
    ::testing::Values(
        EnableCase{"ungated flag", false, 0, 0, true, 4, 0, {0x46, 0x00}},
        EnableCase{"ungated mask, low byte first", false, 0, 0, false, 0x0003, 0, {0x03, 0x00}},
        EnableCase{"high flags travel in the second byte", false, 0, 0, false, 0x1801, 0, {0x01, 0x18}},
        EnableCase{"a flag value of two flags switches both", false, 0, 0, true, 3, 0, {0x43, 0x00}},
        EnableCase{"flag 1024 without a register", false, 0, 0, true, 1024, 0, {0x42, 0x04}},
        EnableCase{"flag 512 without the extended monitors", true, 1, 0, true, 512, 1, {}},
        EnableCase{"flag 512 with them", false, 0, 1, true, 512, 0, {0x42, 0x02}},
        EnableCase{"mask with 512 without them", true, 1, 0, false, 0x0203, 1, {}},
        EnableCase{"mask with 512 with them", false, 0, 0x10, false, 0x0203, 0, {0x03, 0x02}},
        EnableCase{"flag 64 allowed", true, 1, 0, true, 64, 0, {0x42, 0x00}},
        EnableCase{"flag 64 allowed, mask", true, 0x0003, 0, false, 0x0041, 0, {0x41, 0x00}},
        EnableCase{"flag 64 without bit 0 of word 1", true, 0x0006, 1, true, 64, 1, {}},
        EnableCase{"flag 64 before the configuration can be reported", false, 1, 1, true, 64, 1, {}},
        EnableCase{"flag 64 hidden among others", true, 0, 1, true, 0x50, 1, {}},
        EnableCase{"mask with 64 and 512, only 64 allowed", true, 1, 0, false, 0x0240, 1, {}},
        EnableCase{"mask with 64 and 512, both allowed", true, 1, 1, false, 0x0240, 0, {0x40, 0x02}}),
    [](const ::testing::TestParamInfo<EnableCase>& info) { return testsupport::ParamName(info.param.name); });

TEST_F(MonitorApi, EnableFailsWithoutTheOptionBlock)
{
    Open(InstrumentProfile::forBoard(6307));
    // The driver's first use of the options reads them; that read fails.
    sim->closeAtRequest(sim->nextRequestNumber());
    EXPECT_EQ(qxbertmgr_enableMonitor(instance, 0x0003), 1);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 1u);
    // The single logged request is the options read. Enabling never goes on to the enable
    // register.
    EXPECT_EQ(log[0].blocks[0].address, 0x1200u);
    EXPECT_TRUE(Writes().empty());
}

}  // namespace
}  // namespace apitest
