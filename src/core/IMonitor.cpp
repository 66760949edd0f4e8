/*
 * Maps each monitor flag to a register address, a decoding (bit 0 of each byte, whole bytes, or
 * big-endian 16-bit words) and a size that is either per channel or fixed. MultiRead_Monitor walks
 * the flags from the low bit to the high bit, queues one read per selected monitor on a single
 * CommonBlock, and fetches one reply. It then decodes each monitor's slice in that same order,
 * packing the values into the caller's array. channelCount is the state these reads share, and it
 * sizes every per-channel monitor. EnableFlag reads the enable register before rewriting it, in
 * the same byte order that EnableMonitor writes.
 */
#include "core/IMonitor.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/CommonBlock.h"
#include "vocabulary/RegisterMap.h"
#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

constexpr int FLAG_BITS = 13;  // flags 1 to 4096

enum class Decode { LosBits, Bytes, Words };

struct MonitorShape {
    int address;
    Decode decode;
    int perChannel;  // values per channel, 0 for a fixed count
    int fixed;       // values of a fixed-size monitor
};

// Any flag not listed yields nullopt, and so does a value with more than one bit set, so callers
// skip it or reject it.
std::optional<MonitorShape> Shape(MonitorFlags flag)
{
    switch (flag) {
    case MONITORFLAGS_LOS: return MonitorShape{REG_LOS, Decode::LosBits, 0, LOS_BYTES};
    case MONITORFLAGS_2: return MonitorShape{0x14010, Decode::Bytes, 1, 0};
    case MONITORFLAGS_4: return MonitorShape{0x14020, Decode::Bytes, 1, 0};
    case MONITORFLAGS_8: return MonitorShape{0x14030, Decode::Bytes, 1, 0};
    case MONITORFLAGS_FEC_LINK: return MonitorShape{0x14040, Decode::Bytes, 1, 0};
    case MONITORFLAGS_32: return MonitorShape{0x14050, Decode::Words, 1, 0};
    case MONITORFLAGS_64: return MonitorShape{0x14070, Decode::Words, 1, 0};
    case MONITORFLAGS_128: return MonitorShape{0x14090, Decode::Words, 1, 0};
    case MONITORFLAGS_256: return MonitorShape{0x140B0, Decode::Words, 1, 0};
    case MONITORFLAGS_512: return MonitorShape{0x168D0, Decode::Words, 16, 0};
    case MONITORFLAGS_2048: return MonitorShape{0x16AF0, Decode::Words, 0, 26};
    case MONITORFLAGS_4096: return MonitorShape{0x16B54, Decode::Words, 0, 80};
    default: return std::nullopt;
    }
}

int Values(const MonitorShape& s, int channels)
{
    // For example, MONITORFLAGS_512 on 4 channels gives 16 * 4 = 64 values, while
    // MONITORFLAGS_2048 gives 26 whatever the channel count.
    return s.perChannel > 0 ? s.perChannel * channels : s.fixed;
}

int Bytes(const MonitorShape& s, int channels)
{
    // Word monitors take two bytes per value, so the 64 values above read 128 bytes; LOS and byte
    // monitors read one byte per value.
    return s.decode == Decode::Words ? 2 * Values(s, channels) : Values(s, channels);
}

// Decodes one monitor's data at `offset` of the reply into values[0..).
bool DecodeMonitor(const MonitorShape& s, int channels, std::span<const uint8_t> reply, std::size_t offset,
                   uint16_t* values)
{
    const int n = Values(s, channels);
    // The whole byte span is checked before any value is written, so a short reply leaves `values`
    // untouched and fails.
    if (!wire::fits(reply.size(), offset, static_cast<std::size_t>(Bytes(s, channels)))) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const std::size_t at = offset + static_cast<std::size_t>(i);
        switch (s.decode) {
        case Decode::LosBits: values[i] = reply[at] & 1; break;
        case Decode::Bytes: values[i] = reply[at]; break;
        // Words are indexed from `offset` in steps of two, not through `at`. The fits check above
        // keeps every read inside the reply.
        case Decode::Words: values[i] = *wire::getU16BE(reply, offset + 2 * static_cast<std::size_t>(i)); break;
        }
    }
    return true;
}

}  // namespace

int getFlagAddress(MonitorFlags flag)
{
    const auto shape = Shape(flag);
    return shape ? shape->address : 0;
}

int IMonitor::ReadLength(MonitorFlags flag, int channels)
{
    const auto shape = Shape(flag);
    return shape ? Bytes(*shape, channels) : 0;
}

int IMonitor::ValueCount(MonitorFlags flag, int channels)
{
    const auto shape = Shape(flag);
    return shape ? Values(*shape, channels) : 0;
}

IMonitor::IMonitor(qxconnection* c) : connection(c) {}

bool IMonitor::SingleRead_Monitor(MonitorFlags flag, uint16_t* values)
{
    // The check rejects flags that have no register here; a valid flag then acts as a one-bit
    // mask.
    if (!Shape(flag)) {
        return false;
    }
    return MultiRead_Monitor(flag, values);
}

bool IMonitor::MultiRead_Monitor(int mask, uint16_t* values)
{
    // A negative channel count would make the per-channel sizes negative, so the read is refused
    // before anything is queued.
    if (channelCount < 0) {
        return false;
    }
    std::vector<MonitorShape> taken;
    CommonBlock block(connection);
    int total = 0;
    // The ascending bit order fixes both the order of the read blocks and the order in which
    // values are packed into `values`.
    for (int bit = 0; bit < FLAG_BITS; ++bit) {
        const auto flag = static_cast<MonitorFlags>(1 << bit);
        // Bits outside the mask and bits without a shape are both skipped, so unknown bits in the
        // mask are ignored.
        const auto shape = (mask & flag) != 0 ? Shape(flag) : std::nullopt;
        if (!shape) {
            continue;
        }
        taken.push_back(*shape);
        total += Bytes(*shape, channelCount);
        block.AddReadBlock(shape->address, Bytes(*shape, channelCount), 0);
    }
    // A reply never holds more than one packet.
    if (total > REPLY_BYTES) {
        // The size check runs before GetResponse, so an oversized mask sends nothing.
        return false;
    }
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    if (!block.GetResponse(reply.data(), length)) {
        return false;
    }
    std::size_t offset = 0;
    int written = 0;
    for (const MonitorShape& s : taken) {
        // `values + written` advances by each monitor's value count. The caller's array must
        // therefore hold the sum of ValueCount over every selected flag.
        if (!DecodeMonitor(s, channelCount, reply, offset, values + written)) {
            return false;
        }
        offset += static_cast<std::size_t>(Bytes(s, channelCount));
        written += Values(s, channelCount);
    }
    return true;
}

bool IMonitor::ReadLOS(uint16_t& los)
{
    CommonBlock block(connection);
    block.AddReadBlock(REG_LOS, LOS_BYTES, 0);
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    if (!block.GetResponse(reply.data(), length)) {
        return false;
    }
    // Bit 0 of each of the first three reply bytes becomes bits 0 to 2 of `los`; for example,
    // bytes 01 00 01 give 5.
    los = static_cast<uint16_t>((reply[0] & 1) | ((reply[1] & 1) << 1) | ((reply[2] & 1) << 2));
    return true;
}

bool IMonitor::EnableMonitor(int mask)
{
    CommonBlock block(connection);
    // The enable mask is kept low byte first, unlike the other registers.
    const uint16_t word = static_cast<uint16_t>(((mask & 0xFF) << 8) | ((mask >> 8) & 0xFF));
    block.AddWriteBlock(REG_MONITOR_ENABLE, &word, 1, 0);
    return block.Send();
}

bool IMonitor::EnableFlag(MonitorFlags flag, bool on)
{
    CommonBlock block(connection);
    block.AddReadBlock(REG_MONITOR_ENABLE, 2, 0);
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    if (!block.GetResponse(reply.data(), length)) {
        return false;
    }
    // The register is read as little-endian, which matches the swapped word that is written back
    // below.
    const int current = *wire::getU16LE(reply, 0);
    // For example, if current is 0x0003, turning on flag 4 gives 0x0007, and turning off flag 1
    // gives 0x0002.
    const int next = on ? (current | flag) : (current & ~static_cast<int>(flag));
    // Clearing the blocks drops the read block, so Send carries only the write.
    block.ClearBlocks();
    const uint16_t word = static_cast<uint16_t>(((next & 0xFF) << 8) | ((next >> 8) & 0xFF));
    block.AddWriteBlock(REG_MONITOR_ENABLE, &word, 1, 0);
    return block.Send();
}

}  // namespace QX::SignalTestKit

