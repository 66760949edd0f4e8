/*
 * Reads and writes the per-channel calibration tables on the instrument: six coefficients as
 * doubles and six optimal settings as signed 16-bit words per calibration mode.
 * InitializeCalibrationTables reads every channel's blocks for the traits' low- and high-rate
 * modes in one exchange. It fills the device's tables and marks them valid when their byte sum
 * matches the checksum register. The single-block loads and saves share two templates.
 * CoefficientItems and SettingItems supply each table's item address, width, decoding, encoding
 * and cached array. Non-forced loads return the device's copy once the tables are loaded.
 */
#include "models/CalibrationTables.h"

#include <array>
#include <span>

#include "core/CommonBlock.h"
#include "core/ConfigBlock.h"
#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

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
    // The big-endian word is read as signed: 0xFFFF becomes -1, while 0x7FFF stays 32767.
    return static_cast<int16_t>(wire::getU16BE(std::span<const uint8_t>(reply), offset).value_or(0));
}

// The two tables a channel keeps per mode, as items on the instrument and in the device.
struct CoefficientItems {
    using Value = double;
    static constexpr int bytes = COEFFICIENT_BYTES;
    static CONFIG_ADDR Item(int mode, int k) { return CalibrationItem(mode, k); }
    static Value Decode(const Reply& reply, std::size_t offset) { return CoefficientAt(reply, offset); }
    static std::array<uint16_t, 4> Encode(Value value) { return DoubleToWords(value); }
    static const double* Cached(const CalibrationView& cal, int channel, int mode)
    {
        return cal.coefficients[channel][mode];
    }
};

struct SettingItems {
    using Value = int;
    static constexpr int bytes = SETTING_BYTES;
    static CONFIG_ADDR Item(int mode, int k) { return OptimalSettingItem(mode, k); }
    static Value Decode(const Reply& reply, std::size_t offset) { return SettingAt(reply, offset); }
    // The inverse of SettingAt: -1 goes out as 0xFFFF and reads back as -1.
    static std::array<uint16_t, 1> Encode(Value value) { return {static_cast<uint16_t>(value & 0xFFFF)}; }
    static const int32_t* Cached(const CalibrationView& cal, int channel, int mode)
    {
        return cal.settings[channel][mode];
    }
};

// One block of a table: the device's copy once the tables are loaded, unless forced.
template <class Items>
bool LoadBlock(const DeviceView& device, int channel, int mode, std::vector<typename Items::Value>& values,
               bool force)
{
    if (!ValidCalibrationIndex(channel, mode)) {
        return false;
    }
    const CalibrationView& cal = device.calibration;
    // The cached copy is returned whether or not its checksum matched; valid is not consulted
    // here.
    if (!force && cal.loaded) {
        const auto* cached = Items::Cached(cal, channel, mode);
        values.assign(cached, cached + CALIBRATION_COEFFICIENTS);
        return true;
    }
    ConfigBlock block(device.connection);
    for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
        // One read per item, each Items::bytes long; the reply holds them back to back, so value k
        // is decoded at bytes*k: settings at 0, 2, …, 10, coefficients at 0, 8, …, 40.
        if (!block.AddReadBlock(Items::Item(mode, k), Items::bytes, channel)) {
            return false;
        }
    }
    Reply reply{};
    int length = 0;
    if (!block.GetResponse(reply.data(), length)) {
        return false;
    }
    // Every earlier failure returns before this, leaving the caller's vector as it was.
    values.clear();
    for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
        values.push_back(Items::Decode(reply, Items::bytes * k));
    }
    return true;
}

// More than six values would run into the unused items and then into the next mode's
// block, so a save takes at most one block.
template <class Items>
bool SaveBlock(const DeviceView& device, int channel, int mode, const std::vector<typename Items::Value>& values)
{
    // Fewer values rewrite only the first values.size() items from item 0 and leave the rest.
    if (!ValidCalibrationIndex(channel, mode) || values.size() > CALIBRATION_COEFFICIENTS) {
        return false;
    }
    ConfigBlock block(device.connection);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto words = Items::Encode(values[i]);
        if (!block.AddWriteBlock(Items::Item(mode, static_cast<int>(i)), words.data(),
                                 static_cast<int>(words.size()), channel)) {
            return false;
        }
    }
    // The device's tables are not touched, so a non-forced load afterwards returns the copy read
    // earlier until the tables are read again with force.
    return block.Send();
}

}  // namespace

bool InitializeCalibrationTables(const ModelTraits& traits, const DeviceView& device, bool force)
{
    const CalibrationView& cal = device.calibration;
    if (!force && cal.loaded) {
        return true;
    }
    // The tables are indexed by these mode values themselves, and only these two modes are read.
    const std::array<int, 2> modes = {traits.lowRateMode, traits.highRateMode};
    const int channels = device.numberOfChannels;

    ConfigBlock block(device.connection);
    bool queued = true;
    // Four reads per channel go in one block; the loop stops at the first item that cannot be
    // queued.
    for (int ch = 0; ch < channels && queued; ++ch) {
        for (const int mode : modes) {
            queued = queued && block.AddReadBlock(CalibrationItem(mode, 0), CALIBRATION_BLOCK_BYTES, ch) &&
                     block.AddReadBlock(OptimalSettingItem(mode, 0), SETTINGS_BLOCK_BYTES, ch);
        }
    }
    Reply reply{};
    int length = 0;
    cal.loaded = queued && block.GetResponse(reply.data(), length);
    // A failed read clears valid as well as loaded.
    if (!cal.loaded) {
        cal.valid = false;
        return false;
    }

    CommonBlock checksumBlock(device.connection);
    Reply checksumReply{};
    // A failed checksum read keeps loaded true and valid false, and still reports success.
    if (!checksumBlock.AddReadBlock(REG_CALIBRATION_CHECKSUM, CHECKSUM_BYTES, 0) ||
        !checksumBlock.GetResponse(checksumReply.data(), length)) {
        cal.valid = false;
        return true;
    }
    // The checksum is one 64-bit big-endian word; an unreadable word counts as 0.
    const uint64_t checksum = wire::getU64BE(std::span<const uint8_t>(checksumReply), 0).value_or(0);

    uint64_t sum = 0;
    std::size_t at = 0;
    // The reply runs per channel, low-rate mode then high-rate mode, each block 60 bytes: 48 of
    // coefficients, then 12 of settings. Channel 1's high-rate block starts at (1*2+1)*60 = 180,
    // and its setting 2 at 180 + 48 + 4 = 232.
    for (int ch = 0; ch < channels; ++ch) {
        for (const int mode : modes) {
            for (int k = 0; k < CALIBRATION_COEFFICIENTS; ++k) {
                cal.coefficients[ch][mode][k] = CoefficientAt(reply, at + COEFFICIENT_BYTES * k);
                cal.settings[ch][mode][k] = SettingAt(reply, at + CALIBRATION_BLOCK_BYTES + SETTING_BYTES * k);
            }
            for (int i = 0; i < CHANNEL_MODE_BYTES; ++i) {
                // The checksum is a plain sum of every unsigned byte of every block, coefficients
                // and settings alike.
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
    return LoadBlock<CoefficientItems>(device, channel, mode, values, force);
}

bool LoadOptimalSettingsBlock(const DeviceView& device, int channel, int mode, std::vector<int>& values, bool force)
{
    return LoadBlock<SettingItems>(device, channel, mode, values, force);
}

bool SaveCalibrationBlock(const DeviceView& device, int channel, int mode, const std::vector<double>& values)
{
    return SaveBlock<CoefficientItems>(device, channel, mode, values);
}

bool SaveOptimalSettingsBlock(const DeviceView& device, int channel, int mode, const std::vector<int>& values)
{
    return SaveBlock<SettingItems>(device, channel, mode, values);
}

}  // namespace QX::SignalTestKit
