// One measurement packet through the whole pipeline: validation and frame splitting by
// either packet parser, every frame through a record parser, and every record through the
// accumulator of its kind. Input: five choice bytes, then the packet as read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzInput.h"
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

constexpr double kLinerates[] = {25.78125, 53.125, 106.25, 0.0};

struct Pipeline {
    std::unique_ptr<IBERMeasurementParser> parser;
    std::unique_ptr<IMeasurementAccumulator> accumulator;
};

Pipeline pipelineOf(int kind, const ConfigurationSettings& settings, bool tarsa)
{
    switch (kind) {
    case 0: return {std::make_unique<BERMeasurementParser>(), std::make_unique<BERAccumulator>(settings, tarsa)};
    case 1:
        return {std::make_unique<ExtendedFEC_MeasurementParser>(), std::make_unique<FECEmulatorAccumulator>(settings)};
    case 2: return {std::make_unique<FEC_SER_MeasurementParser>(), std::make_unique<FECAccumulator>(settings)};
    default:
        return {std::make_unique<Kalo_FEC_SER_MeasurementParser>(), std::make_unique<Kalo_FECAccumulator>(settings)};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const IPacketFramesParsing::ParsingSettings parsing{(flags & 0x01) != 0, (flags & 0x02) != 0, input.byte()};
    const int linkGroups = static_cast<int8_t>(input.byte());
    const uint8_t laneMap = input.byte();
    const uint8_t choice = input.byte();

    // The packet as the link would hand it over: exactly the bytes read.
    std::vector<unsigned char> packet(input.rest(), input.rest() + input.restSize());
    PacketFramesParsing plain;
    FEC_SERPacketFramesParsing links;
    IPacketFramesParsing& splitter = (flags & 0x04) != 0 ? static_cast<IPacketFramesParsing&>(links) : plain;
    const IPacketFramesParsing::PacketContent content =
        splitter.ParsePacket(packet.data(), static_cast<int>(packet.size()), parsing, linkGroups);
    if (content.status != IPacketFramesParsing::STATUS_VALID) {
        return 0;
    }

    ConfigurationSettings settings{};
    settings.linerate = kLinerates[choice & 3];
    settings.eyeMode = (choice & 4) != 0 ? IBERT_EYEMODE_PAM4 : IBERT_EYEMODE_NRZ;
    Pipeline pipeline = pipelineOf((flags >> 4) & 3, settings, (flags & 0x08) != 0);
    const std::vector<int> channels(content.channels.begin(), content.channels.end());
    for (const auto& frame : content.frames) {
        MeasurementParseResult parsed = pipeline.parser->parse(frame, channels);
        if (!parsed.ok) {
            break;
        }
        // The capture path's part: which lanes start a link, and the codeword bits.
        for (int i = 0; i < MEASUREMENT_ENTRIES; ++i) {
            parsed.data.kaloFecData.linkMap[i] = ((laneMap >> i) & 1) != 0 ? i : -1;
            parsed.data.fecData.exactCountYBits[i] = uint64_t{parsed.data.fecData.countY[i]} * 5440;
        }
        pipeline.accumulator->update(parsed.data);
    }
    return 0;
}
