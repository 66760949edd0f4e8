/*
 * Turns a profile into register contents. apply writes the identity words, network settings, info
 * text, adapter type, ready byte and option block at fixed addresses, each multi-byte field high
 * byte first. optionBlock packs the option words into the 176-byte layout at their own widths.
 * forBoard starts from the field defaults and sets the option words a board allows.
 */
#include "InstrumentProfile.h"

namespace bertsim {

namespace {

// Writes the low `bytes` bytes of value, high first, from index at. out must already hold at +
// bytes entries, and higher bits of value are dropped.
void put(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

std::vector<uint8_t> be(uint64_t value, int bytes)
{
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    put(out, 0, value, bytes);
    return out;
}

}  // namespace

std::vector<uint8_t> InstrumentProfile::optionBlock() const
{
    std::vector<uint8_t> b(176, 0x00);
    const auto& w = options;
    // Words 0 to 19 fill bytes 0 to 39, two bytes each; the later words go at fixed offsets with
    // their own widths.
    for (int k = 0; k < 20; ++k) put(b, 2 * k, w[k], 2);
    put(b, 40, w[20], 8);
    put(b, 48, w[21], 8);
    put(b, 56, w[22], 2);
    if (fecTypeInOneByte) {
        // Only the low byte of word 23 is kept, and byte 59 gets the filler 0x5A.
        b[58] = static_cast<uint8_t>(w[23]);
        b[59] = 0x5A;
    } else {
        put(b, 58, w[23], 2);
    }
    for (int k = 0; k < 4; ++k) put(b, 60 + 2 * k, w[24 + k], 2);
    put(b, 68, w[28], 8);
    put(b, 76, w[29], 2);
    put(b, 78, w[30], 2);
    for (int k = 0; k < 6; ++k) put(b, 80 + 8 * k, w[31 + k], 8);
    for (int k = 0; k < 11; ++k) put(b, 128 + 2 * k, w[37 + k], 2);
    // Bytes 150-159 and 166-169 are reserved; the firmware leaves them erased.
    for (int i = 150; i < 160; ++i) b[i] = 0xFF;
    for (int k = 0; k < 3; ++k) put(b, 160 + 2 * k, w[53 + k], 2);
    for (int i = 166; i < 170; ++i) b[i] = 0xFF;
    put(b, 170, w[56], 4);
    put(b, 174, w[57], 2);
    return b;
}

void InstrumentProfile::apply(Simulator& sim) const
{
    sim.setBoardId(boardId);
    // The board ID goes both to the simulator itself and to the register space.
    sim.setBytes(0x00, be(boardId, 2));
    sim.setBytes(0x02, be(hardwareVariant, 2));
    sim.setBytes(0x04, be(firmwareVersion, 2));
    sim.setBytes(0x06, be(infoWord, 2));
    sim.setBytes(0x51, be(ipAddress, 4));
    sim.setBytes(0x55, be(subnetMask, 4));
    sim.setBytes(0x59, be(gatewayAddress, 4));
    sim.setBytes(0x5D, be(macAddress, 6));
    std::vector<uint8_t> text(10, 0x00);
    // The info text is cut to ten bytes and zero-padded, so a ten-byte text has no terminator.
    for (size_t i = 0; i < text.size() && i < infoText.size(); ++i) text[i] = static_cast<uint8_t>(infoText[i]);
    sim.setBytes(0x63, text);
    sim.setBytes(kAdapterTypeAddress, be(adapterType, 2));
    sim.setBytes(kReadyAddress, {static_cast<uint8_t>(ready ? 1 : 0)});
    sim.setBytes(kOptionBlockAddress, optionBlock());
}

InstrumentProfile InstrumentProfile::forBoard(uint16_t boardId)
{
    InstrumentProfile p;
    p.boardId = boardId;
    auto& w = p.options;
    w[1] = 0x0001;          // extended monitor flag allowed
    w[3] = 0x001B;          // eye modes 0, 1, 3 and gray coding
    w[6] = 0x0047;          // clock modes 0, 2, 3, 4
    w[7] = 0x00FF;
    w[8] = 0x00FF;
    w[9] = 0x0001;
    w[10] = 0x00FF;         // histograms on every channel
    w[11] = 0x0001;
    w[12] = 0x00FF;
    w[13] = 0x0003;
    w[20] = 0x1FFFF;        // every generator pattern
    w[21] = 0x1FFFF;        // every checker pattern
    w[22] = 0x00FF;
    w[23] = 0x0001;
    w[25] = 0x00FF;
    w[26] = 0;
    for (int k = 31; k <= 34; ++k) w[k] = 0xFFFFFFFFFFFFull;
    w[37] = 0x000F;
    w[38] = 0x000F;
    w[39] = 0x0001;
    w[40] = 0xFFFF;         // not programmed: the model's default applies
    if (boardId == 6301) p.adapterType = 1;
    return p;
}

}  // namespace bertsim
