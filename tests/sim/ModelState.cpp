/*
 * Builds each model's factory state and writes it into the simulator's register space in the
 * firmware's byte layouts: calibration blocks with their checksum, configuration registers, and
 * monitor registers. forModel sets the model's fields and fills the calibration map from
 * factoryCalibration. applyCalibration, applyConfiguration and applyMonitors then each write one
 * part of the space independently. In applyCalibration the blocks must be written before the
 * checksum, because calibrationSum sums the bytes the space holds at that moment rather than the
 * map.
 */
#include "ModelState.h"

#include <cstring>
#include <vector>

namespace bertsim {

namespace {

// Emits the low `bytes` bytes of value, most significant first, and drops any higher bytes;
// be(0x0102, 4) gives 00 00 01 02.
std::vector<uint8_t> be(uint64_t value, int bytes)
{
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    return out;
}

// The firmware keeps a double as four 16-bit words, least significant word first, each
// word high byte first.
std::vector<uint8_t> storedDouble(double value)
{
    // memcpy takes the double's bit pattern without breaking aliasing rules; word 0 (bits 0-15) is
    // emitted first, as its high byte and then its low byte.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::vector<uint8_t> out;
    for (int w = 0; w < 4; ++w) {
        const auto word = static_cast<uint16_t>(bits >> (16 * w));
        out.push_back(static_cast<uint8_t>(word >> 8));
        out.push_back(static_cast<uint8_t>(word & 0xFF));
    }
    return out;
}

void setItem(Simulator& sim, int channel, uint16_t item, uint16_t value)
{
    // One item holds one 16-bit word, written through the simulator's per-channel item addressing.
    sim.setWord(Simulator::itemAddress(item, channel), value);
}

// User patterns are kept most significant word first.
void setItemPattern(Simulator& sim, int channel, uint16_t item, uint64_t pattern)
{
    // An 8-byte pattern spans four consecutive items, so 0x22C covers 0x22C-0x22F.
    sim.setBytes(Simulator::itemAddress(item, channel), be(pattern, 8));
}

// Each mode takes 0x20 items and each coefficient four items (one stored double); mode 2, k 3
// gives 0x40 + 12 = 0x4C. Settings take one item each from 0x600, so mode 1, k 5 gives 0x625.
uint16_t calibrationItem(int mode, int k) { return static_cast<uint16_t>(0x20 * mode + 4 * k); }
uint16_t settingItem(int mode, int k) { return static_cast<uint16_t>(0x600 + 0x20 * mode + k); }

template <size_t N>
std::vector<uint8_t> bytesOf(const std::array<uint8_t, N>& values, int count)
{
    // count must not exceed N; callers pass channels, which is at most 8.
    return std::vector<uint8_t>(values.begin(), values.begin() + count);
}

// 16-bit values high byte first, one after the other.
template <typename Values>
void appendWords(std::vector<uint8_t>& out, const Values& values, int count)
{
    // Indexes values directly, so count must not exceed its size.
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<uint8_t>(values[i] >> 8));
        out.push_back(static_cast<uint8_t>(values[i] & 0xFF));
    }
}

}  // namespace

CalibrationEntry ModelState::factoryCalibration(Family family, bool highRate, int channel)
{
    // The output amplitude over the main tap 0-1000: a cubic that rises over the whole tap
    // range and flattens towards its top, as the driver saturates. At the high rates the
    // line loses more, so that table lies lower. Each channel's gain is a little below the
    // one before.
    const double gain = 1.0 - 0.0125 * channel;
    const std::array<double, 4> low{-2.5e-7, 1.5e-4, 0.82, 12.0};
    const std::array<double, 4> high{-2.0e-7, 1.2e-4, 0.66, 10.0};
    CalibrationEntry e;
    for (int k = 0; k < 4; ++k) e.coefficients[k] = gain * (highRate ? high[k] : low[k]);
    // The calibrated range lies inside what the cubic reaches over the taps. The smallest
    // amplitude is a whole number, as a host reads it; the largest is not.
    e.coefficients[4] = (highRate ? 160.0 : 196.0) - 2.0 * channel;
    e.coefficients[5] = gain * (highRate ? 575.5 : 715.25);
    // The tap set measured at the reference amplitude; the D boards' reference scaling
    // level is 70, the others' 80.
    const int16_t scaling = family == Family::D ? 70 : 80;
    // Order follows the settings layout: pre, main, post, inner, outer, scaling.
    e.settings = highRate ? std::array<int16_t, 6>{-64, 820, -96, 1000, 2000, scaling}
                          : std::array<int16_t, 6>{-48, 760, -72, 1000, 2000, scaling};
    return e;
}

MonitorRegisters MonitorRegisters::healthy()
{
    MonitorRegisters m;
    // Fills all eight channel slots whatever the model; applyMonitors writes only the board's
    // channels.
    for (int ch = 0; ch < 8; ++ch) {
        m.status2[ch] = 0x01;
        m.status4[ch] = 0x00;
        m.status8[ch] = 0x00;
        m.fecLinkUp[ch] = 0x00;  // FEC is off
        // Channel 7 reads 433, channel 0 reads 412.
        m.value32[ch] = static_cast<uint16_t>(412 + 3 * ch);
        m.value64[ch] = static_cast<uint16_t>(1850 - 11 * ch);
        m.value128[ch] = static_cast<uint16_t>(3296 + ch % 3);
        m.value256[ch] = static_cast<uint16_t>(925 + 7 * ch);
        for (int k = 0; k < 16; ++k) m.value512[ch][k] = static_cast<uint16_t>(96 * k + 20 + 2 * ch);
    }
    for (int k = 0; k < 26; ++k) m.table2048[k] = static_cast<uint16_t>(500 + 20 * k);
    // A single hump, highest in the middle.
    for (int k = 0; k < 80; ++k) m.table4096[k] = static_cast<uint16_t>(1800 - (k - 40) * (k - 40));
    return m;
}

ModelState ModelState::forModel(Model model)
{
    // Starts from the struct defaults (4 channels, family D, every optional register off); each
    // case sets only what differs.
    ModelState s;
    s.model = model;
    switch (model) {
    case Model::QX7120B:
        s.boardId = 6313;
        s.family = Family::B;
        s.hasCdr = true;
        break;
    case Model::QX7140B:
        s.boardId = 6301;
        s.family = Family::B;
        s.channels = 8;
        s.hasCdr = true;
        s.hasFecPattern = true;
        s.hasFlag138A = true;
        break;
    case Model::QX7120D:
        s.boardId = 6305;
        s.family = Family::D;
        break;
    case Model::QX7160D:
        s.boardId = 7160;
        s.family = Family::D;
        s.channels = 8;
        break;
    case Model::QX7120E:
        s.boardId = 6303;
        s.family = Family::E;
        s.hasFlag138A = true;
        break;
    case Model::QX7160E:
        s.boardId = 6307;
        s.family = Family::E;
        s.channels = 8;
        s.hasFlag138A = true;
        break;
    case Model::QX7120EN:
        s.boardId = 6309;
        s.optionVariantFlag = true;
        s.family = Family::EN;
        s.hasFlag138A = true;
        s.hasNoiseUserPattern = true;
        break;
    case Model::QX7160EN:
        s.boardId = 6311;
        s.family = Family::EN;
        s.channels = 8;
        s.hasFlag138A = true;
        s.hasJitter = true;
        break;
    }
    // Index 0 is the low-rate mode and index 1 the high-rate one, as the loop below fills them.
    s.calibrationModes = s.family == Family::D ? std::array<int, 2>{0, 2} : std::array<int, 2>{1, 3};
    // Only the board's channels get blocks; higher channel numbers stay erased.
    for (int ch = 0; ch < s.channels; ++ch) {
        s.calibration[{ch, s.calibrationModes[0]}] = factoryCalibration(s.family, false, ch);
        s.calibration[{ch, s.calibrationModes[1]}] = factoryCalibration(s.family, true, ch);
    }
    return s;
}

void ModelState::applyCalibration(Simulator& sim) const
{
    // Writes every map entry, including any a test added for a mode outside calibrationModes; such
    // blocks are not covered by the checksum.
    for (const auto& [key, entry] : calibration) {
        const auto [ch, mode] = key;
        for (int k = 0; k < 6; ++k) {
            sim.setBytes(Simulator::itemAddress(calibrationItem(mode, k), ch), storedDouble(entry.coefficients[k]));
            setItem(sim, ch, settingItem(mode, k), static_cast<uint16_t>(entry.settings[k]));
        }
    }
    // A negative offset converts to a large unsigned value, so the addition lowers the sum modulo
    // 2^64.
    const uint64_t checksum = calibrationSum(sim) + static_cast<uint64_t>(checksumOffset);
    // Stored as eight bytes, most significant first.
    sim.setBytes(kCalibrationChecksumAddress, be(checksum, 8));
}

uint64_t ModelState::calibrationSum(const Simulator& sim) const
{
    uint64_t sum = 0;
    for (int ch = 0; ch < channels; ++ch) {
        for (const int mode : calibrationModes) {
            // Reads the six coefficients as 48 contiguous bytes and the six settings as 12, for
            // every channel and both modes, whether or not the map holds a block for them.
            for (uint8_t b : sim.bytes(Simulator::itemAddress(calibrationItem(mode, 0), ch), 48)) sum += b;
            for (uint8_t b : sim.bytes(Simulator::itemAddress(settingItem(mode, 0), ch), 12)) sum += b;
        }
    }
    return sum;
}

void ModelState::applyMonitors(Simulator& sim) const
{
    const MonitorRegisters& m = monitors;
    // The only value here written low byte first.
    sim.setBytes(kMonitorEnableAddress,
                 {static_cast<uint8_t>(m.enableMask & 0xFF), static_cast<uint8_t>(m.enableMask >> 8)});
    // Three loss-of-signal bytes whatever the channel count.
    sim.setBytes(kLossOfSignalAddress, bytesOf(m.lossOfSignal, 3));
    sim.setBytes(kMonitor2Address, bytesOf(m.status2, channels));
    sim.setBytes(kMonitor4Address, bytesOf(m.status4, channels));
    sim.setBytes(kMonitor8Address, bytesOf(m.status8, channels));
    sim.setBytes(kFecLinkAddress, bytesOf(m.fecLinkUp, channels));
    // Pairs each one-word-a-channel register with its values so one loop writes them all.
    const std::pair<uint32_t, const std::array<uint16_t, 8>*> perChannel[] = {
        {kMonitor32Address, &m.value32},
        {kMonitor64Address, &m.value64},
        {kMonitor128Address, &m.value128},
        {kMonitor256Address, &m.value256}};
    for (const auto& [address, values] : perChannel) {
        std::vector<uint8_t> out;
        appendWords(out, *values, channels);
        sim.setBytes(address, out);
    }
    std::vector<uint8_t> sweep;
    // Sixteen words per channel back to back, 32 bytes each.
    for (int ch = 0; ch < channels; ++ch) appendWords(sweep, m.value512[ch], 16);
    sim.setBytes(kMonitor512Address, sweep);
    std::vector<uint8_t> table;
    // The two tables do not depend on the channel count.
    appendWords(table, m.table2048, 26);
    sim.setBytes(kMonitor2048Address, table);
    table.clear();
    appendWords(table, m.table4096, 80);
    sim.setBytes(kMonitor4096Address, table);
}

void ModelState::applyConfiguration(Simulator& sim) const
{
    const CommonRegisters& c = common;
    // The line rate uses the firmware's four-word double layout.
    sim.setBytes(0x009E, storedDouble(c.lineRate));
    sim.setWord(0x1400, c.clockSource);
    sim.setWord(0x1402, c.mode);
    sim.setWord(0x1404, c.clockMode);
    sim.setWord(0x140E, c.clockDivider);
    // The FEC mode is a single byte.
    sim.setBytes(0x13005, {c.fecMode});
    sim.setWord(0x13006, c.fecLaneMask);
    // Registers a board lacks are not written, so they keep whatever the space held before.
    if (hasFecPattern) sim.setBytes(0x1300A, {c.fecPattern});
    if (hasCdr) {
        sim.setWord(0x1412, c.cdrChannelSource);
        sim.setWord(0x1414, c.cdrDivider);
    }
    if (hasFlag138A) sim.setWord(0x138A, c.flag138A);
    // Only the EN family gets the noise line rate, status and mode.
    if (family == Family::EN) {
        sim.setBytes(0x00BA, storedDouble(c.noiseLineRate));
        sim.setBytes(0x00C2, {c.noiseStatus});
        sim.setWord(0x1410, c.noiseMode);
    }
    if (hasJitter) {
        sim.setWord(0x2802, c.pmEnable);
        // Frequencies are 32-bit values, most significant byte first.
        sim.setBytes(0x2804, be(c.pmFrequency, 4));
        sim.setWord(0x2808, c.pmAmplitude);
        sim.setWord(0x280A, c.pmPhaseShift);
        sim.setWord(0x280C, c.pmRJEnable);
        sim.setWord(0x280E, c.pmRJAmplitude);
        sim.setWord(0x2894, c.pmPRBSAmplitude);
        sim.setWord(0x2896, c.pmDataPattern);
        sim.setWord(0x2898, c.pmDataSwing);
        sim.setWord(0x281A, c.fmEnable);
        sim.setBytes(0x281C, be(c.fmFrequency, 4));
        sim.setWord(0x2820, c.fmAmplitude);
        sim.setWord(0x2826, c.fmShift);
        sim.setWord(0x282A, c.fmRJEnable);
        sim.setWord(0x282C, c.fmRJAmplitude);
    }

    for (int ch = 0; ch < channels; ++ch) {
        const ChannelItems& i = channel[ch];
        setItem(sim, ch, 0x200, i.preEmphasis);
        setItem(sim, ch, 0x201, i.postEmphasis);
        setItem(sim, ch, 0x202, i.mainTap);
        setItem(sim, ch, 0x203, i.innerEyeLevel);
        setItem(sim, ch, 0x204, i.outerEyeLevel);
        setItem(sim, ch, 0x205, i.txEnable);
        setItem(sim, ch, 0x206, i.txPattern);
        setItem(sim, ch, 0x207, i.scalingLevel);
        setItem(sim, ch, 0x208, i.rxEnable);
        setItem(sim, ch, 0x209, i.rxPattern);
        setItem(sim, ch, 0x20A, i.txInvert);
        setItem(sim, ch, 0x20B, i.rxInvert);
        // The seven FFE taps occupy items 0x20F-0x215.
        for (int k = 0; k < 7; ++k) setItem(sim, ch, static_cast<uint16_t>(0x20F + k), i.ffeTaps[k]);
        setItem(sim, ch, 0x21B, i.dspMode);
        setItem(sim, ch, 0x22A, i.errorInsertion);
        setItem(sim, ch, 0x22B, i.errorControl);
        setItem(sim, ch, 0x400, i.approxAmplitude);
        // Every family except D has user patterns.
        if (family != Family::D) {
            setItemPattern(sim, ch, 0x22C, i.userPatternA);
            setItemPattern(sim, ch, 0x230, i.userPatternB);
            setItem(sim, ch, 0x24C, i.userCountA);
            setItem(sim, ch, 0x24D, i.userCountB);
        }
        // Only family B has the CTLE item.
        if (family == Family::B) setItem(sim, ch, 0x21A, i.ctle);
        if (family == Family::EN) {
            setItem(sim, ch, 0x41C, i.noiseEnable);
            setItem(sim, ch, 0x41D, i.noisePattern);
            setItem(sim, ch, 0x421, i.noiseLevel);
        }
        // Noise user patterns follow the model flag, not the family.
        if (hasNoiseUserPattern) {
            setItemPattern(sim, ch, 0x422, i.noisePatternA);
            setItemPattern(sim, ch, 0x426, i.noisePatternB);
            setItem(sim, ch, 0x442, i.noiseCountA);
            setItem(sim, ch, 0x443, i.noiseCountB);
        }
    }
}

}  // namespace bertsim
