// CPU time of one capture cycle on eight channels: the packets a 200 ms cycle drains
// (two 100 ms frames) validated and split, every frame parsed and completed with its FEC
// figures, and every record accumulated. Packets are fed to the device directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/IBert.h"
#include "measurement/BERAccumulator.h"
#include "measurement/FEC_SERPacketFramesParsing.h"
#include "measurement/Kalo_FECAccumulator.h"
#include "measurement/PacketFramesParsing.h"

using namespace QX::SignalTestKit;

namespace {

constexpr int kChannels = 8;
constexpr int kFramesPerCycle = 2;
constexpr int kPacketBytes = 1024;
constexpr uint8_t kRequestId = 7;

void putBE(std::vector<uint8_t>& bytes, std::size_t at, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

enum class Kind { Ber, PerLane };

// One packet of `frames` frames, locked records on eight entries, with checksum and the
// echoed request id.
std::vector<uint8_t> packetOf(Kind kind, int frames, int pending)
{
    const std::size_t length = kind == Kind::Ber ? 25 : 76;
    std::vector<uint8_t> p(kPacketBytes, 0);
    p[0] = static_cast<uint8_t>(frames);
    p[2] = static_cast<uint8_t>(length);
    putBE(p, 3, 0x00FF, 2);
    p[7] = static_cast<uint8_t>(pending & 0xFF);
    p[8] = static_cast<uint8_t>(pending >> 8);
    std::size_t at = 10;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < kChannels; ++c, at += length) {
            if (kind == Kind::Ber) {
                p[at] = 1;
                putBE(p, at + 9, 2'578'125'000ull, 8);
                putBE(p, at + 17, 12 + c, 8);
            } else {
                p[at] = 0x20;
                putBE(p, at + 4, 3, 4);
                putBE(p, at + 8, 40, 4);
                putBE(p, at + 12, 100000, 4);
                for (int j = 0; j < 15; ++j) {
                    putBE(p, at + 16 + 4 * static_cast<std::size_t>(j), static_cast<uint64_t>(j), 4);
                }
            }
        }
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < at; ++i) {
        sum += p[i];
    }
    p[at] = static_cast<uint8_t>(sum);
    p[at + 1] = kRequestId;
    return p;
}

// A device that reads its packets from memory instead of the instrument.
class FedDevice : public IBert {
public:
    FedDevice(Kind kind, std::vector<std::vector<uint8_t>> cycle) : IBert(nullptr), packets(std::move(cycle))
    {
        numberOfChannels = kChannels;
        fecLinkCount = kChannels;
        activeConfig.linerate = 53.125;
        activeConfig.eyeMode = IBERT_EYEMODE_PAM4;
        activeConfig.fecLaneMask = 0x00FF;
        activeConfig.fecMode = kind == Kind::Ber ? IBERT_FECMODE_NONE : IBERT_FECMODE_KALO_RS544_50G;
        activeConfig.fecEnabled = kind != Kind::Ber;
        fwOptions.fill(0);
        fwOptions[FirmwareOptions::fecEngineType] = 1;
        fwOptionsValid = true;
        dataAcquireStatus = true;
        if (kind == Kind::Ber) {
            parser = std::make_unique<PacketFramesParsing>();
        } else {
            parser = std::make_unique<FEC_SERPacketFramesParsing>();
        }
        linkGroups = kind == Kind::Ber ? 2 : FEC_SERPacketFramesParsing::LANES_AS_ENTRIES;
    }

    IPacketFramesParsing::PacketContent GetBERPacket() override
    {
        auto& packet = packets[next];
        next = (next + 1) % packets.size();
        return parser->ParsePacket(packet.data(), kPacketBytes, {true, true, kRequestId}, linkGroups);
    }

    const ConfigurationSettings& Active() const { return activeConfig; }

private:
    std::vector<std::vector<uint8_t>> packets;
    std::size_t next = 0;
    std::unique_ptr<IPacketFramesParsing> parser;
    int linkGroups;
};

void runCycles(benchmark::State& state, FedDevice& device, IMeasurementAccumulator& accumulator)
{
    std::vector<MeasurementsData> records;
    for (auto _ : state) {
        if (!device.CaptureBERData(records) || records.size() != kFramesPerCycle) {
            state.SkipWithError("the cycle did not parse");
            break;
        }
        for (auto& record : records) {
            record = accumulator.update(record);
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerCycle);
}

// Both frames of a cycle fit one packet.
void BM_CycleBitErrors(benchmark::State& state)
{
    FedDevice device(Kind::Ber, {packetOf(Kind::Ber, kFramesPerCycle, 0)});
    BERAccumulator accumulator(device.Active(), false);
    runCycles(state, device, accumulator);
}
BENCHMARK(BM_CycleBitErrors);

// Eight per-lane records fill a packet: two packets a cycle, and the FEC figures.
void BM_CyclePerLaneFec(benchmark::State& state)
{
    FedDevice device(Kind::PerLane, {packetOf(Kind::PerLane, 1, 1), packetOf(Kind::PerLane, 1, 0)});
    Kalo_FECAccumulator accumulator(device.Active());
    runCycles(state, device, accumulator);
}
BENCHMARK(BM_CyclePerLaneFec);

}  // namespace
