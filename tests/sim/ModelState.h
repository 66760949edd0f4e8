// What an instrument of one model keeps besides its board information and option block:
// the calibration blocks of every channel with the checksum the firmware keeps over them,
// the common and per-channel configuration registers, and what its hardware monitors
// report. Written from the instrument's side, byte by byte as the firmware stores them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "Simulator.h"

namespace bertsim {

enum class Family { B, D, E, EN };

enum class Model { QX7120B, QX7140B, QX7120D, QX7160D, QX7120E, QX7160E, QX7120EN, QX7160EN };

// One calibration mode of one channel: six coefficients (cubic x^3, x^2, x, 1, then the
// smallest and largest amplitude) and six settings (pre, main, post, inner, outer, scaling).
struct CalibrationEntry {
    std::array<double, 6> coefficients{};
    std::array<int16_t, 6> settings{};
};

// Raw register contents of the common configuration registers.
struct CommonRegisters {
    double lineRate = 25.78125;
    uint16_t clockSource = 0;
    uint16_t mode = 0x0901;
    uint16_t clockMode = 2;
    uint16_t clockDivider = 64;
    uint8_t fecMode = 0xFF;
    uint16_t fecLaneMask = 0x000F;
    uint8_t fecPattern = 0x02;
    uint16_t cdrChannelSource = 1;
    uint16_t cdrDivider = 16;
    uint16_t flag138A = 0;
    double noiseLineRate = 26.5625;
    uint8_t noiseStatus = 0;
    uint16_t noiseMode = 0x0001;
    uint16_t pmEnable = 0;
    uint32_t pmFrequency = 100000;
    uint16_t pmAmplitude = 10;
    uint16_t pmPhaseShift = 0;
    uint16_t pmRJEnable = 0;  // the enable byte and the byte after it
    uint16_t pmRJAmplitude = 0;
    uint16_t pmPRBSAmplitude = 0;
    uint16_t pmDataPattern = 0;
    uint16_t pmDataSwing = 0;
    uint16_t fmEnable = 0;
    uint32_t fmFrequency = 2000;
    uint16_t fmAmplitude = 5;
    uint16_t fmShift = 0;
    uint16_t fmRJEnable = 0;
    uint16_t fmRJAmplitude = 0;
};

// What the hardware monitors report, as raw register contents. Apart from loss of signal
// and the FEC links, what the sensor behind a flag measures and in which unit is not known
// here: those values are picked as steady readings of a plausible size, a little different
// on every channel, and none reads as an erased register does (0xFF, 0xFFFF).
struct MonitorRegisters {
    uint16_t enableMask = 0x1BFF;               // every flag that has a register
    std::array<uint8_t, 3> lossOfSignal{};      // bit 0 clear: the signal is there
    std::array<uint8_t, 8> status2{};           // one byte a channel, flags 2, 4 and 8
    std::array<uint8_t, 8> status4{};
    std::array<uint8_t, 8> status8{};
    // Flag 16: non-zero once the lane's link is up. A measurement engine, where one runs,
    // works these out from the FEC mode and links at every read.
    std::array<uint8_t, 8> fecLinkUp{};
    std::array<uint16_t, 8> value32{};          // one 16-bit value a channel, flags 32-256
    std::array<uint16_t, 8> value64{};
    std::array<uint16_t, 8> value128{};
    std::array<uint16_t, 8> value256{};
    std::array<std::array<uint16_t, 16>, 8> value512{};  // sixteen a channel
    std::array<uint16_t, 26> table2048{};
    std::array<uint16_t, 80> table4096{};

    // What a healthy instrument with its signals looped back reports.
    static MonitorRegisters healthy();
};

// Raw contents of one channel's configuration items.
struct ChannelItems {
    uint16_t preEmphasis = 0xFFC5;   // -59
    uint16_t postEmphasis = 0xFFAE;  // -82
    uint16_t mainTap = 859;
    uint16_t innerEyeLevel = 1000;
    uint16_t outerEyeLevel = 2000;
    uint16_t txEnable = 1;
    uint16_t txPattern = 3;
    uint16_t scalingLevel = 80;
    uint16_t rxEnable = 1;
    uint16_t rxPattern = 3;
    uint16_t txInvert = 0;
    uint16_t rxInvert = 0;
    std::array<uint16_t, 7> ffeTaps{0, 0, 0, 1000, 0, 0, 0};
    uint16_t errorInsertion = 0x0100;
    uint16_t errorControl = 0;
    uint16_t approxAmplitude = 400;
    uint16_t dspMode = 0;
    uint64_t userPatternA = 0;
    uint64_t userPatternB = 0;
    uint16_t userCountA = 0;
    uint16_t userCountB = 0;
    uint16_t ctle = 0;
    uint16_t noiseLevel = 0;
    uint16_t noiseEnable = 0;
    uint16_t noisePattern = 0;
    uint64_t noisePatternA = 0;
    uint64_t noisePatternB = 0;
    uint16_t noiseCountA = 0;
    uint16_t noiseCountB = 0;
};

struct ModelState {
    Model model = Model::QX7120D;
    uint16_t boardId = 6305;
    bool optionVariantFlag = false;  // option word 26: tells a 6303/6309 EN board from an E board
    Family family = Family::D;
    int channels = 4;
    // The two calibration modes the firmware keeps and covers by the checksum.
    std::array<int, 2> calibrationModes{0, 2};

    // Registers only some boards have.
    bool hasCdr = false;
    bool hasFecPattern = false;
    bool hasFlag138A = false;
    bool hasJitter = false;
    bool hasNoiseUserPattern = false;

    // Calibration blocks by (channel, mode); blocks not listed stay erased. A new state
    // holds the factory calibration of both modes on every channel.
    std::map<std::pair<int, int>, CalibrationEntry> calibration;
    // Added to the checksum the firmware stores, for instruments whose checksum is off.
    int64_t checksumOffset = 0;

    CommonRegisters common;
    std::array<ChannelItems, 8> channel;
    MonitorRegisters monitors = MonitorRegisters::healthy();

    static ModelState forModel(Model model);
    // The calibration a channel of the family leaves the factory with, in its low-rate or
    // high-rate mode.
    static CalibrationEntry factoryCalibration(Family family, bool highRate, int channel);

    // Writes the calibration blocks and then the checksum over what the space holds.
    void applyCalibration(Simulator& sim) const;
    // Writes the configuration registers the board has.
    void applyConfiguration(Simulator& sim) const;
    // Writes the monitor registers of the board's channels and the monitor-enable mask.
    void applyMonitors(Simulator& sim) const;

    // Byte sum of the checksummed blocks as the space holds them now.
    uint64_t calibrationSum(const Simulator& sim) const;
};

constexpr uint32_t kCalibrationChecksumAddress = 0x00B2;

// Monitor registers of the common space, by flag.
constexpr uint32_t kMonitorEnableAddress = 0x14000;  // 16 bits, low byte first
constexpr uint32_t kLossOfSignalAddress = 0x14008;
constexpr uint32_t kMonitor2Address = 0x14010;
constexpr uint32_t kMonitor4Address = 0x14020;
constexpr uint32_t kMonitor8Address = 0x14030;
constexpr uint32_t kFecLinkAddress = 0x14040;
constexpr uint32_t kMonitor32Address = 0x14050;
constexpr uint32_t kMonitor64Address = 0x14070;
constexpr uint32_t kMonitor128Address = 0x14090;
constexpr uint32_t kMonitor256Address = 0x140B0;
constexpr uint32_t kMonitor512Address = 0x168D0;
constexpr uint32_t kMonitor2048Address = 0x16AF0;
constexpr uint32_t kMonitor4096Address = 0x16B54;

}  // namespace bertsim
