// The firmware option block and the board information record decoded from arbitrary reply
// bytes. Input: one choice byte (bytes of the FEC engine type, default PAM4 word), then the
// reply.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzInput.h"
#include "core/BoardInfo.h"
#include "core/FirmwareOptions.h"

using namespace QX::SignalTestKit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const std::span<const uint8_t> reply(input.rest(), input.restSize());
    FirmwareOptions::Words words{};
    if (FirmwareOptions::Decode(reply, (choice & 1) != 0 ? 1 : 2, choice >> 1, words)) {
        // What the drivers ask of the words: bits chosen by the host, any number at all.
        for (const uint64_t word : words) {
            FirmwareOptions::HasBit(word, static_cast<int64_t>(word));
        }
    }
    DecodeBoardInfo(reply);
    return 0;
}
