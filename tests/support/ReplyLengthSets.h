// Instruments that answer with other reply lengths than the simulator's own: the link must
// take them all, whole and in pieces. Each set is one instrument's way of answering.
#pragma once

#include <string>
#include <vector>

#include "Simulator.h"

namespace testsupport {

struct ReplyLengthSet {
    const char* name;
    bertsim::ReplyLengths lengths;
};

inline std::vector<ReplyLengthSet> ReplyLengthSets()
{
    return {
        // The simulator's own: register reply and acknowledgement 4 bytes, reads exact.
        {"Own", bertsim::ReplyLengths{}},
        // Longer register replies, short acknowledgements, a read of no blocks one byte.
        {"Register8Ack2", bertsim::ReplyLengths{.registerReply = 8, .acknowledgement = 2, .emptyRead = 1}},
        // The least that carries what the library decodes.
        {"Register3Ack1", bertsim::ReplyLengths{.registerReply = 3, .acknowledgement = 1, .emptyRead = 4}},
        // Every reply a whole 1024-byte packet.
        {"WholePackets",
         bertsim::ReplyLengths{.registerReply = 1024, .acknowledgement = 1024, .paddedReads = true}},
        // Reads with a 4-byte trailer after their data.
        {"Register6Ack3Trailer4",
         bertsim::ReplyLengths{.registerReply = 6, .acknowledgement = 3, .readTrailer = 4, .emptyRead = 2}},
    };
}

inline std::string ReplyLengthSetName(const ReplyLengthSet& set) { return set.name; }

}  // namespace testsupport
