/*
 * Simulates the instrument's measurement capture on the simulator's read and write handlers. A
 * common-command write of 1 to the start register starts a capture, taking its scenario from the
 * chooser if one is set; any other value stops it. Each one-packet read of the packet register
 * then gets a 1024-byte packet built from the scenario: a ten-byte header, whole frames of one
 * record per entry, and optionally a checksum with the echoed request ID. ready_ holds the frames
 * left in the current burst and is refilled when it reaches 0. The test's counters inject empty,
 * busy, corrupted or doubled replies, one packet read at a time.
 */
#include "MeasurementSource.h"

#include <algorithm>
#include <cstring>

namespace bertsim {

namespace {

constexpr size_t kPacket = 1024;
constexpr size_t kHeader = 10;

void put(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The FEC records carry their doubles least significant byte first.
void putDoubleLittle(std::vector<uint8_t>& out, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Explicit entries take precedence. Otherwise there is one entry per set bit of mask, lowest
// first, so 0x0005 gives entries 0 and 2.
std::vector<int> entriesOf(const CaptureScenario& s, uint16_t mask)
{
    if (!s.entries.empty()) return s.entries;
    std::vector<int> entries;
    for (int b = 0; b < 16; ++b)
        if (mask & (1u << b)) entries.push_back(b);
    return entries;
}

const EntryScenario& valueOf(const CaptureScenario& s, size_t k)
{
    return k < s.values.size() ? s.values[k] : s.fallback;
}

// Only the first `entries` values are consulted, so ExtendedFec records take the long length when
// at least one of them carries a link.
bool anyLink(const CaptureScenario& s, size_t entries)
{
    for (size_t k = 0; k < entries; ++k)
        if (valueOf(s, k).carriesLink) return true;
    return false;
}

constexpr uint32_t kFecModeRegister = 0x13005;
constexpr uint32_t kFecLaneRegister = 0x13006;
constexpr uint32_t kLineRateRegister = 0x009E;
constexpr uint32_t kModeWordRegister = 0x1402;
constexpr uint16_t kNrzBit = 0x0001;
constexpr int kLastGroupedMode = 26;  // up to here FEC records go by group of four lanes
constexpr int kLastFecRecordMode = 39;

// The line rate is kept as four words, least significant first, each high byte first.
double storedDouble(const std::vector<uint8_t>& b)
{
    uint64_t bits = 0;
    for (int w = 0; w < 4; ++w) bits |= static_cast<uint64_t>(b[2 * w] << 8 | b[2 * w + 1]) << (16 * w);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<int> lanesOf(uint16_t mask)
{
    std::vector<int> lanes;
    for (int lane = 0; lane < MeasurementSource::kLanes; ++lane)
        if (mask & (1u << lane)) lanes.push_back(lane);
    return lanes;
}

const EntryScenario& pick(const std::vector<EntryScenario>& values, size_t k, const EntryScenario& fallback)
{
    return k < values.size() ? values[k] : fallback;
}

// Writes one record in the chosen format, then pads it with zeros or cuts it to exactly `length`
// bytes, so every record matches the length the header states. The FEC formats flag lock as 0x20
// rather than 1.
void appendRecord(std::vector<uint8_t>& out, RecordFormat format, const EntryScenario& e, size_t length)
{
    size_t start = out.size();
    switch (format) {
    case RecordFormat::Ber:
        out.push_back(e.locked ? 1 : 0);
        put(out, e.counterB, 4);
        put(out, e.counterA, 4);
        put(out, e.bits, 8);
        put(out, e.errors, 8);
        break;
    case RecordFormat::ExtendedFec:
        out.push_back(e.locked ? 1 : 0);
        put(out, e.carriesLink ? 0x0001 : 0, 2);
        put(out, e.carriesLink ? 0x0001 : 0, 2);
        put(out, e.counterB, 4);
        put(out, e.counterA, 4);
        put(out, e.bits, 8);
        put(out, e.errors, 8);
        if (e.carriesLink) {
            for (uint32_t c : e.linkCounters) put(out, c, 4);
            for (uint32_t b : e.bins) put(out, b, 4);
        }
        break;
    case RecordFormat::Fec:
        out.push_back(e.locked ? 0x20 : 0x00);
        out.insert(out.end(), 19, 0x00);
        put(out, e.fecCounters[0], 4);
        put(out, e.fecCounters[1], 4);
        put(out, e.fecCounters[2], 8);
        out.insert(out.end(), 4, 0x00);
        put(out, e.fecCounters[3], 4);
        for (double v : e.fecValues) putDoubleLittle(out, v);
        put(out, e.countX, 4);
        put(out, e.countY, 4);
        put(out, e.codewordCount, 4);
        for (uint32_t b : e.bins) put(out, b, 4);
        break;
    case RecordFormat::PerLaneFec:
        out.push_back(e.locked ? 0x20 : 0x00);
        out.insert(out.end(), 3, 0x00);
        put(out, e.countX, 4);
        put(out, e.countY, 4);
        put(out, e.codewordCount, 4);
        for (uint32_t b : e.bins) put(out, b, 4);
        break;
    }
    out.resize(start + length, 0x00);
}

}  // namespace

// Modes not listed give 0 lanes. Modes 20 to 22 use one lane on PAM4 and two on NRZ.
int MeasurementSource::lanesPerLink(int fecMode, bool pam4)
{
    switch (fecMode) {
    case 0: case 2: case 4: case 23: case 25: case 49: case 50: case 51: return 4;
    case 1: case 5: case 8: case 24: case 26: case 46: case 47: case 48: return 2;
    case 3: case 6: case 7: case 9: case 10: case 11:
    case 40: case 41: case 42: case 43: case 44: case 45: return 1;
    case 20: case 21: case 22: return pam4 ? 1 : 2;
    default: return 0;
    }
}

int MeasurementSource::codewordBits(int fecMode)
{
    switch (fecMode) {
    // 544 or 528 ten-bit symbols, or the 1280-bit codeword of the CW1280 modes.
    case 0: case 1: case 3: case 4: case 5: case 7: case 8: case 11: case 42: case 45: case 48: case 51: return 5440;
    case 6: case 9: case 10: case 41: case 44: case 47: case 50: return 5280;
    case 40: case 43: case 46: case 49: return 1280;
    default: return 0;
    }
}

std::array<uint8_t, MeasurementSource::kLanes> MeasurementSource::linkStatus(const CaptureState& state,
                                                                             uint16_t unlockedLanes)
{
    std::array<uint8_t, kLanes> status{};
    // A mode above 63 means FEC is off. Like a mode with no lane count, it leaves every lane at 0.
    const int lanes = state.fecMode <= 63 ? lanesPerLink(state.fecMode, state.pam4) : 0;
    if (lanes == 0) return status;
    const std::vector<int> linkLanes = lanesOf(state.fecLaneMask);
    // Lanes of fecLaneMask are taken `lanes` at a time, in order, and a leftover run too short for
    // a link stays 0. Example: with two lanes per link, mask 0x0F and lane 2 unlocked, links {0,1}
    // and {2,3} report 1, 1, 0, 0.
    for (size_t first = 0; first + static_cast<size_t>(lanes) <= linkLanes.size(); first += lanes) {
        const auto begin = linkLanes.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = begin + lanes;
        const bool locked =
            std::none_of(begin, end, [unlockedLanes](int lane) { return (unlockedLanes >> lane) & 1u; });
        for (auto lane = begin; lane != end; ++lane) status[static_cast<size_t>(*lane)] = locked ? 1 : 0;
    }
    return status;
}

void MeasurementSource::setUnlockedLanes(uint16_t lanes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unlockedLanes_ = lanes;
}

CaptureState MeasurementSource::stateOf(const Simulator& sim)
{
    CaptureState state;
    state.channelMask = sim.word(kChannelRegister);
    state.fecMode = sim.bytes(kFecModeRegister, 1)[0];
    state.fecLaneMask = sim.word(kFecLaneRegister);
    state.pam4 = (sim.word(kModeWordRegister) & kNrzBit) == 0;
    state.lineRate = storedDouble(sim.bytes(kLineRateRegister, 8));
    return state;
}

CaptureScenario MeasurementSource::followFecMode(const FecFollowingScenario& v, const CaptureState& state)
{
    CaptureScenario s;
    s.framesPerBurst = v.framesPerBurst;
    s.fallback = v.fallback;
    const bool fecOn = state.fecMode <= 63;
    const int mode = state.fecMode;
    // Modes with no lane count are treated as one lane per link, so every link below has at least
    // one lane.
    const int lanes = std::max(1, lanesPerLink(mode, state.pam4));

    // With the extended engine or FEC off, records follow the host's channels: one per set bit of
    // channelMask. Each takes v.channels at the channel's number rather than its position.
    if (v.engine == FecEngine::Extended || !fecOn) {
        s.format = v.engine == FecEngine::Extended ? RecordFormat::ExtendedFec : RecordFormat::Ber;
        s.channelMask = state.channelMask;
        // The lanes of the mask, taken `lanes` at a time, form the links; each link's
        // figures ride on the record of its last lane.
        std::vector<int> carriers;
        if (fecOn) {
            const std::vector<int> linkLanes = lanesOf(state.fecLaneMask);
            // Example: two lanes per link and lane mask 0x0F give carriers 1 and 3, so channel 3
            // takes the figures of v.links[1]. Lanes left over after the last full link carry
            // nothing.
            for (size_t k = lanes; k <= linkLanes.size(); k += lanes) carriers.push_back(linkLanes[k - 1]);
        }
        for (int c = 0; c < 16; ++c) {
            if (!(state.channelMask & (1u << c))) continue;
            s.entries.push_back(c);
            EntryScenario e = pick(v.channels, static_cast<size_t>(c), v.fallback);
            const auto carrier = std::find(carriers.begin(), carriers.end(), c);
            e.carriesLink = s.format == RecordFormat::ExtendedFec && carrier != carriers.end();
            if (e.carriesLink) {
                const EntryScenario& link = pick(v.links, static_cast<size_t>(carrier - carriers.begin()), v.fallback);
                e.linkCounters = link.linkCounters;
                e.bins = link.bins;
            }
            s.values.push_back(e);
        }
        return s;
    }

    s.channelMask = state.fecLaneMask;
    const std::vector<int> laneList = lanesOf(state.fecLaneMask);
    if (mode <= kLastGroupedMode) {
        // One record for each group of four lanes that holds a lane of the mask, with the
        // figures of the first link that begins in the group: where links are narrower than
        // the group, its other links are not reported. The lanes of the mask, taken `lanes`
        // at a time, form the links.
        s.format = RecordFormat::Fec;
        for (int group = 0; group < 2; ++group) {
            if (((state.fecLaneMask >> (4 * group)) & 0xF) == 0) continue;
            size_t link = 0;
            while (link * lanes < laneList.size() && laneList[link * lanes] / 4 < group) ++link;
            s.entries.push_back(group);
            s.values.push_back(pick(v.links, link, v.fallback));
        }
        return s;
    }
    // Modes 27 to 39 use the 140-byte Fec record and 40 to 63 the 76-byte per-lane one, with one
    // record per lane of the mask.
    s.format = mode <= kLastFecRecordMode ? RecordFormat::Fec : RecordFormat::PerLaneFec;
    for (size_t k = 0; k < laneList.size(); ++k) {
        s.entries.push_back(laneList[k]);
        // Every lane of a link repeats that link's figures: two lanes per link over lanes 0, 1, 4,
        // 5 give links 0, 0, 1, 1.
        s.values.push_back(pick(v.links, k / static_cast<size_t>(lanes), v.fallback));
    }
    return s;
}

size_t MeasurementSource::recordLength(const CaptureScenario& s, size_t entryCount)
{
    // One length serves every record of a packet; appendRecord pads or cuts each record to it.
    switch (s.format) {
    case RecordFormat::Ber:
        return 25;
    case RecordFormat::ExtendedFec:
        return anyLink(s, entryCount) ? 101 : 29;
    case RecordFormat::Fec:
        return 140;
    case RecordFormat::PerLaneFec:
        return 76;
    }
    return 25;
}

std::vector<uint8_t> MeasurementSource::buildPacket(const CaptureScenario& s, uint16_t mask, int frames, int pending,
                                                    bool busy, uint8_t requestId)
{
    std::vector<int> entries = entriesOf(s, mask);
    size_t length = recordLength(s, entries.size());
    std::vector<uint8_t> p;
    p.reserve(kPacket);
    // The ten-byte header holds, in order: frame count, 0, record length, mask high byte first, 0,
    // busy flag, pending count low byte first, 0. The frame count and record length keep only
    // their low byte.
    p.push_back(static_cast<uint8_t>(frames));
    p.push_back(0x00);
    p.push_back(static_cast<uint8_t>(length));
    put(p, mask, 2);
    p.push_back(0x00);
    p.push_back(busy ? 0x01 : 0x00);
    p.push_back(static_cast<uint8_t>(pending & 0xFF));  // pending count: low byte first
    p.push_back(static_cast<uint8_t>((pending >> 8) & 0xFF));
    p.push_back(0x00);
    if (frames == 0) {
        // The no-data marker sits where the frame count would be read.
        size_t at = s.checksum ? 1 : 0;
        p[at] = 0xBA;
        p[at + 1] = 0xDA;
    }
    for (int f = 0; f < frames; ++f)
        for (size_t k = 0; k < entries.size(); ++k) appendRecord(p, s.format, valueOf(s, k), length);
    if (s.checksum) {
        // The checksum follows the last record rather than ending the packet, and content past
        // byte 1021 is cut to make room for it. Example: one frame of two Ber records ends at byte
        // 60, so the low byte of the sum of all earlier bytes sits at 60 and the request ID at 61.
        size_t c = std::min(p.size(), kPacket - 2);
        p.resize(std::max(p.size(), c));
        unsigned sum = 0;
        for (size_t i = 0; i < c; ++i) sum += p[i];
        p.resize(c);
        p.push_back(static_cast<uint8_t>(sum & 0xFF));
        p.push_back(requestId);
    }
    // Pads to the full packet; without a checksum, content past 1024 bytes is cut off.
    p.resize(kPacket, 0x00);
    return p;
}

MeasurementSource::MeasurementSource(Simulator& sim) : sim_(sim)
{
    sim_.setReadHandler([this](const Request& r) { return onRead(r); });
    sim_.setWriteHandler([this](const Request& r) { onWrite(r); });
}

MeasurementSource::~MeasurementSource()
{
    sim_.setReadHandler(nullptr);
    sim_.setWriteHandler(nullptr);
}

void MeasurementSource::setScenario(const CaptureScenario& scenario)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scenario_ = scenario;
}

void MeasurementSource::setScenarioChooser(ScenarioChooser choose)
{
    std::lock_guard<std::mutex> lock(mutex_);
    chooser_ = std::move(choose);
}

void MeasurementSource::corruptChecksums(int packets)
{
    std::lock_guard<std::mutex> lock(mutex_);
    badChecksums_ = packets;
}

void MeasurementSource::answerWithWrongAck(int packets)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wrongAcks_ = packets;
}

void MeasurementSource::reportBusy(int packets)
{
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = packets;
}

void MeasurementSource::sendEmptyMarker(int packets)
{
    std::lock_guard<std::mutex> lock(mutex_);
    empty_ = packets;
}

bool MeasurementSource::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

int MeasurementSource::startsSeen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}

int MeasurementSource::stopsSeen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
}

int MeasurementSource::framesDelivered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}

int MeasurementSource::packetsSent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

void MeasurementSource::onWrite(const Request& req)
{
    bool starts = false;
    for (const auto& blk : req.blocks)
        starts = starts || (req.command == 0x00 && blk.address == kStartRegister && !blk.data.empty() && blk.data[0] == 1);
    ScenarioChooser choose;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        choose = chooser_;
    }
    // The registers are read outside the lock, as a packet read does.
    std::optional<CaptureScenario> chosen;
    if (starts && choose) chosen = choose(stateOf(sim_));
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& blk : req.blocks) {
        if (req.command != 0x00 || blk.address != kStartRegister || blk.data.empty()) continue;
        // Blocks are applied in order, so a start followed by a stop in one request leaves the
        // capture stopped. A start clears the ready and delivered frame counts, so the next packet
        // read opens a new burst.
        if (blk.data[0] == 1) {
            if (chosen) scenario_ = *chosen;
            running_ = true;
            ++starts_;
            ready_ = 0;
            delivered_ = 0;
        } else {
            running_ = false;
            ++stops_;
            ready_ = 0;
        }
    }
}

std::optional<std::vector<uint8_t>> MeasurementSource::onRead(const Request& req)
{
    const bool linkRead = std::any_of(req.blocks.begin(), req.blocks.end(), [](const StreamBlock& b) {
        return b.address < kLinkStatusRegister + kLanes && kLinkStatusRegister < b.address + b.length;
    });
    if (linkRead) {
        uint16_t unlocked = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unlocked = unlockedLanes_;
        }
        // The link status is refreshed from the current FEC registers on any read overlapping its
        // bytes, even one that also reads other registers.
        const auto status = linkStatus(stateOf(sim_), unlocked);
        // The register space answers the read with the bytes set here.
        sim_.setBytes(kLinkStatusRegister, std::vector<uint8_t>(status.begin(), status.end()));
    }
    // Only a single-block read of exactly one packet at the packet register gets a built reply;
    // every other read is answered from register space.
    if (req.blocks.size() != 1 || req.blocks[0].address != kPacketRegister || req.blocks[0].length != kPacket)
        return std::nullopt;
    uint16_t hostMask = sim_.word(kChannelRegister);
    std::lock_guard<std::mutex> lock(mutex_);
    CaptureScenario s = scenario_;
    uint16_t mask = s.channelMask != 0 ? s.channelMask : hostMask;
    ++packets_;
    if (empty_ > 0 || !running_) {
        if (empty_ > 0) --empty_;
        // Queued empty markers are used up one per packet read, whether or not a capture runs.
        // With none queued, a stopped capture still gets empty packets.
        return buildPacket(s, mask, 0, 0, false, req.requestId);
    }
    if (busy_ > 0) {
        --busy_;
        // A busy packet carries one frame, no pending count and the busy flag, and takes nothing
        // from ready_ or delivered_.
        return buildPacket(s, mask, 1, 0, true, req.requestId);
    }
    if (ready_ == 0) ready_ = std::max(1, s.framesPerBurst);
    size_t entries = entriesOf(s, mask).size();
    size_t frameBytes = std::max<size_t>(1, recordLength(s, entries) * entries);
    // Example: 140-byte Fec records for two entries make 280-byte frames; with a checksum, (1024 -
    // 10 - 2) / 280 gives 3.
    int fits = static_cast<int>((kPacket - kHeader - (s.checksum ? 2 : 0)) / frameBytes);
    // n is at least 1 even when a frame does not fit, and buildPacket then cuts the packet at 1024
    // bytes. Example: ready_ 5, framesPerPacket 4 and fits 3 give n = 3, leaving 2 pending.
    int n = std::min({ready_, std::max(1, s.framesPerPacket), std::max(1, fits)});
    if (badChecksums_ > 0) {
        // A corrupted packet takes no frames: the instrument sends them again.
        --badChecksums_;
        auto p = buildPacket(s, mask, n, ready_ - n, false, req.requestId);
        if (s.checksum) {
            // c is where buildPacket put the sum, so adding 1 makes it wrong. Without checksums,
            // the packet goes out unchanged, but its frames are still not deducted.
            size_t c = std::min(kHeader + static_cast<size_t>(n) * frameBytes, kPacket - 2);
            p[c] = static_cast<uint8_t>(p[c] + 1);
        }
        return p;
    }
    ready_ -= n;
    delivered_ += n;
    auto right = buildPacket(s, mask, n, ready_, false, req.requestId);
    if (wrongAcks_ > 0) {
        --wrongAcks_;
        // A packet echoing another request, then the right one without being asked.
        auto wrong = buildPacket(s, mask, n, ready_, false, static_cast<uint8_t>(req.requestId + 1));
        // The reply is the two packets back to back, 2048 bytes, while its frames were deducted
        // only once above.
        wrong.insert(wrong.end(), right.begin(), right.end());
        return wrong;
    }
    return right;
}

}  // namespace bertsim
