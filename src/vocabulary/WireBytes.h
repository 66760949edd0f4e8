// Bounded big- and little-endian access to byte buffers. Every getter and putter checks
// that the whole value lies inside the buffer; a value that does not fit is reported,
// never read or written in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace QX::SignalTestKit::wire {

// The check never adds offset and width, so it cannot overflow: offset is first bounded by size,
// then width is compared with the room left. With size 10 and offset 8, width 2 fits and width 3
// does not; offset 10 with width 0 also fits.
inline bool fits(std::size_t size, std::size_t offset, std::size_t width)
{
    return offset <= size && width <= size - offset;
}

// Reads `width` bytes (at most 8) most significant first.
inline std::optional<uint64_t> getBE(std::span<const uint8_t> buffer, std::size_t offset, std::size_t width)
{
    // A width of 0 passes both checks and yields 0 for any offset up to the buffer's size.
    if (width > 8 || !fits(buffer.size(), offset, width)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Each step shifts the bytes so far up by one and appends the next, so bytes 0x12 0x34
        // give 0x1234.
        value = (value << 8) | buffer[offset + i];
    }
    return value;
}

// Reads `width` bytes (at most 8) least significant first.
inline std::optional<uint64_t> getLE(std::span<const uint8_t> buffer, std::size_t offset, std::size_t width)
{
    if (width > 8 || !fits(buffer.size(), offset, width)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // Walks from the last byte back to the first, so the last byte ends up most significant: bytes
    // 0x34 0x12 give 0x1234.
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | buffer[offset + i - 1];
    }
    return value;
}

inline bool putBE(std::span<uint8_t> buffer, std::size_t offset, std::size_t width, uint64_t value)
{
    if (width > 8 || !fits(buffer.size(), offset, width)) {
        return false;
    }
    // Stores the lowest byte at the last position and shifts down. Bits above width*8 are dropped,
    // so width 2 with 0x12345 writes 0x23 0x45.
    for (std::size_t i = width; i > 0; --i) {
        buffer[offset + i - 1] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return true;
}

inline bool putLE(std::span<uint8_t> buffer, std::size_t offset, std::size_t width, uint64_t value)
{
    if (width > 8 || !fits(buffer.size(), offset, width)) {
        return false;
    }
    // Same as putBE but stores the lowest byte first; with width 2, 0x1234 becomes 0x34 0x12.
    for (std::size_t i = 0; i < width; ++i) {
        buffer[offset + i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return true;
}

inline std::optional<uint16_t> getU16BE(std::span<const uint8_t> buffer, std::size_t offset)
{
    auto v = getBE(buffer, offset, 2);
    // The narrowing cast loses nothing because only two bytes were read.
    return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
}

inline std::optional<uint16_t> getU16LE(std::span<const uint8_t> buffer, std::size_t offset)
{
    auto v = getLE(buffer, offset, 2);
    return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
}

inline std::optional<uint32_t> getU32BE(std::span<const uint8_t> buffer, std::size_t offset)
{
    auto v = getBE(buffer, offset, 4);
    return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

inline std::optional<uint64_t> getU64BE(std::span<const uint8_t> buffer, std::size_t offset)
{
    return getBE(buffer, offset, 8);
}

inline bool putU16BE(std::span<uint8_t> buffer, std::size_t offset, uint16_t value)
{
    return putBE(buffer, offset, 2, value);
}

inline bool putU16LE(std::span<uint8_t> buffer, std::size_t offset, uint16_t value)
{
    return putLE(buffer, offset, 2, value);
}

}  // namespace QX::SignalTestKit::wire
