// Packet parser that reads the channel mask as eight lanes (8 link groups) or as FEC links
// of four lanes each.
#pragma once

#include "measurement/IPacketFramesParsing.h"

namespace QX::SignalTestKit {

class FEC_SERPacketFramesParsing : public IPacketFramesParsing {
public:
    static constexpr int LANES_AS_ENTRIES = 8;

    PacketContent ParsePacket(unsigned char* data, int length, ParsingSettings settings, int linkGroups) override;
};

}  // namespace QX::SignalTestKit
