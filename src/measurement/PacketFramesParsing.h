// Packet parser whose channel list is every bit set in the packet's 16-bit channel mask.
#pragma once

#include "measurement/IPacketFramesParsing.h"

namespace QX::SignalTestKit {

class PacketFramesParsing : public IPacketFramesParsing {
public:
    PacketContent ParsePacket(unsigned char* data, int length, ParsingSettings settings, int linkGroups) override;
};

}  // namespace QX::SignalTestKit
