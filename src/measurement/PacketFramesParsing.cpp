/*
 * Lists the channels of a packet as the set bits of its mask and hands that list to the shared
 * packet steps.
 */
#include "measurement/PacketFramesParsing.h"

namespace QX::SignalTestKit {

namespace {

std::vector<int32_t> channelsOfMask(uint16_t mask, int)
{
    std::vector<int32_t> channels;
    // Bits are taken in ascending order: mask 0x0105 gives {0, 2, 8}. linkGroups is ignored.
    for (int bit = 0; bit < 16; ++bit) {
        if ((mask >> bit) & 1U) {
            channels.push_back(bit);
        }
    }
    return channels;
}

}  // namespace

IPacketFramesParsing::PacketContent PacketFramesParsing::ParsePacket(unsigned char* data, int length,
                                                                     ParsingSettings settings, int linkGroups)
{
    return ParseWithChannels(data, length, settings, channelsOfMask, linkGroups);
}

}  // namespace QX::SignalTestKit
