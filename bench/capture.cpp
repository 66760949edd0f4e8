// CPU time of one capture cycle, per record format: the packets a 200 ms cycle drains (two
// 100 ms frames) validated and split, every frame parsed and completed with its FEC figures,
// and every record accumulated, as the capture thread does it (the instrument's reads left
// out: packets are fed to the device directly). items_per_second is frames per second on
// one core; each benchmark's label says what its frames hold.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/IBert.h"
#include "measurement/BERAccumulator.h"
#include "measurement/FECAccumulator.h"
#include "measurement/FECEmulatorAccumulator.h"
#include "measurement/FEC_SERPacketFramesParsing.h"
#include "measurement/Kalo_FECAccumulator.h"
#include "measurement/PacketFramesParsing.h"

using namespace QX::SignalTestKit;

namespace {

constexpr int kChannels = 8;
constexpr int kFramesPerCycle = 2;
constexpr int kPacketBytes = 1024;
constexpr uint8_t kRequestId = 7;
constexpr uint64_t kEnginePerLane = 1;
constexpr uint64_t kEngineExtended = 2;

void putBE(std::vector<uint8_t>& bytes, std::size_t at, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Bit-error records on eight channels; FEC records on the two 4-lane links of a 400G mode;
// bit-error records of eight channels of which two carry an FEC link (the extended engine);
// per-lane FEC records on eight lanes.
enum class Kind { Ber, FecLinks, Extended, PerLane };

std::size_t recordLength(Kind kind)
{
    switch (kind) {
    case Kind::Ber: return 25;
    case Kind::FecLinks: return 140;
    case Kind::Extended: return 101;
    case Kind::PerLane: return 76;
    }
    return 0;
}

std::size_t entriesOf(Kind kind) { return kind == Kind::FecLinks ? 2 : kChannels; }

void putHistogram(std::vector<uint8_t>& p, std::size_t at)
{
    for (int j = 0; j < 15; ++j) {
        putBE(p, at + 4 * static_cast<std::size_t>(j), static_cast<uint64_t>(j), 4);
    }
}

// One packet of `frames` frames, locked records on every entry, with checksum and the
// echoed request id.
std::vector<uint8_t> packetOf(Kind kind, int frames, int pending)
{
    const std::size_t length = recordLength(kind);
    std::vector<uint8_t> p(kPacketBytes, 0);
    p[0] = static_cast<uint8_t>(frames);
    p[2] = static_cast<uint8_t>(length);
    putBE(p, 3, 0x00FF, 2);
    p[7] = static_cast<uint8_t>(pending & 0xFF);
    p[8] = static_cast<uint8_t>(pending >> 8);
    std::size_t at = 10;
    for (int f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < entriesOf(kind); ++c, at += length) {
            switch (kind) {
            case Kind::Ber:
                p[at] = 1;
                putBE(p, at + 9, 2'578'125'000ull, 8);
                putBE(p, at + 17, 12 + c, 8);
                break;
            case Kind::FecLinks:
                p[at] = 0x20;
                putBE(p, at + 20, 3, 4);
                putBE(p, at + 68, 40, 4);
                putBE(p, at + 72, 2, 4);
                putBE(p, at + 76, 100000, 4);
                putHistogram(p, at + 80);
                break;
            case Kind::Extended:
                p[at] = 1;
                putBE(p, at + 13, 2'578'125'000ull, 8);
                putBE(p, at + 21, 12 + c, 8);
                // The last lane of each 4-lane link carries the link.
                if (c % 4 == 3) {
                    putBE(p, at + 1, 1, 2);
                    putBE(p, at + 3, 1, 2);
                    putBE(p, at + 29, 5, 4);
                    putHistogram(p, at + 41);
                }
                break;
            case Kind::PerLane:
                p[at] = 0x20;
                putBE(p, at + 4, 3, 4);
                putBE(p, at + 8, 40, 4);
                putBE(p, at + 12, 100000, 4);
                putHistogram(p, at + 16);
                break;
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
        switch (kind) {
        case Kind::Ber: activeConfig.fecMode = IBERT_FECMODE_NONE; break;
        case Kind::FecLinks:
        case Kind::Extended: activeConfig.fecMode = IBERT_FECMODE_RS544_400G_X4; break;
        case Kind::PerLane: activeConfig.fecMode = IBERT_FECMODE_KALO_RS544_50G; break;
        }
        activeConfig.fecEnabled = kind != Kind::Ber;
        fwOptions.fill(0);
        fwOptions[FirmwareOptions::fecEngineType] = kind == Kind::Extended ? kEngineExtended : kEnginePerLane;
        fwOptionsValid = true;
        dataAcquireStatus = true;
        // The packet parser and link grouping the capture path picks for the mode.
        if (kind == Kind::Ber || kind == Kind::Extended) {
            parser = std::make_unique<PacketFramesParsing>();
        } else {
            parser = std::make_unique<FEC_SERPacketFramesParsing>();
        }
        linkGroups = kind == Kind::FecLinks ? 2 : FEC_SERPacketFramesParsing::LANES_AS_ENTRIES;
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

// The packets of one cycle: both frames in one packet when they fit, else one packet each
// (the first telling that a frame is still pending).
std::vector<std::vector<uint8_t>> cycleOf(Kind kind)
{
    const std::size_t frameBytes = recordLength(kind) * entriesOf(kind);
    if (10 + kFramesPerCycle * frameBytes + 2 <= static_cast<std::size_t>(kPacketBytes)) {
        return {packetOf(kind, kFramesPerCycle, 0)};
    }
    return {packetOf(kind, 1, 1), packetOf(kind, 1, 0)};
}

void runCycles(benchmark::State& state, Kind kind, IMeasurementAccumulator& accumulator, FedDevice& device,
               const char* label)
{
    std::vector<MeasurementsData> records;
    for (auto _ : state) {
        if (!device.CaptureBERData(records) || records.size() != kFramesPerCycle) {
            state.SkipWithError("the cycle did not parse");
            break;
        }
        for (auto& record : records) {
            accumulator.accumulate(record);
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerCycle);
    state.counters["packets/cycle"] = static_cast<double>(cycleOf(kind).size());
    state.SetLabel(label);
}

void BM_CycleBitErrors(benchmark::State& state)
{
    FedDevice device(Kind::Ber, cycleOf(Kind::Ber));
    BERAccumulator accumulator(device.Active(), false);
    runCycles(state, Kind::Ber, accumulator, device, "bit-error frames of 8 channels (goal >= 1.5 M/s)");
}
BENCHMARK(BM_CycleBitErrors);

void BM_CycleFecLinks(benchmark::State& state)
{
    FedDevice device(Kind::FecLinks, cycleOf(Kind::FecLinks));
    FECAccumulator accumulator(device.Active());
    runCycles(state, Kind::FecLinks, accumulator, device, "FEC frames of the 2 links of 8 lanes (goal >= 1 M/s)");
}
BENCHMARK(BM_CycleFecLinks);

void BM_CycleExtendedFec(benchmark::State& state)
{
    FedDevice device(Kind::Extended, cycleOf(Kind::Extended));
    FECEmulatorAccumulator accumulator(device.Active());
    runCycles(state, Kind::Extended, accumulator, device,
              "bit-error frames of 8 channels carrying 2 FEC links (goal >= 1 M/s)");
}
BENCHMARK(BM_CycleExtendedFec);

void BM_CyclePerLaneFec(benchmark::State& state)
{
    FedDevice device(Kind::PerLane, cycleOf(Kind::PerLane));
    Kalo_FECAccumulator accumulator(device.Active());
    runCycles(state, Kind::PerLane, accumulator, device,
              "per-lane FEC frames of 8 lanes (goal: twice the 0.65 M/s of the cycle that copied its records)");
}
BENCHMARK(BM_CyclePerLaneFec);

}  // namespace
