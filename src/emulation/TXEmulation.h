#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

namespace QX::SignalTestKit {

// S21 by frequency in hertz, ascending, one value per frequency.
using SParameterSet = std::map<double, std::complex<double>>;

// Transmit emulation: seven FFE taps, one UI apart, that make the transmitter
// imitate a channel. Static operations only; no state.
class TXEmulation {
public:
    enum AMPLITUDEFORMAT : int32_t {
        AMPLITUDEFORMAT_DB = 0,
        AMPLITUDEFORMAT_MA = 1,
        AMPLITUDEFORMAT_RI = 2,
    };

    // Network analysers sweep at most about a hundred thousand points, and a channel
    // file holds one point a sweep step; twice that still costs the set no more than
    // about 16 MB. A file with more data lines is no channel file and is refused.
    static constexpr size_t kMaxS21Points = 200'000;
    // A data line of nine numbers at full double precision is under 250 bytes; the
    // rest leaves room for long comments. A longer line (line feed excluded) is refused.
    static constexpr size_t kMaxS21LineBytes = 4096;

    // Reads S21 of a two-port Touchstone file (plainList false) or of a list
    // of "frequency-in-Hz dB [radians]" lines. On success the set holds
    // exactly the file's entries; on failure it is unchanged. Only a regular
    // file is read, in pieces: memory stays bounded by the two limits above
    // whatever the path names, and nothing waits on a FIFO or a device.
    static bool LoadS21(const char* path, SParameterSet* sParameters, bool plainList);
    // The same reading of a file's text, with the same limits.
    static bool ParseS21(std::string_view text, SParameterSet* sParameters, bool plainList);

    // Any format other than DB and MA reads as real and imaginary parts.
    static std::complex<double> ReadAmplitude(AMPLITUDEFORMAT format, double first, double second);

    // Writes taps[0..6] in per-mille of the sum of their magnitudes. False,
    // with the taps untouched, for arguments or a channel the fit cannot use.
    // With fit false nothing is computed and the taps stay as they are. Among
    // alignments of the channel that fit equally well, the first from the one
    // that centres it on the middle tap wins: a lossless channel, which fits
    // wherever its impulse meets a tap, gives 1000 there, as small losses do.
    static bool CalculateEmulationTaps(int32_t* taps, SParameterSet channel, double baudRate, bool fit,
                                       int uiCount, int samplesPerUI, double frequencyScale, double shiftStep);

    // A channel whose loss in dB grows linearly from 0 at 0 Hz to lossDb at
    // baudRate / 2: uiCount * samplesPerUI points spaced baudRate / uiCount.
    // Empty when that count is not positive or baudRate is not finite.
    static SParameterSet GetS21(double lossDb, double baudRate, int uiCount, int samplesPerUI);
};

} // namespace QX::SignalTestKit
