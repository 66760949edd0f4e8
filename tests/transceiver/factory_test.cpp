// Adapter detection over TCP and the module objects the factory makes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Simulator.h"
#include "bertdrive.h"
#include "support/SimLink.h"
#include "transceiver/ITransceiverFactory.h"
#include "transceiver/OSFP.h"
#include "transceiver/QDD.h"
#include "transceiver/QSFP.h"
#include "transceiver/SFP_DD.h"

using namespace QX::SignalTestKit;
using bertsim::Simulator;

namespace {

using Adapter = testsupport::SimLink;

// The two bytes at 0x18028 are read big-endian, so 0x01, 0x00 gives 256. Codes 1, 2, 3 and 6 make
// QDD, OSFP, QSFP and SFP_DD; codes 0, 4 and 256 make no object.
TEST_F(Adapter, CodeReadBigEndianAndTheObjectItNames)
{
    struct Case {
        uint8_t hi, lo;
        int code;
        const std::type_info* made;  // null: no object
    } cases[] = {
        {0x00, 0x01, 1, &typeid(QDD)},   {0x00, 0x02, 2, &typeid(OSFP)}, {0x00, 0x03, 3, &typeid(QSFP)},
        {0x00, 0x06, 6, &typeid(SFP_DD)}, {0x01, 0x00, 256, nullptr},    {0x00, 0x00, 0, nullptr},
        {0x00, 0x04, 4, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Sets the bytes the detection reads.
        sim->setBytes(0x18028, {c.hi, c.lo});
        sim->clearRequests();
        ADAPTERTYPE type = ADAPTERTYPE_NONE;
        // Detection succeeds even for codes that name no module; the type takes the code as read.
        ASSERT_TRUE(ITransceiver::DetectAdapterType(handle, &type));
        EXPECT_EQ(static_cast<int>(type), c.code);
        auto log = sim->requests();
        ASSERT_EQ(log.size(), 1u);
        // One stream read of 2 bytes at 0x018028.
        std::vector<uint8_t> lead(log[0].raw.begin(), log[0].raw.begin() + 8);
        EXPECT_EQ(lead, (std::vector<uint8_t>{0xF1, 0x0B, 0x01, 0x00, 0x02, 0x01, 0x80, 0x28}));

        // typeid of the dereferenced pointer below gives the object's dynamic type, which is what
        // is checked against the case.
        std::unique_ptr<ITransceiver> module(ITransceiverFactory::getTransceiver(handle, type));
        if (c.made == nullptr) {
            EXPECT_EQ(module, nullptr);
        } else {
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(typeid(*module), *c.made);
            // The object made keeps the very handle it was given.
            EXPECT_EQ(module->getConnection(), handle);
        }
    }
}

TEST(AdapterDetection, FailedReadLeavesTheVariable)
{
    ADAPTERTYPE type = ADAPTERTYPE_NONE;
    // A null handle fails and leaves the type as it was.
    EXPECT_FALSE(ITransceiver::DetectAdapterType(nullptr, &type));
    EXPECT_EQ(type, ADAPTERTYPE_NONE);

    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    qxconnection* handle = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(handle, nullptr);
    // Not opened: the read cannot be sent.
    EXPECT_FALSE(ITransceiver::DetectAdapterType(handle, &type));
    EXPECT_EQ(type, ADAPTERTYPE_NONE);
    // Destroyed without closing, since it was never opened.
    qxconnection_destroyInstance(handle);
}

// Modules the library does not drive refuse everything, touching neither the instrument
// nor the caller's values.
TEST_F(Adapter, UndrivenModulesRefuseEveryOperation)
{
    std::unique_ptr<ITransceiver> modules[] = {std::make_unique<OSFP>(handle), std::make_unique<QSFP>(handle),
                                               std::make_unique<SFP_DD>(handle)};
    // Cleared after the modules were constructed, so only the calls below are checked.
    sim->clearRequests();
    for (auto& m : modules) {
        uint16_t values[256];
        // 0xA5 in every byte makes each value 0xA5A5. The settings are filled with 0x5A bytes, so
        // any int field reads 0x5A5A5A5A unless written.
        std::memset(values, 0xA5, sizeof values);
        TRANSCEIVERPAGE pages[2] = {TRANSCEIVERPAGE_LOWER, TRANSCEIVERPAGE_10H};
        TransceiverConfigurationSettings settings;
        std::memset(&settings, 0x5A, sizeof settings);
        EXPECT_FALSE(m->TransceiverSequentialRead(0, 0x10, 128, 4, values));
        EXPECT_FALSE(m->TransceiverSequentialWrite(0, 0x10, 128, 4, values));
        EXPECT_FALSE(m->SetTXOutputDisable(1, true));
        EXPECT_FALSE(m->SetTXDataPathDeInit(1, true));
        EXPECT_FALSE(m->SetTXForceSquelch(1, true));
        EXPECT_FALSE(m->SetTXSquelchDisable(1, true));
        EXPECT_FALSE(m->SetTXPolarityFlip(1, true));
        EXPECT_FALSE(m->SetTXInputEqualization(1, 3));
        EXPECT_FALSE(m->GetActiveConfiguration(settings));
        EXPECT_FALSE(m->SetRXPolarityFlip(1, true));
        EXPECT_FALSE(m->SetRXSquelchDisable(1, true));
        EXPECT_FALSE(m->SetRXOutputDisable(1, true));
        EXPECT_FALSE(m->SetRXPreCursor(1, 2));
        EXPECT_FALSE(m->SetRXPostCursor(1, 2));
        EXPECT_FALSE(m->SetRXAmplitude(1, 2));
        EXPECT_FALSE(m->SetControlPin(HWSIGNALCNTRL_PIN1, true));
        EXPECT_FALSE(m->GetMSAValues(pages, values, 2));
        EXPECT_FALSE(m->SetExternalAdapterMode(true));
        // ASSERT stops at the first value a call changed.
        for (uint16_t v : values) ASSERT_EQ(v, 0xA5A5);
        EXPECT_EQ(settings.rxAmplitude[7], 0x5A5A5A5A);
    }
    // None of the three modules sent a request for any of the calls above.
    EXPECT_TRUE(sim->requests().empty());
}

}  // namespace
