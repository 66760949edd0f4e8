// The instrument's measurement engine, as the simulator plays it: it starts and stops on
// the capture registers and answers reads of the measurement-packet register with packets
// built from a scenario the test sets, so that tests can compute the expected totals on
// their own. Its FEC decoders also answer the FEC link monitor.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Simulator.h"

namespace bertsim {

// Layout of the records in a frame.
enum class RecordFormat {
    Ber,          // 25 bytes: lock, counter B, counter A, bits, errors
    ExtendedFec,  // 29 bytes, or 101 when a link is carried
    Fec,          // 140 bytes: FEC counters, three doubles, symbol-error histogram
    PerLaneFec,   // 76 bytes: per-lane counts and histogram
};

// What one entry (channel, lane or link) reports in every frame.
struct EntryScenario {
    bool locked = true;
    uint32_t counterA = 0;
    uint32_t counterB = 0;
    uint64_t bits = 1000000;
    uint64_t errors = 0;
    // Extended records: a link is carried when both link words are non-zero.
    bool carriesLink = false;
    std::array<uint32_t, 3> linkCounters{};
    // FEC and per-lane records.
    std::array<uint32_t, 4> fecCounters{};  // counter 3 is sent as 64 bits
    std::array<double, 3> fecValues{};
    uint32_t countX = 0;
    uint32_t countY = 0;
    uint32_t codewordCount = 0;
    std::array<uint32_t, 15> bins{};
};

struct CaptureScenario {
    RecordFormat format = RecordFormat::Ber;
    // The packet's channel mask; 0 sends the mask the host wrote to the capture-channel
    // register.
    uint16_t channelMask = 0;
    // The entries the frames carry records for, in order. Empty: one per set mask bit,
    // ascending (the plain per-channel list).
    std::vector<int> entries;
    // Entry values, indexed by position in the entry list; missing ones use `fallback`.
    std::vector<EntryScenario> values;
    EntryScenario fallback;
    bool checksum = true;       // packets end in a checksum and the echoed request id
    int framesPerBurst = 1;     // frames made ready each time the instrument runs dry
    int framesPerPacket = 4;    // most frames sent in one packet
};

// Option word 23: how the firmware's engine reports FEC results.
enum class FecEngine : uint16_t {
    PerLane = 1,   // FEC records instead of bit-error records while a FEC mode is on
    Extended = 2,  // bit-error records, the record of a link's last lane carrying the link
};

// The instrument's settings a capture's records depend on, as they stand when it starts.
struct CaptureState {
    uint16_t channelMask = 0;    // capture-channel register
    uint8_t fecMode = 0xFF;      // FEC-mode register; 0xFF (and any value above 63) is off
    uint16_t fecLaneMask = 0;    // FEC lane register
    bool pam4 = false;           // mode word bit 0 clear
    double lineRate = 0.0;       // line-rate register, Gb/s
};

// What the instrument reports in whichever record format its FEC mode calls for.
struct FecFollowingScenario {
    FecEngine engine = FecEngine::PerLane;
    std::vector<EntryScenario> channels;  // bit-error and extended records, by channel
    std::vector<EntryScenario> links;     // FEC figures, by link (every lane of a link reports its link's)
    EntryScenario fallback;
    int framesPerBurst = 1;
};

class MeasurementSource {
public:
    static constexpr uint32_t kChannelRegister = 0x13000;
    static constexpr uint32_t kStartRegister = 0x13004;
    static constexpr uint32_t kPacketRegister = 0x13A00;
    // The FEC link monitor: one byte a lane.
    static constexpr uint32_t kLinkStatusRegister = 0x14040;
    static constexpr int kLanes = 8;

    // Installs itself as the simulator's read and write handler.
    explicit MeasurementSource(Simulator& sim);
    ~MeasurementSource();

    void setScenario(const CaptureScenario& scenario);
    // From now on every capture start sets the scenario that `choose` makes of the
    // instrument's settings at that moment; an empty function ends this.
    using ScenarioChooser = std::function<CaptureScenario(const CaptureState&)>;
    void setScenarioChooser(ScenarioChooser choose);

    // The instrument's settings as its register space holds them.
    static CaptureState stateOf(const Simulator& sim);
    // The records an instrument with `engine` sends in the state's FEC mode: bit-error
    // records with FEC off; with the per-lane engine, FEC records of each link group
    // (modes up to 26) or each lane (27-39), per-lane records of each lane (40 and above);
    // with the extended engine, extended records of every captured channel.
    static CaptureScenario followFecMode(const FecFollowingScenario& values, const CaptureState& state);
    // Lanes a link of `fecMode` spans; 0 for a mode the instrument does not know.
    static int lanesPerLink(int fecMode, bool pam4);
    // Bits of a codeword of `fecMode`; 0 for a mode without a named code.
    static int codewordBits(int fecMode);
    // What the FEC link monitor reads in `state`, worked out afresh at every read of it. With
    // FEC on, the lanes of the FEC lane register, taken as many at a time as a link of the mode
    // spans, form the links (lanes left over form none); a link is up when its decoder locks
    // on every one of its lanes, and each lane of a link that is up reads 1. Every other lane,
    // and every lane with FEC off, reads 0.
    static std::array<uint8_t, kLanes> linkStatus(const CaptureState& state, uint16_t unlockedLanes);
    // Lanes on which the FEC decoder does not lock (none at first).
    void setUnlockedLanes(uint16_t lanes);

    // Faults for the next packets sent with frames.
    void corruptChecksums(int packets);      // checksum off by one
    void answerWithWrongAck(int packets);    // foreign request id, then the right packet unasked
    void reportBusy(int packets);            // busy bit set
    void sendEmptyMarker(int packets);       // the no-data marker instead of frames

    bool running() const;
    int startsSeen() const;
    int stopsSeen() const;
    // Frames sent with valid content since the last start.
    int framesDelivered() const;
    // Packets sent since construction.
    int packetsSent() const;

    // A packet from the instrument's side (also used by tests that feed parsers).
    static std::vector<uint8_t> buildPacket(const CaptureScenario& scenario, uint16_t mask, int frames, int pending,
                                            bool busy, uint8_t requestId);
    static size_t recordLength(const CaptureScenario& scenario, size_t entryCount);

private:
    std::optional<std::vector<uint8_t>> onRead(const Request& req);
    void onWrite(const Request& req);

    Simulator& sim_;
    mutable std::mutex mutex_;
    CaptureScenario scenario_;
    ScenarioChooser chooser_;
    bool running_ = false;
    int ready_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    int delivered_ = 0;
    int packets_ = 0;
    int badChecksums_ = 0;
    int wrongAcks_ = 0;
    int busy_ = 0;
    int empty_ = 0;
    uint16_t unlockedLanes_ = 0;
};

}  // namespace bertsim
