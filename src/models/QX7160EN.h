// The QX7160EN: eight-channel board of the EN family, with the noise generator and jitter injection.
#pragma once

#include <optional>

#include "models/ModelDriver.h"

namespace QX::SignalTestKit {

// Channels, FEC links, rate threshold (Gb/s), largest error-insertion byte.
inline constexpr ModelConstants kQX7160ENConstants{8, 2, 30.0, 255};

// Its family's traits, but for these.
inline constexpr ModelTraits kQX7160ENTraits = [] {
    ModelTraits t = kENFamilyTraits;
    t.noiseEyeModeWord = true;
    t.jitter = true;
    t.noiseUserPattern = false;
    t.clocking.rateBandWrite = RateBandWrite::AfterModeWord;
    t.clocking.rateBandCodes = kQX7160ENRateBandCodes;
    t.loopbackAlwaysResets = true;
    return t;
}();

class QX7160EN : public ModelDriver<kQX7160ENConstants, kQX7160ENTraits> {
public:
    QX7160EN();
    using ModelDriver::ModelDriver;

    bool UseRequestAck() override;
    // Whether the board reports itself ready; a failed read counts as not ready.
    bool GetTarsaState() override;
    // The board's answer to the same read, or nothing when the read failed (no reply, a
    // cut one, or the connection lost), so that a caller can tell a board that is not ready
    // from one it cannot reach.
    std::optional<bool> ReadTarsaState();

    // Jitter injection; the commit flags are ignored.
    bool EnablePM(int enable, bool commit) override;
    bool SetPMamplitude(uint16_t value, bool commit) override;
    bool SetPMfrequency(uint64_t value, bool commit) override;
    bool EnablePMRJ(int enable, bool commit) override;
    bool SetPMRJamplitude(uint16_t value, bool commit) override;
    bool SetPMPhaseShift(uint16_t value, bool commit) override;
    bool SetPMPRBBSamplitude(uint16_t value, bool commit) override;
    bool SetPMdataSwing(uint16_t value, bool commit) override;
    bool SetPMdataPattern(uint16_t value, bool commit) override;
    bool EnableFM(int enable, bool commit) override;
    bool SetFMamplitude(uint16_t value, bool commit) override;
    bool SetFMfrequency(uint64_t value, bool commit) override;
    bool EnableFMRJ(int enable, bool commit) override;
    bool SetFMRJamplitude(uint16_t value, bool commit) override;
    bool SetFMShift(uint16_t value, bool commit) override;

    // 256 bins: the channel's region, then the first 96 bins of region channel + 8.
    bool ReadHistogramData(int channel, uint32_t* bins) override;
};

}  // namespace QX::SignalTestKit
