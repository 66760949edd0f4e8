// The simulator's measurement packets, checked byte for byte against the instrument's
// packet layout, so that the capture tests stand on a known instrument.
#include <gtest/gtest.h>

#include <vector>

#include "InstrumentProfile.h"
#include "MeasurementSource.h"
#include "bertdrive.h"

using namespace bertsim;

namespace {

using Bytes = std::vector<uint8_t>;

// One locked bit-error record on channel 0: the header carries frame count 1, record size 25 at
// byte 2, the channel mask big-endian at bytes 3-4 and the pending count 0x0105 low byte first at
// bytes 7-8.
TEST(MeasurementPackets, BerPacketWithChecksum)
{
    CaptureScenario s;
    s.fallback.locked = true;
    s.fallback.counterA = 0x01020304;
    s.fallback.counterB = 0x0A0B0C0D;
    s.fallback.bits = 0x1122334455667788ull;
    s.fallback.errors = 0x99;
    Bytes p = MeasurementSource::buildPacket(s, 0x0001, 1, 0x0105, false, 0x42);
    ASSERT_EQ(p.size(), 1024u);
    Bytes header(p.begin(), p.begin() + 10);
    EXPECT_EQ(header, (Bytes{1, 0, 25, 0x00, 0x01, 0, 0, 0x05, 0x01, 0}));
    Bytes record(p.begin() + 10, p.begin() + 35);
    // The record is the lock byte, then counterB and counterA, each four bytes, then the bit count
    // in eight bytes and the error count widened to eight, all big-endian; counterB comes before
    // counterA.
    EXPECT_EQ(record, (Bytes{1, 0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                             0x77, 0x88, 0, 0, 0, 0, 0, 0, 0, 0x99}));
    // The checksum is the low byte of the sum of bytes 0-34, header and record together, and the
    // request id 0x42 follows it at byte 36.
    unsigned sum = 0;
    for (int i = 0; i < 35; ++i) sum += p[i];
    EXPECT_EQ(p[35], sum & 0xFF);
    EXPECT_EQ(p[36], 0x42);
}

// With no frames the packet holds the 0xBA 0xDA marker, at bytes 1-2 when the checksum is on and
// at bytes 0-1 when it is off; busy sets bit 0 of byte 6 and leaves the frame count as given.
TEST(MeasurementPackets, EmptyMarkerAndBusy)
{
    CaptureScenario s;
    Bytes withSum = MeasurementSource::buildPacket(s, 0x00FF, 0, 0, false, 7);
    EXPECT_EQ(withSum[1], 0xBA);
    EXPECT_EQ(withSum[2], 0xDA);
    s.checksum = false;
    Bytes plain = MeasurementSource::buildPacket(s, 0x00FF, 0, 0, false, 7);
    EXPECT_EQ(plain[0], 0xBA);
    EXPECT_EQ(plain[1], 0xDA);
    Bytes busy = MeasurementSource::buildPacket(s, 0x0003, 1, 0, true, 7);
    EXPECT_EQ(busy[6] & 1, 1);
    EXPECT_EQ(busy[0], 1);
}

// A FEC record is 140 bytes with 0x20 at byte 0; its first FEC value is a little-endian double at
// 44-51, its codeword count (1000 = 0x3E8) is big-endian at 76-79, and bin 14 fills the last four
// bytes, 136-139.
TEST(MeasurementPackets, FecRecordLayout)
{
    CaptureScenario s;
    s.format = RecordFormat::Fec;
    s.fallback.fecValues = {1.0, 0.0, 0.0};
    s.fallback.codewordCount = 1000;
    s.fallback.bins[14] = 0xDEADBEEF;
    Bytes p = MeasurementSource::buildPacket(s, 0x0001, 1, 0, false, 0);
    const uint8_t* r = p.data() + 10;
    EXPECT_EQ(p[2], 140);
    EXPECT_EQ(r[0], 0x20);
    EXPECT_EQ(Bytes(r + 44, r + 52), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(Bytes(r + 76, r + 80), (Bytes{0, 0, 0x03, 0xE8}));
    EXPECT_EQ(Bytes(r + 136, r + 140), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

// Over TCP: the capture registers start and stop the engine, and a read of the packet
// register returns frames with the pending count.
TEST(MeasurementEngine, StartReadStop)
{
    auto sim = Simulator::startOnFreeAddress(true, false);
    ASSERT_NE(sim, nullptr);
    MeasurementSource source(*sim);
    CaptureScenario s;
    // Three frames, at most two a packet: the first read delivers 2 with 1 pending, the second 1
    // with 0 pending, 3 in all.
    s.framesPerBurst = 3;
    s.framesPerPacket = 2;
    source.setScenario(s);
    qxconnection* h = qxconnection_createInstance(sim->address().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(qxconnection_openConnection(h), 1);

    Block_Info mask{0x13000, 2};
    uint8_t maskBytes[2] = {0x00, 0x05};
    Block_Info start{0x13004, 1};
    uint8_t one = 1;
    Block_Info packet{0x13A00, 1024};
    uint8_t reply[1024];
    int id = -1;
    ASSERT_EQ(qxconnection_streamWrite(h, 0, 1, &mask, maskBytes, &id), 1);
    id = -1;
    ASSERT_EQ(qxconnection_streamWrite(h, 0, 1, &start, &one, &id), 1);
    EXPECT_TRUE(source.running());

    id = -1;
    ASSERT_EQ(qxconnection_streamRead(h, 0, 1, &packet, reply, &id), 1);
    EXPECT_EQ(reply[0], 2);  // frames
    EXPECT_EQ(reply[3], 0x00);
    EXPECT_EQ(reply[4], 0x05);
    EXPECT_EQ(reply[7], 1);  // one frame left
    // Mask 0x0005 selects channels 0 and 2, so two frames of two 25-byte records end at 10 + 100 =
    // 110, where the checksum sits; the id follows at 111.
    EXPECT_EQ(reply[10 + 2 * 2 * 25 + 1], id) << "request id echoed after the checksum";
    id = -1;
    ASSERT_EQ(qxconnection_streamRead(h, 0, 1, &packet, reply, &id), 1);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[7], 0);
    EXPECT_EQ(source.framesDelivered(), 3);

    uint8_t zero = 0;
    id = -1;
    // Once the engine stops, a read gets the empty marker, at bytes 1-2 because the checksum is on
    // by default.
    ASSERT_EQ(qxconnection_streamWrite(h, 0, 1, &start, &zero, &id), 1);
    EXPECT_FALSE(source.running());
    id = -1;
    ASSERT_EQ(qxconnection_streamRead(h, 0, 1, &packet, reply, &id), 1);
    EXPECT_EQ(reply[1], 0xBA);
    EXPECT_EQ(reply[2], 0xDA);

    qxconnection_closeConnection(h);
    qxconnection_destroyInstance(h);
}

}  // namespace

namespace {

// The option block as the firmware lays it out, at the offsets of the hardware format.
TEST(InstrumentProfileBlock, OptionWordsAtTheirOffsets)
{
    bertsim::InstrumentProfile p;
    // All words are cleared first, so only the words set below can carry values.
    for (size_t k = 0; k < p.options.size(); ++k) p.options[k] = 0;
    p.options[0] = 0x0102;
    p.options[20] = 0x0102;
    p.options[23] = 0x0205;
    p.options[28] = 0x1122334455667788ull;
    p.options[31] = 0xA1;
    p.options[36] = 0xA6;
    p.options[40] = 0xFFFF;
    p.options[53] = 0x5353;
    p.options[56] = 0x01020304;
    p.options[57] = 0x5757;
    // The words differ in width and each is written big-endian at a fixed offset, so the offset
    // does not follow from the index: word 0 takes two bytes at 0, word 20 eight bytes at 40, word
    // 31 one byte at 87.
    Bytes b = p.optionBlock();
    ASSERT_EQ(b.size(), 176u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), (Bytes{0x01, 0x02}));
    EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 48), (Bytes{0, 0, 0, 0, 0, 0, 0x01, 0x02}));
    EXPECT_EQ(Bytes(b.begin() + 58, b.begin() + 60), (Bytes{0x02, 0x05}));
    EXPECT_EQ(Bytes(b.begin() + 68, b.begin() + 76), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(b[87], 0xA1);
    EXPECT_EQ(b[127], 0xA6);
    EXPECT_EQ(Bytes(b.begin() + 134, b.begin() + 136), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(Bytes(b.begin() + 160, b.begin() + 162), (Bytes{0x53, 0x53}));
    EXPECT_EQ(Bytes(b.begin() + 170, b.begin() + 176), (Bytes{0x01, 0x02, 0x03, 0x04, 0x57, 0x57}));
}

}  // namespace
