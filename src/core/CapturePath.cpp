// The device's capture path: which lanes form the FEC links, the capture requests, the
// measurement packet loop with its retries, frame parsing and the FEC figures of each record.
#include "core/IBert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "connection/Connection.h"
#include "connection/WaitScope.h"
#include "core/CommonBlock.h"
#include "core/ConfigCommonBlock.h"
#include "measurement/BERMeasurementParser.h"
#include "measurement/ExtendedFEC_MeasurementParser.h"
#include "measurement/FEC_SERPacketFramesParsing.h"
#include "measurement/FEC_SER_MeasurementParser.h"
#include "measurement/Kalo_FEC_SER_MeasurementParser.h"
#include "measurement/PacketFramesParsing.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

constexpr int PACKET_TRIES = 3;
// Up to this FEC mode the link parser reads the packet's mask as two 4-lane links, above
// it as eight lanes.
constexpr int LAST_TWO_GROUP_MODE = 26;
constexpr int LAST_LANE_NAMED_MODE = 39;
constexpr uint64_t ENGINE_PER_LANE = 1;
constexpr uint64_t ENGINE_EXTENDED = 2;
constexpr IBERT_FECMODE DOUBLED_COUNTER_MODE = IBERT_FECMODE_25;

// Bits of a codeword of the FEC mode; 0 for a mode whose codeword the library does not know.
int CodewordBits(int mode)
{
    switch (mode) {
    case 0: case 1: case 3: case 4: case 5: case 7: case 8: case 11:
    case 42: case 45: case 48: case 51: return 5440;
    case 6: case 9: case 10:
    case 41: case 44: case 47: case 50: return 5280;
    case 40: case 43: case 46: case 49: return 1280;
    default: return 0;
    }
}

int LanesPerLink(int mode, IBERT_EYEMODE_QX7100 eyeMode)
{
    switch (mode) {
    case 0: case 2: case 4: case 23: case 25: case 49: case 50: case 51: return 4;
    case 1: case 5: case 8: case 24: case 26: case 46: case 47: case 48: return 2;
    case 3: case 6: case 7: case 9: case 10: case 11:
    case 40: case 41: case 42: case 43: case 44: case 45: return 1;
    case 20: case 21: case 22: return eyeMode == IBERT_EYEMODE_PAM4 ? 1 : 2;
    default: return 0;
    }
}

// A bit count from a quotient: the cast of a negative, NaN or too large double would be
// undefined.
uint64_t ToBitCount(double value)
{
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 18446744073709551615.0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(value);
}

struct FecFigures {
    uint64_t* bitCount;
    uint32_t* countYBits;
    uint64_t* exactCountYBits;  // null where the block keeps no running total of it
    double* ratioX;
    const uint32_t* countX;
    const uint32_t* countY;
    const uint32_t* codewordCount;
};

void SetFigures(const FecFigures& f, int i, double bits, double factor)
{
    f.bitCount[i] = ToBitCount(f.codewordCount[i] / factor * bits);
    // From 789 517 codewords of 5440 bits in one frame the product passes 32 bits: the
    // per-frame field saturates, and the running total takes the exact figure.
    const uint64_t countYBits = static_cast<uint64_t>(bits) * f.countY[i];
    f.countYBits[i] = static_cast<uint32_t>(std::min<uint64_t>(countYBits, UINT32_MAX));
    if (f.exactCountYBits != nullptr) {
        f.exactCountYBits[i] = countYBits;
    }
    f.ratioX[i] = static_cast<double>(f.countX[i]) / static_cast<double>(f.codewordCount[i]);
}

bool IsEntry(int index)
{
    return index >= 0 && index < MEASUREMENT_ENTRIES;
}

// The link a lane names (GetFECModeLink) from the engine type and link layout already
// looked up, so that a record's lanes do not look them up one by one.
int LinkOfLane(int lane, bool extendedEngine, int fecMode, const FECLinkSettings& links)
{
    if (!extendedEngine && fecMode <= LAST_LANE_NAMED_MODE) {
        return lane;
    }
    // The extended engine names a link by its last lane. Links lie a stride apart, as the
    // lane mask placed them.
    const int first = extendedEngine ? links.lanesPerLink - 1 : 0;
    for (int k = 0; k < links.linkCount; ++k) {
        if (lane == first + k * links.stride) {
            return k;
        }
    }
    return -1;
}

}  // namespace

FECLinkSettings IBert::GetFECModeLinksSettings(IBERT_FECMODE mode, IBERT_EYEMODE_QX7100 eyeMode)
{
    FECLinkSettings settings{0, 0, 0, 0};
    const int lanes = LanesPerLink(mode, eyeMode);
    if (lanes == 0) {
        return settings;
    }
    settings.lanesPerLink = lanes;
    settings.linkCount = std::min(numberOfChannels / lanes, fecLinkCount);
    // A board without FEC links has no stride to divide by.
    if (settings.linkCount <= 0) {
        return settings;
    }
    settings.stride = numberOfChannels / settings.linkCount;
    for (int k = 0; k < settings.linkCount; ++k) {
        for (int j = 0; j < lanes; ++j) {
            const int bit = k * settings.stride + j;
            if (bit >= 0 && bit < 16) {
                settings.laneMask = static_cast<uint16_t>(settings.laneMask | (1u << bit));
            }
        }
    }
    return settings;
}

int IBert::GetFECModeLink(int lane)
{
    FirmwareOptions::Words options{};
    ReadFWOptions(options.data(), false);
    const bool extended = options[FirmwareOptions::fecEngineType] == ENGINE_EXTENDED;
    if (!extended && activeConfig.fecMode <= LAST_LANE_NAMED_MODE) {
        return lane;
    }
    const FECLinkSettings links = GetFECModeLinksSettings(activeConfig.fecMode, activeConfig.eyeMode);
    return LinkOfLane(lane, extended, activeConfig.fecMode, links);
}

bool IBert::ConfigureBERChannels(uint16_t mask)
{
    FirmwareOptions::Words options{};
    ReadFWOptions(options.data(), false);
    // Only the extended engine takes a channel mask while FEC runs.
    if (activeConfig.fecEnabled && options[FirmwareOptions::fecEngineType] != ENGINE_EXTENDED) {
        return true;
    }
    CommonBlock block(connection);
    return block.ConfigureBER(mask);
}

bool IBert::StartBERCapture()
{
    // Set before the start goes out, and left set when its acknowledgement does not come: the
    // instrument may have taken the start. The settings refused during a capture stay refused
    // until a stop ends the acquisition, confirmed or not: the host's, or the run's own as the
    // capture ends by itself.
    dataAcquireStatus = true;
    // Noted before the start goes out, so that a thread that looks meanwhile sends a stop;
    // taken back only when not one byte of it was sent.
    const bool earlier = startOnWire.exchange(true);
    const uint64_t begun = RequestsBegun();
    CommonBlock block(connection);
    const bool ok = block.StartBER(true);
    if (!ok && RequestsBegun() == begun) {
        startOnWire = earlier;
    }
    return ok;
}

uint64_t IBert::RequestsBegun() const
{
    return connection != nullptr && connection->connection != nullptr ? connection->connection->requestsBegun() : 0;
}

uint64_t IBert::RequestsSentWhole() const
{
    return connection != nullptr && connection->connection != nullptr ? connection->connection->requestsSentWhole()
                                                                      : 0;
}

IPacketFramesParsing::PacketContent IBert::GetBERPacket()
{
    FirmwareOptions::Words options{};
    ReadFWOptions(options.data(), false);
    std::unique_ptr<IPacketFramesParsing> parser;
    if (activeConfig.fecMode == IBERT_FECMODE_NONE || options[FirmwareOptions::fecEngineType] != ENGINE_PER_LANE) {
        parser = std::make_unique<PacketFramesParsing>();
    } else {
        parser = std::make_unique<FEC_SERPacketFramesParsing>();
    }
    const int linkGroups = activeConfig.fecMode <= LAST_TWO_GROUP_MODE ? 2 : FEC_SERPacketFramesParsing::LANES_AS_ENTRIES;

    IPacketFramesParsing::PacketContent result;
    result.pendingFrames = 0;
    result.status = IPacketFramesParsing::STATUS_INVALID;
    int requestId = -1;
    std::array<uint8_t, IPacketFramesParsing::PACKET_SIZE> buffer{};
    // A read begun past the wait scope's deadline could only fail, and would leave its answer
    // to arrive for no one.
    for (int attempt = 0; attempt < PACKET_TRIES && !tessarin::WaitScope::deadlinePassed(); ++attempt) {
        CommonBlock block(connection);
        const int count = block.ReadBERPacket(buffer.data(), requestId);
        if (count != 0) {
            const IPacketFramesParsing::ParsingSettings settings{UseCheckSum(), UseRequestAck(), requestId};
            result = parser->ParsePacket(buffer.data(), count, settings, linkGroups);
            if (result.status == IPacketFramesParsing::STATUS_REQUEST_ACK_MISMATCH) {
                // The instrument may still send the packet that answers this request.
                std::array<uint8_t, IPacketFramesParsing::PACKET_SIZE> received{};
                if (block.ReceiveBuffer(received.data())) {
                    result = parser->ParsePacket(received.data(), IPacketFramesParsing::PACKET_SIZE, settings,
                                                 linkGroups);
                }
            }
        }
        if (result.status != IPacketFramesParsing::STATUS_INVALID &&
            result.status != IPacketFramesParsing::STATUS_REQUEST_ACK_MISMATCH) {
            break;
        }
    }
    return result;
}

bool IBert::CaptureBERData(std::vector<MeasurementsData>& out)
{
    std::vector<int32_t> channels;
    std::vector<std::vector<uint8_t>> frames;
    bool gotData = false;
    for (;;) {
        IPacketFramesParsing::PacketContent content = GetBERPacket();
        if (gotData || content.status == IPacketFramesParsing::STATUS_VALID) {
            if (!content.frames.empty()) {
                channels = std::move(content.channels);
                frames.reserve(frames.size() + content.frames.size());
                for (auto& frame : content.frames) {
                    frames.push_back(std::move(frame));
                }
            }
            gotData = true;
        }
        if (!gotData) {
            return false;
        }
        if (!getDataAcquireStatus() || content.pendingFrames <= 0) {
            break;
        }
    }

    out.clear();
    out.reserve(frames.size());
    FirmwareOptions::Words options{};
    ReadFWOptions(options.data(), false);
    std::unique_ptr<IBERMeasurementParser> parser;
    if (options[FirmwareOptions::fecEngineType] == ENGINE_EXTENDED) {
        parser = std::make_unique<ExtendedFEC_MeasurementParser>();
    } else if (activeConfig.fecMode == IBERT_FECMODE_NONE) {
        parser = std::make_unique<BERMeasurementParser>();
    } else if (activeConfig.fecMode <= LAST_LANE_NAMED_MODE) {
        parser = std::make_unique<FEC_SER_MeasurementParser>();
    } else {
        parser = std::make_unique<Kalo_FEC_SER_MeasurementParser>();
    }
    // Each record is parsed, completed and later accumulated where it lies in `out`.
    static_assert(std::is_same_v<int32_t, int>, "the channel list goes to the parser as it is");
    for (const auto& frame : frames) {
        MeasurementsData& record = out.emplace_back();
        if (!parser->parseInto(frame, channels, record)) {
            out.pop_back();
            return false;
        }
        CompleteFECFigures(record, channels);
    }
    return true;
}

void IBert::CompleteFECFigures(MeasurementsData& record, const std::vector<int32_t>& channels)
{
    const int mode = activeConfig.fecMode;
    if (mode == IBERT_FECMODE_NONE) {
        return;
    }
    FirmwareOptions::Words options{};
    ReadFWOptions(options.data(), false);
    const bool extendedEngine = options[FirmwareOptions::fecEngineType] == ENGINE_EXTENDED;
    if (record.fecData.valid || record.kaloFecData.valid) {
        // A frame counts the codewords of the whole link, which its lanes carry side by side:
        // one lane's bits are the link's over its lanes, whatever the line rate. Without a
        // codeword size the figures stay in codewords.
        const int codewordBits = CodewordBits(mode);
        const double bits = codewordBits > 0 ? codewordBits : 1.0;
        const double factor = codewordBits > 0 ? LanesPerLink(mode, activeConfig.eyeMode) : 1.0;
        if (record.fecData.valid) {
            FECMeasurements& fec = record.fecData;
            const FecFigures figures{fec.bitCount, fec.countYBits, fec.exactCountYBits, fec.ratioX,
                                     fec.countX,   fec.countY,     fec.codewordCount};
            for (const int32_t c : channels) {
                if (IsEntry(c)) {
                    SetFigures(figures, c, bits, factor);
                }
            }
        } else {
            KaloFECMeasurements& kalo = record.kaloFecData;
            const FECLinkSettings links = GetFECModeLinksSettings(activeConfig.fecMode, activeConfig.eyeMode);
            const FecFigures figures{kalo.bitCount, kalo.countYBits, nullptr,          kalo.ratioX,
                                     kalo.countX,   kalo.countY,     kalo.codewordCount};
            for (int i = 0; i < MEASUREMENT_ENTRIES; ++i) {
                // Without links no lane starts one.
                const bool starts = links.stride > 0 && i % links.stride == 0 &&
                                    ((activeConfig.fecLaneMask >> i) & 1u) != 0;
                kalo.linkMap[i] = starts ? i : -1;
                if (LinkOfLane(kalo.linkMap[i], extendedEngine, mode, links) >= 0) {
                    SetFigures(figures, i, bits, factor);
                }
            }
        }
    } else if (record.extendedFecData.valid) {
        ExtendedFECMeasurements& extended = record.extendedFecData;
        const FECLinkSettings links = GetFECModeLinksSettings(activeConfig.fecMode, activeConfig.eyeMode);
        for (int i = 0; i < links.linkCount && i < MEASUREMENT_ENTRIES; ++i) {
            const int k = LinkOfLane(extended.linkChannel[i], extendedEngine, mode, links);
            if (k < 0) {
                continue;
            }
            bool locked = true;
            bool inRange = true;
            for (int j = 0; j < links.lanesPerLink; ++j) {
                const int lane = k * links.stride + j;
                if (!IsEntry(lane)) {
                    inRange = false;
                    break;
                }
                locked = locked && record.berData.locked[lane];
            }
            // A link whose lanes lie past the eight entries has no lock to report.
            if (inRange) {
                extended.linkLocked[i] = locked;
            }
            if (mode == DOUBLED_COUNTER_MODE) {
                extended.linkCounter2[i] *= 2;
            }
        }
    }
}

bool IBert::StopBER()
{
    const uint64_t sent = RequestsSentWhole();
    CommonBlock block(connection);
    const bool ok = block.StartBER(false);
    // A stop that reached the instrument whole ends what any start before it began, whether
    // or not its acknowledgement comes.
    if (ok || RequestsSentWhole() != sent) {
        startOnWire = false;
    }
    // A failed stop empties the queue once; a successful one until nothing is left.
    bool popped = !acquisitionQueue.PopData(0).empty();
    while (ok && popped) {
        popped = !acquisitionQueue.PopData(0).empty();
    }
    if (ok) {
        dataAcquireStatus = false;
    }
    return ok;
}

void IBert::EndAcquisition()
{
    dataAcquireStatus = false;
    acquisitionQueue.PopData(0);
}

bool IBert::ConfigureFECLinks(uint16_t mask, bool noReset, bool)
{
    pendingConfig.fecLaneMask = mask;
    CommonBlock block(connection);
    bool ok = block.AddWriteBlock(REG_FEC_LANE_MASK, &mask, 1, 0) && block.Send();
    if (!noReset) {
        ConfigCommonBlock reset(connection);
        ok = ok && reset.AddChipResetBlock() && reset.Send() && ReApplyConfiguration(0xFFFF);
    }
    if (ok) {
        activeConfig.fecLaneMask = pendingConfig.fecLaneMask;
    }
    return ok;
}

}  // namespace QX::SignalTestKit
