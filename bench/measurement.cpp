// Measurement pipeline throughput in frames per second: packet validation and splitting,
// record parsing and accumulation, per record format.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "measurement/BERAccumulator.h"
#include "measurement/BERMeasurementParser.h"
#include "measurement/ExtendedFEC_MeasurementParser.h"
#include "measurement/FECAccumulator.h"
#include "measurement/FECEmulatorAccumulator.h"
#include "measurement/FEC_SERPacketFramesParsing.h"
#include "measurement/FEC_SER_MeasurementParser.h"
#include "measurement/Kalo_FECAccumulator.h"
#include "measurement/Kalo_FEC_SER_MeasurementParser.h"
#include "measurement/PacketFramesParsing.h"

using namespace QX::SignalTestKit;

namespace {

enum Format { BER, EXTENDED, FEC, KALO };

constexpr int kChannels = 8;

// The byte length of one record; packetOf stores it in a single header byte.
int recordLength(Format format)
{
    switch (format) {
    case BER: return 25;
    case EXTENDED: return 101;
    case FEC: return 140;
    case KALO: return 76;
    }
    return 0;
}

// Writes the low width bytes of value, most significant first: value 0x0102 with width 2 puts 0x01
// at at and 0x02 at at+1; higher bytes are dropped.
void putBE(std::vector<uint8_t>& bytes, std::size_t at, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// One record per channel, locked, with counts in every field the parser reads.
std::vector<uint8_t> frameOf(Format format, std::size_t channels = kChannels)
{
    const std::size_t length = static_cast<std::size_t>(recordLength(format));
    // Zero-filled, so every field not set below reads as zero.
    std::vector<uint8_t> frame(length * channels, 0);
    for (std::size_t c = 0; c < channels; ++c) {
        const std::size_t r = c * length;
        switch (format) {
        case BER:
            frame[r] = 1;
            putBE(frame, r + 9, 1000000000, 8);
            // The count 12 + c differs per channel, so no two records are alike.
            putBE(frame, r + 17, 12 + c, 8);
            break;
        case EXTENDED:
            frame[r] = 1;
            putBE(frame, r + 1, 1, 2);
            putBE(frame, r + 3, 1, 2);
            putBE(frame, r + 13, 1000000000, 8);
            putBE(frame, r + 21, 12 + c, 8);
            putBE(frame, r + 29, 5, 4);
            // Fifteen 4-byte counts 0 to 14 from offset 41 end at byte 101, exactly the record
            // length; the FEC (80 + 60 = 140) and per-lane (16 + 60 = 76) histograms likewise fill
            // their records to the end.
            for (std::size_t j = 0; j < 15; ++j) {
                putBE(frame, r + 41 + 4 * j, j, 4);
            }
            break;
        case FEC:
            frame[r] = 0x20;
            putBE(frame, r + 20, 3, 4);
            putBE(frame, r + 76, 100000, 4);
            for (std::size_t j = 0; j < 15; ++j) {
                putBE(frame, r + 80 + 4 * j, j, 4);
            }
            break;
        case KALO:
            frame[r] = 0x20;
            putBE(frame, r + 12, 100000, 4);
            for (std::size_t j = 0; j < 15; ++j) {
                putBE(frame, r + 16 + 4 * j, j, 4);
            }
            break;
        }
    }
    return frame;
}

// As many frames as fit before the checksum trailer, with a correct checksum; up to eight
// channels, fewer when one frame of eight records would not fit.
std::vector<uint8_t> packetOf(Format format, bool checksum)
{
    // Ten header bytes come first; with the checksum, the last two bytes of the 1024 are kept for
    // the sum and the request id.
    const std::size_t limit = checksum ? 1022 : 1024;
    // FEC records give (1022 - 10) / 140 = 7 channels and one 980-byte frame; BER gives 8
    // channels, 200-byte frames and 1012 / 200 = 5 frames.
    const std::size_t channels = std::min<std::size_t>(kChannels, (limit - 10) / recordLength(format));
    const std::vector<uint8_t> frame = frameOf(format, channels);
    const std::size_t frames = (limit - 10) / frame.size();
    std::vector<uint8_t> packet(1024, 0);
    packet[0] = static_cast<uint8_t>(frames);
    packet[2] = static_cast<uint8_t>(recordLength(format));
    // Channel mask of the low channels bits: 8 channels give 0xFF, 7 give 0x7F.
    packet[4] = static_cast<uint8_t>((1U << channels) - 1);
    for (std::size_t i = 0; i < frames; ++i) {
        std::copy(frame.begin(), frame.end(), packet.begin() + static_cast<std::ptrdiff_t>(10 + i * frame.size()));
    }
    if (checksum) {
        const std::size_t end = 10 + frames * frame.size();
        unsigned sum = 0;
        for (std::size_t i = 0; i < end; ++i) {
            sum += packet[i];
        }
        // The checksum byte is the low byte of the sum of every byte before it.
        packet[end] = static_cast<uint8_t>(sum);
        // The id must equal the third value of the parsing settings in BM_ParsePacket, 0x17.
        packet[end + 1] = 0x17;
    }
    return packet;
}

std::unique_ptr<IBERMeasurementParser> parserFor(Format format)
{
    switch (format) {
    case BER: return std::make_unique<BERMeasurementParser>();
    case EXTENDED: return std::make_unique<ExtendedFEC_MeasurementParser>();
    case FEC: return std::make_unique<FEC_SER_MeasurementParser>();
    case KALO: return std::make_unique<Kalo_FEC_SER_MeasurementParser>();
    }
    return nullptr;
}

std::unique_ptr<IMeasurementAccumulator> accumulatorFor(Format format)
{
    // Only line rate and eye mode are set; every other setting stays zero.
    ConfigurationSettings settings{};
    settings.linerate = 53.125;
    settings.eyeMode = IBERT_EYEMODE_PAM4;
    switch (format) {
    case BER: return std::make_unique<BERAccumulator>(settings, false);
    case EXTENDED: return std::make_unique<FECEmulatorAccumulator>(settings);
    case FEC: return std::make_unique<FECAccumulator>(settings);
    case KALO: return std::make_unique<Kalo_FECAccumulator>(settings);
    }
    return nullptr;
}

const std::vector<int> kChannelList = {0, 1, 2, 3, 4, 5, 6, 7};

void BM_ParsePacket(benchmark::State& state)
{
    const auto format = static_cast<Format>(state.range(0));
    const bool checksum = state.range(1) != 0;
    std::vector<uint8_t> packet = packetOf(format, checksum);
    // A checksum argument of 0 turns both checks off, matching the packet built without a trailer.
    const IPacketFramesParsing::ParsingSettings settings{checksum, checksum, 0x17};
    // The per-lane format goes through the lane parser, as a capture in those modes does.
    PacketFramesParsing plain;
    FEC_SERPacketFramesParsing lanes;
    IPacketFramesParsing& parser = format == KALO ? static_cast<IPacketFramesParsing&>(lanes) : plain;
    int64_t frames = 0;
    for (auto _ : state) {
        auto content = parser.ParsePacket(packet.data(), 1024, settings, 8);
        // Counting returned frames makes frames/s a rate of frames, not of packets: each BER
        // packet adds 5.
        frames += static_cast<int64_t>(content.frames.size());
        benchmark::DoNotOptimize(content);
    }
    // Zero frames means the parser rejected the packet, so the rate would be meaningless.
    if (frames == 0) {
        state.SkipWithError("no frames parsed");
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_ParseRecord(benchmark::State& state)
{
    const auto format = static_cast<Format>(state.range(0));
    const std::vector<uint8_t> frame = frameOf(format);
    const auto parser = parserFor(format);
    for (auto _ : state) {
        // A fresh record each iteration, so every parse starts from an empty record.
        MeasurementsData record{};
        parser->parseInto(frame, kChannelList, record);
        benchmark::DoNotOptimize(record);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Accumulate(benchmark::State& state)
{
    const auto format = static_cast<Format>(state.range(0));
    // Parsed once outside the loop: the loop times only accumulate, fed the same record each time.
    MeasurementsData record = parserFor(format)->parse(frameOf(format), kChannelList).data;
    if (format == KALO) {
        std::fill(std::begin(record.kaloFecData.linkMap), std::end(record.kaloFecData.linkMap), 0);
    }
    const auto accumulator = accumulatorFor(format);
    for (auto _ : state) {
        accumulator->accumulate(record);
        benchmark::DoNotOptimize(record);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One run per format, the argument being the Format value cast back in each benchmark.
void formats(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"format"});
    for (int format : {BER, EXTENDED, FEC, KALO}) {
        b->Args({format});
    }
}

// Eight runs: each format with and without the checksum trailer.
void formatsAndChecksum(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"format", "checksum"});
    for (int format : {BER, EXTENDED, FEC, KALO}) {
        for (int checksum : {0, 1}) {
            b->Args({format, checksum});
        }
    }
}

}  // namespace

BENCHMARK(BM_ParsePacket)->Apply(formatsAndChecksum);
BENCHMARK(BM_ParseRecord)->Apply(formats);
BENCHMARK(BM_Accumulate)->Apply(formats);
