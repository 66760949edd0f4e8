/*
 * QX7160EN overrides: request acknowledgement above firmware 0x101, a readiness read, jitter
 * injection and a wide histogram read. Each jitter switch or amplitude setter passes View() and
 * one register constant to a shared writer. Only the two frequency setters have writers of their
 * own. No setter here stores anything in the driver itself.
 */
#include "models/QX7160EN.h"

#include "core/CommonBlock.h"
#include "models/Jitter.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

QX7160EN::QX7160EN() : ModelDriver(nullptr) {}

bool QX7160EN::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x101;
}

bool QX7160EN::GetTarsaState()
{
    return ReadTarsaState().value_or(false);
}

std::optional<bool> QX7160EN::ReadTarsaState()
{
    CommonBlock block(connection);
    uint8_t reply[REPLY_BYTES] = {};
    int length = 0;
    // Reads REG_TARSA_STATE at index 0. Any non-zero first reply byte counts as ready; a failed
    // add or response gives no value at all.
    if (!block.AddReadBlock(REG_TARSA_STATE, 1, 0) || !block.GetResponse(reply, length)) {
        return std::nullopt;
    }
    return reply[0] != 0;
}

bool QX7160EN::EnablePM(int enable, bool)
{
    // The int `enable` goes to the switch writer as given, with no conversion to a bool here.
    return WriteJitterSwitch(View(), PM_SWITCH, enable);
}

bool QX7160EN::SetPMamplitude(uint16_t value, bool)
{
    return WriteJitterValue(View(), PM_AMPLITUDE, value);
}

bool QX7160EN::SetPMfrequency(uint64_t value, bool)
{
    return WritePMFrequency(View(), value);
}

bool QX7160EN::EnablePMRJ(int enable, bool)
{
    return WriteJitterSwitch(View(), PM_RJ_SWITCH, enable);
}

bool QX7160EN::SetPMRJamplitude(uint16_t value, bool)
{
    return WriteJitterValue(View(), PM_RJ_AMPLITUDE, value);
}

bool QX7160EN::SetPMPhaseShift(uint16_t value, bool)
{
    return WriteJitterValue(View(), PM_PHASE_SHIFT, value);
}

bool QX7160EN::SetPMPRBBSamplitude(uint16_t value, bool)
{
    return WriteJitterValue(View(), PM_PRBS_AMPLITUDE, value);
}

bool QX7160EN::SetPMdataSwing(uint16_t value, bool)
{
    return WriteJitterValue(View(), PM_DATA_SWING, value);
}

bool QX7160EN::SetPMdataPattern(uint16_t value, bool)
{
    return WriteJitterValue(View(), PM_DATA_PATTERN, value);
}

bool QX7160EN::EnableFM(int enable, bool)
{
    return WriteJitterSwitch(View(), FM_SWITCH, enable);
}

bool QX7160EN::SetFMamplitude(uint16_t value, bool)
{
    return WriteJitterValue(View(), FM_AMPLITUDE, value);
}

bool QX7160EN::SetFMfrequency(uint64_t value, bool)
{
    return WriteFMFrequency(View(), value);
}

bool QX7160EN::EnableFMRJ(int enable, bool)
{
    return WriteJitterSwitch(View(), FM_RJ_SWITCH, enable);
}

bool QX7160EN::SetFMRJamplitude(uint16_t value, bool)
{
    return WriteJitterValue(View(), FM_RJ_AMPLITUDE, value);
}

bool QX7160EN::SetFMShift(uint16_t value, bool)
{
    return WriteJitterValue(View(), FM_SHIFT, value);
}

bool QX7160EN::ReadHistogramData(int channel, uint32_t* bins)
{
    // Takes the raw connection rather than View(), so no settings copy is read or changed by this
    // read.
    return ReadWideHistogram(connection, channel, bins);
}

}  // namespace QX::SignalTestKit
