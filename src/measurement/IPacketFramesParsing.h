// Checking one measurement packet and cutting it into frames, one record per listed
// channel, lane or FEC link in each frame.
#pragma once

#include <cstdint>
#include <vector>

namespace QX::SignalTestKit {

class IPacketFramesParsing {
public:
    static constexpr int PACKET_SIZE = 1024;
    static constexpr int HEADER_SIZE = 10;
    // With the checksum trailer, header and frames end by this byte.
    static constexpr int CHECKSUM_LIMIT = 1022;
    static constexpr uint16_t EMPTY_MARKER = 0xBADA;

    enum Status : int32_t {
        STATUS_VALID = 0,  // also an empty packet
        STATUS_INVALID = 1,
        STATUS_BUSY = 2,
        STATUS_REQUEST_ACK_MISMATCH = 3,
    };

    struct ParsingSettings {
        bool useCheckSum;
        bool useRequestAck;
        int32_t requestAckId;  // 0 to 255
    };

    struct PacketContent {
        std::vector<int32_t> channels;                // ascending
        std::vector<std::vector<uint8_t>> frames;     // one record per channel, in list order
        int32_t pendingFrames = 0;                    // 0 unless the packet is valid
        int32_t status = STATUS_INVALID;
    };

    virtual ~IPacketFramesParsing() = default;

    // `data` holds `length` readable bytes (a packet is PACKET_SIZE bytes); no byte at or past
    // the smaller of the two is read. `linkGroups` matters to the FEC link parser only.
    virtual PacketContent ParsePacket(unsigned char* data, int length, ParsingSettings settings, int linkGroups);

    // `data` is a whole packet (PACKET_SIZE bytes); `length` is the number of header and frame
    // bytes; with the checksum the two trailer bytes follow them, at CHECKSUM_LIMIT at the
    // latest. Returns 0 valid, 1 invalid or 3 request-ack mismatch.
    virtual int ValidateData(unsigned char* data, int length, ParsingSettings settings);

protected:
    // The steps both packet parsers share around their own channel list.
    PacketContent ParseWithChannels(unsigned char* data, int length, ParsingSettings settings,
                                    std::vector<int32_t> (*listChannels)(uint16_t mask, int linkGroups),
                                    int linkGroups);
};

}  // namespace QX::SignalTestKit
