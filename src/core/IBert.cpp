#include "core/IBert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "core/CommonBlock.h"
#include "core/ConfigCommonBlock.h"
#include "measurement/BERMeasurementParser.h"
#include "measurement/ExtendedFEC_MeasurementParser.h"
#include "measurement/FEC_SERPacketFramesParsing.h"
#include "measurement/FEC_SER_MeasurementParser.h"
#include "measurement/Kalo_FEC_SER_MeasurementParser.h"
#include "measurement/PacketFramesParsing.h"
#include "models/AmplitudeFallback.h"
#include "models/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

constexpr std::size_t INSTANCE_NAME_CHARS = 255;

// Instrument codes by pattern type.
constexpr std::array<uint16_t, PATTERN_TYPE_COUNT> kGeneratorCodes = {0,  10, 1,  2,  9,  3,  16, 4, 5,
                                                                      11, 8,  12, 13, 14, 15, 6,  7};
constexpr std::array<uint16_t, PATTERN_TYPE_COUNT> kCheckerCodes = {
    0, NO_PATTERN_CODE, 1, 2, 9, 3, 16, 4, 5, NO_PATTERN_CODE, NO_PATTERN_CODE, NO_PATTERN_CODE,
    NO_PATTERN_CODE, NO_PATTERN_CODE, NO_PATTERN_CODE, NO_PATTERN_CODE, NO_PATTERN_CODE};

constexpr int DEFAULT_SCALING_LEVEL = 60;

}  // namespace

IBert::IBert(qxconnection* c) : connection(c) {}

IBert::~IBert()
{
    Disconnect();
}

bool IBert::Connect(char)
{
    return false;
}

bool IBert::Disconnect()
{
    return false;
}

bool IBert::GetInitializationStatus()
{
    return isInitialized;
}

BoardInfo IBert::GetBoardInformation()
{
    if (!isInitialized) {
        CommonBlock block(connection);
        isInitialized = block.GetInfo(boardInfo);
    }
    return boardInfo;
}

bool IBert::InitializeInstance(InstanceParams params)
{
    const std::size_t n = strnlen(params.instanceName, INSTANCE_NAME_CHARS);
    std::memcpy(instanceName, params.instanceName, n);
    instanceName[n] = '\0';
    GetBoardInformation();
    return isInitialized;
}

bool IBert::ReadFWOptions(uint64_t* out, bool force)
{
    if (out == nullptr) {
        return false;
    }
    if (!force && fwOptionsValid) {
        std::copy(fwOptions.begin(), fwOptions.end(), out);
        return true;
    }
    CommonBlock block(connection);
    // The reply buffer is a whole packet: the instrument may pad its answer.
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    if (!block.AddReadBlock(REG_FW_OPTIONS, FirmwareOptions::BLOCK_BYTES, 0) ||
        !block.GetResponse(reply.data(), length)) {
        fwOptionsValid = false;
        return false;
    }
    const auto defaultPam4 = static_cast<uint64_t>(GetDefaultPAM4Availability());
    FirmwareOptions::Decode(std::span<const uint8_t>(reply).first(FirmwareOptions::BLOCK_BYTES), GetFECTypeBytes(),
                            defaultPam4, fwOptions);
    fwOptionsValid = true;
    std::copy(fwOptions.begin(), fwOptions.end(), out);
    return true;
}

uint16_t IBert::GetPatternData(IBERT_PATTERNTYPE type, bool transmit)
{
    if (type < 0 || type >= PATTERN_TYPE_COUNT) {
        return NO_PATTERN_CODE;
    }
    return transmit ? kGeneratorCodes[type] : kCheckerCodes[type];
}

IBERT_PATTERNTYPE IBert::GetPatternType(uint16_t code, bool transmit)
{
    const auto& codes = transmit ? kGeneratorCodes : kCheckerCodes;
    for (std::size_t type = 0; type < codes.size(); ++type) {
        if (codes[type] == code && code != NO_PATTERN_CODE) {
            return static_cast<IBERT_PATTERNTYPE>(type);
        }
    }
    return IBERT_PATTERNTYPE_0;
}

bool IBert::UseCheckSum()
{
    return true;
}

int IBert::GetFECTypeBytes()
{
    return 2;
}

int IBert::GetDefaultPAM4Availability()
{
    return 3;
}

bool IBert::UseRequestAck()
{
    return true;
}

bool IBert::getDataAcquireStatus()
{
    return dataAcquireStatus.load();
}

int IBert::QueueAcquisitionData(std::vector<MeasurementsData> records)
{
    return static_cast<int>(acquisitionQueue.PushData(records));
}

std::vector<MeasurementsData> IBert::PopAcquisitionData(int n)
{
    return acquisitionQueue.PopData(n);
}

// ---- Capture path ---------------------------------------------------------------------

namespace {

constexpr int PACKET_TRIES = 3;
// Up to this FEC mode the link parser reads the packet's mask as two 4-lane links, above
// it as eight lanes.
constexpr int LAST_TWO_GROUP_MODE = 26;
constexpr int LAST_LANE_NAMED_MODE = 39;
constexpr uint64_t ENGINE_PER_LANE = 1;
constexpr uint64_t ENGINE_EXTENDED = 2;
constexpr IBERT_FECMODE DOUBLED_COUNTER_MODE = IBERT_FECMODE_25;

struct Codeword {
    double bits;
    double linkRate;  // Gb/s; 0 when the mode has no entry
};

Codeword CodewordOf(int mode)
{
    switch (mode) {
    case 0: return {5440, 400};
    case 1:
    case 51: return {5440, 200};
    case 3:
    case 4:
    case 5:
    case 48: return {5440, 100};
    case 6:
    case 47: return {5280, 100};
    case 7:
    case 8:
    case 45: return {5440, 50};
    case 9:
    case 44: return {5280, 50};
    case 10:
    case 41: return {5280, 25};
    case 11:
    case 42: return {5440, 25};
    case 40: return {1280, 25};
    case 43: return {1280, 50};
    case 46: return {1280, 100};
    case 49: return {1280, 200};
    case 50: return {5280, 200};
    default: return {1, 0};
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

// A bit count from a quotient: a line rate of 0 or less makes the factor meaningless, and
// a cast of a negative or NaN double would be undefined.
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
    double* ratioX;
    const uint32_t* countX;
    const uint32_t* countY;
    const uint32_t* codewordCount;
};

void SetFigures(const FecFigures& f, int i, double bits, double factor)
{
    f.bitCount[i] = ToBitCount(f.codewordCount[i] / factor * bits);
    f.countYBits[i] = static_cast<uint32_t>(bits) * f.countY[i];
    f.ratioX[i] = static_cast<double>(f.countX[i]) / static_cast<double>(f.codewordCount[i]);
}

bool IsEntry(int index)
{
    return index >= 0 && index < MEASUREMENT_ENTRIES;
}

}  // namespace

FECLinkSettings IBert::GetFECModeLinksSettings(IBERT_FECMODE mode, IBERT_EYEMODE_QX7100 eyeMode)
{
    FECLinkSettings settings{0, 0, 0};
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
    const int stride = numberOfChannels / settings.linkCount;
    for (int k = 0; k < settings.linkCount; ++k) {
        for (int j = 0; j < lanes; ++j) {
            const int bit = k * stride + j;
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
    // The extended engine names a link by its last lane.
    const int first = extended ? links.lanesPerLink - 1 : 0;
    for (int k = 0; k < links.linkCount; ++k) {
        if (lane == first + k * links.lanesPerLink) {
            return k;
        }
    }
    return -1;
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
    CommonBlock block(connection);
    const bool started = block.StartBER(true);
    dataAcquireStatus = started;
    return started;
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
    for (int attempt = 0; attempt < PACKET_TRIES; ++attempt) {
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
                channels = content.channels;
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
    const std::vector<int> list(channels.begin(), channels.end());
    for (const auto& frame : frames) {
        MeasurementParseResult parsed = parser->parse(frame, list);
        if (!parsed.ok) {
            return false;
        }
        CompleteFECFigures(parsed.data, channels);
        out.push_back(parsed.data);
    }
    return true;
}

void IBert::CompleteFECFigures(MeasurementsData& record, const std::vector<int32_t>& channels)
{
    const int mode = activeConfig.fecMode;
    if (mode == IBERT_FECMODE_NONE) {
        return;
    }
    if (record.fecData.valid || record.kaloFecData.valid) {
        const Codeword codeword = CodewordOf(mode);
        const double bits = codeword.bits;
        const double factor = codeword.linkRate > 0 ? std::ceil(codeword.linkRate / activeConfig.linerate) : 1.0;
        if (record.fecData.valid) {
            FECMeasurements& fec = record.fecData;
            const FecFigures figures{fec.bitCount, fec.countYBits, fec.ratioX, fec.countX, fec.countY, fec.codewordCount};
            for (const int32_t c : channels) {
                if (IsEntry(c)) {
                    SetFigures(figures, c, bits, factor);
                }
            }
        } else {
            KaloFECMeasurements& kalo = record.kaloFecData;
            const FECLinkSettings links = GetFECModeLinksSettings(activeConfig.fecMode, activeConfig.eyeMode);
            const FecFigures figures{kalo.bitCount, kalo.countYBits, kalo.ratioX, kalo.countX, kalo.countY,
                                     kalo.codewordCount};
            for (int i = 0; i < MEASUREMENT_ENTRIES; ++i) {
                // Without lanes per link no lane starts a link.
                const bool starts = links.lanesPerLink > 0 && i % links.lanesPerLink == 0 &&
                                    ((activeConfig.fecLaneMask >> i) & 1u) != 0;
                kalo.linkMap[i] = starts ? i : -1;
                if (GetFECModeLink(kalo.linkMap[i]) >= 0) {
                    SetFigures(figures, i, bits, factor);
                }
            }
        }
    } else if (record.extendedFecData.valid) {
        ExtendedFECMeasurements& extended = record.extendedFecData;
        const FECLinkSettings links = GetFECModeLinksSettings(activeConfig.fecMode, activeConfig.eyeMode);
        for (int i = 0; i < links.linkCount && i < MEASUREMENT_ENTRIES; ++i) {
            const int k = GetFECModeLink(extended.linkChannel[i]);
            if (k < 0) {
                continue;
            }
            bool locked = true;
            bool inRange = true;
            for (int j = 0; j < links.lanesPerLink; ++j) {
                const int lane = k * links.lanesPerLink + j;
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
    CommonBlock block(connection);
    const bool ok = block.StartBER(false);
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

bool IBert::get_calIsValid()
{
    return calIsValid;
}

int IBert::GetNumberOfChannels()
{
    return numberOfChannels;
}

AdvancedAmplitude IBert::CalculateFFETaps(int)
{
    AdvancedAmplitude taps{};
    taps.scalingLevel = DEFAULT_SCALING_LEVEL;
    return taps;
}

// ---- Operations a model driver supplies, or whose shared work comes with later layers --

bool IBert::GetActiveConfig(ConfigurationSettings&, bool) { return false; }
bool IBert::ApplyConfiguration() { return false; }
bool IBert::SetLinerate(double*, bool) { return false; }
bool IBert::SetTxPattern(int, PatternConfig, bool) { return false; }
bool IBert::SetRxPattern(int, PatternConfig, bool) { return false; }
bool IBert::SetEyeMode(IBERT_EYEMODE_QX7100, bool) { return false; }
bool IBert::SetClockSource(IBERT_CLOCKSOURCE, bool) { return false; }
bool IBert::CommitConfig() { return false; }
bool IBert::SetClockMode(IBERT_CLOCKMODE, bool) { return false; }
bool IBert::SetDivider(int, bool) { return false; }
bool IBert::GetClockOut(double&) { return false; }
// The base device never holds valid tables: its amplitude is the unscaled fallback.
int IBert::CalculateAmplitude(AdvancedAmplitude taps, int, IBERT_CALIBRATION_MODES mode)
{
    return FallbackAmplitude(taps.scalingLevel, mode == IBERT_CALIBRATION_LOWRATE);
}
bool IBert::SetAmplitude(int, int, bool) { return false; }
bool IBert::SetMainTap(int, int, bool) { return false; }
bool IBert::SetPostEmphasis(int, int, bool) { return false; }
bool IBert::SetPreEmphasis(int, int, bool) { return false; }
bool IBert::SetInnerEyeLevel(int, int, bool) { return false; }
bool IBert::SetOutterEyeLevel(int, int, bool) { return false; }
bool IBert::SetScalingLevel(int, int, bool) { return false; }
bool IBert::SetAdvancedAmplitude(int, AdvancedAmplitude, int&, bool) { return false; }
bool IBert::SetFECMode(IBERT_FECMODE, IBERT_FECPATTERN, bool) { return false; }
bool IBert::SetGrayCoding(bool, bool) { return false; }
bool IBert::GetGrayCoding(bool*) { return false; }
bool IBert::RxEnable(int, bool) { return false; }
bool IBert::TxEnable(int, bool) { return false; }
bool IBert::GetTxStatus(int, bool*) { return false; }
bool IBert::GetRxStatus(int, bool*) { return false; }
bool IBert::SetErrorRate(int, double, double&, bool) { return false; }
bool IBert::SetErrorInsertion(int, ErrorStruct, bool) { return false; }
bool IBert::StopErrorInsertion(int, bool) { return false; }
bool IBert::GetTapsFromLossAtNyquist(int*, double) { return false; }
bool IBert::GetTapsFromSParams(int*, char*) { return false; }
bool IBert::SaveOptimalSettings(int, int, std::vector<int>, bool) { return false; }
bool IBert::SaveCalibrationValues(int, int, std::vector<double>, bool) { return false; }
bool IBert::LoadOptimalSettings(int, int, std::vector<int>&, bool) { return false; }
bool IBert::LoadCalibrationValues(int, int, std::vector<double>&, bool) { return false; }
bool IBert::SetTapsMode(IBERT_TAPSMODE, bool) { return false; }
bool IBert::InitializeCalibrations(bool) { return false; }
bool IBert::WriteAddress(int, uint16_t*, int) { return false; }
bool IBert::SetDSPmode(int, IBERT_DSPMODE, bool) { return false; }
bool IBert::ReadHistogramData(int, uint32_t*) { return false; }
bool IBert::CaptureHistogramSnapshot(uint16_t, uint16_t&) { return false; }
bool IBert::SetActiveConfig(ConfigurationSettings, bool) { return false; }
bool IBert::SetNoiseLinerate(double*, bool) { return false; }
bool IBert::EnableNoise(int, bool, bool) { return false; }
bool IBert::SetNoiseLevel(int, int, bool) { return false; }
bool IBert::SetNoiseTxPattern(int, PatternConfig, bool) { return false; }
bool IBert::SetNoiseEyeMode(IBERT_EYEMODE_QX7100, bool) { return false; }
bool IBert::SetShallowLoopback(bool, bool) { return false; }
bool IBert::SetNoiseStatus(bool, bool) { return false; }
bool IBert::SetNoiseBurstRate(int, double, double&, bool) { return false; }
bool IBert::SetUserDefinedPattern(int, UserDefinedPatternDefinition, bool) { return false; }
bool IBert::ReApplyConfiguration(uint16_t) { return false; }
AmplitudeRange IBert::GetAmplitudeRange(IBERT_CALIBRATION_MODES, int) { return AmplitudeRange{0, 0, -1}; }
bool IBert::SetAFETrim(IBERT_AFETRIM_OPT, bool) { return false; }
int16_t* IBert::SetTXOptimization(int16_t*) { return nullptr; }
bool IBert::SetCDRChannelSource(int) { return false; }
bool IBert::SetCDRdivider(int) { return false; }
bool IBert::SetCTLE(int, int, bool) { return false; }
bool IBert::EnablePM(int, bool) { return false; }
bool IBert::SetPMamplitude(uint16_t, bool) { return false; }
bool IBert::SetPMfrequency(uint64_t, bool) { return false; }
bool IBert::EnablePMRJ(int, bool) { return false; }
bool IBert::SetPMRJamplitude(uint16_t, bool) { return false; }
bool IBert::SetPMPhaseShift(uint16_t, bool) { return false; }
bool IBert::SetPMPRBBSamplitude(uint16_t, bool) { return false; }
bool IBert::SetPMdataSwing(uint16_t, bool) { return false; }
bool IBert::SetPMdataPattern(uint16_t, bool) { return false; }
bool IBert::EnableFM(int, bool) { return false; }
bool IBert::SetFMamplitude(uint16_t, bool) { return false; }
bool IBert::SetFMfrequency(uint64_t, bool) { return false; }
bool IBert::EnableFMRJ(int, bool) { return false; }
bool IBert::SetFMRJamplitude(uint16_t, bool) { return false; }
bool IBert::SetFMShift(uint16_t, bool) { return false; }
bool IBert::GetTarsaState() { return false; }

}  // namespace QX::SignalTestKit
