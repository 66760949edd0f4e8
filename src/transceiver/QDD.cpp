#include "transceiver/QDD.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "core/CommonBlock.h"
#include "vocabulary/RegisterMap.h"
#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

// The lane controls live in upper page 10h of bank 0.
constexpr uint16_t CONTROL_BANK = 0;
constexpr uint16_t CONTROL_PAGE = 0x10;

// Bytes of page 10h holding one bit a lane (lane i in bit i).
constexpr uint16_t BYTE_DATA_PATH_DEINIT = 128;
constexpr uint16_t BYTE_TX_POLARITY_FLIP = 129;
constexpr uint16_t BYTE_TX_OUTPUT_DISABLE = 130;
constexpr uint16_t BYTE_TX_SQUELCH_DISABLE = 131;
constexpr uint16_t BYTE_TX_FORCE_SQUELCH = 132;
constexpr uint16_t BYTE_RX_POLARITY_FLIP = 137;
constexpr uint16_t BYTE_RX_OUTPUT_DISABLE = 138;
constexpr uint16_t BYTE_RX_SQUELCH_DISABLE = 139;
// First of the four bytes holding one 4-bit code a lane (even lane low, odd lane high).
constexpr uint16_t BYTE_TX_INPUT_EQUALIZATION = 156;
constexpr uint16_t BYTE_RX_PRE_CURSOR = 162;
constexpr uint16_t BYTE_RX_POST_CURSOR = 166;
constexpr uint16_t BYTE_RX_AMPLITUDE = 170;

// The snapshot reads every control byte in one transfer: bytes 128 to 173.
constexpr uint16_t SNAPSHOT_FIRST = BYTE_DATA_PATH_DEINIT;
constexpr uint16_t SNAPSHOT_BYTES = BYTE_RX_AMPLITUDE + 4 - SNAPSHOT_FIRST;

constexpr uint16_t LOWER_MEMORY_FIRST = 0;
constexpr uint16_t UPPER_PAGE_FIRST = 128;
constexpr int CONTROL_PINS = 3;

// One register write, its own exchange; the builder is left empty for the next one.
bool WriteRegister(CommonBlock& block, int address, uint16_t value)
{
    const bool ok = block.AddWriteBlock(address, &value, 1, 0) && block.Send();
    block.ClearBlocks();
    return ok;
}

bool ValidLane(int lane)
{
    return lane >= 0 && lane < QDD::LANES;
}

bool LaneBit(uint8_t byte, int lane)
{
    return ((byte >> lane) & 1u) != 0;
}

uint8_t LaneNibble(uint8_t byte, int lane)
{
    return static_cast<uint8_t>(lane % 2 == 0 ? byte & 0x0F : byte >> 4);
}

// Page register and first byte of a page selector; a value n other than the named ones
// selects upper page n - 1.
struct PageSelection {
    uint16_t page;
    uint16_t first;
};

PageSelection SelectPage(TRANSCEIVERPAGE selector)
{
    switch (selector) {
    case TRANSCEIVERPAGE_LOWER: return {0, LOWER_MEMORY_FIRST};
    case TRANSCEIVERPAGE_10H: return {0x10, UPPER_PAGE_FIRST};
    case TRANSCEIVERPAGE_11H: return {0x11, UPPER_PAGE_FIRST};
    default: return {static_cast<uint16_t>(static_cast<uint32_t>(selector) - 1u), UPPER_PAGE_FIRST};
    }
}

}  // namespace

bool QDD::Select(uint16_t bank, uint16_t page, uint16_t address, uint16_t count)
{
    CommonBlock block(connection);
    bool ok = WriteRegister(block, REG_MODULE_BANK, bank);
    ok = WriteRegister(block, REG_MODULE_PAGE, page) && ok;
    ok = WriteRegister(block, REG_MODULE_ADDRESS, address) && ok;
    ok = WriteRegister(block, REG_MODULE_COUNT, count) && ok;
    return ok;
}

bool QDD::TransceiverSequentialRead(uint16_t bank, uint16_t page, uint16_t address, uint16_t count,
                                    uint16_t* values)
{
    // A read of no values would put a block of length 0 on the wire, where it ends the block
    // list and moves the request id: it is refused before the selection goes out.
    if (count == 0 || count > MAX_READ_VALUES || values == nullptr) {
        return false;
    }
    std::array<uint8_t, REPLY_BYTES> reply{};
    if (!Select(bank, page, address, count)) {
        return false;
    }
    CommonBlock block(connection);
    int length = 0;
    if (!block.AddReadBlock(REG_MODULE_DATA, 2 * count, 0) || !block.GetResponse(reply.data(), length)) {
        return false;
    }
    // Two bytes a module byte, high byte first.
    const std::span<const uint8_t> data(reply.data(), 2u * count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = wire::getU16BE(data, 2 * i).value_or(0);
    }
    return true;
}

bool QDD::TransceiverSequentialWrite(uint16_t bank, uint16_t page, uint16_t address, uint16_t count,
                                     uint16_t* values)
{
    if (count > 0 && values == nullptr) {
        return false;
    }
    if (!Select(bank, page, address, count)) {
        return false;
    }
    CommonBlock block(connection);
    for (uint16_t i = 0; i < count; ++i) {
        // The bridge does not advance the address, so each byte names its own; after a
        // failed address write the value would land on the byte before.
        if (!WriteRegister(block, REG_MODULE_ADDRESS, static_cast<uint16_t>(address + i)) ||
            !WriteRegister(block, REG_MODULE_DATA, values[i])) {
            return false;
        }
    }
    return true;
}

bool QDD::SetLaneBit(uint16_t byte, int lane, bool on)
{
    if (!ValidLane(lane)) {
        return false;
    }
    uint16_t value = 0;
    if (!TransceiverSequentialRead(CONTROL_BANK, CONTROL_PAGE, byte, 1, &value)) {
        return false;
    }
    const auto mask = static_cast<uint16_t>(1u << lane);
    value = static_cast<uint16_t>(on ? value | mask : value & ~mask);
    return TransceiverSequentialWrite(CONTROL_BANK, CONTROL_PAGE, byte, 1, &value);
}

bool QDD::SetLaneNibble(uint16_t base, int lane, int code)
{
    if (!ValidLane(lane)) {
        return false;
    }
    const auto byte = static_cast<uint16_t>(base + lane / 2);
    uint16_t value = 0;
    if (!TransceiverSequentialRead(CONTROL_BANK, CONTROL_PAGE, byte, 1, &value)) {
        return false;
    }
    const unsigned nibble = static_cast<unsigned>(code) & 0x0Fu;
    // The byte above the module byte goes back as 0.
    value = static_cast<uint16_t>(lane % 2 == 0 ? (value & 0xF0u) | nibble : (value & 0x0Fu) | nibble << 4);
    return TransceiverSequentialWrite(CONTROL_BANK, CONTROL_PAGE, byte, 1, &value);
}

bool QDD::SetTXOutputDisable(int lane, bool on) { return SetLaneBit(BYTE_TX_OUTPUT_DISABLE, lane, on); }
bool QDD::SetTXDataPathDeInit(int lane, bool on) { return SetLaneBit(BYTE_DATA_PATH_DEINIT, lane, on); }
bool QDD::SetTXForceSquelch(int lane, bool on) { return SetLaneBit(BYTE_TX_FORCE_SQUELCH, lane, on); }
bool QDD::SetTXSquelchDisable(int lane, bool on) { return SetLaneBit(BYTE_TX_SQUELCH_DISABLE, lane, on); }
bool QDD::SetTXPolarityFlip(int lane, bool on) { return SetLaneBit(BYTE_TX_POLARITY_FLIP, lane, on); }
bool QDD::SetRXPolarityFlip(int lane, bool on) { return SetLaneBit(BYTE_RX_POLARITY_FLIP, lane, on); }
bool QDD::SetRXSquelchDisable(int lane, bool on) { return SetLaneBit(BYTE_RX_SQUELCH_DISABLE, lane, on); }
bool QDD::SetRXOutputDisable(int lane, bool on) { return SetLaneBit(BYTE_RX_OUTPUT_DISABLE, lane, on); }

bool QDD::SetTXInputEqualization(int lane, int value)
{
    return SetLaneNibble(BYTE_TX_INPUT_EQUALIZATION, lane, value);
}
bool QDD::SetRXPreCursor(int lane, int value) { return SetLaneNibble(BYTE_RX_PRE_CURSOR, lane, value); }
bool QDD::SetRXPostCursor(int lane, int value) { return SetLaneNibble(BYTE_RX_POST_CURSOR, lane, value); }
bool QDD::SetRXAmplitude(int lane, RXAMPLITUDE value) { return SetLaneNibble(BYTE_RX_AMPLITUDE, lane, value); }

bool QDD::GetActiveConfiguration(TransceiverConfigurationSettings& settings)
{
    std::array<uint16_t, SNAPSHOT_BYTES> read{};
    if (!TransceiverSequentialRead(CONTROL_BANK, CONTROL_PAGE, SNAPSHOT_FIRST, SNAPSHOT_BYTES, read.data())) {
        return false;
    }
    // Only the low byte of each value is the module byte.
    const auto byte = [&read](uint16_t address) { return static_cast<uint8_t>(read[address - SNAPSHOT_FIRST]); };
    const auto nibble = [&byte](uint16_t base, int lane) {
        return LaneNibble(byte(static_cast<uint16_t>(base + lane / 2)), lane);
    };
    TransceiverConfigurationSettings s{};
    for (int lane = 0; lane < LANES; ++lane) {
        s.dataPathDeInit[lane] = LaneBit(byte(BYTE_DATA_PATH_DEINIT), lane);
        s.txOutputDisable[lane] = LaneBit(byte(BYTE_TX_OUTPUT_DISABLE), lane);
        s.txPolarityFlip[lane] = LaneBit(byte(BYTE_TX_POLARITY_FLIP), lane);
        s.txSquelchDisable[lane] = LaneBit(byte(BYTE_TX_SQUELCH_DISABLE), lane);
        s.txForceSquelch[lane] = LaneBit(byte(BYTE_TX_FORCE_SQUELCH), lane);
        s.txInputEqualization[lane] = nibble(BYTE_TX_INPUT_EQUALIZATION, lane);
        s.rxOutputDisable[lane] = LaneBit(byte(BYTE_RX_OUTPUT_DISABLE), lane);
        s.rxPolarityFlip[lane] = LaneBit(byte(BYTE_RX_POLARITY_FLIP), lane);
        s.rxSquelchDisable[lane] = LaneBit(byte(BYTE_RX_SQUELCH_DISABLE), lane);
        s.rxAmplitude[lane] = nibble(BYTE_RX_AMPLITUDE, lane);
        s.rxPreCursor[lane] = nibble(BYTE_RX_PRE_CURSOR, lane);
        s.rxPostCursor[lane] = nibble(BYTE_RX_POST_CURSOR, lane);
    }
    settings = s;
    return true;
}

bool QDD::GetMSAValues(TRANSCEIVERPAGE* pages, uint16_t* values, uint8_t count)
{
    if (count > 0 && (pages == nullptr || values == nullptr)) {
        return false;
    }
    // The caller's array is written only once every page has been read.
    std::vector<uint16_t> read(static_cast<std::size_t>(PAGE_VALUES) * count);
    for (std::size_t k = 0; k < count; ++k) {
        const PageSelection selection = SelectPage(pages[k]);
        if (!TransceiverSequentialRead(CONTROL_BANK, selection.page, selection.first, PAGE_VALUES,
                                       read.data() + k * PAGE_VALUES)) {
            return false;
        }
    }
    std::copy(read.begin(), read.end(), values);
    return true;
}

bool QDD::SetControlPin(HWSIGNALCNTRL pin, bool level)
{
    if (pin < 0 || pin >= CONTROL_PINS) {
        return false;
    }
    CommonBlock block(connection);
    return WriteRegister(block, ModuleControlAddress(pin), level ? 1 : 0);
}

bool QDD::SetExternalAdapterMode(bool on)
{
    CommonBlock block(connection);
    return WriteRegister(block, REG_EXTERNAL_ADAPTER_MODE, on ? 1 : 0);
}

}  // namespace QX::SignalTestKit
