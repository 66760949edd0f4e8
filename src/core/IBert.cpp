/*
 * Implements the base device: it keeps the board information, the firmware option words and the
 * measurement queue, and maps pattern types to instrument codes through two fixed tables. The
 * board information and the option words are read from the instrument through CommonBlock
 * requests. The board is read until one read succeeds, and the option words are cached until a
 * forced read or a failure. Operations specific to a model answer false or a neutral value here.
 * Small virtual answers such as GetFECTypeBytes set how shared code decodes the instrument's data.
 */
#include "core/IBert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "core/AmplitudeFallback.h"
#include "core/CommonBlock.h"
#include "core/ConfigCommonBlock.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {

constexpr std::size_t INSTANCE_NAME_CHARS = 255;

// Instrument codes by pattern type.
constexpr std::array<uint16_t, PATTERN_TYPE_COUNT> kGeneratorCodes = {0,  10, 1,  2,  9,  3,  16, 4, 5,
                                                                      11, 8,  12, 13, 14, 15, 6,  7};
// Type 1 and types 9-16 have no checker code, so on the receive side GetPatternData answers
// NO_PATTERN_CODE for them.
constexpr std::array<uint16_t, PATTERN_TYPE_COUNT> kCheckerCodes = {
    0, NO_PATTERN_CODE, 1, 2, 9, 3, 16, 4, 5, NO_PATTERN_CODE, NO_PATTERN_CODE, NO_PATTERN_CODE,
    NO_PATTERN_CODE, NO_PATTERN_CODE, NO_PATTERN_CODE, NO_PATTERN_CODE, NO_PATTERN_CODE};

constexpr int DEFAULT_SCALING_LEVEL = 60;

}  // namespace

IBert::IBert(qxconnection* c) : connection(c) {}

IBert::~IBert()
{
    // A virtual call made in the destructor runs IBert::Disconnect, not a derived override.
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
    // The board is read only until a read succeeds. After a failure isInitialized stays false, so
    // the next call retries, and the copy returned is the one the failed read left unchanged.
    if (!isInitialized) {
        CommonBlock block(connection);
        isInitialized = block.GetInfo(boardInfo);
    }
    return boardInfo;
}

bool IBert::InitializeInstance(InstanceParams params)
{
    // strnlen stops at 255 characters, so the terminator always fits in the 256-byte buffer; a
    // longer name is cut.
    const std::size_t n = strnlen(params.instanceName, INSTANCE_NAME_CHARS);
    std::memcpy(instanceName, params.instanceName, n);
    instanceName[n] = '\0';
    // The result says whether the board information has been read, by this call or an earlier one.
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
        // A failed read also drops the cache, so the next call reads again even without force.
        fwOptionsValid = false;
        return false;
    }
    // These virtual defaults let a model change how word 40 and word 23 are decoded.
    const auto defaultPam4 = static_cast<uint64_t>(GetDefaultPAM4Availability());
    // first() needs REPLY_BYTES of at least 176. The span then always holds the full block, so
    // Decode's size check passes and its result is not tested.
    FirmwareOptions::Decode(std::span<const uint8_t>(reply).first(FirmwareOptions::BLOCK_BYTES), GetFECTypeBytes(),
                            defaultPam4, fwOptions);
    fwOptionsValid = true;
    std::copy(fwOptions.begin(), fwOptions.end(), out);
    return true;
}

uint16_t IBert::GetPatternData(IBERT_PATTERNTYPE type, bool transmit)
{
    // Types out of range, negative or past the table, get NO_PATTERN_CODE.
    if (type < 0 || type >= PATTERN_TYPE_COUNT) {
        return NO_PATTERN_CODE;
    }
    return transmit ? kGeneratorCodes[type] : kCheckerCodes[type];
}

IBERT_PATTERNTYPE IBert::GetPatternType(uint16_t code, bool transmit)
{
    const auto& codes = transmit ? kGeneratorCodes : kCheckerCodes;
    // The first type whose code matches wins, and NO_PATTERN_CODE never matches. An unmatched code
    // yields IBERT_PATTERNTYPE_0, the same answer as code 0. For example, code 10 gives type 1 for
    // transmit but type 0 for receive.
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
    // Two bytes for word 23; a model that returns 1 makes Decode read only the first byte.
    return 2;
}

int IBert::GetDefaultPAM4Availability()
{
    // Decode puts this value into word 40 when the firmware reports exactly 0xFFFF.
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
    return static_cast<int>(acquisitionQueue.PushData(std::move(records)));
}

std::vector<MeasurementsData> IBert::PopAcquisitionData(int n)
{
    return acquisitionQueue.PopData(n);
}

bool IBert::get_calIsValid()
{
    return calIsValid;
}

int IBert::GetNumberOfChannels()
{
    return numberOfChannels;
}

bool IBert::HasChannel(int channel)
{
    // Capped by both the board's count and MAX_CHANNELS; with the default of 4 channels, channels
    // 0-3 pass and 4 fails.
    return channel >= 0 && channel < std::min<int>(numberOfChannels, MAX_CHANNELS);
}

bool IBert::GetReadBackStatus()
{
    return configurationReadBack;
}

AdvancedAmplitude IBert::CalculateFFETaps(int)
{
    // The amplitude argument is ignored: only the scaling level is set, to 60, and every other
    // field is zero-initialized.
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
    // The low-rate fallback is chosen only for IBERT_CALIBRATION_LOWRATE; every other mode uses
    // the other one.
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
bool IBert::SaveOptimalSettings(int, int, std::vector<int>, bool) { return false; }
bool IBert::SaveCalibrationValues(int, int, std::vector<double>, bool) { return false; }
bool IBert::LoadOptimalSettings(int, int, std::vector<int>&, bool) { return false; }
bool IBert::LoadCalibrationValues(int, int, std::vector<double>&, bool) { return false; }
bool IBert::SetTapsMode(IBERT_TAPSMODE, bool) { return false; }
bool IBert::InitializeCalibrations(bool) { return false; }
bool IBert::WriteAddress(int, uint16_t*, int) { return false; }
bool IBert::SetDSPmode(int, IBERT_DSPMODE, bool) { return false; }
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
