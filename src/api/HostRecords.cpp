/*
 * Converts configuration, board, pattern, error and instance records between the host's struct
 * layouts and the device's own types, field by field. Static asserts pin each host record's size
 * and field offsets, so a header change that moves a field fails the build instead of shifting
 * data. Small templates in the anonymous namespace copy fixed arrays element by element and
 * strings with a bounded terminator, and ConvertArray applies a per-element converter to arrays of
 * nested records. The FromHostRecord overloads build a fresh value-initialized object, while the
 * ToHostRecord overloads write into a record the caller supplies and leave the fields they don't
 * name as they were.
 */
#include "api/HostRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace QX::SignalTestKit {

// The host compiles its own copy of these records: their layout is part of the interface.
static_assert(sizeof(ActiveConfigRecord) == 0x5D0);
// Each offset is checked against the host's fixed value, so reordering members or changing a
// member's type in ActiveConfigRecord trips the first assert whose offset moved.
static_assert(offsetof(ActiveConfigRecord, linerate) == 0x000);
static_assert(offsetof(ActiveConfigRecord, eyeMode) == 0x008);
static_assert(offsetof(ActiveConfigRecord, grayCoding) == 0x00C);
static_assert(offsetof(ActiveConfigRecord, spareFlag1) == 0x00D);
static_assert(offsetof(ActiveConfigRecord, spareFlag2) == 0x00E);
static_assert(offsetof(ActiveConfigRecord, clockSource) == 0x010);
static_assert(offsetof(ActiveConfigRecord, clockMode) == 0x014);
static_assert(offsetof(ActiveConfigRecord, divider) == 0x018);
static_assert(offsetof(ActiveConfigRecord, fecEnabled) == 0x01C);
static_assert(offsetof(ActiveConfigRecord, fecMode) == 0x020);
static_assert(offsetof(ActiveConfigRecord, fecPattern) == 0x024);
static_assert(offsetof(ActiveConfigRecord, tapsMode) == 0x028);
static_assert(offsetof(ActiveConfigRecord, spareFlag3) == 0x02C);
// spareWord is neither read by FromHostRecord nor written by ToHostRecord.
static_assert(offsetof(ActiveConfigRecord, spareWord) == 0x030);
static_assert(offsetof(ActiveConfigRecord, txPattern) == 0x034);
static_assert(offsetof(ActiveConfigRecord, rxPattern) == 0x054);
static_assert(offsetof(ActiveConfigRecord, txPatternInvert) == 0x074);
static_assert(offsetof(ActiveConfigRecord, rxPatternInvert) == 0x07C);
static_assert(offsetof(ActiveConfigRecord, txEnabled) == 0x084);
static_assert(offsetof(ActiveConfigRecord, rxEnabled) == 0x08C);
static_assert(offsetof(ActiveConfigRecord, amplitude) == 0x094);
// The 0x1A0 bytes from here to amplitudeRange match eight 52-byte AdvancedAmplitudeRecords, and
// the next span, 0x60 bytes, matches eight 12-byte AmplitudeRangeRecords.
static_assert(offsetof(ActiveConfigRecord, advancedAmplitude) == 0x0B4);
static_assert(offsetof(ActiveConfigRecord, amplitudeRange) == 0x254);
static_assert(offsetof(ActiveConfigRecord, errorType) == 0x2B4);
static_assert(offsetof(ActiveConfigRecord, errorCount) == 0x2D4);
static_assert(offsetof(ActiveConfigRecord, errorRate) == 0x2DC);
static_assert(offsetof(ActiveConfigRecord, errorInsertionOn) == 0x2E4);
static_assert(offsetof(ActiveConfigRecord, dspMode) == 0x2EC);
// FromHostRecord does not read calibrationValid; ToHostRecord fills it from its own argument, not
// from the settings.
static_assert(offsetof(ActiveConfigRecord, calibrationValid) == 0x30C);
static_assert(offsetof(ActiveConfigRecord, noiseLinerate) == 0x310);
static_assert(offsetof(ActiveConfigRecord, noiseStatus) == 0x318);
static_assert(offsetof(ActiveConfigRecord, noiseEnabled) == 0x319);
static_assert(offsetof(ActiveConfigRecord, noiseLevel) == 0x324);
static_assert(offsetof(ActiveConfigRecord, noiseTxPattern) == 0x344);
static_assert(offsetof(ActiveConfigRecord, noiseEyeMode) == 0x364);
// noiseUserPattern and userPattern each span 0x100 bytes, eight 32-byte UserDefinedPatternRecords;
// the record size asserted below keeps these spans consistent.
static_assert(offsetof(ActiveConfigRecord, noiseUserPattern) == 0x368);
static_assert(offsetof(ActiveConfigRecord, shallowLoopback) == 0x468);
static_assert(offsetof(ActiveConfigRecord, fecLaneMask) == 0x46A);
static_assert(offsetof(ActiveConfigRecord, userPattern) == 0x470);
static_assert(offsetof(ActiveConfigRecord, afeTrim) == 0x570);
static_assert(offsetof(ActiveConfigRecord, readBackFlag) == 0x574);
// rateBand is read into the settings, but ToHostRecord never writes it, so the host's value
// survives a round trip.
static_assert(offsetof(ActiveConfigRecord, rateBand) == 0x578);
static_assert(offsetof(ActiveConfigRecord, cdrDivider) == 0x57C);
static_assert(offsetof(ActiveConfigRecord, cdrChannelSource) == 0x580);
static_assert(offsetof(ActiveConfigRecord, ctle) == 0x584);
static_assert(offsetof(ActiveConfigRecord, pmEnabled) == 0x5A4);
static_assert(offsetof(ActiveConfigRecord, pmRJEnabled) == 0x5A5);
static_assert(offsetof(ActiveConfigRecord, pmAmplitude) == 0x5A6);
static_assert(offsetof(ActiveConfigRecord, pmFrequency) == 0x5A8);
static_assert(offsetof(ActiveConfigRecord, pmRJAmplitude) == 0x5B0);
static_assert(offsetof(ActiveConfigRecord, pmPhaseShift) == 0x5B2);
static_assert(offsetof(ActiveConfigRecord, pmPRBSAmplitude) == 0x5B4);
static_assert(offsetof(ActiveConfigRecord, pmDataSwing) == 0x5B6);
static_assert(offsetof(ActiveConfigRecord, pmDataPattern) == 0x5B8);
static_assert(offsetof(ActiveConfigRecord, fmEnabled) == 0x5BA);
static_assert(offsetof(ActiveConfigRecord, fmRJEnabled) == 0x5BB);
static_assert(offsetof(ActiveConfigRecord, fmAmplitude) == 0x5BC);
static_assert(offsetof(ActiveConfigRecord, fmFrequency) == 0x5C0);
static_assert(offsetof(ActiveConfigRecord, fmRJAmplitude) == 0x5C8);
static_assert(offsetof(ActiveConfigRecord, fmShift) == 0x5CA);
// These sizes fix the stride of each nested array in ActiveConfigRecord: 13 four-byte words per
// advanced amplitude entry and 3 per range.
static_assert(sizeof(AdvancedAmplitudeRecord) == 13 * 4);
static_assert(sizeof(AmplitudeRangeRecord) == 3 * 4);
static_assert(sizeof(UserDefinedPatternRecord) == 32);

static_assert(sizeof(BoardInfoRecord) == 48);
static_assert(offsetof(BoardInfoRecord, boardId) == 0);
static_assert(offsetof(BoardInfoRecord, hardwareVariant) == 2);
static_assert(offsetof(BoardInfoRecord, firmwareVersion) == 4);
static_assert(offsetof(BoardInfoRecord, infoWord) == 6);
static_assert(offsetof(BoardInfoRecord, ipAddress) == 8);
static_assert(offsetof(BoardInfoRecord, subnetMask) == 12);
static_assert(offsetof(BoardInfoRecord, gatewayAddress) == 16);
static_assert(offsetof(BoardInfoRecord, macAddress) == 24);
static_assert(offsetof(BoardInfoRecord, infoText) == 32);
// infoText starts at 32 and adapterPresent at 43, so infoText occupies at most 11 bytes.
static_assert(offsetof(BoardInfoRecord, adapterPresent) == 43);
static_assert(offsetof(BoardInfoRecord, adapterType) == 44);

// Only the invert and patternValue offsets are pinned; patternType is read wherever the header
// places it.
static_assert(sizeof(PatternConfigRecord) == 32);
static_assert(offsetof(PatternConfigRecord, invert) == 4);
static_assert(offsetof(PatternConfigRecord, patternValue) == 24);
static_assert(sizeof(ErrorStructRecord) == 8);
// Three 256-character strings plus two 4-byte values, 776 bytes, with no padding allowed; the
// global ::InstanceParams is the host's type, distinct from this namespace's InstanceParams.
static_assert(sizeof(::InstanceParams) == 3 * 256 + 2 * 4);
// CopyString needs both arrays to have the same length; this assert reports a mismatch for
// instanceName directly, while auxText1 and auxText2 are held to it only by CopyString failing to
// deduce N.
static_assert(sizeof(::InstanceParams::instanceName) == sizeof(InstanceParams::instanceName));

namespace {

// The shared N makes a length mismatch between the two arrays a compile error; each element goes
// through static_cast, so a change of element type can narrow without a warning.
template <class To, class From, std::size_t N>
void CopyArray(To (&to)[N], const From (&from)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        to[i] = static_cast<To>(from[i]);
    }
}

template <std::size_t N>
void CopyString(char (&to)[N], const char (&from)[N])
{
    // strnlen stops at N - 1, so an unterminated source is cut there: with N = 256 and no NUL, 255
    // bytes are copied and to[255] becomes the terminator. Bytes of `to` after the terminator are
    // left as they were.
    const std::size_t n = strnlen(from, N - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

AdvancedAmplitudeRecord ToHost(const AdvancedAmplitude& a)
{
    // Value-initializing the record zeroes any member not assigned below.
    AdvancedAmplitudeRecord r{};
    r.mainTap = a.mainTap;
    r.postEmphasis = a.postEmphasis;
    r.preEmphasis = a.preEmphasis;
    // Members are assigned by name, so their order in either struct doesn't matter here; ffeTaps
    // must match in length for CopyArray to compile.
    r.innerEyeLevel = a.innerEyeLevel;
    r.outerEyeLevel = a.outerEyeLevel;
    r.scalingLevel = a.scalingLevel;
    CopyArray(r.ffeTaps, a.ffeTaps);
    return r;
}

AmplitudeRangeRecord ToHost(const AmplitudeRange& a)
{
    // Aggregate initialization binds by member order, so reordering AmplitudeRangeRecord's members
    // silently swaps these values if their types allow it; FromHost below depends on
    // AmplitudeRange's order the same way.
    return AmplitudeRangeRecord{a.minAmplitude, a.maxAmplitude, a.calibrationMode};
}

AmplitudeRange FromHost(const AmplitudeRangeRecord& r)
{
    return AmplitudeRange{r.minAmplitude, r.maxAmplitude, r.calibrationMode};
}

UserDefinedPatternRecord ToHost(const UserDefinedPatternDefinition& p)
{
    UserDefinedPatternRecord r{};
    r.patternA = p.patternA;
    r.countA = p.countA;
    r.patternB = p.patternB;
    r.countB = p.countB;
    return r;
}

// The converter is taken as a callable because an overloaded name such as ToHost or FromHostRecord
// cannot be deduced as a template argument; the call sites wrap each one in a lambda to pick the
// overload.
template <class To, class From, std::size_t N, class Convert>
void ConvertArray(To (&to)[N], const From (&from)[N], Convert convert)
{
    for (std::size_t i = 0; i < N; ++i) {
        to[i] = convert(from[i]);
    }
}

}  // namespace

PatternConfig FromHostRecord(const PatternConfigRecord& record)
{
    PatternConfig p{};
    // The stored integer is cast to the enum with no range check, so whatever value the host holds
    // passes through unchanged.
    p.patternType = static_cast<IBERT_PATTERNTYPE>(record.patternType);
    p.invert = record.invert;
    p.patternValue = record.patternValue;
    return p;
}

ErrorStruct FromHostRecord(const ErrorStructRecord& record)
{
    ErrorStruct e{};
    e.errorType = record.errorType;
    e.errorRate = record.errorRate;
    e.errorCount = record.errorCount;
    return e;
}

AdvancedAmplitude FromHostRecord(const AdvancedAmplitudeRecord& record)
{
    AdvancedAmplitude a{};
    a.mainTap = record.mainTap;
    a.postEmphasis = record.postEmphasis;
    a.preEmphasis = record.preEmphasis;
    a.innerEyeLevel = record.innerEyeLevel;
    a.outerEyeLevel = record.outerEyeLevel;
    a.scalingLevel = record.scalingLevel;
    CopyArray(a.ffeTaps, record.ffeTaps);
    return a;
}

UserDefinedPatternDefinition FromHostRecord(const UserDefinedPatternRecord& record)
{
    UserDefinedPatternDefinition p{};
    p.patternA = record.patternA;
    p.countA = record.countA;
    p.patternB = record.patternB;
    p.countB = record.countB;
    return p;
}

// Each string lands in a zeroed result, so the bytes after its terminator stay zero.
InstanceParams FromHostRecord(const ::InstanceParams& params)
{
    InstanceParams p{};
    CopyString(p.instanceName, params.instanceName);
    CopyString(p.auxText1, params.auxText1);
    CopyString(p.auxText2, params.auxText2);
    p.auxValue1 = params.auxValue1;
    p.auxValue2 = params.auxValue2;
    return p;
}

ConfigurationSettings FromHostRecord(const ActiveConfigRecord& r)
{
    // Starting from value-initialized settings, the fields not copied here, calibrationValid and
    // spareWord, keep their default values.
    ConfigurationSettings c{};
    c.linerate = r.linerate;
    // Like patternType above, the host's integers for eyeMode, clockSource, clockMode, fecMode,
    // fecPattern, tapsMode, noiseEyeMode and afeTrim are cast straight to their enums.
    c.eyeMode = static_cast<IBERT_EYEMODE_QX7100>(r.eyeMode);
    c.grayCoding = r.grayCoding;
    c.spareFlag1 = r.spareFlag1;
    c.spareFlag2 = r.spareFlag2;
    c.clockSource = static_cast<IBERT_CLOCKSOURCE>(r.clockSource);
    c.clockMode = static_cast<IBERT_CLOCKMODE>(r.clockMode);
    c.divider = r.divider;
    c.fecEnabled = r.fecEnabled;
    c.fecMode = static_cast<IBERT_FECMODE>(r.fecMode);
    c.fecPattern = static_cast<IBERT_FECPATTERN>(r.fecPattern);
    c.tapsMode = static_cast<IBERT_TAPSMODE>(r.tapsMode);
    c.spareFlag3 = r.spareFlag3;
    CopyArray(c.txPattern, r.txPattern);
    CopyArray(c.rxPattern, r.rxPattern);
    CopyArray(c.txPatternInvert, r.txPatternInvert);
    CopyArray(c.rxPatternInvert, r.rxPatternInvert);
    CopyArray(c.txEnabled, r.txEnabled);
    CopyArray(c.rxEnabled, r.rxEnabled);
    CopyArray(c.amplitude, r.amplitude);
    ConvertArray(c.advancedAmplitude, r.advancedAmplitude,
                 [](const AdvancedAmplitudeRecord& a) { return FromHostRecord(a); });
    ConvertArray(c.amplitudeRange, r.amplitudeRange, [](const AmplitudeRangeRecord& a) { return FromHost(a); });
    CopyArray(c.errorType, r.errorType);
    CopyArray(c.errorCount, r.errorCount);
    CopyArray(c.errorRate, r.errorRate);
    CopyArray(c.errorInsertionOn, r.errorInsertionOn);
    CopyArray(c.dspMode, r.dspMode);
    c.noiseLinerate = r.noiseLinerate;
    c.noiseStatus = r.noiseStatus;
    CopyArray(c.noiseEnabled, r.noiseEnabled);
    CopyArray(c.noiseLevel, r.noiseLevel);
    CopyArray(c.noiseTxPattern, r.noiseTxPattern);
    c.noiseEyeMode = static_cast<IBERT_EYEMODE_QX7100>(r.noiseEyeMode);
    ConvertArray(c.noiseUserPattern, r.noiseUserPattern,
                 [](const UserDefinedPatternRecord& p) { return FromHostRecord(p); });
    c.shallowLoopback = r.shallowLoopback;
    c.fecLaneMask = r.fecLaneMask;
    ConvertArray(c.userPattern, r.userPattern, [](const UserDefinedPatternRecord& p) { return FromHostRecord(p); });
    c.afeTrim = static_cast<IBERT_AFETRIM_OPT>(r.afeTrim);
    c.readBackFlag = r.readBackFlag;
    c.rateBand = r.rateBand;
    c.cdrDivider = r.cdrDivider;
    c.cdrChannelSource = r.cdrChannelSource;
    CopyArray(c.ctle, r.ctle);
    c.pmEnabled = r.pmEnabled;
    c.pmRJEnabled = r.pmRJEnabled;
    c.pmAmplitude = r.pmAmplitude;
    c.pmFrequency = r.pmFrequency;
    c.pmRJAmplitude = r.pmRJAmplitude;
    c.pmPhaseShift = r.pmPhaseShift;
    c.pmPRBSAmplitude = r.pmPRBSAmplitude;
    c.pmDataSwing = r.pmDataSwing;
    c.pmDataPattern = r.pmDataPattern;
    c.fmEnabled = r.fmEnabled;
    c.fmRJEnabled = r.fmRJEnabled;
    c.fmAmplitude = r.fmAmplitude;
    // Only the low 16 bits survive the cast: a host value of 70000 comes back as 4464.
    c.fmFrequency = static_cast<uint16_t>(r.fmFrequency);
    c.fmRJAmplitude = r.fmRJAmplitude;
    c.fmShift = r.fmShift;
    return c;
}

void ToHostRecord(const ConfigurationSettings& c, bool calibrationValid, ActiveConfigRecord& r)
{
    // The record is not cleared first, so the caller must pass one that already holds the host's
    // spareWord and rateBand, which nothing here touches.
    r.linerate = c.linerate;
    r.eyeMode = c.eyeMode;
    r.grayCoding = c.grayCoding;
    r.spareFlag1 = c.spareFlag1;
    r.spareFlag2 = c.spareFlag2;
    r.clockSource = c.clockSource;
    r.clockMode = c.clockMode;
    r.divider = c.divider;
    r.fecEnabled = c.fecEnabled;
    r.fecMode = c.fecMode;
    r.fecPattern = c.fecPattern;
    r.tapsMode = c.tapsMode;
    r.spareFlag3 = c.spareFlag3;
    CopyArray(r.txPattern, c.txPattern);
    CopyArray(r.rxPattern, c.rxPattern);
    CopyArray(r.txPatternInvert, c.txPatternInvert);
    CopyArray(r.rxPatternInvert, c.rxPatternInvert);
    CopyArray(r.txEnabled, c.txEnabled);
    CopyArray(r.rxEnabled, c.rxEnabled);
    CopyArray(r.amplitude, c.amplitude);
    ConvertArray(r.advancedAmplitude, c.advancedAmplitude, [](const AdvancedAmplitude& a) { return ToHost(a); });
    ConvertArray(r.amplitudeRange, c.amplitudeRange, [](const AmplitudeRange& a) { return ToHost(a); });
    CopyArray(r.errorType, c.errorType);
    CopyArray(r.errorCount, c.errorCount);
    CopyArray(r.errorRate, c.errorRate);
    CopyArray(r.errorInsertionOn, c.errorInsertionOn);
    CopyArray(r.dspMode, c.dspMode);
    r.calibrationValid = calibrationValid;
    r.noiseLinerate = c.noiseLinerate;
    r.noiseStatus = c.noiseStatus;
    CopyArray(r.noiseEnabled, c.noiseEnabled);
    CopyArray(r.noiseLevel, c.noiseLevel);
    CopyArray(r.noiseTxPattern, c.noiseTxPattern);
    r.noiseEyeMode = c.noiseEyeMode;
    ConvertArray(r.noiseUserPattern, c.noiseUserPattern, [](const UserDefinedPatternDefinition& p) { return ToHost(p); });
    r.shallowLoopback = c.shallowLoopback;
    r.fecLaneMask = c.fecLaneMask;
    ConvertArray(r.userPattern, c.userPattern, [](const UserDefinedPatternDefinition& p) { return ToHost(p); });
    r.afeTrim = c.afeTrim;
    r.readBackFlag = c.readBackFlag;
    r.cdrDivider = c.cdrDivider;
    r.cdrChannelSource = c.cdrChannelSource;
    CopyArray(r.ctle, c.ctle);
    r.pmEnabled = c.pmEnabled;
    r.pmRJEnabled = c.pmRJEnabled;
    r.pmAmplitude = c.pmAmplitude;
    r.pmFrequency = c.pmFrequency;
    r.pmRJAmplitude = c.pmRJAmplitude;
    r.pmPhaseShift = c.pmPhaseShift;
    r.pmPRBSAmplitude = c.pmPRBSAmplitude;
    r.pmDataSwing = c.pmDataSwing;
    r.pmDataPattern = c.pmDataPattern;
    r.fmEnabled = c.fmEnabled;
    r.fmRJEnabled = c.fmRJEnabled;
    r.fmAmplitude = c.fmAmplitude;
    // Bits dropped above 16 by FromHostRecord are not restored here.
    r.fmFrequency = c.fmFrequency;
    r.fmRJAmplitude = c.fmRJAmplitude;
    r.fmShift = c.fmShift;
}

// Only the named fields are written; r is not cleared first.
void ToHostRecord(const BoardInfo& info, BoardInfoRecord& r)
{
    r.boardId = info.boardId;
    r.hardwareVariant = info.hardwareVariant;
    r.firmwareVersion = info.firmwareVersion;
    r.infoWord = info.infoWord;
    r.ipAddress = info.ipAddress;
    r.subnetMask = info.subnetMask;
    r.gatewayAddress = info.gatewayAddress;
    r.macAddress = info.macAddress;
    static_assert(sizeof r.infoText == sizeof info.infoText);
    // copy_n moves every byte of infoText, terminator or not, so the text passes through as a raw
    // block; the assert above keeps the count within both arrays.
    std::copy_n(info.infoText, sizeof r.infoText, r.infoText);
    r.adapterPresent = info.adapterPresent;
    r.adapterType = info.adapterType;
}

}  // namespace QX::SignalTestKit
