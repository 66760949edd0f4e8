// A setter that fails at any of its exchanges, followed by setters that succeed on the same
// channel and instance, a committed re-apply and the apply of the configuration read from the
// copy: a value only the failed setter tried never reaches the copy or the instrument later,
// the gates and the clock output answer by the copy, and at the end the two agree.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "SetterHarness.h"

namespace modeltest {
namespace {

using bertsim::Family;

constexpr int CH = 0;

// One setting as the copy holds it and as the instrument holds it.
struct Track {
    const char* name;
    std::function<int(const ConfigurationSettings&)> copy;
    std::function<int(const bertsim::Simulator&)> instrument;
};

Track Item(const char* name, int32_t AdvancedAmplitude::*field, uint16_t item)
{
    return {name, [field](const ConfigurationSettings& c) { return static_cast<int>(static_cast<uint16_t>(c.advancedAmplitude[CH].*field)); },
            [item](const bertsim::Simulator& s) { return static_cast<int>(s.item(item, CH)); }};
}

enum TrackId { INNER, OUTER, MAIN, POST, PRE, SCALING, AMPLITUDE, SOURCE, EYE, TRACKS };

const std::vector<Track>& Tracks()
{
    static const std::vector<Track> tracks = {
        Item("inner eye level", &AdvancedAmplitude::innerEyeLevel, 0x203),
        Item("outer eye level", &AdvancedAmplitude::outerEyeLevel, 0x204),
        Item("main tap", &AdvancedAmplitude::mainTap, 0x202),
        Item("post-emphasis", &AdvancedAmplitude::postEmphasis, 0x201),
        Item("pre-emphasis", &AdvancedAmplitude::preEmphasis, 0x200),
        Item("scaling level", &AdvancedAmplitude::scalingLevel, 0x207),
        {"approximate amplitude", [](const ConfigurationSettings& c) { return static_cast<int>(static_cast<uint16_t>(c.amplitude[CH])); },
         [](const bertsim::Simulator& s) { return static_cast<int>(s.item(0x400, CH)); }},
        // The register holds 1 for source 0 and 0 for source 1.
        {"clock source", [](const ConfigurationSettings& c) { return static_cast<int>(c.clockSource); },
         [](const bertsim::Simulator& s) { return s.word(0x1400) == 1 ? 0 : 1; }},
        // Mode-word bit 0 is NRZ.
        {"eye mode", [](const ConfigurationSettings& c) { return static_cast<int>(c.eyeMode); },
         [](const bertsim::Simulator& s) { return (s.word(0x1402) & 1) != 0 ? 1 : 0; }},
    };
    return tracks;
}

// Values no setter of the chain sends but the failing one.
constexpr int kTriedAmplitude = 410;

// What a step of the chain needs to know of the board and the copy.
struct Chain {
    const ConfigurationSettings& copy;
    double threshold;  // Gb/s
    bool jitter;
    double readyRate;   // the line rate read back, and its clock output
    double readyClock;
};

class FailedSetter : public ChainOnSim, public ::testing::WithParamInterface<Model> {
protected:
    // The board initialised: options that allow what the chain sets, amplitude = main tap
    // calibrated 200-650 on channel 0 with its own stored levels, configuration read back.
    void Ready(bool pam4)
    {
        OpenForChain(GetParam());
        ReadyChain(pam4, {CH});
    }

    bool Jitter() const { return state.model == Model::QX7160EN; }
    Chain Context() { return {device->Active(), Threshold(), Jitter(), readyRate, readyClock}; }
};

struct Failing {
    const char* name;
    bool pam4;                                              // the eye mode it fails in
    bool lineRateBands;                                     // only on the E and EN boards
    std::function<bool(const Chain&, IBert&)> call;
    std::vector<std::pair<TrackId, int>> tried;             // the values only it sends
};

const std::vector<Failing>& FailingSetters()
{
    static const std::vector<Failing> setters = {
        {"inner eye level", false, false, [](const Chain&, IBert& d) { return d.SetInnerEyeLevel(CH, 777, false); },
         {{INNER, 777}}},
        {"outer eye level", false, false, [](const Chain&, IBert& d) { return d.SetOutterEyeLevel(CH, 1777, false); },
         {{OUTER, 1777}}},
        {"inner eye level in PAM4", true, false,
         [](const Chain&, IBert& d) { return d.SetInnerEyeLevel(CH, 777, false); }, {{INNER, 777}}},
        {"main tap", false, false, [](const Chain&, IBert& d) { return d.SetMainTap(CH, 701, false); }, {{MAIN, 701}}},
        {"post-emphasis", false, false, [](const Chain&, IBert& d) { return d.SetPostEmphasis(CH, -71, false); },
         {{POST, 0xFFB9}}},
        {"pre-emphasis", false, false, [](const Chain&, IBert& d) { return d.SetPreEmphasis(CH, -72, false); },
         {{PRE, 0xFFB8}}},
        {"scaling level", false, false, [](const Chain&, IBert& d) { return d.SetScalingLevel(CH, 91, false); },
         {{SCALING, 91}}},
        {"advanced amplitude in PAM4", true, false,
         [](const Chain& f, IBert& d) {
             AdvancedAmplitude taps = f.copy.advancedAmplitude[CH];
             taps.mainTap = 603;
             taps.innerEyeLevel = 778;
             taps.outerEyeLevel = 1778;
             int amplitude = 0;
             return d.SetAdvancedAmplitude(CH, taps, amplitude, false);
         },
         {{MAIN, 603}, {INNER, 778}, {OUTER, 1778}, {AMPLITUDE, 603}}},
        {"amplitude in PAM4", true, false,
         [](const Chain&, IBert& d) { return d.SetAmplitude(CH, kTriedAmplitude, false); },
         {{MAIN, kTriedAmplitude}, {INNER, kCalibratedInner}, {OUTER, kCalibratedOuter}, {AMPLITUDE, kTriedAmplitude}}},
        {"whole configuration", false, false,
         [](const Chain& f, IBert& d) {
             ConfigurationSettings c = f.copy;
             c.eyeMode = IBERT_EYEMODE_PAM4;
             c.clockSource = IBERT_CLOCKSOURCE_0;
             c.advancedAmplitude[CH].mainTap = 602;
             c.advancedAmplitude[CH].innerEyeLevel = 779;
             c.advancedAmplitude[CH].outerEyeLevel = 1779;
             c.amplitude[CH] = 333;
             return d.SetActiveConfig(c, false);
         },
         {{MAIN, 602}, {INNER, 779}, {OUTER, 1779}, {AMPLITUDE, 333}, {SOURCE, 0}}},
        {"clock source", false, false, [](const Chain&, IBert& d) { return d.SetClockSource(IBERT_CLOCKSOURCE_0, false); },
         {{SOURCE, 0}}},
        {"clock source with commit", false, false,
         [](const Chain&, IBert& d) { return d.SetClockSource(IBERT_CLOCKSOURCE_0, true); }, {{SOURCE, 0}}},
        {"eye mode with commit", false, false,
         [](const Chain&, IBert& d) { return d.SetEyeMode(IBERT_EYEMODE_PAM4, true); }, {{EYE, 0}}},
        {"line rate", false, true,
         [](const Chain&, IBert& d) {
             double rate = 53.125;
             return d.SetLinerate(&rate, false);
         },
         {}},
    };
    return setters;
}

// A step of the chain after the failure; each must succeed.
struct Step {
    const char* name;
    std::function<bool(const Chain&, IBert&)> call;
    std::vector<TrackId> sets;  // settings the step itself sets to a value of its own
};

const std::vector<Step>& Followers()
{
    static const std::vector<Step> steps = {
        // The error-type gate follows the copy's eye mode.
        {"error pattern",
         [](const Chain& f, IBert& d) {
             const bool nrz = f.copy.eyeMode == IBERT_EYEMODE_NRZ;
             return d.SetErrorInsertion(CH, ErrorStruct{nrz ? 1 : 2, 1, 1}, false);
         },
         {}},
        // The divider gate and the clock output follow the copy's line rate.
        {"monitor divider",
         [](const Chain& f, IBert& d) { return d.SetDivider(f.copy.linerate > f.threshold ? 32 : 16, false); },
         {}},
        {"clock output",
         [](const Chain& f, IBert& d) {
             double megahertz = 0.0;
             return d.GetClockOut(megahertz) &&
                    (f.copy.linerate != f.readyRate || megahertz == f.readyClock);
         },
         {}},
        // A jitter switch going off writes the clock source back.
        {"PM off", [](const Chain& f, IBert& d) { return !f.jitter || d.EnablePM(0, false); }, {}},
        {"FM RJ off", [](const Chain& f, IBert& d) { return !f.jitter || d.EnableFMRJ(0, false); }, {}},
        {"PM RJ off", [](const Chain& f, IBert& d) { return !f.jitter || d.EnablePMRJ(0, false); }, {}},
        {"NRZ", [](const Chain&, IBert& d) { return d.SetEyeMode(IBERT_EYEMODE_NRZ, false); }, {EYE}},
        {"advanced amplitude in NRZ",
         [](const Chain& f, IBert& d) {
             AdvancedAmplitude taps = f.copy.advancedAmplitude[CH];
             taps.mainTap = 640;
             int amplitude = 0;
             return d.SetAdvancedAmplitude(CH, taps, amplitude, false);
         },
         {MAIN, AMPLITUDE}},
        {"amplitude in NRZ", [](const Chain&, IBert& d) { return d.SetAmplitude(CH, 620, false); },
         {MAIN, PRE, POST, SCALING, AMPLITUDE}},
        {"PAM4", [](const Chain&, IBert& d) { return d.SetEyeMode(IBERT_EYEMODE_PAM4, false); }, {EYE}},
        {"taps mode with commit", [](const Chain&, IBert& d) { return d.SetTapsMode(IBERT_TAPSMODE_EMPHASIS, true); },
         {}},
        {"the copy applied",
         [](const Chain&, IBert& d) {
             ConfigurationSettings c{};
             return d.GetActiveConfig(c, false) && d.SetActiveConfig(c, false);
         },
         {}},
    };
    return steps;
}

TEST_P(FailedSetter, NoValueOfAFailedSetterReachesTheCopyOrTheInstrumentLater)
{
    const auto& tracks = Tracks();
    for (const Failing& f : FailingSetters()) {
        Ready(f.pam4);
        if (f.lineRateBands && (state.family == Family::B || state.family == Family::D)) {
            continue;
        }
        // Its exchanges, counted on a run that succeeds.
        ASSERT_TRUE(f.call(Context(), Dev())) << f.name;
        const size_t exchanges = sim->requests().size();
        ASSERT_GT(exchanges, 0u) << f.name;
        for (size_t failing = 0; failing < exchanges; ++failing) {
            SCOPED_TRACE(std::string(f.name) + ", exchange " + std::to_string(failing));
            TearDown();
            SetUp();
            Ready(f.pam4);
            sim->closeAtRequest(sim->nextRequestNumber() + failing);
            ASSERT_FALSE(f.call(Context(), Dev()));
            Reconnect();

            // Where each setting stands now; a tried value that is not there may not come.
            std::vector<char> copyHolds(TRACKS), instrumentHolds(TRACKS), settled(TRACKS);
            auto holds = [](char& held, int now, int tried) { held = held && now == tried; };
            for (const auto& [id, value] : f.tried) {
                copyHolds[id] = tracks[id].copy(Copy()) == value;
                instrumentHolds[id] = tracks[id].instrument(*sim) == value;
            }
            for (const Step& s : Followers()) {
                SCOPED_TRACE(s.name);
                ASSERT_TRUE(s.call(Context(), Dev()));
                for (const auto& [id, value] : f.tried) {
                    // A step that sets the setting itself ends its watch.
                    if (settled[id] || std::find(s.sets.begin(), s.sets.end(), id) != s.sets.end()) {
                        settled[id] = true;
                        continue;
                    }
                    const int copy = tracks[id].copy(Copy());
                    const int instrument = tracks[id].instrument(*sim);
                    const bool copyBefore = copyHolds[id];
                    const bool instrumentBefore = instrumentHolds[id];
                    EXPECT_FALSE(copy == value && !copyBefore) << tracks[id].name << " in the copy";
                    EXPECT_FALSE(instrument == value && !instrumentBefore) << tracks[id].name << " in the instrument";
                    holds(copyHolds[id], copy, value);
                    holds(instrumentHolds[id], instrument, value);
                }
            }
            // The apply of the copy wrote every one of these: the two agree.
            for (const Track& t : tracks) {
                EXPECT_EQ(t.copy(Copy()), t.instrument(*sim)) << t.name;
            }
        }
        TearDown();
        SetUp();
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, FailedSetter,
                         ::testing::Values(Model::QX7160E, Model::QX7160EN, Model::QX7160D, Model::QX7120B),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(Name(info.param)); });

}  // namespace
}  // namespace modeltest
