/*
 * Writes a channel's transmitter tap set and approximate amplitude to the instrument. Each setter
 * puts values into the pending configuration, sends one block, and copies them into the active
 * configuration only after the send succeeded. WriteAmplitude goes from amplitude to taps through
 * TapsForAmplitude and the calibrated bounds. WriteTapSetWithAmplitude goes from taps to the
 * amplitude the device predicts. The amplitude range's calibration mode tags which of the two last
 * set the channel.
 */
#include "models/AmplitudeSetters.h"

#include <array>
#include <cmath>

#include "core/ConfigBlock.h"
#include "core/IBert.h"
#include "models/AmplitudeMath.h"
#include "models/CalibrationTables.h"
#include "models/ChannelItems.h"

namespace QX::SignalTestKit {

namespace {

// Written into a channel's range tag when taps are set directly; WriteAmplitude replaces it with
// the mode it used.
constexpr int32_t NO_CALIBRATION_MODE = -1;
constexpr int MIN_AMPLITUDE = 4;  // coefficients 4 and 5: the calibrated bounds
constexpr int MAX_AMPLITUDE = 5;

// An infinite calibrated bound is a calibration gone wrong rather than a missing one; the
// amplitude range reports no calibration for it, and the amplitude setters refuse it.
bool InfiniteBound(const DeviceView& device, int channel, IBERT_CALIBRATION_MODES mode)
{
    const CalibrationView& cal = device.calibration;
    // Tables that are not loaded, not valid or out of range count as having no bound, so only
    // loaded tables whose checksum matched can refuse a write here.
    if (!cal.loaded || !cal.valid || !ValidCalibrationIndex(channel, mode)) {
        return false;
    }
    const double* c = cal.coefficients[channel][mode];
    return std::isinf(c[MIN_AMPLITUDE]) || std::isinf(c[MAX_AMPLITUDE]);
}

}  // namespace

bool WriteTapSet(const DeviceView& device, int channel, const AdvancedAmplitude& taps)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    const ConfigurationSettings& active = device.activeConfig;
    // Each field reaches pending before the exchange; a failed send leaves pending holding the new
    // taps while active keeps the old ones.
    AdvancedAmplitude& pending = device.pendingConfig.advancedAmplitude[channel];
    ConfigBlock block(device.connection);
    // A block that cannot be queued stops the queuing, not the copying into the request.
    bool queued = true;
    auto add = [&](CONFIG_ADDR item, int32_t value) {
        queued = queued && AddItemWord(block, item, channel, Low16(value));
    };

    // In a taps mode other than emphasis or FFE no taps are copied or queued; only the PAM4 eye
    // levels and the scaling level go out.
    switch (active.tapsMode) {
    case IBERT_TAPSMODE_EMPHASIS:
        pending.mainTap = taps.mainTap;
        pending.postEmphasis = taps.postEmphasis;
        pending.preEmphasis = taps.preEmphasis;
        add(CONFIG_ADDR_PRE_EMPHASIS, pending.preEmphasis);
        add(CONFIG_ADDR_POST_EMPHASIS, pending.postEmphasis);
        add(CONFIG_ADDR_MAIN_TAP, pending.mainTap);
        break;
    case IBERT_TAPSMODE_FFE: {
        std::array<uint16_t, FFE_TAP_COUNT> words{};
        for (int k = 0; k < FFE_TAP_COUNT; ++k) {
            pending.ffeTaps[k] = taps.ffeTaps[k];
            words[k] = Low16(pending.ffeTaps[k]);
        }
        // The FFE taps go as one write of FFE_TAP_COUNT consecutive words from the first FFE item,
        // not item by item.
        queued = queued && block.AddWriteBlock(CONFIG_ADDR_FFE_TAPS, words.data(), FFE_TAP_COUNT, channel);
        break;
    }
    default:
        break;
    }
    if (active.eyeMode == IBERT_EYEMODE_PAM4) {
        pending.innerEyeLevel = taps.innerEyeLevel;
        pending.outerEyeLevel = taps.outerEyeLevel;
        add(CONFIG_ADDR_INNER_EYE_LEVEL, pending.innerEyeLevel);
        add(CONFIG_ADDR_OUTER_EYE_LEVEL, pending.outerEyeLevel);
    }
    pending.scalingLevel = taps.scalingLevel;
    add(CONFIG_ADDR_SCALING_LEVEL, pending.scalingLevel);
    // All queued items travel in this one send, so active is updated only once the whole set went
    // out.
    if (!queued || !block.Send()) {
        return false;
    }

    AdvancedAmplitude& applied = device.activeConfig.advancedAmplitude[channel];
    if (active.tapsMode == IBERT_TAPSMODE_EMPHASIS) {
        applied.mainTap = pending.mainTap;
        applied.postEmphasis = pending.postEmphasis;
        applied.preEmphasis = pending.preEmphasis;
    } else if (active.tapsMode == IBERT_TAPSMODE_FFE) {
        for (int k = 0; k < FFE_TAP_COUNT; ++k) {
            applied.ffeTaps[k] = pending.ffeTaps[k];
        }
    }
    // Only the levels this request carried: outside PAM4 it sends none.
    if (active.eyeMode == IBERT_EYEMODE_PAM4) {
        applied.innerEyeLevel = pending.innerEyeLevel;
        applied.outerEyeLevel = pending.outerEyeLevel;
    }
    applied.scalingLevel = pending.scalingLevel;
    return true;
}

bool WriteTapSetWithAmplitude(const ModelTraits& traits, const DeviceView& device, int channel,
                              const AdvancedAmplitude& taps, int& amplitude)
{
    ConfigurationSettings& active = device.activeConfig;
    // Only emphasis taps have a calibration that predicts amplitude; in any other taps mode the
    // taps are written and true is returned with `amplitude` untouched.
    const bool predicts = active.tapsMode == IBERT_TAPSMODE_EMPHASIS;
    const IBERT_CALIBRATION_MODES mode = CalibrationModeFor(traits, active.linerate, device.rateThreshold);
    // Tables already read are judged before anything is sent.
    if (predicts && InfiniteBound(device, channel, mode)) {
        return false;
    }
    if (!WriteTapSet(device, channel, taps)) {
        return false;
    }
    // Cleared as soon as the taps are in, even when the prediction below fails, since the
    // channel's amplitude no longer comes from a calibrated request.
    active.amplitudeRange[channel].calibrationMode = NO_CALIBRATION_MODE;
    if (!predicts) {
        return true;
    }
    // Tables read but not valid still predict: the fallback of the scaling level.
    if (device.device.InitializeCalibrations(false)) {
        if (InfiniteBound(device, channel, mode)) {
            return false;
        }
        // Only this path writes `amplitude`; it is reported even when recording it on the
        // instrument then fails.
        amplitude = device.device.CalculateAmplitude(taps, channel, mode);
        return RecordApproximateAmplitude(device, channel, amplitude);
    }
    // The taps went in; the tables that would predict their amplitude did not come.
    return false;
}

bool WriteAmplitude(const ModelTraits& traits, const DeviceView& device, int channel, int amplitude)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    ConfigurationSettings& active = device.activeConfig;
    if (active.tapsMode != IBERT_TAPSMODE_EMPHASIS) {
        return false;
    }
    // Unlike the tap-set setter, an amplitude request needs tables whose checksum matched.
    if (!device.device.InitializeCalibrations(false) || !device.calibration.valid) {
        return false;
    }
    const IBERT_CALIBRATION_MODES mode = CalibrationModeFor(traits, active.linerate, device.rateThreshold);
    const double low = device.calibration.coefficients[channel][mode][MIN_AMPLITUDE];
    const double high = device.calibration.coefficients[channel][mode][MAX_AMPLITUDE];
    const double requested = amplitude;
    // With bounds 200 and 800, the values 150 and 900 are refused and 500 goes on; a NaN or
    // infinite bound fails isfinite, and equal bounds fail high > low.
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low) || requested < low || requested > high) {
        return false;
    }
    device.pendingConfig.amplitude[channel] = amplitude;
    const AdvancedAmplitude taps = TapsForAmplitude(device.calibration, amplitude, channel, mode);
    if (!WriteTapSet(device, channel, taps)) {
        return false;
    }
    if (!RecordApproximateAmplitude(device, channel, amplitude)) {
        return false;
    }
    // Set only when both writes succeeded; any earlier failure leaves the tag as it was.
    active.amplitudeRange[channel].calibrationMode = mode;
    return true;
}

bool RecordApproximateAmplitude(const DeviceView& device, int channel, int amplitude)
{
    if (!ValidChannel(channel)) {
        return false;
    }
    device.pendingConfig.amplitude[channel] = amplitude;
    ConfigBlock block(device.connection);
    // Only the low 16 bits are sent: 70000 goes out as 4464, while both copies keep 70000.
    if (!AddItemWord(block, CONFIG_ADDR_APPROX_AMPLITUDE, channel, Low16(amplitude)) || !block.Send()) {
        return false;
    }
    device.activeConfig.amplitude[channel] = amplitude;
    return true;
}

}  // namespace QX::SignalTestKit
