// The copy against the instrument on every board: a setter that fails at any of its
// exchanges, on any channel, then setters on other channels, committed re-applies and the apply
// of the copy itself; a value only the failed setter tried must not appear later in the copy or
// the instrument, and once the copy was applied the two agree. Then the same later calls after
// setters that succeeded: they send what they sent before the copy was made the judge.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "SetterHarness.h"

namespace modeltest {
namespace {

using bertsim::Family;

// The channel the chains treat as their own; Board::Id puts its tracks in the first block and
// every other channel's in the second.
constexpr int CH = 0;

// One setting as the copy holds it and as the instrument holds it, as a comparable number.
struct Track {
    // Track name, suffixed with the channel where there is one; it appears in each failed
    // expectation.
    std::string name;
    // Reads the setting from a configuration, widened to long long so the taps and the 64-bit rate
    // pattern compare alike.
    std::function<long long(const ConfigurationSettings&)> copy;
    std::function<long long(const bertsim::Simulator&)> instrument;
};

// Packs four 16-bit words with w[0] lowest, e.g. {1, 2, 0, 0} gives 1 | 2 << 16 = 131073; a set
// top bit in w[3] makes the result negative, which still compares exactly.
long long Packed(const std::array<uint16_t, 4>& w)
{
    return static_cast<long long>(static_cast<uint64_t>(w[0]) | static_cast<uint64_t>(w[1]) << 16 |
                                  static_cast<uint64_t>(w[2]) << 32 | static_cast<uint64_t>(w[3]) << 48);
}

// Rates are compared as their word pattern, not as doubles, so the copy and the register must
// agree bit for bit.
long long RateWords(double rate) { return Packed(DoubleToWords(rate)); }

// The line-rate register holds the four words, least significant first, each big-endian.
long long InstrumentRate(const bertsim::Simulator& s)
{
    // Word 0x9E lands in the low 16 bits, matching the order DoubleToWords gives to Packed through
    // RateWords.
    return Packed({s.word(0x9E), s.word(0xA0), s.word(0xA2), s.word(0xA4)});
}

// Both lambdas capture by value, so the track outlives its arguments; the copy side truncates the
// int32 field to 16 bits, so -71 reads as 0xFFB9 like the register.
Track TapTrack(const std::string& what, int channel, int32_t AdvancedAmplitude::*field, uint16_t item)
{
    return {what + " ch" + std::to_string(channel),
            [=](const ConfigurationSettings& c) { return static_cast<long long>(static_cast<uint16_t>(c.advancedAmplitude[channel].*field)); },
            [=](const bertsim::Simulator& s) { return static_cast<long long>(s.item(item, channel)); }};
}

// Track keys: per channel, then common.
enum Key { MAIN, PRE, POST, INNER, OUTER, SCALING, AMPLITUDE, PER_CHANNEL };
// Common tracks sit after the two per-channel blocks; COMMON_KEYS counts them.
enum Common { SOURCE = 0, EYE, FFE, RATE, COMMON_KEYS };

struct Board {
    std::vector<Track> tracks;
    // Overwritten by MakeBoard with channels - 1.
    int other = 1;  // the last channel
    // Index = block * 7 + key, e.g. Id(other, INNER) = 7 + 3 = 10; with one channel, other equals
    // CH and both blocks resolve to block 0.
    int Id(int channel, Key key) const { return (channel == CH ? 0 : 1) * PER_CHANNEL + key; }
    // Common ids start at 14, so Id(RATE) = 14 + 3 = 17, the last track.
    static int Id(Common key) { return 2 * PER_CHANNEL + key; }
};

// Push order must follow the Key and Common enums exactly, because Id computes positions rather
// than looking tracks up by name.
Board MakeBoard(int channels)
{
    Board b;
    b.other = channels - 1;
    // CH first, then the last channel, matching block 0 and block 1 in Id.
    for (const int ch : {CH, b.other}) {
        b.tracks.push_back(TapTrack("main tap", ch, &AdvancedAmplitude::mainTap, 0x202));
        b.tracks.push_back(TapTrack("pre-emphasis", ch, &AdvancedAmplitude::preEmphasis, 0x200));
        b.tracks.push_back(TapTrack("post-emphasis", ch, &AdvancedAmplitude::postEmphasis, 0x201));
        b.tracks.push_back(TapTrack("inner eye level", ch, &AdvancedAmplitude::innerEyeLevel, 0x203));
        b.tracks.push_back(TapTrack("outer eye level", ch, &AdvancedAmplitude::outerEyeLevel, 0x204));
        b.tracks.push_back(TapTrack("scaling level", ch, &AdvancedAmplitude::scalingLevel, 0x207));
        // The approximate amplitude is compared with item 0x400 of the same channel.
        b.tracks.push_back({"approximate amplitude ch" + std::to_string(ch),
                            [=](const ConfigurationSettings& c) { return static_cast<long long>(static_cast<uint16_t>(c.amplitude[ch])); },
                            [=](const bertsim::Simulator& s) { return static_cast<long long>(s.item(0x400, ch)); }});
    }
    // The register holds 1 for source 0 and 0 for source 1.
    b.tracks.push_back({"clock source", [](const ConfigurationSettings& c) { return static_cast<long long>(c.clockSource); },
                        [](const bertsim::Simulator& s) { return s.word(0x1400) == 1 ? 0LL : 1LL; }});
    // Bit 0 of mode word 0x1402 gives 1 or 0 and is compared with the raw eyeMode value.
    b.tracks.push_back({"eye mode", [](const ConfigurationSettings& c) { return static_cast<long long>(c.eyeMode); },
                        [](const bertsim::Simulator& s) { return (s.word(0x1402) & 0x0001) != 0 ? 1LL : 0LL; }});
    // Emphasis maps to 0 and any other taps mode to 1; on the instrument it is bit 0x0200 of the
    // same mode word.
    b.tracks.push_back({"FFE taps mode", [](const ConfigurationSettings& c) { return c.tapsMode == IBERT_TAPSMODE_EMPHASIS ? 0LL : 1LL; },
                        [](const bertsim::Simulator& s) { return (s.word(0x1402) & 0x0200) != 0 ? 1LL : 0LL; }});
    b.tracks.push_back({"line rate", [](const ConfigurationSettings& c) { return RateWords(c.linerate); }, InstrumentRate});
    return b;
}

// The rate across the threshold from the one read back (25.78125), inside the board's bands.
double OtherRate(Family f)
{
    switch (f) {
    case Family::B: return 10.3125;
    case Family::D: return 12.5;
    default: return 53.125;
    }
}

// The clock-chip frequency of a rate in the band OtherRate picks.
double OtherClock(Family f)
{
    // Rate times 1000 over a divisor: B gives 10312.5 / 66 = 156.25, D gives 12500 / 66 ≈ 189.39,
    // others 53125 / 340 = 156.25.
    switch (f) {
    case Family::B: return 10.3125 * 1000.0 / 66;
    case Family::D: return 12.5 * 1000.0 / 66;
    default: return 53.125 * 1000.0 / 340;
    }
}

// What each chain lambda reads; Context() builds a new one before every call, so copy, threshold
// and the ready values are those of the current fixture.
struct Chain {
    const ConfigurationSettings& copy;
    const Board& board;
    Family family;
    double threshold;
    bool jitter;
    double readyRate;
    double readyClock;
};

// One instance per board model; Ready is called again after each TearDown/SetUp pair.
class CopyAttack : public ChainOnSim, public ::testing::WithParamInterface<Model> {
protected:
    // Options that allow what the chains set, both channels calibrated 200-650 by the main
    // tap with their own stored levels, the configuration read back.
    void Ready(bool pam4)
    {
        OpenForChain(GetParam());
        // The board is rebuilt on every Ready, so its tracks follow the channel count of the model
        // under test.
        board = MakeBoard(state.channels);
        ReadyChain(pam4, {CH, board.other});
    }

    // readyRate and readyClock are what Ready read back, so the clock-output step can tell whether
    // the copy's rate has moved.
    Chain Context() { return {device->Active(), board, state.family, Threshold(), state.hasJitter, readyRate, readyClock}; }

    Board board;
};

// A setter the test fails at each of its exchanges in turn; call must succeed on an unbroken
// connection.
struct Failing {
    const char* name;
    bool pam4;  // the eye mode it starts from
    std::function<bool(const Chain&, IBert&)> call;
    // The values only it sends: track id and value.
    std::function<std::vector<std::pair<int, long long>>(const Chain&)> tried;
};

// Starts from the copy's taps, so pre, post and scaling keep the copy's values and only main,
// inner and outer carry the tried values.
AdvancedAmplitude Taps(const ConfigurationSettings& c, int channel, int main, int inner, int outer)
{
    AdvancedAmplitude taps = c.advancedAmplitude[channel];
    taps.mainTap = main;
    taps.innerEyeLevel = inner;
    taps.outerEyeLevel = outer;
    return taps;
}

// Built once on first use; each entry is run from a freshly readied board.
const std::vector<Failing>& FailingSetters()
{
    static const std::vector<Failing> setters = {
        {"advanced amplitude on the last channel", true,
         [](const Chain& f, IBert& d) {
             int amplitude = 0;
             // The tried list below expects the amplitude item to take the main-tap value, 611.
             return d.SetAdvancedAmplitude(f.board.other, Taps(f.copy, f.board.other, 611, 722, 1722), amplitude, false);
         },
         [](const Chain& f) {
             return std::vector<std::pair<int, long long>>{{f.board.Id(f.board.other, MAIN), 611},
                                                           {f.board.Id(f.board.other, INNER), 722},
                                                           {f.board.Id(f.board.other, OUTER), 1722},
                                                           {f.board.Id(f.board.other, AMPLITUDE), 611}};
         }},
        {"amplitude on the last channel", true, [](const Chain& f, IBert& d) { return d.SetAmplitude(f.board.other, 433, false); },
         [](const Chain& f) {
             // Setting the amplitude moves the main tap to the same 433, so both tracks are
             // watched.
             return std::vector<std::pair<int, long long>>{{f.board.Id(f.board.other, MAIN), 433},
                                                           {f.board.Id(f.board.other, AMPLITUDE), 433}};
         }},
        {"whole configuration, other channels and rate", true,
         [](const Chain& f, IBert& d) {
             // Every field not changed here keeps the copy's value, so only the listed ones count
             // as values this setter alone sent.
             ConfigurationSettings c = f.copy;
             c.linerate = OtherRate(f.family);
             // It starts in PAM4, so setting PAM4 is no new value and EYE is not in its tried
             // list.
             c.eyeMode = IBERT_EYEMODE_PAM4;
             c.clockSource = IBERT_CLOCKSOURCE_0;
             c.advancedAmplitude[f.board.other] = Taps(c, f.board.other, 612, 723, 1723);
             c.amplitude[f.board.other] = 334;
             c.advancedAmplitude[CH] = Taps(c, CH, 613, 724, 1724);
             c.amplitude[CH] = 335;
             return d.SetActiveConfig(c, false);
         },
         [](const Chain& f) {
             // Both channels, the clock source and the rate are watched; the rate by its word
             // pattern.
             return std::vector<std::pair<int, long long>>{{f.board.Id(f.board.other, MAIN), 612},
                                                           {f.board.Id(f.board.other, INNER), 723},
                                                           {f.board.Id(f.board.other, OUTER), 1723},
                                                           {f.board.Id(f.board.other, AMPLITUDE), 334},
                                                           {f.board.Id(CH, MAIN), 613},
                                                           {f.board.Id(CH, INNER), 724},
                                                           {f.board.Id(CH, OUTER), 1724},
                                                           {f.board.Id(CH, AMPLITUDE), 335},
                                                           {Board::Id(SOURCE), 0},
                                                           {Board::Id(RATE), RateWords(OtherRate(f.family))}};
         }},
        {"line rate across the threshold", true,
         [](const Chain& f, IBert& d) {
             double rate = OtherRate(f.family);
             // SetLinerate takes the rate through a pointer, so it needs a local.
             return d.SetLinerate(&rate, false);
         },
         [](const Chain& f) { return std::vector<std::pair<int, long long>>{{Board::Id(RATE), RateWords(OtherRate(f.family))}}; }},
        {"line rate with commit", true,
         [](const Chain& f, IBert& d) {
             double rate = OtherRate(f.family);
             return d.SetLinerate(&rate, true);
         },
         [](const Chain& f) { return std::vector<std::pair<int, long long>>{{Board::Id(RATE), RateWords(OtherRate(f.family))}}; }},
        {"FFE taps with commit", true, [](const Chain&, IBert& d) { return d.SetTapsMode(IBERT_TAPSMODE_FFE, true); },
         [](const Chain&) { return std::vector<std::pair<int, long long>>{{Board::Id(FFE), 1}}; }},
        {"NRZ", true, [](const Chain&, IBert& d) { return d.SetEyeMode(IBERT_EYEMODE_NRZ, false); },
         [](const Chain&) { return std::vector<std::pair<int, long long>>{{Board::Id(EYE), 1}}; }},
        {"clock source with commit", false, [](const Chain&, IBert& d) { return d.SetClockSource(IBERT_CLOCKSOURCE_0, true); },
         [](const Chain&) { return std::vector<std::pair<int, long long>>{{Board::Id(SOURCE), 0}}; }},
        {"inner eye level on the last channel", false,
         [](const Chain& f, IBert& d) { return d.SetInnerEyeLevel(f.board.other, 745, false); },
         [](const Chain& f) { return std::vector<std::pair<int, long long>>{{f.board.Id(f.board.other, INNER), 745}}; }},
    };
    // A reference to the static, so ids and lambdas stay valid for the whole test.
    return setters;
}

struct Step {
    const char* name;
    std::function<bool(const Chain&, IBert&)> call;
    // A track listed here leaves the watch once this step runs, since the step itself may write
    // any value there.
    std::function<std::vector<int>(const Chain&)> sets;  // tracks it sets to a value of its own
};

// For steps that only read or gate and set no watched track.
std::vector<int> None(const Chain&) { return {}; }

const std::vector<Step>& Followers()
{
    // Order matters: the eye mode is switched to NRZ before the last channel's taps are resent and
    // back to PAM4 before the copy is applied.
    static const std::vector<Step> steps = {
        {"emphasis taps with commit", [](const Chain&, IBert& d) { return d.SetTapsMode(IBERT_TAPSMODE_EMPHASIS, true); },
         [](const Chain&) { return std::vector<int>{Board::Id(FFE)}; }},
        // The gates and the clock output by the copy.
        {"error pattern on the last channel",
         [](const Chain& f, IBert& d) {
             const bool nrz = f.copy.eyeMode == IBERT_EYEMODE_NRZ;
             // Error type 1 in NRZ and 2 otherwise; the call succeeds only if the device gates by
             // the copy's eye mode.
             return d.SetErrorInsertion(f.board.other, ErrorStruct{nrz ? 1 : 2, 1, 1}, false);
         },
         None},
        {"monitor divider", [](const Chain& f, IBert& d) { return d.SetDivider(f.copy.linerate > f.threshold ? 32 : 16, false); },
         None},
        {"clock output",
         [](const Chain& f, IBert& d) {
             double megahertz = 0.0;
             if (!d.GetClockOut(megahertz)) return false;
             // While the copy still has the ready rate the clock must match exactly; otherwise it
             // must be the other rate's clock within 1e-9.
             if (f.copy.linerate == f.readyRate) return megahertz == f.readyClock;
             return std::abs(megahertz - OtherClock(f.family)) < 1e-9;
         },
         None},
        {"PM off", [](const Chain& f, IBert& d) { return !f.jitter || d.EnablePM(0, false); }, None},
        {"FM off", [](const Chain& f, IBert& d) { return !f.jitter || d.EnableFM(0, false); }, None},
        // Channel 0 taps in whatever eye mode the copy has.
        {"amplitude on channel 0", [](const Chain&, IBert& d) { return d.SetAmplitude(CH, 620, false); },
         [](const Chain& f) {
             // In NRZ this setter writes main, pre, post, scaling and amplitude; in PAM4 also both
             // eye levels, so those leave the watch too.
             std::vector<int> ids = {f.board.Id(CH, MAIN), f.board.Id(CH, PRE), f.board.Id(CH, POST),
                                     f.board.Id(CH, SCALING), f.board.Id(CH, AMPLITUDE)};
             if (f.copy.eyeMode == IBERT_EYEMODE_PAM4) {
                 ids.push_back(f.board.Id(CH, INNER));
                 ids.push_back(f.board.Id(CH, OUTER));
             }
             return ids;
         }},
        {"NRZ", [](const Chain&, IBert& d) { return d.SetEyeMode(IBERT_EYEMODE_NRZ, false); },
         [](const Chain&) { return std::vector<int>{Board::Id(EYE)}; }},
        // The last channel's taps again, as the copy has them, in NRZ.
        {"the last channel's taps from the copy",
         [](const Chain& f, IBert& d) {
             int amplitude = 0;
             // Resends the copy's own taps, so a tried tap value absent from the copy must not
             // appear; only the amplitude, which this call derives, leaves the watch.
             return d.SetAdvancedAmplitude(f.board.other, f.copy.advancedAmplitude[f.board.other], amplitude, false);
         },
         [](const Chain& f) { return std::vector<int>{f.board.Id(f.board.other, AMPLITUDE)}; }},
        {"PAM4", [](const Chain&, IBert& d) { return d.SetEyeMode(IBERT_EYEMODE_PAM4, false); },
         [](const Chain&) { return std::vector<int>{Board::Id(EYE)}; }},
        {"PM RJ off", [](const Chain& f, IBert& d) { return !f.jitter || d.EnablePMRJ(0, false); }, None},
        {"the copy applied",
         [](const Chain&, IBert& d) {
             ConfigurationSettings c{};
             // Reads the copy back and applies it whole; the final loop then expects every track
             // to agree.
             return d.GetActiveConfig(c, false) && d.SetActiveConfig(c, false);
         },
         None},
    };
    return steps;
}

TEST_P(CopyAttack, AFailedSettersValueComesBackNowhereAndTheAppliedCopyMatchesTheInstrument)
{
    // For each setter: one successful run to count exchanges, then one failed run per exchange.
    for (const Failing& f : FailingSetters()) {
        Ready(f.pam4);
        ASSERT_TRUE(f.call(Context(), Dev())) << f.name;
        // The requests recorded after the successful call set how many failure points the loop
        // tries.
        const size_t exchanges = sim->requests().size();
        ASSERT_GT(exchanges, 0u) << f.name;
        for (size_t failing = 0; failing < exchanges; ++failing) {
            SCOPED_TRACE(std::string(f.name) + ", exchange " + std::to_string(failing) + " of " +
                         std::to_string(exchanges));
            // A fresh fixture per failure point, so nothing from the counting run or the last
            // failure carries over.
            TearDown();
            SetUp();
            Ready(f.pam4);
            // Closes the connection at the setter's exchange number failing, counted from 0 at its
            // first request.
            sim->closeAtRequest(sim->nextRequestNumber() + failing);
            ASSERT_FALSE(f.call(Context(), Dev()));
            // The chain continues on a new connection, with the copy as the failed setter left it.
            Reconnect();

            // Baseline: a tried value already present right after the failure is not a leak; it is
            // flagged only if it comes back after leaving.
            const auto tried = f.tried(Context());
            const auto& tracks = board.tracks;
            // Indexed by track id; only entries named in tried are ever read or written.
            std::vector<char> copyHolds(tracks.size()), instrumentHolds(tracks.size()), settled(tracks.size());
            for (const auto& [id, value] : tried) {
                copyHolds[id] = tracks[id].copy(Copy()) == value;
                instrumentHolds[id] = tracks[id].instrument(*sim) == value;
            }
            for (const Step& s : Followers()) {
                SCOPED_TRACE(s.name);
                // Taken before the call, because what a step sets can depend on the copy's eye
                // mode, which the step may change.
                const auto sets = s.sets(Context());
                ASSERT_TRUE(s.call(Context(), Dev()));
                for (const auto& [id, value] : tried) {
                    // Once settled, a track stays out of the watch for the rest of this chain.
                    if (settled[id] || std::find(sets.begin(), sets.end(), id) != sets.end()) {
                        settled[id] = true;
                        continue;
                    }
                    const long long copy = tracks[id].copy(Copy());
                    const long long instrument = tracks[id].instrument(*sim);
                    // A tried value that was absent and now appears is a value of the failed
                    // setter coming back.
                    EXPECT_FALSE(copy == value && !copyHolds[id]) << tracks[id].name << " in the copy";
                    EXPECT_FALSE(instrument == value && !instrumentHolds[id]) << tracks[id].name << " in the instrument";
                    // Once the value is gone, hold turns false for good, so any later return is
                    // flagged.
                    copyHolds[id] = copyHolds[id] && copy == value;
                    instrumentHolds[id] = instrumentHolds[id] && instrument == value;
                }
            }
            for (const Track& t : tracks) {
                // After the copy was applied, every track, watched or not, must match between copy
                // and instrument.
                EXPECT_EQ(t.copy(Copy()), t.instrument(*sim)) << t.name;
            }
        }
        // Resets before the next setter's counting run.
        TearDown();
        SetUp();
    }
}

// Setters that succeed, then the calls that now go by the copy: the same bytes as when they
// went by the request.
TEST_P(CopyAttack, AfterSettersThatSucceedTheLaterCallsSendWhatTheyAlwaysSent)
{
    // The rate across the threshold without commit: the divider of its side is allowed and
    // written, the other refused with nothing sent, the clock output is the new rate's, and
    // the error gate still goes by the eye mode.
    Ready(true);
    double rate = OtherRate(state.family);
    ASSERT_TRUE(Dev().SetLinerate(&rate, false));
    // True when the new rate is above the threshold, which picks the allowed divider.
    const bool high = rate > Threshold();
    sim->clearRequests();
    // The divider of the other side is refused; the loop below checks no stream write went out for
    // it.
    EXPECT_FALSE(Dev().SetDivider(high ? 16 : 32, false));
    for (const auto& r : sim->requests()) EXPECT_NE(r.kind, bertsim::RequestKind::StreamWrite);
    sim->clearRequests();
    ASSERT_TRUE(Dev().SetDivider(high ? 32 : 16, false));
    // Word 0x140E holds the divider that was accepted.
    EXPECT_EQ(sim->word(0x140E), high ? 32 : 16);
    double megahertz = 0.0;
    ASSERT_TRUE(Dev().GetClockOut(megahertz));
    EXPECT_NEAR(megahertz, OtherClock(state.family), 1e-9);
    // The D boards switch PAM4 to NRZ below their threshold.
    const bool nrz = state.family == Family::D;
    // Other families keep PAM4 after the rate change.
    EXPECT_EQ(Copy().eyeMode, nrz ? IBERT_EYEMODE_NRZ : IBERT_EYEMODE_PAM4);
    sim->clearRequests();
    ASSERT_TRUE(Dev().SetErrorInsertion(1, ErrorStruct{nrz ? 1 : 2, 3, 4}, false));
    // Item 0x22A packs the second field above the type: in NRZ (3 << 8) | 1 = 769, in PAM4 (3 <<
    // 8) | 2 = 770.
    EXPECT_EQ(sim->item(0x22A, 1), (3 << 8) | (nrz ? 1 : 2));
    // Item 0x22B sets 0x8000 over the third field: 0x8000 | 4 = 32772.
    EXPECT_EQ(sim->item(0x22B, 1), 0x8000 | 4);
    // The other eye mode's error type is refused.
    EXPECT_FALSE(Dev().SetErrorInsertion(1, ErrorStruct{nrz ? 2 : 1, 3, 4}, false));

    // The eye mode without commit, then the error gate: the new mode's option word.
    TearDown();
    SetUp();
    Ready(true);
    ASSERT_TRUE(Dev().SetEyeMode(IBERT_EYEMODE_NRZ, false));
    sim->clearRequests();
    // After the uncommitted switch to NRZ, type 2 is refused and type 1 accepted, written as (5 <<
    // 8) | 1 = 1281.
    EXPECT_FALSE(Dev().SetErrorInsertion(CH, ErrorStruct{2, 5, 6}, false));
    ASSERT_TRUE(Dev().SetErrorInsertion(CH, ErrorStruct{1, 5, 6}, false));
    EXPECT_EQ(sim->item(0x22A, CH), (5 << 8) | 1);

    // Taps and levels set without commit, then a committed setter: its re-apply sends them.
    TearDown();
    SetUp();
    Ready(true);
    int amplitude = 0;
    ASSERT_TRUE(Dev().SetAdvancedAmplitude(board.other, Taps(Copy(), board.other, 615, 726, 1726), amplitude, false));
    ASSERT_TRUE(Dev().SetAmplitude(CH, 520, false));
    sim->clearRequests();
    // The committed setter re-applies the copy, so its writes should carry the uncommitted taps
    // set just before.
    ASSERT_TRUE(Dev().SetClockSource(IBERT_CLOCKSOURCE_1, true));
    bool sawOther = false;
    bool sawCh = false;
    for (const auto& r : sim->requests()) {
        for (const Write& w : Writes(r)) {
            if (w.channel == board.other && w.item == 0x202) {
                // Each later write to the item overwrites the flag, so the last write of the main
                // tap decides.
                sawOther = w.words == std::vector<uint16_t>{615};
            }
            if (w.channel == board.other && w.item == 0x203) {
                EXPECT_EQ(w.words, std::vector<uint16_t>{726});
            }
            if (w.channel == board.other && w.item == 0x204) {
                EXPECT_EQ(w.words, std::vector<uint16_t>{1726});
            }
            if (w.channel == CH && w.item == 0x202) {
                // Channel 0's main tap must be what the copy holds after SetAmplitude(CH, 520).
                sawCh = w.words ==
                        std::vector<uint16_t>{static_cast<uint16_t>(Copy().advancedAmplitude[CH].mainTap)};
            }
        }
    }
    EXPECT_TRUE(sawOther);
    EXPECT_TRUE(sawCh);
    // The amplitude items show the uncommitted values: 615 from the advanced taps and 520 from
    // SetAmplitude.
    EXPECT_EQ(sim->item(0x400, board.other), 615);
    EXPECT_EQ(sim->item(0x400, CH), 520);

    // On the jitter board a switch going off writes the source set without commit.
    if (state.hasJitter) {
        ASSERT_TRUE(Dev().SetClockSource(IBERT_CLOCKSOURCE_0, false));
        ASSERT_TRUE(Dev().EnablePM(1, false));
        // As in MakeBoard's clock-source track, the register holds 1 for source 0 and 0 for source
        // 1.
        EXPECT_EQ(sim->word(0x1400), 1);
        ASSERT_TRUE(Dev().SetClockSource(IBERT_CLOCKSOURCE_1, false));
        ASSERT_TRUE(Dev().EnablePM(0, false));
        EXPECT_EQ(sim->word(0x1400), 0);
    }
}

// One instantiation per entry of kAllModels, each named by Name of its model.
INSTANTIATE_TEST_SUITE_P(Boards, CopyAttack, ::testing::ValuesIn(kAllModels),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(Name(info.param)); });

}  // namespace
}  // namespace modeltest
