// An S-parameter file's text through the reader, and what it reads through the tap fit.
// Input: one choice byte (plain list or Touchstone, baud rate, sample grid), then the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzInput.h"
#include "emulation/TXEmulation.h"

using namespace QX::SignalTestKit;

namespace {

constexpr double kBaudRates[] = {25.78125e9, 53.125e9, 1e3, 112.5e9};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const std::string_view text(reinterpret_cast<const char*>(input.rest()), input.restSize());
    SParameterSet channel;
    if (!TXEmulation::ParseS21(text, &channel, (choice & 1) != 0)) {
        return 0;
    }
    // The fit costs far more than the reading; very long channels add nothing it would not
    // meet with a short one.
    if (channel.size() > 4096) {
        return 0;
    }
    // The device's grid of 100 UI at 8 samples, or a coarse one that runs the same steps
    // a hundred times faster.
    const bool deviceGrid = (choice & 0x08) != 0;
    int32_t taps[7] = {};
    TXEmulation::CalculateEmulationTaps(taps, channel, kBaudRates[(choice >> 1) & 3], true, deviceGrid ? 100 : 16,
                                        deviceGrid ? 8 : 2, 1.0, 1.0);
    return 0;
}
