#include "measurement/IPacketFramesParsing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

constexpr std::size_t FRAME_COUNT_BYTE = 0;
constexpr std::size_t RECORD_LENGTH_BYTE = 2;
constexpr std::size_t CHANNEL_MASK_BYTE = 3;
constexpr std::size_t BUSY_FLAGS_BYTE = 6;
constexpr std::size_t PENDING_FRAMES_BYTE = 7;

IPacketFramesParsing::PacketContent emptyContent(int32_t status)
{
    IPacketFramesParsing::PacketContent content;
    content.status = status;
    return content;
}

}  // namespace

IPacketFramesParsing::PacketContent IPacketFramesParsing::ParsePacket(unsigned char*, int, ParsingSettings, int)
{
    return PacketContent{};
}

int IPacketFramesParsing::ValidateData(unsigned char* data, int length, ParsingSettings settings)
{
    if (data == nullptr) {
        return STATUS_INVALID;
    }
    const int range = std::max(length, 0);
    if (settings.useCheckSum) {
        const int c = std::min(range, CHECKSUM_LIMIT);
        if (settings.useRequestAck && settings.requestAckId != static_cast<int>(data[c + 1])) {
            return STATUS_REQUEST_ACK_MISMATCH;
        }
        unsigned sum = 0;
        for (int i = 0; i < c; ++i) {
            sum += data[i];
        }
        return (sum & 0xFF) == data[c] ? STATUS_VALID : STATUS_INVALID;
    }

    // Two marker words in a row inside the range mean the instrument sent filler, not data.
    // A word that begins at the range's last byte takes its low half from the byte after the
    // range; only the packet's own last byte has none and takes 0.
    const int n = std::min(range, PACKET_SIZE);
    auto wordAt = [&](int i) -> unsigned {
        const unsigned low = i + 1 < PACKET_SIZE ? data[i + 1] : 0;
        return (static_cast<unsigned>(data[i]) << 8) | low;
    };
    int i = 0;
    while (i < n) {
        // Only a position holding the marker's first byte can start a marker word.
        const void* next = std::memchr(data + i, EMPTY_MARKER >> 8, static_cast<std::size_t>(n - i));
        if (next == nullptr) {
            i = n;
            break;
        }
        i = static_cast<int>(static_cast<const unsigned char*>(next) - data);
        if (wordAt(i) != EMPTY_MARKER) {
            ++i;
            continue;
        }
        if (i + 3 < n && wordAt(i + 2) == EMPTY_MARKER) {
            break;
        }
        i += i + 2 >= n ? 3 : 4;
    }
    return i == n ? STATUS_VALID : STATUS_INVALID;
}

IPacketFramesParsing::PacketContent IPacketFramesParsing::ParseWithChannels(
    unsigned char* data, int length, ParsingSettings settings,
    std::vector<int32_t> (*listChannels)(uint16_t mask, int linkGroups), int linkGroups)
{
    const std::size_t available = static_cast<std::size_t>(std::clamp(length, 0, PACKET_SIZE));
    if (data == nullptr || available < HEADER_SIZE) {
        return emptyContent(STATUS_INVALID);
    }
    // Validation looks at a whole packet; the bytes a short read left out count as zeros.
    std::array<uint8_t, PACKET_SIZE> padded;
    if (available < static_cast<std::size_t>(PACKET_SIZE)) {
        std::fill(std::copy(data, data + available, padded.begin()), padded.end(), 0);
        data = padded.data();
    }
    const std::span<const uint8_t> packet(data, available);

    const std::size_t markerAt = settings.useCheckSum ? 1 : 0;
    const unsigned frameCount = packet[FRAME_COUNT_BYTE];
    if (*wire::getU16BE(packet, markerAt) == EMPTY_MARKER || frameCount == 0) {
        return emptyContent(STATUS_VALID);
    }
    if ((packet[BUSY_FLAGS_BYTE] & 0x01) != 0) {
        return emptyContent(STATUS_BUSY);
    }

    PacketContent content;
    content.channels = listChannels(*wire::getU16BE(packet, CHANNEL_MASK_BYTE), linkGroups);
    const std::size_t frameLength = std::size_t{packet[RECORD_LENGTH_BYTE]} * content.channels.size();
    const std::size_t end = HEADER_SIZE + frameCount * frameLength;

    // Frames that would run past the packet (or into the checksum trailer) make it invalid.
    const bool fitsPacket = settings.useCheckSum ? end <= CHECKSUM_LIMIT && end + 2 <= available
                                                 : end <= available;
    content.status = fitsPacket ? ValidateData(data, static_cast<int>(end), settings) : STATUS_INVALID;
    if (content.status != STATUS_VALID) {
        return content;
    }

    content.pendingFrames = *wire::getU16LE(packet, PENDING_FRAMES_BYTE);
    content.frames.reserve(frameCount);
    for (std::size_t i = 0; i < frameCount; ++i) {
        const auto first = packet.begin() + static_cast<std::ptrdiff_t>(HEADER_SIZE + i * frameLength);
        content.frames.emplace_back(first, first + static_cast<std::ptrdiff_t>(frameLength));
    }
    return content;
}

}  // namespace QX::SignalTestKit
