// Bounded reads of the instrument's measurement bytes. A value that does not lie wholly
// inside the buffer is reported as absent, never read in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace QX::SignalTestKit::framebytes {

inline bool fits(std::size_t size, std::size_t offset, std::size_t width)
{
    return offset <= size && width <= size - offset;
}

// `width` bytes (at most 8), most significant first.
inline std::optional<uint64_t> getBE(std::span<const uint8_t> buffer, std::size_t offset, std::size_t width)
{
    if (width > 8 || !fits(buffer.size(), offset, width)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | buffer[offset + i];
    }
    return value;
}

// `width` bytes (at most 8), least significant first.
inline std::optional<uint64_t> getLE(std::span<const uint8_t> buffer, std::size_t offset, std::size_t width)
{
    if (width > 8 || !fits(buffer.size(), offset, width)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | buffer[offset + i - 1];
    }
    return value;
}

}  // namespace QX::SignalTestKit::framebytes
