/*
 * Parses FEC symbol-error packets with the shared channel parser and turns the packet's mask into
 * entry indices: the lanes whose bits are set among the low eight, or the links whose four-bit
 * group of the mask is nonzero.
 */
#include "measurement/FEC_SERPacketFramesParsing.h"

namespace QX::SignalTestKit {

namespace {

std::vector<int32_t> lanesOrLinksOfMask(uint16_t mask, int linkGroups)
{
    std::vector<int32_t> entries;
    if (linkGroups == FEC_SERPacketFramesParsing::LANES_AS_ENTRIES) {
        for (int lane = 0; lane < 8; ++lane) {
            if ((mask >> lane) & 1U) {
                entries.push_back(lane);
            }
        }
        return entries;
    }
    // The instrument's shift wraps at 32 bits, so link g and link g + 8 test the same lanes.
    const uint32_t wideMask = mask;
    for (int link = 0; link < linkGroups; ++link) {
        // For example, with mask 0x00F0 and 12 link groups, only links 1 and 9 are listed. Because
        // the mask has 16 bits, a link with link % 8 of 4 or more shifts past it and is never
        // listed.
        const unsigned shift = static_cast<unsigned>(link % 8) * 4;
        if ((wideMask >> shift) & 0xFU) {
            entries.push_back(link);
        }
    }
    return entries;
}

}  // namespace

IPacketFramesParsing::PacketContent FEC_SERPacketFramesParsing::ParsePacket(unsigned char* data, int length,
                                                                            ParsingSettings settings, int linkGroups)
{
    return ParseWithChannels(data, length, settings, lanesOrLinksOfMask, linkGroups);
}

}  // namespace QX::SignalTestKit
