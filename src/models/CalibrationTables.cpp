#include "models/CalibrationTables.h"

#include <array>
#include <span>

#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "core/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

constexpr int REPLY_BYTES = 1024;
constexpr int COEFFICIENT_BYTES = 8;
constexpr int SETTING_BYTES = 2;
constexpr int CALIBRATION_BLOCK_BYTES = CALIBRATION_COEFFICIENTS * COEFFICIENT_BYTES;  // 48
constexpr int SETTINGS_BLOCK_BYTES = CALIBRATION_COEFFICIENTS * SETTING_BYTES;         // 12
constexpr int CHANNEL_MODE_BYTES = CALIBRATION_BLOCK_BYTES + SETTINGS_BLOCK_BYTES;     // 60
constexpr int CHECKSUM_BYTES = 8;

using Reply = std::array<uint8_t, REPLY_BYTES>;

// Replies never run past the buffer: every read below is far shorter than a packet.
double CoefficientAt(const Reply& reply, std::size_t offset)
{
    return ReadDouble(std::span<const uint8_t>(reply), offset).value_or(0.0);
}

int32_t SettingAt(const Reply& reply, std::size_t offset)
{
    return static_cast<int16_t>(wire::getU16BE(std::span<const uint8_t>(reply), offset).value_or(0));
}

}  // namespace

bool InitializeCalibrationTables(const ModelTraits& traits, const DeviceView& device, bool force)
{
    const CalibrationView& cal = device.calibration;
    if (!force && cal.loaded) {
        return true;
    }
    const std::array<int, 2> modes = {traits.lowRateMode, traits.highRateMode};
    const int channels = device.numberOfChannels;

    ConfigBlock block(device.connection);
    bool queued = true;
    for (int ch = 0; ch < channels && queued; ++ch) {
        for (const int mode : modes) {
            queued = queued && block.AddReadBlock(CalibrationItem(mode, 0), CALIBRATION_BLOCK_BYTES, ch) &&
                     block.AddReadBlock(OptimalSettingItem(mode, 0), SETTINGS_BLOCK_BYTES, ch);
        }
    }
    Reply reply{};
    int length = 0;
    cal.loaded = queued && block.GetResponse(reply.data(), length);
    if (!cal.loaded) {
        cal.valid = false;
        return false;
    }

    CommonBlock checksumBlock(device.connection);
    Reply checksumReply{};
    if (!checksumBlock.AddReadBlock(REG_CALIBRATION_CHECKSUM, CHECKSUM_BYTES, 0) ||
        !checksumBlock.GetResponse(checksumReply.data(), length)) {
        cal.valid = false;
        return true;
    }
    const uint64_t checksum = wire::getU64BE(std::span<const uint8_t>(checksumReply), 0).value_or(0);

    uint64_t sum = 0;
    std::size_t at = 0;
    for (int ch = 0; ch < channels; ++ch) {
        for (const int mode : modes) {
            for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
                cal.coefficients[ch][mode][k] = CoefficientAt(reply, at + COEFFICIENT_BYTES * k);
                cal.settings[ch][mode][k] = SettingAt(reply, at + CALIBRATION_BLOCK_BYTES + SETTING_BYTES * k);
            }
            for (int i = 0; i < CHANNEL_MODE_BYTES; ++i) {
                sum += reply[at + i];
            }
            at += CHANNEL_MODE_BYTES;
        }
    }
    cal.valid = sum == checksum;
    return true;
}

bool LoadCalibrationBlock(const DeviceView& device, int channel, int mode, std::vector<double>& values, bool force)
{
    if (!ValidCalibrationIndex(channel, mode)) {
        return false;
    }
    const CalibrationView& cal = device.calibration;
    if (!force && cal.loaded) {
        values.assign(cal.coefficients[channel][mode], cal.coefficients[channel][mode] + CALIBRATION_COEFFICIENTS);
        return true;
    }
    ConfigBlock block(device.connection);
    for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
        if (!block.AddReadBlock(CalibrationItem(mode, k), COEFFICIENT_BYTES, channel)) {
            return false;
        }
    }
    Reply reply{};
    int length = 0;
    if (!block.GetResponse(reply.data(), length)) {
        return false;
    }
    values.clear();
    for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
        values.push_back(CoefficientAt(reply, COEFFICIENT_BYTES * k));
    }
    return true;
}

bool LoadOptimalSettingsBlock(const DeviceView& device, int channel, int mode, std::vector<int>& values, bool force)
{
    if (!ValidCalibrationIndex(channel, mode)) {
        return false;
    }
    const CalibrationView& cal = device.calibration;
    if (!force && cal.loaded) {
        values.assign(cal.settings[channel][mode], cal.settings[channel][mode] + CALIBRATION_COEFFICIENTS);
        return true;
    }
    ConfigBlock block(device.connection);
    for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
        if (!block.AddReadBlock(OptimalSettingItem(mode, k), SETTING_BYTES, channel)) {
            return false;
        }
    }
    Reply reply{};
    int length = 0;
    if (!block.GetResponse(reply.data(), length)) {
        return false;
    }
    values.clear();
    for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
        values.push_back(SettingAt(reply, SETTING_BYTES * k));
    }
    return true;
}

// More than six values would run into the unused items and then into the next mode's
// block, so a save takes at most one block.
bool SaveCalibrationBlock(const DeviceView& device, int channel, int mode, const std::vector<double>& values)
{
    if (!ValidCalibrationIndex(channel, mode) || values.size() > CALIBRATION_COEFFICIENTS) {
        return false;
    }
    ConfigBlock block(device.connection);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto words = DoubleToWords(values[i]);
        if (!block.AddWriteBlock(CalibrationItem(mode, static_cast<int>(i)), words.data(), 4, channel)) {
            return false;
        }
    }
    return block.Send();
}

bool SaveOptimalSettingsBlock(const DeviceView& device, int channel, int mode, const std::vector<int>& values)
{
    if (!ValidCalibrationIndex(channel, mode) || values.size() > CALIBRATION_COEFFICIENTS) {
        return false;
    }
    ConfigBlock block(device.connection);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const uint16_t word = static_cast<uint16_t>(values[i] & 0xFFFF);
        if (!block.AddWriteBlock(OptimalSettingItem(mode, static_cast<int>(i)), &word, 1, channel)) {
            return false;
        }
    }
    return block.Send();
}

}  // namespace QX::SignalTestKit
